// The operator actions' tests: a virtual reader on its own device map next to a live main
// dialog on Qt's offscreen platform, driven with real clicks.
#pragma once

#include "app/T830StripewrightDlg.h"
#include "link/ReaderLink.h"
#include "sim/VirtualReader.h"
#include "tests/support/reader_rig.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace actions_test {

// The COM port the virtual reader publishes; item 3 of the interface list.
constexpr int kCom = 3;
// Long enough for the slowest answer (a silent reader is given up after 10 s), sanitizers
// included; only ever a limit on waiting for what must happen.
constexpr int kPatienceMs = 30000;

// The virtual reader the actions' tests connect to: COM kCom and one HID device.
inline swtest::RigSetup dialog_setup() {
    return {.com = kCom, .hid = {t830sim::HidDeviceOptions{}}};
}

class DialogRig : public swtest::ReaderRig {
public:
    explicit DialogRig(swtest::RigSetup setup = dialog_setup()) : ReaderRig(std::move(setup)) {}

    // `fault` applies to the answers after the next request with this command byte (the byte
    // after 0x10 or 0x25), so that a command's second exchange can fail alone.
    void fault_after(uint8_t command, t830sim::Fault fault);
    // The request frames the reader has taken whose command byte is `command`.
    std::vector<t830sim::Bytes> frames_of(uint8_t command) const;
};

// A fault of the virtual reader for the next `times` answers (0: until replaced).
inline t830sim::Fault fault(t830sim::FaultKind kind, int times = 0) {
    t830sim::Fault f;
    f.kind = kind;
    f.times = times;
    return f;
}

// Command bytes of the requests.
namespace cmd {
constexpr uint8_t kGetVersion = 0x21;
constexpr uint8_t kSetOutputInterface = 0x16;
constexpr uint8_t kSetPackageFormat = 0x17;
constexpr uint8_t kSetReadMode = 0x18;
constexpr uint8_t kGetConfiguration = 0x19;
constexpr uint8_t kSetDataErrorOutput = 0x1A;
constexpr uint8_t kGetDataErrorOutput = 0x1B;
constexpr uint8_t kSetBaudRate = 0x12;
} // namespace cmd

QWidget* widget(const CT830StripewrightDlg& dlg, int id);
bool enabled(const CT830StripewrightDlg& dlg, int id);
// A left click on the control, as the user makes it; a disabled control fails the test.
void click(CT830StripewrightDlg& dlg, int id);
// Selects an item of the interface list as the user does, with its selection-change message.
void choose_interface(CT830StripewrightDlg& dlg, int index);
std::u16string status(const CT830StripewrightDlg& dlg);
std::u16string text_of(const CT830StripewrightDlg& dlg, int id);
// Lines joined with CR LF, as the dialog writes them.
std::u16string lines(std::initializer_list<const char16_t*> parts);
// Serves the event loop (and so the reader threads' messages) until `done` holds or the
// patience runs out; returns whether it holds.
bool serve_until(const std::function<bool()>& done, int milliseconds = kPatienceMs);
// Chooses the interface of `kind` (HID, or COM kCom) and clicks Connect.
void connect(CT830StripewrightDlg& dlg, LinkKind kind);
// Opens \\.\COMn alone, as only a released port can be; closes it again.
bool com_port_is_free(int number);

} // namespace actions_test
