// The string table.
#include "platform/afx/afx.h"
#include "platform/afx/ui/winuser.h"
#include "res/resource.h"

namespace {

// Returns string literals, which live as long as the program, or nullptr for an id without a case.
const WCHAR* lookup(UINT id) {
    switch (id) {
    case IDS_ABOUTBOX:
        return u"&About Quenlor Stripewright...";
    case IDS_SAVE_SETTINGS:
        return u"&Save Reader Settings...";
    case IDS_LOAD_SETTINGS:
        return u"&Load Reader Settings...";
    case AFX_IDS_APP_TITLE:
        return u"Stripewright";
    default:
        return nullptr;
    }
}

// The comma operator registers lookup while globals are initialised and yields true.
[[maybe_unused]] const bool kRegistered = (afx::set_string_table(&lookup), true);

} // namespace
