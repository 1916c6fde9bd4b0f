// The LV2 entry point, in front of the plug-in wrapper's own. The wrapper reads only part of a
// host's time:Position (not where in the bar the host is, nor its speed, nor where in the block
// the message was stamped) and says nothing in a block without one. So this entry reads the
// host's messages from the same atom input, before the wrapper runs the block, and posts what
// they say for the processor (Lv2BlockTransport). Everything else goes to the wrapper untouched,
// with the wrapper's own instance handle, which its editor and state interface rely on.

#include "host/Lv2BlockTransport.h"
#include "host/Lv2PositionMessage.h"
#include "host/Lv2SequenceReader.h"

#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <optional>

// The wrapper's entry point, renamed where it is compiled (CMakeLists.txt).
extern "C" const LV2_Descriptor* morvekWrapperLv2Descriptor (uint32_t index);

namespace
{
// Instances whose messages are read; any beyond run on the wrapper's reading alone.
constexpr int maxInstances = 256;

// An instance of the wrapper's, by its handle, with what this entry needs to read its messages.
// Written only by instantiate and cleanup, which a host never runs alongside the instance's run.
struct Instance
{
    std::atomic<LV2_Handle> handle{nullptr};
    std::atomic<const LV2_Atom_Sequence*> input{nullptr};
    Lv2ReaderUrids urids;
    Lv2BlockTransport::Mailbox mailbox;
    // What the wrapper reads in place of a malformed sequence: an empty one.
    LV2_Atom_Sequence nothing{};
};

std::array<Instance, maxInstances> instances;

Instance* find (LV2_Handle handle) noexcept
{
    for (auto& i : instances)
        if (i.handle.load (std::memory_order_acquire) == handle)
            return &i;
    return nullptr;
}

const LV2_Descriptor& wrapper()
{
    static const LV2_Descriptor* const descriptor = morvekWrapperLv2Descriptor (0);
    return *descriptor;
}

const LV2_URID_Map* uridMapIn (const LV2_Feature* const* features) noexcept
{
    for (auto* f = features; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp ((*f)->URI, LV2_URID__map) == 0)
            return static_cast<const LV2_URID_Map*> ((*f)->data);
    return nullptr;
}

Instance* claimSlot() noexcept
{
    for (auto& i : instances)
    {
        LV2_Handle none = nullptr;
        // Claimed with a handle no host has, then given the real one once its fields are set.
        if (i.handle.compare_exchange_strong (none, reinterpret_cast<LV2_Handle> (&i), std::memory_order_acquire))
            return &i;
    }
    return nullptr;
}

LV2_Handle instantiate (const LV2_Descriptor*, double rate, const char* bundle, const LV2_Feature* const* features)
{
    const auto* map = uridMapIn (features);
    auto* slot = map != nullptr ? claimSlot() : nullptr;
    if (slot == nullptr)
        return wrapper().instantiate (&wrapper(), rate, bundle, features);

    slot->urids = Lv2ReaderUrids (*map);
    slot->input.store (nullptr, std::memory_order_relaxed);
    slot->nothing.atom.type = slot->urids.sequence;
    slot->nothing.atom.size = sizeof (LV2_Atom_Sequence_Body);
    LV2_Handle handle = nullptr;
    {
        // The wrapper builds the processor here, on this thread: it takes the instance's mailbox.
        const Lv2BlockTransport::Offer offer (slot->mailbox);
        handle = wrapper().instantiate (&wrapper(), rate, bundle, features);
    }
    slot->handle.store (handle, std::memory_order_release); // null frees the slot again
    return handle;
}

void connectPort (LV2_Handle handle, uint32_t port, void* data)
{
    if (port == lv2AtomInputPort)
        if (auto* i = find (handle))
            i->input.store (static_cast<const LV2_Atom_Sequence*> (data), std::memory_order_relaxed);
    wrapper().connect_port (handle, port, data);
}

void run (LV2_Handle handle, uint32_t numSamples)
{
    auto* i = find (handle);
    if (i == nullptr)
    {
        wrapper().run (handle, numSamples);
        return;
    }

    const auto* input = i->input.load (std::memory_order_relaxed);
    const auto reading = readLv2Sequence (input, i->urids);
    const Lv2BlockTransport::Posting posting (
        i->mailbox, reading.lastPosition ? std::optional (transportFrom (*reading.lastPosition)) : std::nullopt);
    if (reading.wellFormed)
    {
        wrapper().run (handle, numSamples);
        return;
    }
    // The wrapper would walk the same broken sizes: it gets an empty sequence for this block.
    wrapper().connect_port (handle, lv2AtomInputPort, &i->nothing);
    wrapper().run (handle, numSamples);
    wrapper().connect_port (handle, lv2AtomInputPort, const_cast<LV2_Atom_Sequence*> (input));
}

void cleanup (LV2_Handle handle)
{
    auto* i = find (handle);
    // The processor, which holds the instance's mailbox, goes first.
    wrapper().cleanup (handle);
    if (i != nullptr)
        i->handle.store (nullptr, std::memory_order_release);
}

void activate (LV2_Handle handle)
{
    if (wrapper().activate != nullptr)
        wrapper().activate (handle);
}

void deactivate (LV2_Handle handle)
{
    if (wrapper().deactivate != nullptr)
        wrapper().deactivate (handle);
}

const void* extensionData (const char* uri)
{
    return wrapper().extension_data != nullptr ? wrapper().extension_data (uri) : nullptr;
}
} // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    if (index != 0 || morvekWrapperLv2Descriptor (0) == nullptr)
        return nullptr;
    static const LV2_Descriptor descriptor{wrapper().URI, instantiate, connectPort, activate,
                                           run,           deactivate,  cleanup,     extensionData};
    return &descriptor;
}
