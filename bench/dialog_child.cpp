// bench_dialog: the real main dialog, started as the program starts it, for the bench to time
// and watch. `startup` prints "painted" after the first paint and ends; `idle com|hid [caret]`
// then connects to the virtual reader of $STRIPEWRIGHT_DEVICE_MAP, puts the focus on a button
// (with `caret`: into the track 1 start sentinel, where the caret blinks), prints "ready" and
// waits.
#include "app/T830StripewrightApp.h"
#include "bench/FirstPaint.h"
#include "platform/afx/afxmsgbox.h"
#include "platform/afx/ui/qt/qt_access.h"
#include "tests/actions/dialog_rig.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

struct Mode {
    bool idle = false;
    LinkKind kind = Serial;
    bool caret = false;
};

std::optional<Mode> parse_mode(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "startup") == 0)
        return Mode{};
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "idle") == 0) {
        const bool caret = argc == 4 && std::strcmp(argv[3], "caret") == 0;
        if (argc == 4 && !caret)
            return std::nullopt;
        if (std::strcmp(argv[2], "com") == 0)
            return Mode{true, Serial, caret};
        if (std::strcmp(argv[2], "hid") == 0)
            return Mode{true, Hid, caret};
    }
    return std::nullopt;
}

// Connects as the user does: the interface in the list, then Connect.
void connect_and_report(LinkKind kind, bool caret) {
    auto* dlg = static_cast<CT830StripewrightDlg*>(AfxGetApp()->m_pMainWnd);
    if (dlg == nullptr || !actions_test::enabled(*dlg, IDC_BTN_CONNECT)) {
        bench::say("failed: no dialog to connect");
        std::_Exit(1);
    }
    actions_test::connect(*dlg, kind);
    const std::u16string status = actions_test::status(*dlg);
    if (status.rfind(u"Device Connected.", 0) != 0) {
        bench::say("failed: the dialog did not connect");
        std::_Exit(1);
    }
    dlg->GetDlgItem(caret ? IDC_EDIT_T1_START : IDC_BTN_GET_VERSION)->SetFocus();
    bench::say("ready");
}

} // namespace

int main(int argc, char** argv) {
    const std::optional<Mode> mode = parse_mode(argc, argv);
    if (!mode) {
        std::fprintf(stderr, "usage: bench_dialog startup | idle com|hid [caret]\n");
        return 2;
    }
    afx::ui::Application ui(argc, argv);
    CWinApp* app = AfxGetApp();
    if (app->m_strAppName.IsEmpty())
        app->m_strAppName = CString(afx::ui::application_name());
    afx::set_app_name(app->m_strAppName);
    bench::after_first_paint([mode] {
        if (!mode->idle) {
            bench::say("painted");
            // Nothing after the first paint is being timed.
            std::_Exit(0);
        }
        connect_and_report(mode->kind, mode->caret);
    });
    app->InitInstance();
    return 0;
}
