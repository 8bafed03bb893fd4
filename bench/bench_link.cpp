// Prints the link's figures against the virtual reader: the serial exchange time per command
// against its floor, the HID exchange time, a HID reader stop and restart, the end of the
// serial reader after a close, and the latency from a swipe to WM_CARD_DATA.
#include "link/ReaderLink.h"
#include "sim/VirtualReader.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Samples are in milliseconds. median() sorts them in place, so the order of the rounds is lost
// after it, and for an even count it takes the upper of the two middle values: 20 samples give
// index 10, the eleventh smallest. With no samples both figures are 0.
struct Stats {
    std::vector<double> samples;
    void add(double v) { samples.push_back(v); }
    double median() {
        std::sort(samples.begin(), samples.end());
        return samples.empty() ? 0 : samples[samples.size() / 2];
    }
    double max() const {
        return samples.empty() ? 0 : *std::max_element(samples.begin(), samples.end());
    }
};

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "bench_link: %s\n", why.c_str());
    std::exit(1);
}

} // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is not a number, and max lifts that to 1, so each Stats below
    // gets at least one sample. "abc" means one round, not the default 20.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    // mkdtemp writes the chosen name over the X's, so this must be a writable array. The clean-up
    // at the end removes the folder by the same array.
    char pattern[] = "/tmp/sw-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        fail("cannot make a temporary device map");
    const std::string map = std::string(pattern) + "/map";
    // The link's side and the virtual reader must use the same map folder, or COM3 would not lead
    // to this reader.
    win32::set_device_map_dir(map);

    constexpr unsigned rate = 115200;
    t830sim::Options options;
    options.device_map = map;
    options.com_number = 3;
    options.baud_rate = rate;
    options.hid_devices = {t830sim::HidDeviceOptions{}};
    t830sim::VirtualReader reader(options);
    if (std::string error = reader.start(); !error.empty())
        fail("virtual reader: " + error);

    // Atomic because the window callback may run on another thread than the loop that polls them.
    std::atomic<int> cards{0};
    std::atomic<Clock::rep> card_time{0};
    HWND window = win32::register_window([&](UINT message, WPARAM, LPARAM) -> LRESULT {
        if (message == WM_CARD_DATA) {
            // The time is stored before the count goes up: the waiting loop reads card_time as
            // soon as it sees the count change.
            card_time = Clock::now().time_since_epoch().count();
            ++cards;
        }
        return 1;
    });

    {
        // The block ends the link's life before the window is unregistered and the reader stopped.
        CReaderLink link;
        link.m_hNotifyWnd = window;

        // Serial: the floor is the fixed wait, the request and the answer on the wire, and the
        // interval gap with which the read ends.
        if (link.OpenSerial(3, rate) != 1)
            fail("cannot open COM3");
        // floor_ms counts its 200 ms wait and 100 ms gap as literals of its own, so a change here
        // must be carried there by hand.
        link.SetSerialTimeouts(100, 200, 200, 100, 100);
        const double bit_ms = 1000.0 / rate;
        // Ten bits a byte on the wire, with start and stop bit: 6 bytes are 60 bits, about 0.52 ms
        // at 115200.
        const double request_ms = 6 * 10 * bit_ms;
        const double answer_ms = (4 + std::char_traits<char>::length(t830sim::kFirmwareVersion)) * 10 * bit_ms;
        // The fixed waits dominate: about 300.9 ms, plus some 0.09 ms for each character of the
        // version text.
        const double floor_ms = 200 + request_ms + answer_ms + 100;
        Stats serial;
        for (int i = 0; i < rounds; ++i) {
            CString version;
            auto start = Clock::now();
            if (!link.GetFirmwareVersion(Serial, version))
                fail("a serial command failed");
            serial.add(ms_since(start));
        }
        // A pseudo-terminal does not pace bytes, so the wire time counted in the floor is not spent.
        std::printf("serial exchange: median %.1f ms, max %.1f ms, floor %.1f ms, median/floor %.3f\n",
                    serial.median(), serial.max(), floor_ms, serial.median() / floor_ms);

        // Latency from a swipe to WM_CARD_DATA in auto read mode.
        if (!link.SetReadMode(Serial, 1))
            fail("cannot set auto read");
        Stats latency;
        for (int i = 0; i < rounds; ++i) {
            // Read before the swipe, so that a message arriving before the loop begins still ends
            // it.
            const int before = cards;
            t830sim::Swipe swipe;
            swipe[1] = t830sim::Track::present("4111111111111111=2512");
            auto start = Clock::now();
            reader.swipe(swipe);
            while (cards == before && ms_since(start) < 5000)
                Sleep(1);
            // The end is the callback's own time stamp, rebuilt from its tick count, so the loop's
            // 1 ms sleep adds nothing to the sample.
            latency.add(std::chrono::duration<double, std::milli>(
                            Clock::time_point(Clock::duration(card_time.load())) - start)
                            .count());
            Sleep(60);
        }
        std::printf("swipe to WM_CARD_DATA: median %.1f ms, max %.1f ms (the read ends 100 ms "
                    "after the last byte)\n",
                    latency.median(), latency.max());
        link.SetReadMode(Serial, 0);

        auto closing = Clock::now();
        link.CloseSerial();
        // Taken before the wait, so it covers CloseSerial alone. The reader's end is measured from
        // the same start and so includes this time.
        const double close_ms = ms_since(closing);
        link.WaitForSerialReaderEnd(INFINITE);
        std::printf("serial close: %.1f ms, reader ended %.1f ms after the close began\n", close_ms,
                    ms_since(closing));

        if (link.OpenHid(0x0131) != 1)
            fail("cannot open the HID reader");
        Stats hid;
        for (int i = 0; i < rounds; ++i) {
            CString version;
            auto start = Clock::now();
            if (!link.GetFirmwareVersion(Hid, version))
                fail("a HID command failed");
            hid.add(ms_since(start));
        }
        std::printf("HID exchange: median %.2f ms, max %.2f ms\n", hid.median(), hid.max());
        Stats switching;
        for (int i = 0; i < rounds; ++i) {
            // One sample covers the stop and the start together.
            auto start = Clock::now();
            link.SetHidBackgroundReading(0);
            link.SetHidBackgroundReading(1);
            switching.add(ms_since(start));
        }
        std::printf("HID reader stop and restart: median %.2f ms, max %.2f ms\n",
                    switching.median(), switching.max());
        link.CloseHid();
    }
    // The callback refers to cards and card_time, so it is unregistered while both still exist.
    win32::unregister_window(window);
    reader.stop();
    std::filesystem::remove_all(pattern);
    return 0;
}
