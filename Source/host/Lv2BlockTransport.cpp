/*
 * Keeps the one mailbox on offer process-wide: an Offer holds the mutex from its construction to
 * its destruction, so offers never overlap and both must run on the same thread, as std::mutex
 * requires; takeOffered's exchange hands the mailbox to its first caller only.
 */
#include "host/Lv2BlockTransport.h"

#include <atomic>
#include <mutex>

namespace
{
std::mutex offering;
std::atomic<Lv2BlockTransport::Mailbox*> offered{nullptr};
} // namespace

namespace Lv2BlockTransport
{
Posting::Posting (Mailbox& mailbox, const std::optional<HostTransport>& transport) noexcept
    : box (mailbox)
{
    box.transport = transport;
    box.open = true;
}

Posting::~Posting()
{
    box.open = false;
}

Offer::Offer (Mailbox& mailbox)
{
    offering.lock();
    offered.store (&mailbox, std::memory_order_release);
}

Offer::~Offer()
{
    offered.store (nullptr, std::memory_order_release);
    offering.unlock();
}

Mailbox* takeOffered() noexcept
{
    return offered.exchange (nullptr, std::memory_order_acq_rel);
}
} // namespace Lv2BlockTransport
