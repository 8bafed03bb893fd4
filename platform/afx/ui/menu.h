// CMenu: a window's system menu as a list of items; the window system shows it.
#pragma once

#include "platform/afx/afx.h"
#include "platform/afx/ui/winuser.h"

#include <vector>

class CMenu {
public:
    CMenu() = default;
    virtual ~CMenu() = default;
    CMenu(const CMenu&) = delete;
    CMenu& operator=(const CMenu&) = delete;

    BOOL AppendMenu(UINT flags, UINT_PTR idNewItem = 0, LPCWSTR newItem = nullptr);
    BOOL AppendMenuW(UINT flags, UINT_PTR idNewItem = 0, LPCWSTR newItem = nullptr) {
        return AppendMenu(flags, idNewItem, newItem);
    }
    UINT GetMenuItemCount() const { return static_cast<UINT>(m_items.size()); }
    // The command of the item at a position; 0 for a separator, 0xFFFFFFFF past the end.
    UINT GetMenuItemID(int position) const;
    UINT GetMenuState(UINT item, UINT flags) const;
    int GetMenuString(UINT item, CString& text, UINT flags) const;
    BOOL EnableMenuItem(UINT item, UINT enable);

    struct Item {
        UINT flags;
        UINT id;
        CString text;
    };
    const std::vector<Item>& Items() const { return m_items; }

private:
    const Item* Find(UINT item, UINT flags) const;
    std::vector<Item> m_items;
};
