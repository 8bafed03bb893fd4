/*
 * An application-wide event filter spots the first paint of a window and hands the callback to a
 * zero timer; a flushed print then gets a line out without waiting for the buffer to fill.
 */
#include "bench/FirstPaint.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace bench {

namespace {

class PaintWatch : public QObject {
public:
    PaintWatch(std::function<void()> then, QObject* parent)
        : QObject(parent), then_(std::move(then)) {}

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (!seen_ && event->type() == QEvent::Paint && object->isWidgetType() &&
            static_cast<QWidget*>(object)->isWindow()) {
            seen_ = true;
            // A zero timer fires once the paint pass this event belongs to is over.
            QTimer::singleShot(0, this, then_);
        }
        // False lets the event travel on to its receiver; true would swallow the paint.
        return false;
    }

private:
    std::function<void()> then_;
    bool seen_ = false;
};

} // namespace

void after_first_paint(std::function<void()> then) {
    // Owned by qApp; the filter stays installed after firing, and seen_ stops a second call.
    qApp->installEventFilter(new PaintWatch(std::move(then), qApp));
}

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

} // namespace bench
