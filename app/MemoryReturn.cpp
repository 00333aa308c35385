#include "MemoryReturn.h"

#include <QElapsedTimer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include "AllocatorTuning.h"

MemoryReturn::MemoryReturn(int delayMs, QObject* parent)
    : QObject(parent)
{
    m_delay.setSingleShot(true);
    m_delay.setInterval(delayMs);
    connect(&m_delay, &QTimer::timeout, this, &MemoryReturn::startTrim);
    connect(&m_trim, &QFutureWatcherBase::finished, this, [this] { emit returned(m_trim.result()); });
}

// The watcher goes first and lets go of its future: a trim still running
// ends on its own, unreported.
MemoryReturn::~MemoryReturn() = default;

void MemoryReturn::setBusy(bool busy)
{
    if (busy)
        m_delay.stop();
    else if (m_busy)
        m_delay.start();
    m_busy = busy;
}

bool MemoryReturn::armed() const
{
    return m_delay.isActive();
}

void MemoryReturn::startTrim()
{
    // It walks every arena, tens of milliseconds with hundreds of megabytes
    // held: not on the GUI thread. One at a time; while one still runs, the
    // next is put off.
    if (m_trim.isRunning()) {
        m_delay.start();
        return;
    }
    m_trim.setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [] {
        QElapsedTimer timer;
        timer.start();
        returnFreeMemory();
        return static_cast<double>(timer.nsecsElapsed()) / 1e6;
    }));
}
