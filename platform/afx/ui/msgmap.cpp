/*
 * Finds a message's handler by walking from the map of the object's own class up through its
 * bases. The first match runs and ends the search, so a derived entry hides a base's; the root map
 * is empty and has no base.
 */
#include "platform/afx/ui/msgmap.h"

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, nullptr}};
    static const AFX_MSGMAP map = {nullptr, &entries[0]};
    return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const {
    return GetThisMessageMap();
}

BOOL CCmdTarget::DispatchFromMap(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    for (const AFX_MSGMAP* map = GetMessageMap(); map != nullptr;
         map = map->pfnGetBaseMap != nullptr ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* entry = map->lpEntries; entry->pfn != nullptr; ++entry) {
            if (entry->nMessage != message)
                continue;
            // With wParam 0x00010005, only an entry with code 1 and id 5 matches.
            if (message == WM_COMMAND &&
                (entry->nCode != HIWORD(wParam) || (entry->nID & 0xFFFF) != LOWORD(wParam)))
                continue;
            LRESULT r = entry->pfn(this, wParam, lParam);
            if (result != nullptr)
                *result = r;
            return TRUE;
        }
    }
    return FALSE;
}
