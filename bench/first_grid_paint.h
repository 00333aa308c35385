#pragma once

// Notes the first paint of the main window's grid once it holds rows.

#include <QEvent>
#include <QEventLoop>
#include <QListView>
#include <QObject>
#include <QStackedWidget>
#include <QTimer>

#include <functional>
#include <utility>

class FirstGridPaint : public QObject {
public:
    FirstGridPaint(QListView* grid, QStackedWidget* stack, std::function<void()> done)
        : m_grid(grid)
        , m_stack(stack)
        , m_done(std::move(done))
    {
        m_grid->viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!m_seen && event->type() == QEvent::Paint && m_stack->currentWidget() == m_grid
            && m_grid->model()->rowCount() > 0) {
            m_seen = true;
            // Runs once this paint, and the frame it belongs to, are done.
            QTimer::singleShot(0, this, m_done);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QListView* m_grid;
    QStackedWidget* m_stack;
    std::function<void()> m_done;
    bool m_seen = false;
};

// Shows the main window and returns its grid once the grid first painted rows.
inline QListView* showUntilFirstGridPaint(QWidget& window)
{
    auto* grid = window.findChild<QListView*>(QStringLiteral("gridView"));
    auto* stack = window.findChild<QStackedWidget*>(QStringLiteral("stack"));
    QEventLoop shown;
    FirstGridPaint probe(grid, stack, [&shown] { shown.quit(); });
    window.show();
    shown.exec();
    return grid;
}
