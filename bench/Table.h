// The one table a bench prints: every figure next to what it is judged by (a floor, a peer or
// a reference such as the dialog's timing), and its goal where one is set.
#pragma once

#include <string>
#include <vector>

namespace bench {

struct Row {
    std::string what; // the measurement and its statistic
    double figure = 0;
    std::string unit;    // of the figure and of the floor or peer
    std::string against; // what the floor or peer is
    double floor = 0;    // the floor or the peer's figure, from the same run
    std::string skipped; // when not empty, why there is no figure
    std::string goal;    // what the ratio should come to, as text ("<= 2"); empty: none set
};

// A row for a measurement that could not be made here, saying why.
Row not_measured(std::string what, std::string why);

void print_table(const std::string& heading, const std::vector<Row>& rows);

} // namespace bench
