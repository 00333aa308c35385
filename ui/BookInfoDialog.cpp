#include "BookInfoDialog.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "LorvaneStore.h"

namespace {

constexpr int CoverWidth = 160;
constexpr int CoverHeight = 240;

// Book texts are shown as they are, never read as rich text.
QLabel* textLine(const QString& text, int pointSize, bool gray, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPointSize(pointSize);
    label->setFont(font);
    label->setWordWrap(true);
    if (gray)
        label->setStyleSheet(QStringLiteral("color: gray"));
    return label;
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
    scroll->setWidgetResizable(true);
    auto* content = new QWidget;
    auto* contentLayout = new QVBoxLayout(content);
    auto* coverRow = new QHBoxLayout;

    coverLabel = new QLabel(QStringLiteral("No cover"), content);
    coverLabel->setObjectName(QStringLiteral("coverLabel"));
    coverLabel->setFixedSize(CoverWidth, CoverHeight);
    coverLabel->setAlignment(Qt::AlignCenter);
    coverRow->addWidget(coverLabel);

    auto* info = new QVBoxLayout;
    const QString title = detail.title.isEmpty() ? book.title : detail.title;
    const QString author = detail.author.isEmpty() ? book.author : detail.author;
    info->addWidget(textLine(title, 14, false, content));
    info->addWidget(textLine(author, 11, true, content));
    if (!detail.series.isEmpty())
        info->addWidget(textLine(QStringLiteral("%1 #%2").arg(detail.series, QString::number(detail.seriesIndex, 'g')),
                                 10, true, content));
    if (!detail.tags.isEmpty())
        info->addWidget(textLine(detail.tags, 10, true, content));
    if (!detail.publisher.isEmpty())
        info->addWidget(textLine(detail.publisher, 10, true, content));
    if (!detail.isbn.isEmpty())
        info->addWidget(textLine(QStringLiteral("ISBN ") + detail.isbn, 10, true, content));
    info->addStretch();
    coverRow->addLayout(info);
    contentLayout->addLayout(coverRow);

    if (!detail.comments.isEmpty()) {
        auto* description = new QLabel(detail.comments, content);
        description->setObjectName(QStringLiteral("descriptionLabel"));
        // Cleaned of tags, but an escaped "<" comes back as one.
        description->setTextFormat(Qt::PlainText);
        description->setWordWrap(true);
        description->setTextInteractionFlags(Qt::TextSelectableByMouse);
        contentLayout->addWidget(description);
    }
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
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    buttonRow->addWidget(close);
    statusLabel = new QLabel(this);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    statusLabel->setTextFormat(Qt::PlainText);
    statusLabel->setWordWrap(false);
    buttonRow->addWidget(statusLabel, 1);
    layout->addLayout(buttonRow);

    connect(bookStore, &LorvaneStore::statusChanged, this, &BookInfoDialog::onKoboStatus);
}

BookInfoDialog::~BookInfoDialog() = default;

void BookInfoDialog::setCover(const QPixmap& pixmap)
{
    if (pixmap.isNull())
        return;
    coverLabel->setPixmap(pixmap.scaled(CoverWidth, CoverHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void BookInfoDialog::onRead()
{
    store->openOnKobo(book.id, book.title, book.author);
}

void BookInfoDialog::onKoboStatus(const QString& text, bool kobo, bool ok)
{
    if (!kobo)
        return;
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    statusLabel->setText(line);
    statusLabel->setStyleSheet(ok ? QStringLiteral("color: green") : QStringLiteral("color: orange"));
    if (ok)
        accept();
}

#include "moc_BookInfoDialog.cpp"
