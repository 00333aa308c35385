#pragma once

#include <QtGlobal>

#include <csignal>
#include <sys/resource.h>

// A disk that is full past `room` bytes, for this process only: a write
// beyond that offset of any file fails with EFBIG instead of raising SIGXFSZ.
// Both are restored when it goes.
class FileSizeLimit {
public:
    explicit FileSizeLimit(qint64 room)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        struct rlimit limited = m_old;
        limited.rlim_cur = static_cast<rlim_t>(room);
        m_oldSignal = std::signal(SIGXFSZ, SIG_IGN);
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }

    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldSignal);
    }

    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    struct rlimit m_old { };
    void (*m_oldSignal)(int) = SIG_DFL;
};
