// The program's side of a share worker, against stand-in workers (small
// shell scripts) that answer with whatever a broken or hostile worker might
// send; and where the real worker is looked for.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "smb/smb_pool.h"
#include "smb/smb_worker.h"
#include "smb/smb_worker_backend.h"
#include "smb/smb_worker_location.h"
#include "worker_processes.h"

using namespace lorvane;
namespace fs = std::filesystem;

namespace {

// A message as the stand-in's printf writes it: length (type byte included),
// type, payload; every byte as an octal escape.
std::string message(int type, const std::string& payload = {})
{
    const std::uint32_t length = static_cast<std::uint32_t>(payload.size() + 1);
    std::string bytes(reinterpret_cast<const char*>(&length), 4);
    bytes += static_cast<char>(type);
    bytes += payload;
    std::string escaped;
    for (unsigned char c : bytes) {
        char octal[6];
        std::snprintf(octal, sizeof octal, "\\%03o", c);
        escaped += octal;
    }
    return escaped;
}

std::string number(std::uint64_t value)
{
    return {reinterpret_cast<const char*>(&value), sizeof value};
}

constexpr int done = 16;
constexpr int file_size = 18;
constexpr int piece = 19;

// A stand-in worker: a shell script that, like a real worker, answers each
// request only once it has read it. It reads the login, then for each of
// `answers` reads the next request and writes that answer to its socket
// (descriptor 3); then it does `then`. The type of every request it read goes
// to a trace file beside it, one line each, before its answer.
fs::path stand_in(const fs::path& folder, const std::string& name, const std::vector<std::string>& answers,
                  const std::string& then = "exec sleep 30")
{
    const fs::path script = folder / name;
    std::ofstream out(script);
    out << "#!/bin/sh\n"
           "request() {\n"
           "  length=$(head -c 4 <&3 | od -An -tu4 | tr -d ' ')\n"
           "  [ -n \"$length\" ] || exit 0\n"
           "  head -c \"$length\" <&3 >\"$0.request\"\n"
           "  od -An -tu1 -N1 \"$0.request\" | tr -d ' ' >>\"$0.trace\"\n"
           "}\n"
           "request\n";
    for (const auto& answer : answers)
        out << "request\nprintf '" << answer << "' >&3\n";
    out << then << "\n";
    out.close();
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

// The types of the requests a stand-in read, one per line.
std::string trace_of(const fs::path& script)
{
    std::ifstream in(script.string() + ".trace");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class StandInWorkers : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A folder of this run's own: another run of this test may be writing
        // its stand-ins at the same moment.
        std::string pattern = (fs::temp_directory_path() / "stand-in-workers.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
    }

    void TearDown() override
    {
        use_smb_worker_executable({});
        set_smb_worker_silence_limit(std::chrono::milliseconds(0));
        // Every worker a failed request touched has ended and was reaped.
        EXPECT_TRUE(workerprocs::share_workers_of(getpid()).empty());
        fs::remove_all(m_folder);
    }

    fs::path m_folder;
};

const SmbLogin login{"127.0.0.1", "reader", "secret", ""};

} // namespace

TEST_F(StandInWorkers, BrokenAnswersEndTheWorkerWithAClearText)
{
    using std::chrono::milliseconds;
    const std::string connected = message(done);
    struct Case {
        const char* name;
        std::string to_connect;
        std::string to_read; // none: the failure comes on the connect
        const char* then;
        std::string text;
        // Long enough for a stand-in's start on a busy machine, but for the
        // row whose silence is the point.
        milliseconds silence_limit = std::chrono::seconds(30);
    } cases[] = {
        {"oversize", "\\377\\377\\377\\377\\020", "", "exec sleep 30",
         "the share worker sent a malformed answer: a message of 4294967295 bytes (at most 1048640)"},
        {"empty-header", "\\000\\000\\000\\000\\020", "", "exec sleep 30",
         "the share worker sent a malformed answer: a message of 0 bytes (at most 1048640)"},
        {"unknown-type", message(99), "", "exec sleep 30",
         "the share worker sent a malformed answer: message type 99 where an answer was due"},
        {"done-with-payload", message(done, "x"), "", "exec sleep 30",
         "the share worker sent a malformed answer: a done answer with a payload"},
        {"dies", "", "", "exit 3",
         "network: Connection reset (share worker ended): the share client's process ended during the request"},
        {"silent", "", "", "exec sleep 30", "network: timed out: the share worker gave no answer for 300 ms",
         milliseconds(300)},
        {"size-over-limit", connected, message(file_size, number(2000)), "exec sleep 30",
         "the share worker sent a malformed answer: a file of 2000 bytes for a read of at most 1000"},
        {"short-size", connected, message(file_size, "abc"), "exec sleep 30",
         "the share worker sent a malformed answer: a file size that is no number"},
        {"piece-beyond-size", connected, message(file_size, number(3)) + message(piece, "abcd"), "exec sleep 30",
         "the share worker sent a malformed answer: more bytes than the file's size of 3"},
        {"no-size", connected, message(done), "exec sleep 30",
         "the share worker sent a malformed answer: a read answered without the file's size"},
        {"dies-mid-file", connected, message(file_size, number(10)) + message(piece, "abcd"), "exit 0",
         "network: Connection reset (share worker ended): the share client's process ended during the request"},
    };
    for (const auto& c : cases) {
        set_smb_worker_silence_limit(c.silence_limit);
        const bool reads = !c.to_read.empty();
        const fs::path script = stand_in(
            m_folder, c.name, reads ? std::vector{c.to_connect, c.to_read} : std::vector{c.to_connect}, c.then);
        use_smb_worker_executable(script);
        auto worker = SmbWorker::start(login);
        ASSERT_TRUE(worker) << c.name << ": " << worker.error();
        const pid_t pid = (*worker)->pid();
        std::string text;
        auto connected_result = (*worker)->connect("books");
        if (reads) {
            ASSERT_TRUE(connected_result) << c.name << ": " << connected_result.error();
            auto read = (*worker)->read("metadata.db", 1000);
            ASSERT_FALSE(read) << c.name;
            text = read.error();
            // The stand-in was asked for the file and answered it: the
            // failure is its answer, not a link that was already gone.
            EXPECT_EQ(trace_of(script), "1\n2\n3\n") << c.name;
        } else {
            ASSERT_FALSE(connected_result) << c.name;
            text = connected_result.error();
        }
        EXPECT_EQ(text, c.text) << c.name;
        // Ended and reaped at once; later requests get the same answer.
        EXPECT_TRUE((*worker)->ended()) << c.name;
        EXPECT_TRUE(workerprocs::has_ended(pid)) << c.name;
        EXPECT_EQ((*worker)->disconnect().error(), c.text) << c.name;
    }
}

TEST_F(StandInWorkers, AGoodAnswerIsTakenAsSent)
{
    const std::string file = "0123456789";
    use_smb_worker_executable(stand_in(m_folder, "good",
                                       {message(done),
                                        message(file_size, number(file.size())) + message(piece, file.substr(0, 4))
                                            + message(piece, file.substr(4)) + message(done),
                                        message(17, "object_name_not_found (ENOENT): gone")}));
    auto worker = SmbWorker::start(login);
    ASSERT_TRUE(worker) << worker.error();
    ASSERT_TRUE((*worker)->connect("books"));
    auto read = (*worker)->read("metadata.db", 1000);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(std::string(read->begin(), read->end()), file);
    // A failure text of the client comes through as it is, and the worker stays.
    EXPECT_EQ((*worker)->read("other.db", 1000).error(), "object_name_not_found (ENOENT): gone");
    EXPECT_FALSE((*worker)->ended());
}

TEST_F(StandInWorkers, AWorkerThatCannotStartIsAFailureOfKindOther)
{
    SmbWorkerBackend backend;
    SmbPool pool(backend);
    struct Case {
        fs::path executable;
        std::string text;
    } cases[] = {
        {"/nonexistent/lorvane-smb-worker",
         "the share worker /nonexistent/lorvane-smb-worker could not be started: No such file or directory"},
        {fs::temp_directory_path(),
         "the share worker " + fs::temp_directory_path().string() + " could not be started: Permission denied"},
    };
    for (const auto& c : cases) {
        use_smb_worker_executable(c.executable);
        auto read = pool.read({login, "books", "metadata.db"});
        ASSERT_FALSE(read);
        // "No such file" would otherwise read as a missing file on the share.
        EXPECT_EQ(read.error().kind, SmbErrorKind::Other) << read.error().text;
        EXPECT_EQ(read.error().text, c.text);
    }
}

TEST(ShareWorkerLocation, BesideTheModuleFirstThenTheInstallTreeThenTheBuildTree)
{
    const auto candidates = smb_worker_candidates("/opt/lorvane/bin/lorvane");
    ASSERT_GE(candidates.size(), 3u);
    EXPECT_EQ(candidates[0], "/opt/lorvane/bin/lorvane-smb-worker");
    EXPECT_EQ(candidates[1], "/opt/lorvane/libexec/lorvane/lorvane-smb-worker");
    // The build tree's worker, which this test's build made.
    EXPECT_TRUE(fs::exists(candidates.back())) << candidates.back();

    // This test program holds the core itself.
    EXPECT_EQ(core_module_path(), fs::read_symlink("/proc/self/exe"));
    auto found = find_smb_worker();
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, candidates.back());
}
