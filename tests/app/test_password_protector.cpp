/*
 * Tests password sealing from the bottom up: the AES-GCM blobs, the key file on disk, and then the
 * protector that chooses between a keyring's key and the file's key. The keyring is mostly a fake
 * that gives one fixed answer and counts its calls in a log shared with the test, because the
 * protector takes the keyring itself. Every test starts in a new temporary folder, and a second
 * protector over the same key path stands for a later run of the program. Opening a blob with the
 * raw key from the log, or with another protector, shows which key sealed it.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "AesGcm.h"
#include "KeyFile.h"
#include "LibsecretKeyring.h"
#include "LocalPasswordProtector.h"

namespace {

// A keyring that answers as told and counts how often it was asked.
class FakeKeyring : public Keyring {
public:
    // Lives outside the keyring so a test can still read it once the keyring has moved into a
    // protector. The held key works both ways: a test sets it for a Found answer, and an accepted
    // store writes it.
    struct Log {
        int lookups = 0;
        int stores = 0;
        QByteArray held;
    };

    FakeKeyring(Answer::Status status, std::shared_ptr<Log> log, bool acceptStore = true)
        : m_status(status)
        , m_log(std::move(log))
        , m_acceptStore(acceptStore)
    {
    }

    // The status is fixed at construction, so a Missing keyring goes on answering Missing even
    // after it has taken a key. The protector under test therefore has to remember the key it
    // made.
    Answer lookupKey() override
    {
        ++m_log->lookups;
        Answer answer;
        answer.status = m_status;
        if (m_status == Answer::Found)
            answer.key = m_log->held;
        return answer;
    }

    // Refused attempts are counted too; a refusal leaves the held key as it was.
    bool storeKey(const QByteArray& key) override
    {
        ++m_log->stores;
        if (m_acceptStore)
            m_log->held = key;
        return m_acceptStore;
    }

private:
    Answer::Status m_status;
    std::shared_ptr<Log> m_log;
    bool m_acceptStore;
};

// Uses lstat, so a link at the path would report itself and not its target. The mask drops the
// file type, so 0100600 gives 0600; the -1 of a failed call matches no mode.
int unixMode(const QString& path)
{
    struct stat info { };
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return static_cast<int>(info.st_mode & 0777);
}

} // namespace

class TestPasswordProtector : public QObject {
    Q_OBJECT

private slots:
    void init();

    void aesGcmSealsAndDetectsTampering();
    void keyFileIsPrivateAndNeverReplaced();
    void keyFileThatIsNoRegularKeyIsPassedOverUnread();
    void keyringKeyIsUsedWhenFound();
    void emptyKeyringGetsOneNewKey();
    void unreachableKeyringFallsBackToKeyFile();
    void keysOfEarlierRunsStillOpen();
    void libsecretWithoutSessionBusGivesUp();

private:
    // The settings folder does not exist after init(), so a KeyFile that is to write here has to
    // make the folder first.
    QString keyPath() const { return m_dir->path() + QStringLiteral("/settings/passwords.key"); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestPasswordProtector::init()
{
    // Assigning the new folder destroys the previous test's one, and its contents with it.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestPasswordProtector::aesGcmSealsAndDetectsTampering()
{
    const QByteArray key = AesGcm::randomKey();
    QCOMPARE(key.size(), AesGcm::keySize);
    QVERIFY(key != AesGcm::randomKey());

    const QByteArray secret("pässwörd");
    const auto sealed = AesGcm::seal(key, secret);
    QVERIFY(sealed);
    QVERIFY(!sealed->contains(secret));
    QCOMPARE(AesGcm::open(key, *sealed), std::optional<QByteArray>(secret));
    QVERIFY(*AesGcm::seal(key, secret) != *sealed); // a fresh nonce every time
    // Failure is an empty optional, success here an optional holding empty bytes, so an empty
    // password stays distinct from a blob that would not open.
    QCOMPARE(AesGcm::open(key, *AesGcm::seal(key, QByteArray())), std::optional<QByteArray>(QByteArray()));

    QVERIFY(!AesGcm::open(AesGcm::randomKey(), *sealed));
    // XOR with 1 changes exactly one bit of the copy. Wherever it falls, the result must be
    // nothing at all, not slightly altered text.
    for (qsizetype at : {qsizetype(0), qsizetype(13), sealed->size() - 1}) {
        QByteArray tampered = *sealed;
        tampered[at] = static_cast<char>(tampered[at] ^ 1);
        QVERIFY(!AesGcm::open(key, tampered));
    }
    QVERIFY(!AesGcm::open(key, sealed->left(20)));
}

void TestPasswordProtector::keyFileIsPrivateAndNeverReplaced()
{
    const KeyFile file(keyPath());
    QVERIFY(!file.load());
    const QByteArray first = AesGcm::randomKey();
    // create() hands back the key that is in the file afterwards, which need not be the one passed
    // in. A caller has to seal with the returned key, as the late second call below shows.
    QCOMPARE(file.create(first), std::optional<QByteArray>(first));
    QCOMPARE(unixMode(keyPath()), 0600);
    QCOMPARE(file.load(), std::optional<QByteArray>(first));

    // A second process that comes late gets the key already there.
    QCOMPARE(file.create(AesGcm::randomKey()), std::optional<QByteArray>(first));
    // Neither call may leave a helper file beside the key.
    QCOMPARE(QDir(m_dir->path() + QStringLiteral("/settings")).entryList(QDir::Files), QStringList({"passwords.key"}));

    // A leftover that holds no key is replaced; a planted link is not followed.
    QFile::remove(keyPath());
    QFile stub(keyPath());
    QVERIFY(stub.open(QIODevice::WriteOnly));
    stub.write("short");
    stub.close();
    const QByteArray second = AesGcm::randomKey();
    QCOMPARE(file.create(second), std::optional<QByteArray>(second));

    QFile::remove(keyPath());
    const QString decoy = m_dir->path() + QStringLiteral("/decoy");
    QFile decoyFile(decoy);
    QVERIFY(decoyFile.open(QIODevice::WriteOnly));
    // The decoy holds a real key, so the link alone can be the reason that load() gives nothing.
    decoyFile.write(AesGcm::randomKey());
    decoyFile.close();
    QVERIFY(QFile::link(decoy, keyPath()));
    QVERIFY(!file.load());
}

void TestPasswordProtector::keyFileThatIsNoRegularKeyIsPassedOverUnread()
{
    const QString native = keyPath();
    // mkfifo and mkdir do not create parent folders, so the settings folder must be there before
    // any case runs.
    QVERIFY(QDir().mkpath(QFileInfo(native).absolutePath()));
    const QByteArray name = QFile::encodeName(native);
    const auto makeOversize = [&] {
        QFile big(native);
        QVERIFY(big.open(QIODevice::WriteOnly));
        // The file begins with a real key, so only its size, 300 MiB or 314572800 bytes, can rule
        // it out.
        big.write(AesGcm::randomKey());
        QVERIFY(big.resize(qint64(300) << 20)); // sparse: never read
    };
    const QList<std::pair<const char*, std::function<void()>>> cases{
        // A FIFO would hold the start-up, waiting for a writer.
        {"FIFO", [&] { QCOMPARE(::mkfifo(name.constData(), 0600), 0); }},
        {"folder", [&] { QVERIFY(QDir().mkdir(native)); }},
        {"oversize file", makeOversize},
    };
    for (const auto& [what, make] : cases) {
        const QByteArray label(what);
        // Clears what the previous round left: unlink takes a FIFO or file, rmdir the folder that
        // unlink refuses. In the first round nothing is there and both fail, leaving ENOENT from
        // rmdir.
        QVERIFY2(::unlink(name.constData()) == 0 || ::rmdir(name.constData()) == 0 || errno == ENOENT, label);
        make();
        QVERIFY2(!KeyFile(native).load(), label);

        // Passwords sealed earlier stay closed; the next seal writes a real key
        // in its place where it can.
        auto log = std::make_shared<FakeKeyring::Log>();
        LocalPasswordProtector protector(std::make_unique<FakeKeyring>(Keyring::Answer::Unavailable, log),
                                         KeyFile(native));
        // The sealing key is thrown away, so nothing could open this blob. With the FIFO in place
        // the check is also that the call returns.
        QVERIFY2(!protector.unprotect(*AesGcm::seal(AesGcm::randomKey(), "pw")), label);
        // The folder stays where it is, so the checks for a newly written key apply to the other
        // two cases only; the next round's rmdir removes it.
        if (QFileInfo(native).isDir())
            continue;
        QVERIFY2(protector.protect("pw"), label);
        QCOMPARE(unixMode(native), 0600);
        QVERIFY2(KeyFile(native).load(), label);
    }
}

void TestPasswordProtector::keyringKeyIsUsedWhenFound()
{
    auto log = std::make_shared<FakeKeyring::Log>();
    log->held = AesGcm::randomKey();
    LocalPasswordProtector protector(std::make_unique<FakeKeyring>(Keyring::Answer::Found, log), KeyFile(keyPath()));

    const auto sealed = protector.protect("pw");
    QVERIFY(sealed);
    // Opening with the keyring's own key, past the protector, proves that this key did the
    // sealing.
    QCOMPARE(AesGcm::open(log->held, *sealed), std::optional<QByteArray>("pw"));
    QCOMPARE(protector.unprotect(*sealed), std::optional<QByteArray>("pw"));
    QVERIFY(protector.protect("again"));
    // Two seals and one opening share a single lookup, so the key is kept after the first.
    QCOMPARE(log->lookups, 1);
    QCOMPARE(log->stores, 0);
    QVERIFY(!QFile::exists(keyPath()));
}

void TestPasswordProtector::emptyKeyringGetsOneNewKey()
{
    auto log = std::make_shared<FakeKeyring::Log>();
    LocalPasswordProtector protector(std::make_unique<FakeKeyring>(Keyring::Answer::Missing, log), KeyFile(keyPath()));
    QVERIFY(!protector.unprotect("anything")); // opening never makes a key
    const auto sealed = protector.protect("pw");
    QVERIFY(sealed);
    QVERIFY(protector.protect("pw2"));
    // The failed opening has already spent the one lookup; the seals that follow use its Missing
    // answer and store one new key between them.
    QCOMPARE(log->lookups, 1);
    QCOMPARE(log->stores, 1);
    QCOMPARE(log->held.size(), AesGcm::keySize);
    QCOMPARE(AesGcm::open(log->held, *sealed), std::optional<QByteArray>("pw"));
    QVERIFY(!QFile::exists(keyPath()));

    // A keyring that refuses the new key is not asked again; the file takes over.
    auto refusing = std::make_shared<FakeKeyring::Log>();
    // The last argument makes storeKey() return false. No key file exists yet, so the one found
    // below comes from this protector.
    LocalPasswordProtector fallback(std::make_unique<FakeKeyring>(Keyring::Answer::Missing, refusing, false),
                                    KeyFile(keyPath()));
    QVERIFY(fallback.protect("pw"));
    QVERIFY(fallback.protect("pw"));
    QCOMPARE(refusing->stores, 1);
    QVERIFY(QFile::exists(keyPath()));
}

void TestPasswordProtector::unreachableKeyringFallsBackToKeyFile()
{
    auto log = std::make_shared<FakeKeyring::Log>();
    LocalPasswordProtector protector(std::make_unique<FakeKeyring>(Keyring::Answer::Unavailable, log),
                                     KeyFile(keyPath()));
    const auto sealed = protector.protect("pw");
    QVERIFY(sealed);
    QCOMPARE(log->stores, 0); // a keyring that did not answer may hold a key: never overwrite it
    QCOMPARE(unixMode(keyPath()), 0600);

    // The next run reads the same file.
    LocalPasswordProtector nextRun(std::make_unique<FakeKeyring>(Keyring::Answer::Unavailable, log),
                                   KeyFile(keyPath()));
    // This protector shares nothing with the first but the path, so the key can only have come
    // from the file.
    QCOMPARE(nextRun.unprotect(*sealed), std::optional<QByteArray>("pw"));
}

void TestPasswordProtector::keysOfEarlierRunsStillOpen()
{
    // A run without the keyring sealed with the file; a later run finds a
    // keyring key as well and opens both kinds.
    auto offline = std::make_shared<FakeKeyring::Log>();
    LocalPasswordProtector first(std::make_unique<FakeKeyring>(Keyring::Answer::Unavailable, offline),
                                 KeyFile(keyPath()));
    const auto byFile = first.protect("file-sealed");
    QVERIFY(byFile);

    auto online = std::make_shared<FakeKeyring::Log>();
    online->held = AesGcm::randomKey();
    LocalPasswordProtector second(std::make_unique<FakeKeyring>(Keyring::Answer::Found, online), KeyFile(keyPath()));
    const auto byRing = second.protect("ring-sealed");
    QVERIFY(byRing);
    // Sealing goes by the keyring key, but opening also has to try the file's key, or passwords
    // saved offline would be lost once the keyring is back.
    QCOMPARE(second.unprotect(*byFile), std::optional<QByteArray>("file-sealed"));
    QCOMPARE(second.unprotect(*byRing), std::optional<QByteArray>("ring-sealed"));
    // The first protector knows only the file key, so a blob sealed by the keyring key gives
    // nothing.
    QVERIFY(!first.unprotect(*byRing));

    // An empty keyring beside an existing key file: the file key goes on sealing.
    auto empty = std::make_shared<FakeKeyring::Log>();
    LocalPasswordProtector third(std::make_unique<FakeKeyring>(Keyring::Answer::Missing, empty), KeyFile(keyPath()));
    const auto again = third.protect("x");
    QVERIFY(again);
    QCOMPARE(empty->stores, 0);
    // The first protector can open this only if the third sealed with the file key.
    QCOMPARE(first.unprotect(*again), std::optional<QByteArray>("x"));
}

void TestPasswordProtector::libsecretWithoutSessionBusGivesUp()
{
    // The test environment has no session bus: no D-Bus call is made at all.
    QVERIFY(!LibsecretKeyring::sessionBusKnown());
    LibsecretKeyring keyring;
    // Unavailable and Missing must not be mixed up: after Missing the protector may store a new
    // key, after Unavailable it must not.
    QCOMPARE(keyring.lookupKey().status, Keyring::Answer::Unavailable);
    QVERIFY(!keyring.storeKey(AesGcm::randomKey()));

    // A bus address that leads nowhere fails at once as well.
    qputenv("DBUS_SESSION_BUS_ADDRESS", QFile::encodeName("unix:path=" + m_dir->path() + "/no-bus"));
    // True here means only that an address is set, not that a bus answers. The result differs from
    // the check above within one process, so the variable is read anew.
    QVERIFY(LibsecretKeyring::sessionBusKnown());
    QCOMPARE(keyring.lookupKey().status, Keyring::Answer::Unavailable);
    qputenv("DBUS_SESSION_BUS_ADDRESS", "");

    LocalPasswordProtector protector(std::make_unique<LibsecretKeyring>(), KeyFile(keyPath()));
    const auto sealed = protector.protect("pw");
    QVERIFY(sealed);
    QVERIFY(QFile::exists(keyPath()));
    QCOMPARE(protector.unprotect(*sealed), std::optional<QByteArray>("pw"));
}

QTEST_GUILESS_MAIN(TestPasswordProtector)
#include "test_password_protector.moc"
