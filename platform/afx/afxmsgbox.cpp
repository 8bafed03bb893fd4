/*
 * Shows message boxes under one process-wide caption, which set_app_name replaces and
 * AfxMessageBox reads under the same mutex.
 */
#include "platform/afx/afxmsgbox.h"

#include <mutex>
#include <string>

namespace afx {
namespace {
std::mutex g_name_lock;
std::u16string& name_storage() {
    // Never freed, so the caption outlives static destruction.
    static std::u16string* name = new std::u16string(u"Stripewright");
    return *name;
}
} // namespace

void set_app_name(LPCWSTR name) {
    std::lock_guard<std::mutex> lock(g_name_lock);
    name_storage() = name == nullptr ? u"" : name;
}
} // namespace afx

int AfxMessageBox(LPCWSTR text, UINT type, UINT) {
    // Copied so that the lock is not held while the box is open.
    std::u16string caption;
    {
        std::lock_guard<std::mutex> lock(afx::g_name_lock);
        caption = afx::name_storage();
    }
    return MessageBoxW(nullptr, text, caption.c_str(), type);
}
