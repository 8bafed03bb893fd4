/*
 * Drives the main dialog as an operator would and steers the virtual reader behind it. Controls
 * are found by ID as Qt widgets, which receive the clicks and selections, while texts are read
 * back through the dialog. Results that arrive as messages need the event loop, so a test acts and
 * then waits in serve_until before it looks at them.
 */
#include "tests/actions/dialog_rig.h"

#include "app/T830StripewrightApp.h"
#include "platform/afx/ui/qt/qt_access.h"
#include "platform/win32/device_map.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>

// The application object the program defines; the dialog takes its icon from it.
CT830StripewrightApp theApp;

namespace actions_test {

void DialogRig::fault_after(uint8_t command, t830sim::Fault fault) {
    // Shared, because std::function may copy the lambda and an atomic cannot be copied; all copies
    // must see the one flag.
    auto armed = std::make_shared<std::atomic<bool>>(true);
    t830sim::VirtualReader* reader = &this->reader();
    // Observers run after the reader has answered the request, before it takes the next one.
    this->reader().set_observer([reader, command, fault, armed](const t830sim::Event& event) {
        // The size check guards bytes[4]. The exchange comes last, so other requests leave the
        // fault armed and the first match disarms it.
        if (event.kind == t830sim::Event::Kind::Request && event.bytes.size() > 4 &&
            event.bytes[4] == command && armed->exchange(false))
            reader->set_fault(fault);
    });
}

std::vector<t830sim::Bytes> DialogRig::frames_of(uint8_t command) const {
    std::vector<t830sim::Bytes> found;
    for (const t830sim::ReceivedFrame& frame : reader().frames_received())
        if (frame.bytes.size() > 4 && frame.bytes[4] == command)
            found.push_back(frame.bytes);
    return found;
}

QWidget* widget(const CT830StripewrightDlg& dlg, int id) {
    return afx::ui::widget_for(dlg.GetDlgItem(id)->m_hWnd);
}

bool enabled(const CT830StripewrightDlg& dlg, int id) {
    return widget(dlg, id)->isEnabled();
}

void click(CT830StripewrightDlg& dlg, int id) {
    QWidget* control = widget(dlg, id);
    // A failed ASSERT returns from this function only; the calling test runs on.
    ASSERT_TRUE(control->isEnabled()) << "control " << id << " is disabled";
    QTest::mouseClick(control, Qt::LeftButton);
}

void choose_interface(CT830StripewrightDlg& dlg, int index) {
    auto* box = static_cast<QComboBox*>(widget(dlg, IDC_COMBO_INTERFACE));
    box->setCurrentIndex(index);
    // Qt sends activated only for a user's choice, not for setCurrentIndex, so it is emitted by
    // hand.
    emit box->activated(index);
}

std::u16string status(const CT830StripewrightDlg& dlg) {
    return text_of(dlg, IDC_EDIT_STATUS);
}

std::u16string text_of(const CT830StripewrightDlg& dlg, int id) {
    CString text;
    dlg.GetDlgItemText(id, text);
    return text.str();
}

std::u16string lines(std::initializer_list<const char16_t*> parts) {
    std::u16string joined;
    // A flag rather than joined.empty(), so that an empty first part still gets its line break.
    bool first = true;
    for (const char16_t* part : parts) {
        if (!first)
            joined += u"\r\n";
        joined += part;
        first = false;
    }
    return joined;
}

bool serve_until(const std::function<bool()>& done, int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        // Looked at after done(), so a condition that already holds succeeds even with a limit of
        // 0.
        if (timer.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents();
        Sleep(2);
    }
    return true;
}

void connect(CT830StripewrightDlg& dlg, LinkKind kind) {
    choose_interface(dlg, kind == Hid ? 0 : kCom);
    click(dlg, IDC_BTN_CONNECT);
}

bool com_port_is_free(int number) {
    WCHAR name[16];
    swprintf_s(name, _T("\\\\.\\COM%d"), number);
    HANDLE port =
        CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (port == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(port);
    return true;
}

} // namespace actions_test
