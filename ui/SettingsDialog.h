#pragma once

#include <QDialog>
#include <QSet>
#include <QString>

#include "AppSettings.h"

class QCheckBox;
class QComboBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QVBoxLayout;

// Whether the library of a source configuration answers (a book count).
bool libraryProbe(const QString& sourceJson);
// Runs "echo ok" on the device; its output, or "fail: " and the error.
QString koboProbe(const QString& ip, const QString& password);

// The modal window in which the user edits every setting: the library
// source, the first SMB server and share, the Kobo devices, the theme and
// the update check. It works on its own copy of the settings, which the
// caller takes after Save; built for one exec(). Its tests and the
// stacking-fix install run on the thread pool, watched by children of the
// dialog, so a result that arrives after it closed is dropped.
class SettingsDialog : public QDialog {
    Q_OBJECT

public:
    explicit SettingsDialog(AppSettings settings, QWidget* parent = nullptr);
    ~SettingsDialog() override;

    // The working copy, with every change of the dialog.
    const AppSettings& settings() const;

private slots:
    void onSourceChanged();
    void onBrowse();
    void onTestLocal();
    void onTestSmb();
    void onTestDb();
    void onShowPass(bool show);
    void onKoboAdd();
    void onThemeChanged(int i);
    // Takes the form into the settings, then closes Accepted.
    void accept() override;

protected:
    // Enter that a device address field has acted on goes no further; any
    // other Enter presses Save as usual.
    void keyPressEvent(QKeyEvent* event) override;

private:
    QWidget* buildSourceGroup(QWidget* parent);
    QWidget* buildSmbGroup(QWidget* parent);
    QWidget* buildKoboGroup(QWidget* parent);
    QWidget* buildGeneralGroup(QWidget* parent);
    QLabel* newResultLabel(QWidget* parent, const QString& name);

    void collect();
    void runProbe(QLabel* label);
    void refreshKoboRows();
    void addKoboRow(const QString& ip);
    void installStackingFix();
    void testKoboRow(const QString& ip, QLabel* label);
    void fitToScreen();

    AppSettings workingSettings;
    QRadioButton* smbRadio = nullptr;
    QRadioButton* localRadio = nullptr;
    QLineEdit* localPathEdit = nullptr;
    QLabel* localTestLabel = nullptr;
    QLineEdit* hostEdit = nullptr;
    QLineEdit* shareEdit = nullptr;
    QLineEdit* calibrePathEdit = nullptr;
    QLineEdit* userEdit = nullptr;
    QLineEdit* passwordEdit = nullptr;
    QLineEdit* domainEdit = nullptr;
    QLabel* smbTestLabel = nullptr;
    QLabel* calibreTestLabel = nullptr;
    QVBoxLayout* koboRowsLayout = nullptr;
    QLineEdit* koboIpEdit = nullptr;
    QLabel* koboStatusLabel = nullptr;
    QPushButton* installFixButton = nullptr;
    QComboBox* themeCombo = nullptr;
    QCheckBox* updateCheckBox = nullptr;
    QSet<QString> revealedKoboPasswords;

    // Raised by every rebuild of the device rows: a test answer for a row
    // that has been rebuilt since is dropped.
    int koboRowsBuild = 0;
    // The user typed in the SMB password field: an empty field then means
    // the password was cleared, not merely never shown.
    bool smbPasswordEdited = false;
    // Set when a device address field took Enter, for the key press that
    // the field passes on to the dialog.
    bool enterTakenByField = false;
};
