/*
 * Lays out measurement rows as a plain-text table on standard output. Rows are first turned into
 * text cells, then each column takes the width of its longest cell, and printing comes last
 * because a late row may still widen a column. The goal column appears only if some row has a
 * goal.
 */
#include "bench/Table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace bench {

namespace {

std::string number(double value) {
    char text[32];
    // Three significant figures or whole units, whichever says more.
    if (std::fabs(value) >= 100)
        std::snprintf(text, sizeof(text), "%.0f", value);
    else if (std::fabs(value) >= 10)
        std::snprintf(text, sizeof(text), "%.1f", value);
    else
        std::snprintf(text, sizeof(text), "%.2f", value);
    return text;
}

std::string with_unit(double value, const std::string& unit) {
    return unit.empty() ? number(value) : number(value) + " " + unit;
}

std::string ratio(const Row& row) {
    // A peer that did nothing gives no ratio rather than an infinite one.
    if (row.floor <= 0)
        return "-";
    char text[32];
    // Divides the unrounded values, so a figure of 310 against a floor of 300 gives "1.03".
    std::snprintf(text, sizeof(text), "%.2f", row.figure / row.floor);
    return text;
}

} // namespace

// The reason must not be empty: print_table knows a skipped row by it and would otherwise print
// the default zeros as a measurement.
Row not_measured(std::string what, std::string why) {
    Row row;
    row.what = std::move(what);
    row.skipped = std::move(why);
    return row;
}

void print_table(const std::string& heading, const std::vector<Row>& rows) {
    bool goals = false;
    for (const Row& row : rows)
        goals = goals || !row.goal.empty();
    std::vector<std::vector<std::string>> cells = {
        {"measurement", "figure", "compared with", "", "ratio"}};
    if (goals)
        cells.front().push_back("goal");
    // Both branches must give five cells in the header's order, since the printing below indexes
    // them by position.
    for (const Row& row : rows) {
        if (!row.skipped.empty())
            cells.push_back({row.what, "-", "-", "not measured: " + row.skipped, "-"});
        else
            cells.push_back({row.what, with_unit(row.figure, row.unit),
                             with_unit(row.floor, row.unit), row.against, ratio(row)});
        if (goals)
            cells.back().push_back(row.goal.empty() ? "-" : row.goal);
    }
    // Sized from the header, so no row may hold more cells than it does.
    std::vector<std::size_t> width(cells.front().size(), 0);
    for (const auto& line : cells)
        for (std::size_t i = 0; i < line.size(); ++i)
            width[i] = std::max(width[i], line[i].size());

    std::printf("%s\n", heading.c_str());
    for (std::size_t n = 0; n < cells.size(); ++n) {
        const auto& line = cells[n];
        // Names and descriptions read left to right; numbers line up on the right.
        std::printf("%-*s  %*s  %*s  %-*s  %*s", static_cast<int>(width[0]), line[0].c_str(),
                    static_cast<int>(width[1]), line[1].c_str(), static_cast<int>(width[2]),
                    line[2].c_str(), static_cast<int>(width[3]), line[3].c_str(),
                    static_cast<int>(width[4]), line[4].c_str());
        // The last column needs no padding, as nothing follows it.
        if (goals)
            std::printf("  %s", line[5].c_str());
        std::printf("\n");
        if (n == 0) {
            // Two spaces separate neighbouring columns: five columns have four gaps, adding 8 to
            // the rule's length, and a goal column makes that 10.
            std::size_t total = 2 * (width.size() - 1);
            for (std::size_t w : width)
                total += w;
            std::printf("%s\n", std::string(total, '-').c_str());
        }
    }
    std::fflush(stdout);
}

} // namespace bench
