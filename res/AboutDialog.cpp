// Dialog template IDD_ABOUTBOX: the About box.
#include "platform/afx/ui/resources.h"
#include "res/resource.h"

namespace {

// The texts and the icon share IDC_STATIC, so that ID cannot pick out one of them. SS_ICON makes
// the first item show the IDR_MAINFRAME icon instead of text.
const afx::DialogItem kItems[] = {
    {IDC_STATIC, afx::ControlClass::Static, WS_CHILD | WS_VISIBLE | SS_ICON, nullptr, 14, 14, 21,
     20, IDR_MAINFRAME},
    {IDC_STATIC, afx::ControlClass::Static,
     WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT | SS_NOPREFIX, u"Stripewright, Version 1.0", 42, 14,
     149, 8},
    {IDC_STATIC, afx::ControlClass::Static, WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT,
     u"Sets up T830+ card readers", 42, 26, 114, 8},
    {IDOK, afx::ControlClass::Button,
     WS_CHILD | WS_VISIBLE | WS_GROUP | WS_TABSTOP | BS_DEFPUSHBUTTON, u"OK", 148, 40, 50, 14},
};

const afx::DialogTemplate kAboutBox = {
    IDD_ABOUTBOX,
    WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SHELLFONT,
    0,
    205,
    61,
    u"About Quenlor Stripewright",
    u"MS Shell Dlg",
    8,
    400,
    false,
    1,
    kItems,
    static_cast<int>(sizeof(kItems) / sizeof(kItems[0])),
};

// Initializing this constant registers the template at program start, without a call from
// elsewhere. The comma operator drops the call's result, so the value is true in any case.
[[maybe_unused]] const bool kRegistered = (afx::register_dialog_template(kAboutBox), true);

} // namespace
