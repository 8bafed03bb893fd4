// A virtual reader on its own device map, a link, and a window that counts WM_CARD_DATA.
#pragma once

#include "link/ReaderLink.h"
#include "sim/VirtualReader.h"

#include <atomic>
#include <memory>
#include <string>

namespace linktest {

struct Bench {
    std::string map_dir;
    std::unique_ptr<t830sim::VirtualReader> reader;
    std::unique_ptr<CReaderLink> link;
    HWND window = nullptr;
    std::atomic<int> card_messages{0};

    // Starts a reader with a COM port (number `com`, at `baud`) and/or HID devices.
    Bench(int com, unsigned baud, std::vector<t830sim::HidDeviceOptions> hid = {});
    ~Bench();

    // The text received so far, read under the link's lock.
    std::u16string received();
    bool wait_for_card_messages(int count, int milliseconds);
};

int open_fd_count();
int thread_count();
// One thread started and joined first, so that a sanitizer's own thread is in the count.
int baseline_threads();
bool threads_settle_at(int expected, int milliseconds);

} // namespace linktest
