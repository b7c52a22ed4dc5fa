// Figures over repeated runs, shared by every benchmark (header only: the benchmarks that load
// the plugin as a library link none of its code).
#pragma once

#include <algorithm>
#include <vector>

namespace quirra::benchsupport {

// The middle value; the mean of the two middle values of an even count; 0 for none.
inline double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

}  // namespace quirra::benchsupport
