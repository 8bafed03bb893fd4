#include "bench/ProcessFigures.h"

#include "bench/ChildProcess.h"
#include "bench/Samples.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace bench {

namespace {

constexpr int kLineWaitMs = 30000;

ChildSpec dialog_child(const ProcessSetup& setup, bool bare, std::vector<std::string> args,
                       const std::string& platform) {
    ChildSpec spec;
    spec.program = setup.programs_dir + (bare ? "/bench_bare_dialog" : "/bench_dialog");
    spec.args = std::move(args);
    spec.env = {{"QT_QPA_PLATFORM", platform}, {"STRIPEWRIGHT_DEVICE_MAP", setup.device_map}};
    // Qt's warnings would break up the table; they are shown when a child fails.
    spec.stderr_path = std::filesystem::path(setup.device_map).parent_path() / "children.log";
    return spec;
}

std::string last_line_of(const std::string& path) {
    std::ifstream log(path);
    std::string last;
    for (std::string line; std::getline(log, line);)
        if (!line.empty())
            last = line;
    return last;
}

// Waits for the line `expected`; anything else the child says is why it failed.
Line expect_line(Child& child, const ChildSpec& spec, const std::string& expected) {
    std::optional<Line> line = child.next_line(kLineWaitMs);
    if (!line || line->text != expected)
        throw std::runtime_error(spec.program + " did not print '" + expected +
                                 "': " + (line ? line->text : "no line") +
                                 "; its last message: " + last_line_of(spec.stderr_path));
    return *line;
}

// From the start to the line the child prints once its first paint has been handled.
double startup_ms(const ChildSpec& spec) {
    Child child(spec);
    const Line painted = expect_line(child, spec, "painted");
    return painted.at_ms - child.exec_at_ms();
}

// Whether a program can show a window on $DISPLAY: the bare dialog tries once.
bool display_reachable(const ProcessSetup& setup) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0')
        return false;
    try {
        startup_ms(dialog_child(setup, true, {"startup"}, "xcb"));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::vector<Row> startup_pair(const ProcessSetup& setup, const std::string& platform,
                              const std::string& where) {
    Samples dialog, bare;
    // Alternated, so that a slow spell of the machine weighs on both alike.
    for (int i = 0; i < setup.runs; ++i) {
        dialog.add(startup_ms(dialog_child(setup, false, {"startup"}, platform)));
        bare.add(startup_ms(dialog_child(setup, true, {"startup"}, platform)));
    }
    return {{"start-up to first paint (" + where + "), median", dialog.median(), "ms",
             "bare Qt dialog, same 58 widgets", bare.median(), "", ""}};
}

struct Idle {
    double wakeups_per_s = 0;
    double cpu_percent = 0;
    double peak_rss_mib = 0;
};

// Starts the child, lets it settle once it says it is ready, and watches it doing nothing.
Idle watch_idle(const ChildSpec& spec, int seconds) {
    Child child(spec);
    expect_line(child, spec, "ready");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const Usage before = usage_of(child.pid());
    const double start = monotonic_ms();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const Usage after = usage_of(child.pid());
    const double elapsed_s = (monotonic_ms() - start) / 1000;
    Idle idle;
    // Signed: a thread that ends meanwhile takes its count with it.
    idle.wakeups_per_s =
        (static_cast<double>(after.switches) - static_cast<double>(before.switches)) / elapsed_s;
    idle.cpu_percent = (after.cpu_seconds - before.cpu_seconds) / elapsed_s * 100;
    idle.peak_rss_mib = static_cast<double>(peak_rss_kib(child.pid())) / 1024;
    return idle;
}

} // namespace

std::vector<Row> startup_rows(const ProcessSetup& setup) {
    std::vector<Row> rows = startup_pair(setup, "offscreen", "offscreen");
    if (display_reachable(setup)) {
        for (Row& row : startup_pair(setup, "xcb", "display"))
            rows.push_back(row);
    } else {
        rows.push_back(not_measured("start-up to first paint (display), median",
                                    "DISPLAY unset or unreachable"));
    }
    return rows;
}

std::vector<Row> idle_rows(const ProcessSetup& setup) {
    // Each beside the bare dialog with the focus alike: on a push button, or in a line edit.
    const Idle bare =
        watch_idle(dialog_child(setup, true, {"idle"}, "offscreen"), setup.idle_seconds);
    const Idle bare_caret =
        watch_idle(dialog_child(setup, true, {"idle", "caret"}, "offscreen"), setup.idle_seconds);
    const Idle com =
        watch_idle(dialog_child(setup, false, {"idle", "com"}, "offscreen"), setup.idle_seconds);
    const Idle hid =
        watch_idle(dialog_child(setup, false, {"idle", "hid"}, "offscreen"), setup.idle_seconds);
    const Idle caret = watch_idle(dialog_child(setup, false, {"idle", "hid", "caret"}, "offscreen"),
                                  setup.idle_seconds);
    const std::string peer = "bare Qt dialog, idle, focus on a button";
    const std::string peer_caret = "bare Qt dialog, idle, focus in an edit";
    const std::string peer_memory = "bare Qt dialog";
    return {
        {"idle wake-ups/s, connected over COM", com.wakeups_per_s, "/s", peer, bare.wakeups_per_s,
         "", ""},
        {"idle CPU, connected over COM", com.cpu_percent, "%", peer, bare.cpu_percent, "", ""},
        {"idle wake-ups/s, connected over HID", hid.wakeups_per_s, "/s", peer, bare.wakeups_per_s,
         "", ""},
        {"idle CPU, connected over HID", hid.cpu_percent, "%", peer, bare.cpu_percent, "", ""},
        {"idle wake-ups/s, HID, focus in an edit", caret.wakeups_per_s, "/s", peer_caret,
         bare_caret.wakeups_per_s, "", ""},
        {"idle CPU, HID, focus in an edit", caret.cpu_percent, "%", peer_caret,
         bare_caret.cpu_percent, "", ""},
        {"peak RSS (VmHWM), connected over COM", com.peak_rss_mib, "MiB", peer_memory,
         bare.peak_rss_mib, "", ""},
        {"peak RSS (VmHWM), connected over HID", hid.peak_rss_mib, "MiB", peer_memory,
         bare.peak_rss_mib, "", ""},
    };
}

} // namespace bench
