// A reader rig with a link and a window that counts WM_CARD_DATA.
#pragma once

#include "link/ReaderLink.h"
#include "tests/support/reader_rig.h"

#include <atomic>
#include <memory>
#include <string>

namespace linktest {

struct LinkRig : swtest::ReaderRig {
    std::unique_ptr<CReaderLink> link;
    HWND window = nullptr;
    std::atomic<int> card_messages{0};

    explicit LinkRig(swtest::RigSetup setup);
    ~LinkRig();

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
