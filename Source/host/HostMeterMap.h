#pragma once

#include "ExactCompare.h"

#include <array>
#include <cstdint>

// A host's bar lengths as it has reported them, bar by bar: where a bar starts on the host's
// timeline, in quarter notes from the start of bar 0, as far as this can be known without the
// host's own meter map. A bar takes the length last reported for it; a bar never reported takes
// that of the nearest reported bar before it, or, before every reported bar, the first one's.
// Fixed size, so the audio thread can keep it: past its capacity, new meters are not learned.
class HostMeterMap
{
public:
    static constexpr int capacity = 256;

    void clear() noexcept { count = 0; }
    bool isEmpty() const noexcept { return count == 0; }

    // The host says bar is quarterNotes long.
    void learn (int64_t bar, double quarterNotes) noexcept
    {
        const int at = changeCovering (bar);
        if (at >= 0 && exactlyEqual (changes[(size_t) at].quarterNotes, quarterNotes))
            return;
        if (at >= 0 && changes[(size_t) at].bar == bar)
        {
            changes[(size_t) at].quarterNotes = quarterNotes;
        }
        else
        {
            if (count == capacity)
                return;
            for (int i = count; i > at + 1; --i)
                changes[(size_t) i] = changes[(size_t) i - 1];
            changes[(size_t) at + 1] = {bar, quarterNotes};
            ++count;
        }
        removeRepeats();
    }

    // Where bar starts, in quarter notes; 4/4 throughout while nothing has been learned.
    double startOf (int64_t bar) const noexcept
    {
        if (count == 0)
            return (double) bar * defaultQuarterNotes;

        // Bars before the first change have its length, back to bar 0.
        double start = (double) changes[0].bar * changes[0].quarterNotes;
        int i = 0;
        for (; i + 1 < count && changes[(size_t) i + 1].bar <= bar; ++i)
            start +=
                barsBetween (changes[(size_t) i].bar, changes[(size_t) i + 1].bar) * changes[(size_t) i].quarterNotes;
        return start + barsBetween (changes[(size_t) i].bar, bar) * changes[(size_t) i].quarterNotes;
    }

private:
    static constexpr double defaultQuarterNotes = 4.0;

    struct Change
    {
        int64_t bar = 0;
        double quarterNotes = defaultQuarterNotes; // this bar's length and the following ones'
    };

    // to - from, rounded to a double as the 64-bit difference would be, for bars of any 64-bit
    // value: the difference of two far apart overflows 64 bits, but never 64 bits unsigned.
    static double barsBetween (int64_t from, int64_t to) noexcept
    {
        return to >= from ? (double) ((uint64_t) to - (uint64_t) from) : -(double) ((uint64_t) from - (uint64_t) to);
    }

    // The last change at or before bar, -1 when bar is before them all.
    int changeCovering (int64_t bar) const noexcept
    {
        int found = -1;
        for (int i = 0; i < count && changes[(size_t) i].bar <= bar; ++i)
            found = i;
        return found;
    }

    // A change to the length the bars before it already have says nothing.
    void removeRepeats() noexcept
    {
        int kept = 0;
        for (int i = 0; i < count; ++i)
            if (kept == 0 || !exactlyEqual (changes[(size_t) kept - 1].quarterNotes, changes[(size_t) i].quarterNotes))
                changes[(size_t) kept++] = changes[(size_t) i];
        count = kept;
    }

    std::array<Change, capacity> changes{};
    int count = 0;
};
