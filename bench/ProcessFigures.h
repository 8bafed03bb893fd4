// Figures of the dialog as a program of its own, each against a bare Qt dialog with the same
// widgets: start-up to the first paint, idle wake-ups and CPU, peak memory.
#pragma once

#include "bench/Table.h"

#include <string>
#include <vector>

namespace bench {

struct ProcessSetup {
    std::string programs_dir; // where bench_dialog and bench_bare_dialog are
    std::string device_map;   // the virtual reader's, for the connected dialog
    int runs = 20;
    int idle_seconds = 10;
};

std::vector<Row> startup_rows(const ProcessSetup& setup);
// Idle wake-ups/s and CPU % over COM and over HID, then the peak RSS of the same processes.
std::vector<Row> idle_rows(const ProcessSetup& setup);

} // namespace bench
