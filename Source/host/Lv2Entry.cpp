// The LV2 entry point, in front of the plug-in wrapper's own. The wrapper reads only part of a
// host's time:Position (not where in the bar the host is, nor its speed, nor where in the block
// the message was stamped) and says nothing in a block without one. So this entry reads the
// host's messages from the same atom input, before the wrapper runs the block, and posts what
// they say for the processor (Lv2BlockTransport). Everything else goes to the wrapper untouched,
// with the wrapper's own instance handle, which its editor and state interface rely on.

#include "host/Lv2BlockTransport.h"
#include "host/Lv2PositionMessage.h"

// The LV2 headers' iteration macros declare with parentheses GCC warns of.
#pragma GCC diagnostic ignored "-Wparentheses"
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

// The wrapper's entry point, renamed where it is compiled (CMakeLists.txt).
extern "C" const LV2_Descriptor* morvekWrapperLv2Descriptor (uint32_t index);

namespace
{
// Instances whose messages are read; any beyond run on the wrapper's reading alone.
constexpr int maxInstances = 256;

struct Urids
{
    LV2_URID object = 0, blank = 0, sequence = 0, intType = 0, longType = 0, floatType = 0, doubleType = 0;
    LV2_URID position = 0, frame = 0, speed = 0, bar = 0, barBeat = 0, beat = 0, beatUnit = 0, beatsPerBar = 0,
             beatsPerMinute = 0;

    explicit Urids (const LV2_URID_Map& m)
    {
        const auto map = [&] (const char* uri) { return m.map (m.handle, uri); };
        object = map (LV2_ATOM__Object);
        blank = map (LV2_ATOM__Blank);
        sequence = map (LV2_ATOM__Sequence);
        intType = map (LV2_ATOM__Int);
        longType = map (LV2_ATOM__Long);
        floatType = map (LV2_ATOM__Float);
        doubleType = map (LV2_ATOM__Double);
        position = map (LV2_TIME__Position);
        frame = map (LV2_TIME__frame);
        speed = map (LV2_TIME__speed);
        bar = map (LV2_TIME__bar);
        barBeat = map (LV2_TIME__barBeat);
        beat = map (LV2_TIME__beat);
        beatUnit = map (LV2_TIME__beatUnit);
        beatsPerBar = map (LV2_TIME__beatsPerBar);
        beatsPerMinute = map (LV2_TIME__beatsPerMinute);
    }
    Urids() = default;
};

// An instance of the wrapper's, by its handle, with what this entry needs to read its messages.
// Written only by instantiate and cleanup, which a host never runs alongside the instance's run.
struct Instance
{
    std::atomic<LV2_Handle> handle{nullptr};
    std::atomic<const LV2_Atom_Sequence*> input{nullptr};
    Urids urids;
};

std::array<Instance, maxInstances> instances;

Instance* find (LV2_Handle handle) noexcept
{
    for (auto& i : instances)
        if (i.handle.load (std::memory_order_acquire) == handle)
            return &i;
    return nullptr;
}

std::optional<double> numberIn (const LV2_Atom* atom, const Urids& u) noexcept
{
    if (atom == nullptr)
        return std::nullopt;
    if (atom->type == u.intType)
        return (double) reinterpret_cast<const LV2_Atom_Int*> (atom)->body;
    if (atom->type == u.longType)
        return (double) reinterpret_cast<const LV2_Atom_Long*> (atom)->body;
    if (atom->type == u.floatType)
        return (double) reinterpret_cast<const LV2_Atom_Float*> (atom)->body;
    if (atom->type == u.doubleType)
        return reinterpret_cast<const LV2_Atom_Double*> (atom)->body;
    return std::nullopt;
}

std::optional<int64_t> wholeNumberIn (const LV2_Atom* atom, const Urids& u) noexcept
{
    if (atom != nullptr && atom->type == u.longType)
        return reinterpret_cast<const LV2_Atom_Long*> (atom)->body;
    const auto number = numberIn (atom, u);
    // Past 2^62 a double is no longer a frame or a bar anyone plays.
    constexpr double limit = 4.6e18;
    if (!number || !std::isfinite (*number) || std::abs (*number) > limit)
        return std::nullopt;
    return (int64_t) std::llround (*number);
}

// The last time:Position in the block, as the wrapper takes the last too.
std::optional<Lv2PositionMessage> lastPositionIn (const LV2_Atom_Sequence* input, const Urids& u) noexcept
{
    if (input == nullptr || input->atom.type != u.sequence)
        return std::nullopt;

    std::optional<Lv2PositionMessage> found;
    LV2_ATOM_SEQUENCE_FOREACH (input, event)
    {
        if (event->body.type != u.object && event->body.type != u.blank)
            continue;
        const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
        if (object->body.otype != u.position)
            continue;

        const LV2_Atom *frame = nullptr, *speed = nullptr, *bar = nullptr, *barBeat = nullptr, *beat = nullptr,
                       *beatUnit = nullptr, *beatsPerBar = nullptr, *bpm = nullptr;
        LV2_Atom_Object_Query query[] = {{u.frame, &frame},
                                         {u.speed, &speed},
                                         {u.bar, &bar},
                                         {u.barBeat, &barBeat},
                                         {u.beat, &beat},
                                         {u.beatUnit, &beatUnit},
                                         {u.beatsPerBar, &beatsPerBar},
                                         {u.beatsPerMinute, &bpm},
                                         LV2_ATOM_OBJECT_QUERY_END};
        lv2_atom_object_query (object, query);

        Lv2PositionMessage message;
        message.offset = (int) std::clamp<int64_t> (event->time.frames, 0, std::numeric_limits<int>::max());
        message.frame = wholeNumberIn (frame, u);
        message.speed = numberIn (speed, u);
        message.bar = wholeNumberIn (bar, u);
        message.barBeat = numberIn (barBeat, u);
        message.beat = numberIn (beat, u);
        if (const auto unit = wholeNumberIn (beatUnit, u); unit && *unit > 0 && *unit <= 1024)
            message.beatUnit = (int) *unit;
        message.beatsPerBar = numberIn (beatsPerBar, u);
        message.beatsPerMinute = numberIn (bpm, u);
        found = message;
    }
    return found;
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

LV2_Handle instantiate (const LV2_Descriptor*, double rate, const char* bundle, const LV2_Feature* const* features)
{
    LV2_Handle handle = wrapper().instantiate (&wrapper(), rate, bundle, features);
    const auto* map = uridMapIn (features);
    if (handle == nullptr || map == nullptr)
        return handle;
    for (auto& i : instances)
    {
        LV2_Handle none = nullptr;
        // Claimed with a handle no host has, then given the real one once its fields are set.
        const auto claiming = reinterpret_cast<LV2_Handle> (&i);
        if (i.handle.compare_exchange_strong (none, claiming, std::memory_order_acquire))
        {
            i.urids = Urids (*map);
            i.input.store (nullptr, std::memory_order_relaxed);
            i.handle.store (handle, std::memory_order_release);
            break;
        }
    }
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
    std::optional<Lv2BlockTransport::Posting> posting;
    if (auto* i = find (handle))
    {
        const auto message = lastPositionIn (i->input.load (std::memory_order_relaxed), i->urids);
        posting.emplace (message ? std::optional (transportFrom (*message)) : std::nullopt);
    }
    wrapper().run (handle, numSamples);
}

void cleanup (LV2_Handle handle)
{
    if (auto* i = find (handle))
        i->handle.store (nullptr, std::memory_order_release);
    wrapper().cleanup (handle);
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
