/*
 * Keeps a menu as an ordered list of items that can be read, and greyed or enabled, by position or
 * by command id. MF_BYPOSITION in the flags decides how Find reads the number.
 */
#include "platform/afx/ui/menu.h"

BOOL CMenu::AppendMenu(UINT flags, UINT_PTR idNewItem, LPCWSTR newItem) {
    Item item{flags, static_cast<UINT>(idNewItem), CString(newItem)};
    if (flags & MF_SEPARATOR) {
        item.id = 0;
        item.text.Empty();
    }
    m_items.push_back(item);
    return TRUE;
}

const CMenu::Item* CMenu::Find(UINT item, UINT flags) const {
    if (flags & MF_BYPOSITION)
        return item < m_items.size() ? &m_items[item] : nullptr;
    // Separators take up a position but are never found by id, even id 0; of items sharing an id,
    // the first wins.
    for (const Item& entry : m_items)
        if (!(entry.flags & MF_SEPARATOR) && entry.id == item)
            return &entry;
    return nullptr;
}

UINT CMenu::GetMenuItemID(int position) const {
    if (position < 0 || static_cast<std::size_t>(position) >= m_items.size())
        return 0xFFFFFFFF;
    return m_items[position].id;
}

UINT CMenu::GetMenuState(UINT item, UINT flags) const {
    const Item* entry = Find(item, flags);
    // An enabled plain item can have flags 0, so a missing one needs a different answer.
    return entry == nullptr ? 0xFFFFFFFF : entry->flags;
}

int CMenu::GetMenuString(UINT item, CString& text, UINT flags) const {
    const Item* entry = Find(item, flags);
    if (entry == nullptr) {
        text.Empty();
        return 0;
    }
    text = entry->text;
    return text.GetLength();
}

BOOL CMenu::EnableMenuItem(UINT item, UINT enable) {
    auto* entry = const_cast<Item*>(Find(item, enable & MF_BYPOSITION));
    if (entry == nullptr)
        return -1;
    // Only these two bits are replaced; the old ones are returned, 0 meaning the item was enabled.
    const UINT previous = entry->flags & (MF_GRAYED | MF_DISABLED);
    entry->flags =
        (entry->flags & ~(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
    return static_cast<BOOL>(previous);
}
