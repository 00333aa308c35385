/*
 * Runs one child process and serves its three standard streams from a single poll loop, so neither
 * side can block the other on a full pipe. A pidfd in the same poll set reports the exit, and
 * that, not the end of the pipes, finishes a normal run. An Fd of -1 marks a closed stream, which
 * drops out of the next poll set. After a successful spawn, a run that ends early goes through
 * kill_and_reap before it returns, and the Fd destructors close whatever is still open.
 */
#include "kobo/ssh/child_process.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "util/spawn_signals.h"

extern char** environ;

namespace lorvane {

namespace {

// Sole owner of a descriptor, with -1 for none. Copying is deleted because two owners would close
// the same number twice, and the second close could hit a descriptor opened meanwhile.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd)
        : m_fd(fd)
    {
    }
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    // Lets the number be written in directly; the old one is not closed, so this is only for an Fd
    // that holds nothing.
    int* out() { return &m_fd; }
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

struct Pipe {
    Fd read_end, write_end;
    bool open()
    {
        int fds[2];
        // Close-on-exec keeps these ends out of children started by other threads, which could
        // otherwise hold a pipe open long after this run.
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        *read_end.out() = fds[0];
        *write_end.out() = fds[1];
        return true;
    }
};

// SIGPIPE held back on this thread while writing to a child that may have
// gone; a SIGPIPE raised meanwhile is taken off the thread before it is let
// through again.
class SigpipeBlock {
public:
    SigpipeBlock()
    {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        // A SIGPIPE that was already pending belongs to someone else, so the destructor must know
        // about it and leave it there.
        m_was_pending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_old);
    }
    ~SigpipeBlock()
    {
        if (!m_was_pending) {
            sigset_t pending;
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                const timespec now{0, 0};
                // The zero timeout makes this take the signal without ever waiting. It has to
                // happen before the old mask returns, or the signal would be delivered then.
                sigtimedwait(&m_pipe, nullptr, &now);
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

private:
    sigset_t m_pipe{};
    sigset_t m_old{};
    bool m_was_pending = false;
};

void set_nonblocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Reads what is there now, but never so much that `into` and `other`
// together go past `max_output` by more than one buffer; false once the pipe
// reached its end or failed.
bool drain(Fd& fd, std::string& into, const std::string& other, std::size_t max_output)
{
    char buffer[16384];
    // Reading goes on at exactly max_output, since only a byte beyond it shows that the limit was
    // passed. With a limit of 100 and 100 bytes held, one more read may add up to 16384 bytes, and
    // too_much_output then sees the excess.
    while (into.size() + other.size() <= max_output) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got > 0) {
            into.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        // Closing here takes the stream out of the poll set; a pipe at its end would otherwise
        // wake poll again and again.
        fd.reset();
        return false;
    }
    return true;
}

// Through the system call: this C library's header lacks C++ linkage.
int open_pidfd(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int exit_code_of(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

Result<ChildRun, int> run_child(const std::vector<std::string>& argv, std::string_view input, std::uint64_t wait_secs,
                                std::size_t max_output)
{
    Pipe in, out, err;
    if (!in.open() || !out.open() || !err.open())
        return fail(errno);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 do not carry close-on-exec, so the child keeps 0, 1 and 2 while the
    // pipe ends they came from are closed.
    posix_spawn_file_actions_adddup2(&actions, in.read_end.get(), 0);
    posix_spawn_file_actions_adddup2(&actions, out.write_end.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, err.write_end.get(), 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    const CleanSignalsSpawn attributes;

    std::vector<char*> args;
    // The pointers borrow from argv, which outlives the spawn; the cast only satisfies the
    // signature.
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, attributes.get(), args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return fail(spawned);
    // The parent must drop its copies of the child's ends. With them open, the output pipes would
    // never reach their end, and writing to a child that closed its input would not fail.
    in.read_end.reset();
    out.write_end.reset();
    err.write_end.reset();

    // Only we wait for this pid, so it cannot be reused before the reap.
    Fd process(open_pidfd(pid));
    bool reaped = false;
    ChildRun run;
    auto reap = [&](int options) {
        int status = 0;
        pid_t got;
        do
            got = ::waitpid(pid, &status, options);
        while (got < 0 && errno == EINTR);
        if (got == pid) {
            reaped = true;
            run.exit_code = exit_code_of(status);
        }
        return got;
    };
    // The flag guards the pid: once the child is reaped, the number may belong to another process,
    // which a second kill would hit.
    auto kill_and_reap = [&] {
        if (!reaped) {
            ::kill(pid, SIGKILL);
            reap(0);
        }
    };
    // Over the limit, the run ends with nothing kept.
    auto too_much_output = [&] {
        if (run.standard_output.size() + run.standard_error.size() <= max_output)
            return false;
        run.end = ChildRun::End::TooMuchOutput;
        // Swapping with an empty string gives the memory back, which clear() need not do.
        std::string().swap(run.standard_output);
        std::string().swap(run.standard_error);
        return true;
    };
    if (process.get() < 0) {
        run.end = ChildRun::End::WaitFailed;
        run.wait_error = errno;
        kill_and_reap();
        return run;
    }

    set_nonblocking(in.write_end.get());
    set_nonblocking(out.read_end.get());
    set_nonblocking(err.read_end.get());

    SigpipeBlock quiet_pipe;
    std::string_view pending = input;
    // Writing the input is bounded like the wait after it.
    SteadyTime deadline = deadline_after(std::chrono::steady_clock::now(), wait_secs);
    // Empty input is closed at once, so a child that reads to the end of its input does not wait
    // for more.
    if (pending.empty()) {
        in.write_end.reset();
    }
    for (;;) {
        pollfd fds[4];
        nfds_t count = 0;
        fds[count++] = {process.get(), POLLIN, 0};
        // Each index is taken before its stream is added, so an index equal to the next one means
        // the stream is closed. With output closed and error open, out_at and err_at are both 1
        // and in_at is 2: output is skipped and error is read from fds[1].
        const nfds_t out_at = count;
        if (out.read_end.get() >= 0)
            fds[count++] = {out.read_end.get(), POLLIN, 0};
        const nfds_t err_at = count;
        if (err.read_end.get() >= 0)
            fds[count++] = {err.read_end.get(), POLLIN, 0};
        const nfds_t in_at = count;
        if (in.write_end.get() >= 0)
            fds[count++] = {in.write_end.get(), POLLOUT, 0};

        const int left = millis_left(deadline);
        // Output collected before the time-out stays in the result, unlike after TooMuchOutput.
        if (left == 0) {
            run.end = ChildRun::End::TimedOut;
            kill_and_reap();
            return run;
        }
        const int ready = ::poll(fds, count, left);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            run.end = ChildRun::End::WaitFailed;
            run.wait_error = errno;
            kill_and_reap();
            return run;
        }
        // Any event counts, not only POLLIN: a hang-up also has to reach drain, which then closes
        // the stream.
        if (out_at < err_at && fds[out_at].revents)
            drain(out.read_end, run.standard_output, run.standard_error, max_output);
        if (err_at < in_at && fds[err_at].revents)
            drain(err.read_end, run.standard_error, run.standard_output, max_output);
        if (too_much_output()) {
            kill_and_reap();
            return run;
        }
        if (in_at < count && fds[in_at].revents) {
            const ssize_t written = ::write(in.write_end.get(), pending.data(), pending.size());
            if (written > 0)
                pending.remove_prefix(static_cast<std::size_t>(written));
            // A child that closed its input just ends the writing.
            if ((written < 0 && errno != EAGAIN && errno != EINTR) || pending.empty()) {
                in.write_end.reset();
                // The wait starts afresh once the input is closed: with wait_secs 10 and 4 seconds
                // of writing, the child may run for 14 seconds in all.
                deadline = deadline_after(std::chrono::steady_clock::now(), wait_secs);
            }
        }
        if (fds[0].revents) {
            // WNOHANG keeps the loop from blocking here; a result of 0 means the child cannot be
            // reaped yet, and polling goes on.
            const pid_t got = reap(WNOHANG);
            if (got == pid) {
                // The process is gone: take what its pipes hold now, without
                // waiting for their end (a shared connection may keep them open).
                if (out.read_end.get() >= 0)
                    drain(out.read_end, run.standard_output, run.standard_error, max_output);
                if (err.read_end.get() >= 0)
                    drain(err.read_end, run.standard_error, run.standard_output, max_output);
                if (!too_much_output())
                    run.end = ChildRun::End::Exited;
                return run;
            }
            if (got < 0) {
                run.end = ChildRun::End::WaitFailed;
                run.wait_error = errno;
                kill_and_reap();
                return run;
            }
        }
    }
}

} // namespace lorvane
