// Resources as data: dialog templates, icons, the version record. A program's resource files
// describe them with these types and register them before the application starts.
#pragma once

#include "platform/afx/ui/winuser.h"

#include <cstddef>

namespace afx {

// The window class of a dialog control; its style bits say which kind of that class it is.
enum class ControlClass { Button, Static, Edit, ComboBox };

// One control of a dialog template. Position and size are in dialog units. For a static icon
// (SS_ICON), iconId names the icon resource and text is unused.
struct DialogItem {
    int id;
    ControlClass windowClass;
    DWORD style;
    const WCHAR* text;
    short x, y, cx, cy;
    UINT iconId = 0;
};

// What a screen reader is told of one control beyond what the template says. A control with a
// label (static text) just before it in the template is named by that label; this names the
// others, and makes a status box speak.
struct ControlAccess {
    int id;
    // The control's accessible name; nullptr to keep the one it has.
    const WCHAR* name;
    // Each new, non-empty text the program gives the control is announced at once, the focus
    // staying where it is.
    bool announcesText = false;
    // Announced instead of the text when the program's own message (WM_USER and up) set it:
    // data from outside, such as a card's, which is never read out. nullptr: the text itself.
    const WCHAR* privateMessageText = nullptr;
};

// An extended dialog template: the window and its controls in creation and tab order.
struct DialogTemplate {
    UINT id;
    DWORD style;
    DWORD exStyle;
    short cx, cy;
    const WCHAR* caption;
    const WCHAR* fontFace;
    int pointSize;
    int weight;
    bool italic;
    int charset;
    const DialogItem* items;
    int itemCount;
    const ControlAccess* access = nullptr;
    int accessCount = 0;
};

// One image of an icon resource, as PNG bytes.
struct IconImage {
    int size;
    const unsigned char* png;
    std::size_t length;
};

struct IconResource {
    UINT id;
    const IconImage* images;
    int imageCount;
};

struct VersionInfo {
    WORD fileVersion[4];
    WORD productVersion[4];
    const WCHAR* fileDescription;
    const WCHAR* productName;
    // The name the desktop knows the program by (its desktop entry, without ".desktop").
    const char* desktopName;
};

// Registration keeps pointers to the caller's data, which must outlive the program's use.
void register_dialog_template(const DialogTemplate& dialog);
const DialogTemplate* find_dialog_template(UINT id);
void register_icon(const IconResource& icon);
const IconResource* find_icon(UINT id);
void register_version_info(const VersionInfo& version);
const VersionInfo* find_version_info();

} // namespace afx
