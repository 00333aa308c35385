#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QTimer>

// Gives memory back to the system once the work that freed it is over. The
// allocator keeps freed memory inside its heaps for reuse, so work that
// follows does not fault its pages in anew; a short time after the last
// piece of work ended, a trim on a pool thread hands it back. New work puts
// the trim off. GUI thread only.
class MemoryReturn : public QObject {
    Q_OBJECT

public:
    // Short beside a user reading what came, long beside the gaps between
    // the steps of one piece of work (a batch of covers, the next page).
    static constexpr int DefaultDelayMs = 2000;

    explicit MemoryReturn(int delayMs = DefaultDelayMs, QObject* parent = nullptr);
    ~MemoryReturn() override;

    // Whether work runs now. The end of work arms the trim anew; the start
    // of work disarms it.
    void setBusy(bool busy);
    // A trim waits for its time.
    bool armed() const;

signals:
    // A trim has run on the pool, taking `ms` milliseconds there.
    void returned(double ms);

private:
    void startTrim();

    bool m_busy = false;
    QTimer m_delay;
    QFutureWatcher<double> m_trim;
};
