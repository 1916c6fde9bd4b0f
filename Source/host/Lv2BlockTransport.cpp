#include "host/Lv2BlockTransport.h"

#include <array>
#include <atomic>
#include <cstdint>

#include <pthread.h>

namespace
{
// More LV2 blocks than this running at once on different threads: the rest go without.
constexpr int numSlots = 64;
constexpr uintptr_t unowned = 0;

struct Slot
{
    std::atomic<uintptr_t> owner{unowned};
    std::optional<HostTransport> transport; // written and read only by the owner's thread
};

std::array<Slot, numSlots> slots;
// Slots owned now: outside an LV2 host (a VST3 host, the app) the processor then looks at none.
std::atomic<int> slotsOwned{0};

uintptr_t thisThread() noexcept
{
    // pthread_self, unlike a thread_local, allocates nothing in a library loaded at run time.
    return (uintptr_t) pthread_self();
}
} // namespace

namespace Lv2BlockTransport
{
Posting::Posting (const std::optional<HostTransport>& transport) noexcept
{
    const auto self = thisThread();
    for (int i = 0; i < numSlots; ++i)
    {
        auto expected = unowned;
        if (slots[(size_t) i].owner.compare_exchange_strong (expected, self, std::memory_order_acquire))
        {
            slotsOwned.fetch_add (1, std::memory_order_relaxed);
            slots[(size_t) i].transport = transport;
            slot = i;
            return;
        }
    }
}

Posting::~Posting()
{
    if (slot >= 0)
    {
        slots[(size_t) slot].owner.store (unowned, std::memory_order_release);
        slotsOwned.fetch_sub (1, std::memory_order_relaxed);
    }
}

const std::optional<HostTransport>* forThisThread() noexcept
{
    // A posting on this thread was counted by this thread before its block, so it is seen here.
    if (slotsOwned.load (std::memory_order_relaxed) == 0)
        return nullptr;
    const auto self = thisThread();
    for (auto& s : slots)
        if (s.owner.load (std::memory_order_relaxed) == self)
            return &s.transport;
    return nullptr;
}
} // namespace Lv2BlockTransport
