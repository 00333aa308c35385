/*
 * Builds the window for one book and keeps it in step with the device while it is open. The
 * constructor lays out the texts once from the two records it is given, cutting long ones through
 * shortenedText so that no label has to lay out unbounded input. A press on the read button goes
 * to the store, and the answer comes back through the store's statusChanged signal, which fills
 * the status line and closes the window on success. The cover is a separate step, as the caller
 * may not have one. The store is held as a plain pointer and must outlive the window.
 */
#include "BookInfoDialog.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "LorvaneStore.h"
#include "ShortenedText.h"

namespace {

constexpr int CoverWidth = 160;
constexpr int CoverHeight = 240;
// The most of a text laid out whole, in characters (code points) and line
// breaks of any kind, so that the window opens at once whatever the library
// holds: a description of this length (or this many line breaks) takes
// about 0.4 s to lay out, a line beside the cover 20 ms.
constexpr qsizetype DescriptionLimit = 110'000;
constexpr qsizetype DescriptionLineBreaks = 2'000;
constexpr qsizetype LineLimit = 2'000;

// Below a shortened text: how much of it is not shown.
void addLeftOutLine(const ShortenedText& shown, QBoxLayout* layout, QWidget* parent)
{
    if (shown.leftOut == 0)
        return;
    auto* label = new QLabel(shown.leftOutLine(), parent);
    label->setObjectName(QStringLiteral("leftOutLabel"));
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("color: gray"));
    layout->addWidget(label);
}

// Book texts are shown as they are, never read as rich text. Only the value
// counts toward the limit, not the line's own words around it.
void addTextLine(const QString& value, int pointSize, bool gray, QBoxLayout* layout, QWidget* parent,
                 const QString& before = QString(), const QString& after = QString())
{
    // The value is cut before the words around it are added, so the "#3" after a very long series
    // name stays visible.
    const ShortenedText shown = shortenedText(value, LineLimit, LineLimit);
    auto* label = new QLabel(before + shown.text + after, parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPointSize(pointSize);
    label->setFont(font);
    label->setWordWrap(true);
    if (gray)
        label->setStyleSheet(QStringLiteral("color: gray"));
    layout->addWidget(label);
    // Goes into the same layout straight after the label, so the note stands directly under the
    // text it speaks of.
    addLeftOutLine(shown, layout, parent);
}

} // namespace

BookInfoDialog::BookInfoDialog(const BookItem& bookItem, const DetailItem& detail, LorvaneStore* bookStore,
                               QWidget* parent)
    : QDialog(parent)
    , book(bookItem)
    , store(bookStore)
{
    setWindowTitle(QStringLiteral("Book Details"));
    resize(620, 560);

    auto* layout = new QVBoxLayout(this);
    auto* scroll = new QScrollArea(this);
    // Gives the content the width of the scroll area, so the wrapping labels break their lines
    // there instead of growing sideways.
    scroll->setWidgetResizable(true);
    // Has no parent yet; the scroll area takes ownership in setWidget below.
    auto* content = new QWidget;
    auto* contentLayout = new QVBoxLayout(content);
    auto* coverRow = new QHBoxLayout;

    coverLabel = new QLabel(QStringLiteral("No cover"), content);
    coverLabel->setObjectName(QStringLiteral("coverLabel"));
    // The fixed size reserves the place, so the texts beside it do not move when setCover puts a
    // picture in.
    coverLabel->setFixedSize(CoverWidth, CoverHeight);
    coverLabel->setAlignment(Qt::AlignCenter);
    coverRow->addWidget(coverLabel);

    auto* info = new QVBoxLayout;
    // The detail record wins; where its title or author is empty, the text from the book's row
    // stands in.
    const QString title = detail.title.isEmpty() ? book.title : detail.title;
    const QString author = detail.author.isEmpty() ? book.author : detail.author;
    addTextLine(title, 14, false, info, content);
    addTextLine(author, 11, true, info, content);
    // The 'g' format drops needless zeros: an index of 2.0 gives "#2" and 2.5 gives "#2.5".
    if (!detail.series.isEmpty())
        addTextLine(detail.series, 10, true, info, content, QString(),
                    QStringLiteral(" #") + QString::number(detail.seriesIndex, 'g'));
    if (!detail.tags.isEmpty())
        addTextLine(detail.tags, 10, true, info, content);
    if (!detail.publisher.isEmpty())
        addTextLine(detail.publisher, 10, true, info, content);
    if (!detail.isbn.isEmpty())
        addTextLine(detail.isbn, 10, true, info, content, QStringLiteral("ISBN "));
    info->addStretch();
    coverRow->addLayout(info);
    contentLayout->addLayout(coverRow);

    if (!detail.comments.isEmpty()) {
        const ShortenedText shown = shortenedText(detail.comments, DescriptionLimit, DescriptionLineBreaks);
        auto* description = new QLabel(shown.text, content);
        description->setObjectName(QStringLiteral("descriptionLabel"));
        // Cleaned of tags, but an escaped "<" comes back as one.
        description->setTextFormat(Qt::PlainText);
        description->setWordWrap(true);
        description->setTextInteractionFlags(Qt::TextSelectableByMouse);
        contentLayout->addWidget(description);
        addLeftOutLine(shown, contentLayout, content);
    }
    // Called only after the content has its layout and labels, as a scroll area expects.
    scroll->setWidget(content);
    layout->addWidget(scroll);

    auto* buttonRow = new QHBoxLayout;
    auto* read = new QPushButton(QStringLiteral("📖 Read on Kobo"), this);
    read->setObjectName(QStringLiteral("readButton"));
    read->setDefault(true);
    read->setToolTip(QStringLiteral("Opens this book on the Kobo via KOReader"));
    connect(read, &QPushButton::clicked, this, &BookInfoDialog::onRead);
    buttonRow->addWidget(read);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    // Closing by hand also ends as accepted, so the result of exec() does not tell it apart from a
    // successful device action.
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    buttonRow->addWidget(close);
    statusLabel = new QLabel(this);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    statusLabel->setTextFormat(Qt::PlainText);
    // Fits the single line that onKoboStatus makes by replacing line breaks with spaces.
    statusLabel->setWordWrap(false);
    buttonRow->addWidget(statusLabel, 1);
    layout->addLayout(buttonRow);

    // The connection ends with the window, so device messages that come later reach only the other
    // receivers.
    connect(bookStore, &LorvaneStore::statusChanged, this, &BookInfoDialog::onKoboStatus);
}

BookInfoDialog::~BookInfoDialog() = default;

void BookInfoDialog::setCover(const QPixmap& pixmap)
{
    if (pixmap.isNull())
        return;
    // The whole cover is kept, without cropping: a 300 by 300 picture becomes 160 by 160, centred
    // in the 160 by 240 area.
    coverLabel->setPixmap(pixmap.scaled(CoverWidth, CoverHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void BookInfoDialog::onRead()
{
    store->openOnKobo(book.id, book.title, book.author);
}

void BookInfoDialog::onKoboStatus(const QString& text, bool kobo, bool ok)
{
    // Messages that are not about the device are passed over, so they do not replace the last
    // device answer.
    if (!kobo)
        return;
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    statusLabel->setText(line);
    statusLabel->setStyleSheet(ok ? QStringLiteral("color: green") : QStringLiteral("color: orange"));
    // The main window listens to the same signal, so the message can still be read in its status
    // bar after this window has closed.
    if (ok)
        accept();
}

#include "moc_BookInfoDialog.cpp"
