/*
 * Builds and tears down the setting for a link test: a temporary device map, a virtual reader
 * serving it, a CReaderLink, and a window whose callback counts card messages. The free functions
 * read /proc/self so that a test can compare threads and descriptors before and after. Changes
 * that happen on other threads are awaited by polling in 10 ms steps up to a limit.
 */
#include "LinkTestSupport.h"

#include "platform/win32/device_map.h"

#include <dirent.h>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace linktest {

Bench::Bench(int com, unsigned baud, std::vector<t830sim::HidDeviceOptions> hid) {
    // mkdtemp writes the generated name over the X characters, so this must be a writable array.
    char pattern[] = "/tmp/sw-link-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    map_dir = std::string(pattern) + "/map";
    win32::set_device_map_dir(map_dir);
    t830sim::Options options;
    options.device_map = map_dir;
    options.com_number = com;
    options.baud_rate = baud;
    options.hid_devices = std::move(hid);
    reader = std::make_unique<t830sim::VirtualReader>(options);
    std::string error = reader->start();
    if (!error.empty())
        throw std::runtime_error("virtual reader: " + error);
    link = std::make_unique<CReaderLink>();
    // The callback captures this and updates a member, so the Bench must stay put while the window
    // is registered.
    window = win32::register_window([this](UINT message, WPARAM, LPARAM) -> LRESULT {
        if (message == WM_CARD_DATA)
            ++card_messages;
        return 1;
    });
    link->m_hNotifyWnd = window;
}

Bench::~Bench() {
    // The link goes first: it holds the window handle and talks to the reader, so both have to
    // outlive it.
    link.reset();
    win32::unregister_window(window);
    reader->stop();
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(map_dir).parent_path(), ignored);
}

std::u16string Bench::received() { return link->CopyReceivedText().str(); }

bool Bench::wait_for_card_messages(int count, int milliseconds) {
    for (int waited = 0; waited < milliseconds; waited += 10) {
        if (card_messages >= count)
            return true;
        Sleep(10);
    }
    // One last look after the time is up, which also makes a limit of 0 a plain check.
    return card_messages >= count;
}

namespace {
int count_entries(const char* dir_path) {
    int n = 0;
    if (DIR* dir = opendir(dir_path)) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                ++n;
        closedir(dir);
    }
    return n;
}
} // namespace

// Listing the folder opens a descriptor of its own, which the listing includes; the 1 takes it off
// again.
int open_fd_count() { return count_entries("/proc/self/fd") - 1; }
int thread_count() { return count_entries("/proc/self/task"); }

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
