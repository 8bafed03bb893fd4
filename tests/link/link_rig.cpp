/*
 * Extends the reader rig with a CReaderLink and a window that counts card messages, and offers the
 * thread and descriptor counts that leak checks compare. The base class is built first and
 * destroyed last, so the reader side is there for the link's whole life.
 */
#include "tests/link/link_rig.h"

#include <dirent.h>
#include <thread>

namespace linktest {

LinkRig::LinkRig(swtest::RigSetup setup) : ReaderRig(std::move(setup)) {
    link = std::make_unique<CReaderLink>();
    window = win32::register_window([this](UINT message, WPARAM, LPARAM) -> LRESULT {
        // The counter is atomic because messages may be counted on one thread while the test polls
        // on another.
        if (message == WM_CARD_DATA)
            ++card_messages;
        return 1;
    });
    link->m_hNotifyWnd = window;
}

LinkRig::~LinkRig() {
    // The link is destroyed before its window is unregistered, as it keeps the handle in
    // m_hNotifyWnd.
    link.reset();
    win32::unregister_window(window);
}

std::u16string LinkRig::received() {
    return link->CopyReceivedText().str();
}

bool LinkRig::wait_for_card_messages(int count, int milliseconds) {
    for (int waited = 0; waited < milliseconds; waited += 10) {
        if (card_messages >= count)
            return true;
        Sleep(10);
    }
    return card_messages >= count;
}

namespace {
int count_entries(const char* dir_path) {
    int n = 0;
    if (DIR* dir = opendir(dir_path)) {
        // Names starting with a dot are skipped, which leaves out the entries for the folder and
        // its parent.
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                ++n;
        closedir(dir);
    }
    return n;
}
} // namespace

int open_fd_count() {
    return count_entries("/proc/self/fd") - 1;
}
int thread_count() {
    return count_entries("/proc/self/task");
}

int baseline_threads() {
    std::thread([] {}).join();
    return thread_count();
}

bool threads_settle_at(int expected, int milliseconds) {
    for (int waited = 0; waited < milliseconds; waited += 10) {
        if (thread_count() == expected)
            return true;
        Sleep(10);
    }
    return thread_count() == expected;
}

} // namespace linktest
