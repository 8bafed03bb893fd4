// A command that waits on a silent reader blocks its handler, not the window: it keeps
// painting under the busy cursor, and what the user clicks meanwhile is dropped, not run later.
#include "tests/actions/dialog_rig.h"
#include "tests/ui/ui_support.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace actions_test {
namespace {

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

void post_click(QWidget* target) {
    const QPointF at(target->rect().center());
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
        QCoreApplication::postEvent(target, new QMouseEvent(type, at, target->mapToGlobal(at),
                                                            Qt::LeftButton, Qt::LeftButton,
                                                            Qt::NoModifier));
}

TEST(BusyWait, SilentReaderLeavesTheWindowPaintingAndDropsTheClicksMadeMeanwhile) {
    DialogRig rig;
    t830sim::VirtualReader& reader = rig.reader();
    CT830StripewrightDlg dlg;
    ASSERT_TRUE(dlg.Create(IDD_MAIN_DIALOG));
    ui_test::pump();
    connect(dlg, Serial);
    ASSERT_EQ(status(dlg), u"Device Connected. COM3_115200");

    QWidget* window = afx::ui::widget_for(dlg.m_hWnd);
    ASSERT_TRUE(window->isVisible());
    PaintCounter painted;
    window->installEventFilter(&painted);

    // What the event loop sees while Get Version waits for an answer that never comes.
    bool sawWait = false;
    Qt::CursorShape cursor = Qt::ArrowCursor;
    int paintsBefore = -1;
    int paintsAfterUpdate = -1;
    QTimer::singleShot(300, [&] {
        sawWait = true;
        if (const QCursor* shown = QApplication::overrideCursor())
            cursor = shown->shape();
        paintsBefore = painted.paints;
        window->update();
        // Clicked now, and queued to be handled later: neither may run.
        QTest::mouseClick(widget(dlg, IDC_BTN_AUTO_READ), Qt::LeftButton);
        post_click(widget(dlg, IDC_BTN_COMMAND_READ));
        QTest::keyClick(widget(dlg, IDC_BTN_CLEAR), Qt::Key_Space);
    });
    QTimer::singleShot(400, [&] { paintsAfterUpdate = painted.paints; });

    reader.set_fault(fault(t830sim::FaultKind::Silent));
    click(dlg, IDC_BTN_GET_VERSION);
    const std::u16string afterCommand = status(dlg);
    ASSERT_TRUE(sawWait) << "the event loop ran during the command";
    EXPECT_EQ(cursor, Qt::WaitCursor);
    EXPECT_GT(paintsAfterUpdate, paintsBefore) << "the update was painted within 100 ms";
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(enabled(dlg, IDC_BTN_AUTO_READ)) << "the dialog keeps its look";

    // Whatever was queued had its chance to run now.
    ui_test::pump();
    serve_until([] { return false; }, 300);
    EXPECT_TRUE(rig.frames_of(cmd::kSetReadMode).empty());
    EXPECT_EQ(status(dlg), afterCommand) << "neither Command Read nor Clear ran";
    window->removeEventFilter(&painted);

    // Once the command is over, a click works again.
    reader.set_fault(fault(t830sim::FaultKind::None));
    click(dlg, IDC_BTN_AUTO_READ);
    EXPECT_TRUE(serve_until([&] { return !rig.frames_of(cmd::kSetReadMode).empty(); }));
    EXPECT_EQ(status(dlg), u"Set Magnetic Card Read Mode: Auto Read ...OK!");
}

} // namespace
} // namespace actions_test
