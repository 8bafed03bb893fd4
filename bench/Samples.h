// Repeated timings of one thing, summarised as the table shows them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace bench {

class Samples {
public:
    void add(double value) { values_.push_back(value); }
    std::size_t size() const { return values_.size(); }
    double median() const { return rank(0.5); }
    double p90() const { return rank(0.9); }

private:
    // Nearest rank: a value that was really measured, never an interpolation between two.
    double rank(double fraction) const {
        if (values_.empty())
            return 0;
        std::vector<double> sorted = values_;
        std::sort(sorted.begin(), sorted.end());
        const auto n = static_cast<double>(sorted.size());
        const auto index = static_cast<std::size_t>(std::max(1.0, std::ceil(fraction * n))) - 1;
        return sorted[index];
    }

    std::vector<double> values_;
};

} // namespace bench
