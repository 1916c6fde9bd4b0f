#pragma once

#include "host/HostBeatTracker.h"

#include <optional>

// Hands the transport an LV2 host's own messages describe, read in front of the plug-in wrapper,
// to the processor of the same instance, which runs the block inside that wrapper. Each LV2
// instance has a mailbox of its own: the entry offers it while the wrapper builds the processor
// (on the instantiating thread), and posts into it for the length of each run. Nothing here
// depends on which thread runs a block, so nothing a thread left behind can reach another.
namespace Lv2BlockTransport
{
class Mailbox
{
public:
    // The transport posted for the block now running, or null outside a posting.
    const std::optional<HostTransport>* posted() const noexcept { return open ? &transport : nullptr; }

private:
    friend class Posting;
    std::optional<HostTransport> transport; // nothing: the host sent no position in this block
    bool open = false;
};

// Posts a block's transport into a mailbox while it lives. A later posting overwrites whatever
// one that never ended (a host that abandoned a run) left.
class Posting
{
public:
    Posting (Mailbox& mailbox, const std::optional<HostTransport>& transport) noexcept;
    ~Posting();

    Posting (const Posting&) = delete;
    Posting& operator= (const Posting&) = delete;

private:
    Mailbox& box;
};

// Offers a mailbox to the processor built while it lives (one offer at a time, process-wide;
// building a plug-in is no real-time work).
class Offer
{
public:
    explicit Offer (Mailbox& mailbox);
    ~Offer();

    Offer (const Offer&) = delete;
    Offer& operator= (const Offer&) = delete;
};

// The mailbox on offer, taken once: for a processor as it is built. Null outside an offer.
Mailbox* takeOffered() noexcept;
} // namespace Lv2BlockTransport
