#include "SearchDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QFutureWatcher>
#include <QJsonArray>
#include <QJsonValue>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include "CoreClient.h"

namespace {

QStringList namesOf(const char* result)
{
    QJsonValue payload;
    QString error;
    QStringList names;
    if (!parseEnvelope(result, payload, error) || !payload.isArray())
        return names;
    const QJsonArray rows = payload.toArray();
    for (const QJsonValue& row : rows)
        names << row.toObject().value(QLatin1String("name")).toString();
    return names;
}

// The typed text stays: filling an empty editable combo box, and setting
// its index to -1 afterwards, would each replace it.
void appendKeepingText(QComboBox* combo, const QStringList& items)
{
    const QString typed = combo->currentText();
    combo->addItems(items);
    combo->setCurrentIndex(-1);
    combo->setEditText(typed);
}

} // namespace

SearchLists loadSearchLists(const QString& sourceJson)
{
    const QByteArray source = sourceJson.toUtf8();
    SearchLists lists;
    lists.first = namesOf(lorvane_browse(source.constData(), "series", false, false));
    lists.second = namesOf(lorvane_browse(source.constData(), "tags", false, false));
    return lists;
}

SearchDialog::SearchDialog(const AppSettings& settings, QWidget* parent)
    : QDialog(parent)
    , sourceJson(librarySourceJson(settings, false))
{
    setWindowTitle(QStringLiteral("Search Books"));
    setMinimumWidth(440);

    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;

    queryEdit = new QLineEdit(this);
    queryEdit->setObjectName(QStringLiteral("queryEdit"));
    queryEdit->setPlaceholderText(QStringLiteral("Search all fields (e.g. james bond, author:asimov, tag:espionage)"));
    titleEdit = new QLineEdit(this);
    titleEdit->setObjectName(QStringLiteral("titleEdit"));
    authorEdit = new QLineEdit(this);
    authorEdit->setObjectName(QStringLiteral("authorEdit"));
    seriesCombo = new QComboBox(this);
    seriesCombo->setObjectName(QStringLiteral("seriesCombo"));
    seriesCombo->setEditable(true);
    tagCombo = new QComboBox(this);
    tagCombo->setObjectName(QStringLiteral("tagCombo"));
    tagCombo->setEditable(true);
    expandTagBox = new QCheckBox(QStringLiteral("Expand tag to series"), this);
    expandTagBox->setChecked(true);

    form->addRow(QStringLiteral("General"), queryEdit);
    form->addRow(QStringLiteral("Title"), titleEdit);
    form->addRow(QStringLiteral("Author"), authorEdit);
    form->addRow(QStringLiteral("Series"), seriesCombo);
    form->addRow(QStringLiteral("Tag"), tagCombo);
    form->addRow(expandTagBox);
    layout->addLayout(form);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Search"));
    connect(buttons, &QDialogButtonBox::accepted, this, &SearchDialog::onSearchClicked);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    loadLists();
}

SearchDialog::~SearchDialog() = default;

QJsonObject SearchDialog::params() const
{
    QJsonObject params;
    params.insert(QLatin1String("query"), queryEdit->text());
    params.insert(QLatin1String("title"), titleEdit->text());
    params.insert(QLatin1String("author"), authorEdit->text());
    params.insert(QLatin1String("series"), seriesCombo->currentText());
    params.insert(QLatin1String("tag"), tagCombo->currentText());
    return params;
}

void SearchDialog::loadLists()
{
    // A child of the dialog: closing the dialog drops a result still to come.
    auto* watcher = new QFutureWatcher<SearchLists>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        const SearchLists lists = watcher->result();
        watcher->deleteLater();
        fillLists(lists);
    });
    watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), loadSearchLists, sourceJson));
}

void SearchDialog::fillLists(const SearchLists& lists)
{
    appendKeepingText(seriesCombo, lists.first);
    appendKeepingText(tagCombo, lists.second);
}

void SearchDialog::onSearchClicked()
{
    const QString texts[] = {queryEdit->text(), titleEdit->text(), authorEdit->text(), seriesCombo->currentText(),
                             tagCombo->currentText()};
    for (const QString& text : texts) {
        if (!text.trimmed().isEmpty()) {
            accept();
            return;
        }
    }
    QMessageBox::information(this, QStringLiteral("Search"), QStringLiteral("Fill at least one field."));
}

#include "moc_SearchDialog.cpp"
