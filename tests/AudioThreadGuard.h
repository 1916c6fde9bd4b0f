#pragma once

// Arms per-thread counting of heap allocations, deallocations and mutex locks.
struct AudioThreadGuard
{
    struct Counts
    {
        long allocations = 0;
        long deallocations = 0;
        long locks = 0;
    };

    static void arm();
    static Counts disarm();
};
