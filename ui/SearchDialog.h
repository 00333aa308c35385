#pragma once

#include <QDialog>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <utility>

#include "AppSettings.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

// Every series name and every tag name of the library, in the core's order.
using SearchLists = std::pair<QStringList, QStringList>;

// Reads both lists from the core; a list that cannot be read stays empty.
// Runs on a pool thread.
SearchLists loadSearchLists(const QString& sourceJson);

// The advanced search form. Its series and tag pickers are filled in the
// background while it is open; whatever the user typed into them before the
// lists arrived stays. After exec() returned Accepted, params() is the
// request for the store's runSearch.
class SearchDialog : public QDialog {
    Q_OBJECT

public:
    SearchDialog(const AppSettings& settings, QWidget* parent = nullptr);
    ~SearchDialog() override;

    // "query", "title", "author", "series" and "tag", each the field's text
    // as typed (empty for an empty field).
    QJsonObject params() const;

private:
    void loadLists();
    void fillLists(const SearchLists& lists);
    void onSearchClicked();

    QLineEdit* queryEdit = nullptr;
    QLineEdit* titleEdit = nullptr;
    QLineEdit* authorEdit = nullptr;
    QComboBox* seriesCombo = nullptr;
    QComboBox* tagCombo = nullptr;
    // Shown and checked; nothing reads it yet.
    QCheckBox* expandTagBox = nullptr;
    QString sourceJson;
};
