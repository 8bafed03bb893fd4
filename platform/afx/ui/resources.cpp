/*
 * Keeps the program's dialog templates, icons and version record in one process-wide set of tables
 * behind a single mutex. Registration stores the address of the caller's object, and lookup hands
 * back that same pointer, or nullptr when nothing was registered.
 */
#include "platform/afx/ui/resources.h"

#include <map>
#include <mutex>

namespace afx {

namespace {

// Resources register during static initialisation, so the tables are made on first use.
struct Tables {
    std::mutex mutex;
    std::map<UINT, const DialogTemplate*> dialogs;
    std::map<UINT, const IconResource*> icons;
    const VersionInfo* version = nullptr;
};

Tables& tables() {
    // Never deleted, so a lookup made from a static destructor still finds a live mutex and maps.
    static Tables* t = new Tables; // used until the very end of the process
    return *t;
}

} // namespace

void register_dialog_template(const DialogTemplate& dialog) {
    std::lock_guard<std::mutex> lock(tables().mutex);
    // A second template with the same id replaces the first without notice.
    tables().dialogs[dialog.id] = &dialog;
}

const DialogTemplate* find_dialog_template(UINT id) {
    std::lock_guard<std::mutex> lock(tables().mutex);
    auto it = tables().dialogs.find(id);
    // Uses find, as operator[] would add a null entry for an unknown id.
    return it == tables().dialogs.end() ? nullptr : it->second;
}

void register_icon(const IconResource& icon) {
    std::lock_guard<std::mutex> lock(tables().mutex);
    tables().icons[icon.id] = &icon;
}

const IconResource* find_icon(UINT id) {
    std::lock_guard<std::mutex> lock(tables().mutex);
    auto it = tables().icons.find(id);
    return it == tables().icons.end() ? nullptr : it->second;
}

void register_version_info(const VersionInfo& version) {
    std::lock_guard<std::mutex> lock(tables().mutex);
    tables().version = &version;
}

const VersionInfo* find_version_info() {
    std::lock_guard<std::mutex> lock(tables().mutex);
    return tables().version;
}

} // namespace afx
