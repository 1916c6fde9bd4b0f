#pragma once

#include "host/HostBeatTracker.h"

#include <optional>

// Hands the transport an LV2 host's own messages describe, read in front of the plug-in wrapper,
// to the processor running the block inside that wrapper on the same thread. Lock-free and
// allocation-free: a fixed set of slots, each owned by one running block's thread.
namespace Lv2BlockTransport
{
// Posts a block's transport (nothing: the host sent no position in it) for the current thread
// while it lives. When every slot is taken nothing is posted, and the processor reads the
// wrapper's play head as before.
class Posting
{
public:
    explicit Posting (const std::optional<HostTransport>& transport) noexcept;
    ~Posting();

    Posting (const Posting&) = delete;
    Posting& operator= (const Posting&) = delete;

private:
    int slot = -1;
};

// The transport posted on this thread, or null when none is (not inside an LV2 host's block).
const std::optional<HostTransport>* forThisThread() noexcept;
} // namespace Lv2BlockTransport
