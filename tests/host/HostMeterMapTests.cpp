#include "host/HostMeterMap.h"

#include "ExactCompare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

// A host sends bars as 64-bit numbers and may send any: the bars between two of them can overflow
// 64 bits (UBSan in scripts/sanitize.sh reports it), where they must still count as many quarter
// notes as they are long. Ordinary bars keep the sums the golden renders were made with.
TEST (HostMeterMap, StartsBarsOfAny64BitValue)
{
    constexpr int64_t lowest = std::numeric_limits<int64_t>::min();
    constexpr int64_t highest = std::numeric_limits<int64_t>::max();
    const double twoTo53 = std::ldexp (1.0, 53);
    const double twoTo63 = std::ldexp (1.0, 63);

    struct Case
    {
        const char* name;
        std::vector<std::pair<int64_t, double>> meters; // bar, its length in quarter notes
        int64_t bar;
        double start;
    };
    const Case cases[] = {
        {"nothing reported, the lowest bar", {}, lowest, -4.0 * twoTo63},
        {"nothing reported, the highest bar", {}, highest, 4.0 * twoTo63},
        {"one meter from the lowest bar, the highest bar", {{lowest, 4.0}}, highest, 4.0 * twoTo63},
        {"one meter from the lowest bar, bar 0", {{lowest, 4.0}}, 0, 0.0},
        {"3/4 from the lowest bar, 4/4 from the highest", {{lowest, 3.0}, {highest, 4.0}}, highest, 3.0 * twoTo63},
        {"3/4 from the lowest bar, 4/4 from the highest, bar 0", {{lowest, 3.0}, {highest, 4.0}}, 0, 0.0},
        {"one meter reported at the highest bar, the lowest bar", {{highest, 3.0}}, lowest, -3.0 * twoTo63},
        // 2^53 + 1 bars round to 2^53 before they are multiplied, as they always did; rounded once
        // at the end they would give 3 * 2^53 + 4.
        {"bars past 2^53 round as a double", {{0, 3.0}}, (int64_t (1) << 53) + 1, 3.0 * twoTo53},
    };
    for (const auto& c : cases)
    {
        HostMeterMap map;
        for (const auto& [bar, quarterNotes] : c.meters)
            map.learn (bar, quarterNotes);
        const double start = map.startOf (c.bar);
        EXPECT_TRUE (exactlyEqual (start, c.start)) << c.name << ": starts at " << start << ", not " << c.start;
    }
}
