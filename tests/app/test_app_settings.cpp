/*
 * Tests loading and saving of the settings against real files below the folder that APPDATA names.
 * Before each test init removes the settings folder; a test then plants a file, calls loadSettings
 * or saveSettings and checks the record or the bytes on disk. FakeProtector seals in a predictable
 * way, so fakeProtected can work out what the file must hold; realProtectorRoundTrip alone uses
 * the built-in protector. The last two tests work on records in memory.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTest>

#include <functional>

#include <sys/stat.h>

#include "AppSettings.h"
#include "PasswordProtector.h"
#include "ProtectedPassword.h"
#include "SettingsPasswords.h"
#include "file_size_limit.h"

namespace {

// Seals by reversing the bytes behind a tag; refuses to open anything else.
class FakeProtector : public PasswordProtector {
public:
    // Set to false to make protect fail, as if there were no key to seal with.
    bool canSeal = true;

    std::optional<QByteArray> protect(const QByteArray& plain) override
    {
        if (!canSeal)
            return std::nullopt;
        return QByteArray("fake:") + reversed(plain);
    }

    std::optional<QByteArray> unprotect(const QByteArray& sealed) override
    {
        // The tag tells this protector's own output from foreign bytes, which lets a test provoke
        // a password that cannot be opened.
        if (!sealed.startsWith("fake:"))
            return std::nullopt;
        return reversed(sealed.mid(5));
    }

private:
    // Takes its argument by value, so the caller's bytes stay as they are. Reversing twice gives
    // the original, which is why both directions can use it.
    static QByteArray reversed(QByteArray bytes)
    {
        std::reverse(bytes.begin(), bytes.end());
        return bytes;
    }
};

// The text a sealed password must have in the file: the marker, then the base64 form of the tag
// and the reversed bytes. For "root" the bytes before encoding are "fake:toor". It does its own
// reversing, so the expected value does not come from the protector under use.
QString fakeProtected(const QByteArray& password)
{
    QByteArray sealed = password;
    std::reverse(sealed.begin(), sealed.end());
    return ProtectedPassword::marker() + QString::fromLatin1((QByteArray("fake:") + sealed).toBase64());
}

void writeSettingsFile(const QByteArray& content)
{
    const QString path = settingsFilePath();
    // init has removed the folder, and QFile does not create missing folders when it opens a file.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A failing QVERIFY returns from this helper alone: the failure is recorded, but the calling
    // test runs on.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// Gives empty bytes when the file cannot be opened, the same as for an empty file.
QByteArray readSettingsFile()
{
    QFile file(settingsFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// The permission bits alone, without the file type, to compare with values such as 0600. A path
// that cannot be examined gives -1, which matches no mode.
int unixMode(const QString& path)
{
    struct stat info { };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return static_cast<int>(info.st_mode & 0777);
}

// Text that is not a JSON object comes back as an empty object, so a lookup in it finds nothing.
QJsonObject readSettingsObject()
{
    return QJsonDocument::fromJson(readSettingsFile()).object();
}

// What may sit where settings.json belongs.
enum class Planted { Fifo, Folder, AtTheCap, OverTheCap, LinkToGoodFile };

// The largest file the tests expect to be read: 1048576 bytes still load, 1048577 are refused.
constexpr qint64 settingsCap = 1024 * 1024;

// A settings object padded with blanks to `size` bytes.
QByteArray paddedSettings(qint64 size)
{
    QByteArray json = R"({"ViewMode": "list"})";
    // Blanks after the closing brace are legal JSON, so only the length changes: the object takes
    // 20 bytes and the cap case adds 1048556 blanks. The size must not be smaller than the object
    // itself.
    json.append(QByteArray(size - json.size(), ' '));
    return json;
}

// Puts one kind of obstacle at the settings path. The path must still be free, as init leaves it,
// or mkfifo and the link would fail.
void plant(Planted what)
{
    const QString path = settingsFilePath();
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    const QByteArray native = QFile::encodeName(path);
    switch (what) {
    case Planted::Fifo:
        // Opening a FIFO for reading normally blocks until a writer appears, and none ever does
        // here, so a loader that simply opened it would hang.
        QCOMPARE(::mkfifo(native.constData(), 0600), 0);
        break;
    case Planted::Folder:
        // Creates a folder under the settings file's own name.
        QVERIFY(QDir().mkpath(path));
        break;
    case Planted::AtTheCap:
        writeSettingsFile(paddedSettings(settingsCap));
        break;
    case Planted::OverTheCap:
        writeSettingsFile(paddedSettings(settingsCap + 1));
        break;
    case Planted::LinkToGoodFile: {
        // The target lies beside the link and holds valid settings, so a refused link would show
        // up as the default view mode.
        const QString target = QFileInfo(path).absolutePath() + QStringLiteral("/elsewhere.json");
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"ViewMode": "list"})");
        file.close();
        QVERIFY(QFile::link(target, path));
        break;
    }
    }
}

} // namespace

// Lets QTest carry a Planted value in a data column. The macro has to stand outside the namespace
// that holds the enum.
Q_DECLARE_METATYPE(Planted)

class TestAppSettings : public QObject {
    Q_OBJECT

private slots:
    // QTest runs this once before the tests, and init again before each test and each data row.
    void initTestCase();
    void init();

    void pathFollowsAppData();
    void missingOrForeignFilesGiveDefaults();
    void unreadableFileIsKeptBesideItself();
    void onlyRegularFilesUpToTheCapAreRead_data();
    void onlyRegularFilesUpToTheCapAreRead();
    void readsLeniently();
    void savesGoldenFile();
    void savedFileIsPrivateAndReplacedWhole();
    void failedSaveKeepsPreviousFile();
    void fullDiskKeepsPreviousFile_data();
    void fullDiskKeepsPreviousFile();
    void plainPasswordsAreReadAndSavedProtected();
    void undecodablePasswordsSurviveSaves();
    void realProtectorRoundTrip();
    void koboAddressHelpers();
    void libraryConfigured();

private:
    // The APPDATA value the run started with; init puts it back, since pathFollowsAppData empties
    // the variable.
    QString m_appData;
};

void TestAppSettings::initTestCase()
{
    // Qt builds its AppDataLocation folder from these two names, and pathFollowsAppData checks the
    // fallback path against that folder.
    QCoreApplication::setApplicationName(QStringLiteral("Morvel Lorvane"));
    QCoreApplication::setOrganizationName(QStringLiteral("Morvel Software"));
    m_appData = qEnvironmentVariable("APPDATA");
    // When this fails QTest runs none of the tests. That matters because init deletes a folder
    // below m_appData, and an empty value would turn that into a path at the root of the file
    // system.
    QVERIFY(!m_appData.isEmpty());
}

void TestAppSettings::init()
{
    qputenv("APPDATA", m_appData.toUtf8());
    // Removes kept files, key files and planted obstacles along with the settings, so no test
    // depends on the one before it.
    QDir(m_appData + QStringLiteral("/com.morvel.Lorvane")).removeRecursively();
}

void TestAppSettings::pathFollowsAppData()
{
    QCOMPARE(settingsFilePath(), m_appData + QStringLiteral("/com.morvel.Lorvane/settings.json"));

    // An empty APPDATA is expected to act like a missing one and lead to the platform's own
    // settings folder.
    qputenv("APPDATA", "");
    const QString path = settingsFilePath();
    QCOMPARE(path,
             QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/settings.json"));
    QVERIFY(!path.contains(QStringLiteral("com.morvel.Lorvane")));
    QVERIFY(!QFileInfo::exists(QFileInfo(path).absolutePath())); // nothing is created
}

void TestAppSettings::missingOrForeignFilesGiveDefaults()
{
    FakeProtector protector;
    const AppSettings missing = loadSettings(protector);
    QCOMPARE(missing.librarySource, QStringLiteral("smb"));
    QCOMPARE(missing.viewMode, QStringLiteral("grid"));
    QVERIFY(missing.checkForUpdates);

    // An array, an object without its closing brace, and an empty file. The second one names
    // "list", so getting "grid" shows that nothing is salvaged from broken text.
    for (const QByteArray& content : {QByteArray("[1, 2]"), QByteArray("{\"ViewMode\": \"list\""), QByteArray("")}) {
        writeSettingsFile(content);
        const AppSettings settings = loadSettings(protector);
        QCOMPARE(settings.viewMode, QStringLiteral("grid"));
        QCOMPARE(settings.smbServers.size(), 0);
    }

    // The array is replaced by an object with every key.
    writeSettingsFile("[1, 2]");
    QVERIFY(saveSettings(loadSettings(protector), protector));
    const QJsonObject saved = readSettingsObject();
    // QJsonObject returns its keys sorted, so this comparison fails on a missing key as well as on
    // an extra one.
    QCOMPARE(saved.keys(), QStringList({"BrowseMode", "CheckForUpdates", "KoboHandoffPromptDone", "KoboIp", "KoboIps",
                                        "KoboPasswords", "LibrarySource", "LocalLibraryDir", "Passwords", "SmbServers",
                                        "SortOrder", "ThemePreference", "ViewMode"}));
}

// A hand edit with a stray comma must not cost the servers and passwords:
// the save that replaces it keeps the old text beside the new file.
void TestAppSettings::unreadableFileIsKeptBesideItself()
{
    FakeProtector protector;
    const QString kept = settingsFilePath() + QStringLiteral(".unreadable");
    // The comma before the closing brace makes the whole text invalid JSON, although each value in
    // it looks fine.
    const QByteArray broken = R"({"SmbServers": [{"Host": "nas"}], "KoboIp": "10.0.0.5",})";
    writeSettingsFile(broken);
    // Write permission alone stops the load from opening the file. The save must still be able to
    // put it aside, which a rename can do without reading it.
    QFile::setPermissions(settingsFilePath(), QFileDevice::WriteOwner); // not even readable

    AppSettings settings = loadSettings(protector);
    QCOMPARE(settings.koboIp, QString());
    // A value the broken text did not have, to show that the file now at the settings path is the
    // new one.
    settings.sortOrder = 2;
    QVERIFY(saveSettings(settings, protector));
    QCOMPARE(readSettingsObject().value("SortOrder").toInt(), 2);
    // The kept file may still have the write-only mode set above, so the test makes it readable
    // before looking inside.
    QFile::setPermissions(kept, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QFile keptFile(kept);
    QVERIFY(keptFile.open(QIODevice::ReadOnly));
    QCOMPARE(keptFile.readAll(), broken);
    // Each check opens the file afresh; open fails on a QFile that is already open.
    keptFile.close();

    // A good file is replaced as usual and the kept one stays as it was.
    QVERIFY(saveSettings(settings, protector));
    QVERIFY(keptFile.open(QIODevice::ReadOnly));
    QCOMPARE(keptFile.readAll(), broken);
    keptFile.close();

    // A later broken file (here an array) replaces the older kept one.
    writeSettingsFile("[1]");
    // No load comes before this save: saveSettings has to judge the file on disk by itself to know
    // that it must be kept.
    QVERIFY(saveSettings(settings, protector));
    QVERIFY(keptFile.open(QIODevice::ReadOnly));
    QCOMPARE(keptFile.readAll(), QByteArray("[1]"));
}

// Three separate outcomes per obstacle, because they do not go together: the FIFO is refused but
// still replaced, and it is not kept beside the new file, while the oversized file is.
void TestAppSettings::onlyRegularFilesUpToTheCapAreRead_data()
{
    QTest::addColumn<Planted>("planted");
    QTest::addColumn<bool>("read");       // its "list" view mode arrives
    QTest::addColumn<bool>("keptBeside"); // the save moves it to ".unreadable"
    QTest::addColumn<bool>("saved");      // the save succeeds
    QTest::newRow("FIFO") << Planted::Fifo << false << false << true;
    QTest::newRow("folder") << Planted::Folder << false << false << false;
    QTest::newRow("at the cap") << Planted::AtTheCap << true << false << true;
    QTest::newRow("one byte over the cap") << Planted::OverTheCap << false << true << true;
    QTest::newRow("link to a good file") << Planted::LinkToGoodFile << true << false << true;
}

// Start-up must neither wait on what sits at the settings path nor read
// more than a settings file can be. What is refused gives the defaults and
// the next save puts a real file there; a folder is left alone.
void TestAppSettings::onlyRegularFilesUpToTheCapAreRead()
{
    QFETCH(Planted, planted);
    QFETCH(bool, read);
    QFETCH(bool, keptBeside);
    QFETCH(bool, saved);
    plant(planted);
    FakeProtector protector;

    AppSettings settings = loadSettings(protector);
    // Each planted file that can be read says "list" and the default is "grid", so the view mode
    // tells whether the content arrived.
    QCOMPARE(settings.viewMode, read ? QStringLiteral("list") : QStringLiteral("grid"));

    settings.sortOrder = 3;
    QCOMPARE(saveSettings(settings, protector), saved);
    // Checked for failed saves too: the folder must not have been moved aside.
    QCOMPARE(QFileInfo::exists(settingsFilePath() + QStringLiteral(".unreadable")), keptBeside);
    if (saved) {
        QVERIFY(QFileInfo(settingsFilePath()).isFile());
        // Reads the new file back, which shows that the path is usable again after the refused
        // content.
        QCOMPARE(loadSettings(protector).sortOrder, 3);
    } else {
        // A failed save must leave the folder where it was.
        QVERIFY(QFileInfo(settingsFilePath()).isDir());
    }
}

// Each case is a whole settings file with a check on the record it gives. Whole numbers outside
// the range are clamped, so browse mode 7 gives 3 and -2 gives 0. A fraction, a number in quotes
// or 3e10, which is too large for a 32-bit integer, gives the default 0 instead. The theme is the
// exception: 5 is kept as it is.
void TestAppSettings::readsLeniently()
{
    struct Case {
        const char* json;
        std::function<bool(const AppSettings&)> holds;
    };
    const std::vector<Case> cases = {
        {R"({"BrowseMode": 7})", [](const AppSettings& s) { return s.browseMode == 3; }},
        {R"({"BrowseMode": -2})", [](const AppSettings& s) { return s.browseMode == 0; }},
        {R"({"BrowseMode": 2.5})", [](const AppSettings& s) { return s.browseMode == 0; }},
        {R"({"BrowseMode": "2"})", [](const AppSettings& s) { return s.browseMode == 0; }},
        {R"({"BrowseMode": 2})", [](const AppSettings& s) { return s.browseMode == 2; }},
        {R"({"SortOrder": 9})", [](const AppSettings& s) { return s.sortOrder == 4; }},
        {R"({"SortOrder": 3e10})", [](const AppSettings& s) { return s.sortOrder == 0; }},
        {R"({"ViewMode": "List"})", [](const AppSettings& s) { return s.viewMode == "grid"; }},
        {R"({"ViewMode": "list"})", [](const AppSettings& s) { return s.viewMode == "list"; }},
        {R"({"ThemePreference": 5})", [](const AppSettings& s) { return s.themePreference == 5; }},
        {R"({"LibrarySource": 3, "LocalLibraryDir": " /books "})",
         [](const AppSettings& s) { return s.librarySource == "smb" && s.localLibraryDir == " /books "; }},
        {R"({"CheckForUpdates": "false", "KoboHandoffPromptDone": true})",
         [](const AppSettings& s) { return s.checkForUpdates && s.koboHandoffPromptDone; }},
        {R"({"KoboIps": [" 10.0.0.5 ", 7, "10.0.0.6"], "KoboIp": 4})",
         [](const AppSettings& s) {
             // An element of the wrong type becomes an empty string instead of being dropped, so
             // the others keep their positions. Blanks around an address are kept as well.
             return s.koboIps == QStringList({" 10.0.0.5 ", "", "10.0.0.6"}) && s.koboIp.isEmpty();
         }},
        {R"({"KoboIps": "10.0.0.5", "Passwords": [1], "KoboPasswords": "x"})",
         [](const AppSettings& s) {
             // A container of the wrong type counts as empty; nothing is converted, not even a
             // single address given as text.
             return s.koboIps.isEmpty() && s.passwords.isEmpty() && s.koboPasswords.isEmpty();
         }},
        {R"({"SmbServers": [3, {"Host": "nas", "Port": "445", "Shares": [{"Name": "books"}, 1]},
                            {"Port": 70000, "Label": "x", "User": "u", "Domain": "d"}]})",
         [](const AppSettings& s) {
             // Must come first, as the lines below index three servers.
             if (s.smbServers.size() != 3)
                 return false;
             // The bare number 3 still yields a server, with an empty host and the default port
             // 445. A port given as text also ends up as 445, while 70000 is taken unchanged
             // although it is above the highest TCP port.
             const SmbServer& plain = s.smbServers[0];
             const SmbServer& nas = s.smbServers[1];
             const SmbServer& far = s.smbServers[2];
             return plain.host.isEmpty() && plain.port == 445 && plain.shares.isEmpty() && nas.host == "nas"
                    && nas.port == 445 && nas.shares.size() == 2 && nas.shares[0].name == "books"
                    && nas.shares[1].name.isEmpty() && far.port == 70000 && far.label == "x" && far.user == "u"
                    && far.domain == "d";
         }},
        // Wrong types cost only their own keys.
        {R"({"BrowseMode": "x", "SortOrder": 2, "ViewMode": 1, "ThemePreference": 2})",
         [](const AppSettings& s) {
             return s.browseMode == 0 && s.sortOrder == 2 && s.viewMode == "grid" && s.themePreference == 2;
         }},
    };

    FakeProtector protector;
    for (const Case& c : cases) {
        writeSettingsFile(c.json);
        // Shows the JSON text when a case fails, since the loop would not tell which one it was.
        QVERIFY2(c.holds(loadSettings(protector)), c.json);
    }

    // An out-of-range theme goes back to the file as it came.
    writeSettingsFile(R"({"ThemePreference": 5})");
    QVERIFY(saveSettings(loadSettings(protector), protector));
    QCOMPARE(readSettingsObject().value("ThemePreference").toInt(), 5);
}

// Pins the exact text of the file: key order, indentation, the final newline and letters such as
// "ü" written as they are. A change to any of these fails here even if the settings would still
// load.
void TestAppSettings::savesGoldenFile()
{
    AppSettings settings;
    settings.librarySource = QStringLiteral("local");
    settings.localLibraryDir = QStringLiteral("/srv/Bücher");
    // The values stand for label, host, port, user, domain and shares, in that order. Port 4450
    // differs from the default 445, so a port that was not written would be noticed.
    settings.smbServers = {SmbServer{"Home NAS", "nas.local", 4450, "ann", "WORK", {{"books", "Calibre Library"}}}};
    setSmbPassword(settings, QStringLiteral("nas.local"), QStringLiteral("s3cret"));
    settings.koboIp = QStringLiteral("10.0.0.5");
    settings.koboIps = {QStringLiteral("10.0.0.5")};
    setKoboPassword(settings, QStringLiteral("10.0.0.5"), QStringLiteral("root"));
    settings.koboHandoffPromptDone = true;
    settings.themePreference = 2;
    settings.browseMode = 1;
    settings.sortOrder = 3;
    settings.viewMode = QStringLiteral("list");
    settings.checkForUpdates = false;

    FakeProtector protector;
    QVERIFY(saveSettings(settings, protector));

    // %1 receives the sealed Kobo password and %2 the SMB one, following their order in the file
    // and not the order in which they were set above.
    const QString golden = QString::fromUtf8(R"({
    "BrowseMode": 1,
    "CheckForUpdates": false,
    "KoboHandoffPromptDone": true,
    "KoboIp": "10.0.0.5",
    "KoboIps": [
        "10.0.0.5"
    ],
    "KoboPasswords": {
        "10.0.0.5": "%1"
    },
    "LibrarySource": "local",
    "LocalLibraryDir": "/srv/Bücher",
    "Passwords": {
        "nas.local": "%2"
    },
    "SmbServers": [
        {
            "Domain": "WORK",
            "Host": "nas.local",
            "Label": "Home NAS",
            "Port": 4450,
            "Shares": [
                {
                    "CalibreMetadataPath": "Calibre Library",
                    "Name": "books"
                }
            ],
            "User": "ann"
        }
    ],
    "SortOrder": 3,
    "ThemePreference": 2,
    "ViewMode": "list"
}
)")
                               .arg(fakeProtected("root"), fakeProtected("s3cret"));
    QCOMPARE(QString::fromUtf8(readSettingsFile()), golden);

    // And it reads back as the same record.
    const AppSettings again = loadSettings(protector);
    QCOMPARE(again.localLibraryDir, settings.localLibraryDir);
    QCOMPARE(again.smbServers.first().port, 4450);
    QCOMPARE(again.smbServers.first().shares.first().calibreMetadataPath, QStringLiteral("Calibre Library"));
    QCOMPARE(smbPasswordFor(again, QStringLiteral("nas.local")), QStringLiteral("s3cret"));
    QCOMPARE(koboPasswordFor(again, QStringLiteral("10.0.0.5")), QStringLiteral("root"));
    QCOMPARE(again.viewMode, QStringLiteral("list"));
    QVERIFY(!again.checkForUpdates);
}

// Covers three effects of one save: the mode of the new file, the old content staying intact for
// whoever has it open, and the loss of keys the settings do not know.
void TestAppSettings::savedFileIsPrivateAndReplacedWhole()
{
    FakeProtector protector;
    writeSettingsFile(R"({"ViewMode": "list", "Unknown": 1})");
    // Starts from mode 0604, so the 0600 expected below cannot simply be taken over from the old
    // file.
    QFile::setPermissions(settingsFilePath(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);

    // A reader that has the old file open keeps seeing it whole: the new
    // content arrives by rename, not by truncating the old file.
    QFile reader(settingsFilePath());
    QVERIFY(reader.open(QIODevice::ReadOnly));

    AppSettings settings = loadSettings(protector);
    settings.sortOrder = 4;
    QVERIFY(saveSettings(settings, protector));

    // Nothing was read through this handle before the save. The bytes therefore come from the old
    // file itself, which lives on under the open handle after its name has gone to the new one.
    QCOMPARE(reader.readAll(), QByteArray(R"({"ViewMode": "list", "Unknown": 1})"));
    QCOMPARE(unixMode(settingsFilePath()), 0600);
    const QJsonObject saved = readSettingsObject();
    QVERIFY(!saved.contains("Unknown"));
    QCOMPARE(saved.value("ViewMode").toString(), QStringLiteral("list"));
    QCOMPARE(saved.value("SortOrder").toInt(), 4);
    // The folder must hold nothing else: no leftover temporary file and, because the old file was
    // valid, no ".unreadable" one.
    QCOMPARE(QDir(QFileInfo(settingsFilePath()).absolutePath()).entryList(QDir::Files), QStringList({"settings.json"}));
}

void TestAppSettings::failedSaveKeepsPreviousFile()
{
    FakeProtector protector;
    AppSettings settings;
    setSmbPassword(settings, QStringLiteral("nas"), QStringLiteral("first"));
    QVERIFY(saveSettings(settings, protector));
    const QByteArray before = readSettingsFile();

    // No key to seal with: nothing is written rather than a clear password.
    protector.canSeal = false;
    // Replaces "first" in the record, so a save that went through would change the file.
    setSmbPassword(settings, QStringLiteral("nas"), QStringLiteral("second"));
    QVERIFY(!saveSettings(settings, protector));
    QCOMPARE(readSettingsFile(), before);
    QVERIFY(!readSettingsFile().contains("second"));

    // A path that cannot be written reports failure.
    protector.canSeal = true;
    QVERIFY(QFile::remove(settingsFilePath()));
    // A folder now takes the place of the file, which has to be removed first because mkpath
    // cannot create a folder over a file.
    QVERIFY(QDir().mkpath(settingsFilePath()));
    QVERIFY(!saveSettings(settings, protector));
}

// With 0 the very first byte is refused; with 64 the file begins normally and breaks off, which
// would leave a truncated file if the save wrote in place.
void TestAppSettings::fullDiskKeepsPreviousFile_data()
{
    QTest::addColumn<qint64>("room");
    QTest::newRow("no byte fits") << qint64(0);
    QTest::newRow("the start fits") << qint64(64);
}

// The write fails only when the buffered bytes reach the disk: the save
// reports it and the old file stays whole, with no temporary file beside it.
void TestAppSettings::fullDiskKeepsPreviousFile()
{
    QFETCH(qint64, room);
    FakeProtector protector;
    AppSettings settings;
    setSmbPassword(settings, QStringLiteral("nas"), QStringLiteral("first"));
    QVERIFY(saveSettings(settings, protector));
    const QByteArray before = readSettingsFile();
    // Guards the setup: the settings must be larger than the limit, or the save would fit and the
    // test would prove nothing.
    QVERIFY(before.size() > room);

    // Changes the content, so the comparison with the earlier bytes would notice a replaced file.
    settings.viewMode = QStringLiteral("list");
    {
        // The limit applies to the whole process, so it lives in its own block and is lifted
        // before the remaining checks.
        const FileSizeLimit full(room);
        QVERIFY(!saveSettings(settings, protector));
    }
    QCOMPARE(readSettingsFile(), before);
    // Hidden files are listed too, as a temporary file may have a name that starts with a dot.
    QCOMPARE(QDir(QFileInfo(settingsFilePath()).absolutePath()).entryList(QDir::Files | QDir::Hidden),
             QStringList({"settings.json"}));
}

void TestAppSettings::plainPasswordsAreReadAndSavedProtected()
{
    FakeProtector protector;
    // Passwords in clear text, as a hand-written file may hold them. Both begin with "pl@in", so
    // one search of the saved file covers the two.
    writeSettingsFile(R"({"SmbServers": [{"Host": "nas"}], "Passwords": {"nas": "pl@in-smb", "old": ""},
                          "KoboIps": [" 10.0.0.5 "], "KoboPasswords": {"10.0.0.5": "pl@in-kobo"}})");
    AppSettings settings = loadSettings(protector);
    QCOMPARE(smbPasswordFor(settings, QStringLiteral("nas")), QStringLiteral("pl@in-smb"));
    // The listed address keeps its blanks; its password is found through the trimmed one.
    QCOMPARE(koboPasswordFor(settings, settings.koboIps.first()), QStringLiteral("pl@in-kobo"));

    QVERIFY(saveSettings(settings, protector));
    const QByteArray file = readSettingsFile();
    QVERIFY(!file.contains("pl@in"));
    const QJsonObject saved = QJsonDocument::fromJson(file).object();
    QCOMPARE(saved.value("Passwords").toObject().value("nas").toString(), fakeProtected("pl@in-smb"));
    // An empty password is not sealed. A missing key also reads as an empty string here, so the
    // check holds whether the entry stays or is dropped.
    QCOMPARE(saved.value("Passwords").toObject().value("old").toString(), QString());

    const AppSettings again = loadSettings(protector);
    QCOMPARE(smbPasswordFor(again, QStringLiteral("nas")), QStringLiteral("pl@in-smb"));
    QCOMPARE(koboPasswordFor(again, QStringLiteral("10.0.0.5")), QStringLiteral("pl@in-kobo"));
}

// A stored password that cannot be opened reads as empty but must not be lost: it goes back to the
// file character for character until the user enters another one or clears it.
void TestAppSettings::undecodablePasswordsSurviveSaves()
{
    FakeProtector protector;
    // Three ways to fail: a different prefix, the right marker with content the protector is
    // expected to refuse, and the right marker followed by characters that are not base64.
    const QString foreign = QStringLiteral("lvprot:dpapi:AQAAANCMnd8BFdERjHoAwE/Cl+s=");
    const QString otherKey = ProtectedPassword::marker() + QStringLiteral("c20pPSUvjV3aPYGfm2N=");
    const QString broken = ProtectedPassword::marker() + QStringLiteral("%%%");
    // The three-argument form of arg fills the places in one pass, so percent signs inside an
    // inserted value are not taken for places. %1 occurs twice: the second Kobo address holds the
    // same foreign value as "nas".
    writeSettingsFile(QString::fromUtf8(R"({"Passwords": {"nas": "%1", "nas2": "%2"},
                                         "KoboIps": ["10.0.0.5", "10.0.0.6"],
                                         "KoboPasswords": {"10.0.0.5": "%3", "10.0.0.6": "%1"}})")
                          .arg(foreign, otherKey, broken)
                          .toUtf8());

    AppSettings settings = loadSettings(protector);
    // Never shown or sent as a password.
    QCOMPARE(smbPasswordFor(settings, QStringLiteral("nas")), QString());
    QCOMPARE(smbPasswordFor(settings, QStringLiteral("nas2")), QString());
    QCOMPARE(koboPasswordFor(settings, QStringLiteral("10.0.0.5")), QString());

    // Saving (and an emptied password field) keeps them verbatim.
    setSmbPassword(settings, QStringLiteral("nas2"), QString());
    QVERIFY(saveSettings(settings, protector));
    QJsonObject saved = readSettingsObject();
    QCOMPARE(saved.value("Passwords").toObject().value("nas").toString(), foreign);
    QCOMPARE(saved.value("Passwords").toObject().value("nas2").toString(), otherKey);
    QCOMPARE(saved.value("KoboPasswords").toObject().value("10.0.0.5").toString(), broken);

    // A password the user enters replaces the kept value; a renamed device takes its own along.
    setSmbPassword(settings, QStringLiteral("nas"), QStringLiteral("fresh"));
    renameKoboIp(settings, QStringLiteral("10.0.0.6"), QStringLiteral("10.0.0.7"));
    QVERIFY(saveSettings(settings, protector));
    saved = readSettingsObject();
    QCOMPARE(saved.value("Passwords").toObject().value("nas").toString(), fakeProtected("fresh"));
    const QJsonObject kobo = saved.value("KoboPasswords").toObject();
    QCOMPARE(kobo.value("10.0.0.7").toString(), foreign);
    QVERIFY(!kobo.contains("10.0.0.6"));

    // Clearing a password removes a kept value too, or it could never go.
    clearSmbPassword(settings, QStringLiteral("nas2"));
    clearKoboPassword(settings, QStringLiteral(" 10.0.0.5 "));
    QVERIFY(saveSettings(settings, protector));
    saved = readSettingsObject();
    QVERIFY(!saved.value("Passwords").toObject().contains("nas2"));
    QVERIFY(!saved.value("KoboPasswords").toObject().contains("10.0.0.5"));
    // Clearing one device must leave the kept value of another alone.
    QCOMPARE(saved.value("KoboPasswords").toObject().value("10.0.0.7").toString(), foreign);
}

void TestAppSettings::realProtectorRoundTrip()
{
    // Without a session bus the key goes to a private file beside the settings.
    writeSettingsFile(R"({"Passwords": {"nas": "pl@in-smb"}, "KoboPasswords": {"10.0.0.5": "pl@in-kobo"}})");
    // Called without a protector, loadSettings and saveSettings use the built-in one.
    AppSettings settings = loadSettings();
    QCOMPARE(smbPasswordFor(settings, QStringLiteral("nas")), QStringLiteral("pl@in-smb"));
    QVERIFY(saveSettings(settings));

    const QByteArray file = readSettingsFile();
    QVERIFY(!file.contains("pl@in"));
    QVERIFY(file.contains(ProtectedPassword::marker().toUtf8()));
    const QString keyPath = QFileInfo(settingsFilePath()).absolutePath() + QStringLiteral("/passwords.key");
    // The key opens the saved passwords, so its file must be readable by its owner alone.
    QCOMPARE(unixMode(keyPath), 0600);

    // Only sealed text is left in the file, so this load has to open it with the stored key.
    const AppSettings again = loadSettings();
    QCOMPARE(smbPasswordFor(again, QStringLiteral("nas")), QStringLiteral("pl@in-smb"));
    QCOMPARE(koboPasswordFor(again, QStringLiteral("10.0.0.5")), QStringLiteral("pl@in-kobo"));
}

void TestAppSettings::koboAddressHelpers()
{
    AppSettings s;
    // The address is trimmed before it becomes a key, while blanks in the password are part of it
    // and stay.
    setKoboPassword(s, QStringLiteral("  10.0.0.5 "), QStringLiteral(" pw "));
    QCOMPARE(s.koboPasswords.value("10.0.0.5").toString(), QStringLiteral(" pw "));
    // An address of nothing but blanks is ignored; the count stays at the one entry made above.
    setKoboPassword(s, QStringLiteral("   "), QStringLiteral("x"));
    QCOMPARE(s.koboPasswords.size(), 1);
    // Setting an empty password removes the entry instead of storing an empty one.
    setKoboPassword(s, QStringLiteral("10.0.0.5"), QString());
    QVERIFY(s.koboPasswords.isEmpty());

    // SMB hosts are not trimmed, unlike Kobo addresses: " nas" and "nas" are two different keys.
    setSmbPassword(s, QStringLiteral(" nas"), QStringLiteral("p"));
    QCOMPARE(smbPasswordFor(s, QStringLiteral(" nas")), QStringLiteral("p"));
    QCOMPARE(smbPasswordFor(s, QStringLiteral("nas")), QString());

    s.koboIps = {QStringLiteral("10.0.0.5"), QStringLiteral("10.0.0.6")};
    s.koboIp = QStringLiteral("10.0.0.5");
    setKoboPassword(s, QStringLiteral("10.0.0.5"), QStringLiteral("old"));
    // Has a password but is not in koboIps, so the rename below must be refused for the missing
    // list entry and not for a missing password.
    setKoboPassword(s, QStringLiteral("10.0.0.9"), QStringLiteral("stranger"));
    const AppSettings before = s;

    renameKoboIp(s, QStringLiteral(" 10.0.0.5"), QStringLiteral("10.0.0.5 ")); // same after trimming
    renameKoboIp(s, QStringLiteral("10.0.0.9"), QStringLiteral("10.0.0.1"));   // not listed
    QCOMPARE(s.koboIps, before.koboIps);
    QCOMPARE(s.koboPasswords, before.koboPasswords);
    QCOMPARE(s.koboIp, before.koboIp);

    // A rename trims the new address, keeps its place in the list and takes the password along. It
    // also updates koboIp, because that named the renamed device.
    renameKoboIp(s, QStringLiteral("10.0.0.5"), QStringLiteral(" 10.0.0.8 "));
    QCOMPARE(s.koboIps, QStringList({"10.0.0.8", "10.0.0.6"}));
    QCOMPARE(s.koboIp, QStringLiteral("10.0.0.8"));
    QCOMPARE(koboPasswordFor(s, QStringLiteral("10.0.0.8")), QStringLiteral("old"));
    QVERIFY(!s.koboPasswords.contains("10.0.0.5"));
}

// A library counts as configured once its chosen source has a non-blank location: a server's host
// for SMB, the folder for a local library.
void TestAppSettings::libraryConfigured()
{
    AppSettings s;
    QVERIFY(!isLibraryConfigured(s)); // SMB without a server
    s.smbServers = {SmbServer{}};
    s.smbServers[0].host = QStringLiteral("  ");
    QVERIFY(!isLibraryConfigured(s));
    s.smbServers[0].host = QStringLiteral("nas");
    QVERIFY(isLibraryConfigured(s)); // shares and password are not looked at

    // The server from above is still in the record, so the next check shows that only the chosen
    // source counts.
    s.librarySource = QStringLiteral("local");
    s.localLibraryDir = QStringLiteral(" \t");
    QVERIFY(!isLibraryConfigured(s));
    s.localLibraryDir = QStringLiteral("/books");
    QVERIFY(isLibraryConfigured(s));
}

// Runs the tests with a QCoreApplication, so they need no display.
QTEST_GUILESS_MAIN(TestAppSettings)
#include "test_app_settings.moc"
