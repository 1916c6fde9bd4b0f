/*
 * Reads one block's LV2 atom sequence without trusting any size in it. readLv2Sequence walks the
 * events and checks each header and body size against the bytes left. Every object or blank event
 * has its properties walked by forEachProperty. A time:Position object is read by readPosition,
 * which keeps the first value of each time key and converts it with numberIn or wholeNumberIn. One
 * bad size anywhere marks the whole reading malformed and drops any position already found. The
 * URIDs compared against are the ones Lv2ReaderUrids mapped through the host's map.
 */
#include "host/Lv2SequenceReader.h"

#include <lv2/time/time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace
{
// Checks nothing itself: each caller first makes sure that sizeof (T) bytes remain inside the atom
// it reads.
template <typename T>
T readAt (const uint8_t* bytes) noexcept
{
    T value;
    std::memcpy (&value, bytes, sizeof (T));
    return value;
}

// Atoms in a sequence or an object start on 64-bit boundaries.
constexpr uint64_t padded (uint64_t size) noexcept
{
    // Rounds up to a multiple of 8: 0 stays 0, 9 becomes 16 and 16 stays 16. Sizes come from
    // 32-bit atom fields, so adding 7 in 64 bits cannot wrap.
    return (size + 7) & ~uint64_t (7);
}

// A value atom: its header and where its body starts.
struct Value
{
    LV2_Atom atom{};
    const uint8_t* body = nullptr;
};

// The least body a number atom of this type must have (0: not a number the reader knows).
uint32_t leastBodyOf (LV2_URID type, const Lv2ReaderUrids& u) noexcept
{
    // Bool and URID bodies are checked for size here, though numberIn turns neither into a number.
    if (type == u.intType || type == u.floatType || type == u.boolType || type == u.uridType)
        return 4;
    if (type == u.longType || type == u.doubleType)
        return 8;
    // With 0 as the least, a property of any other type passes the size check whatever its size,
    // even 0.
    return 0;
}

std::optional<double> numberIn (const Value& v, const Lv2ReaderUrids& u) noexcept
{
    // A null body is a key the object did not hold, so the field stays empty.
    if (v.body == nullptr)
        return std::nullopt;
    if (v.atom.type == u.intType)
        return (double) readAt<int32_t> (v.body);
    if (v.atom.type == u.longType)
        return (double) readAt<int64_t> (v.body);
    if (v.atom.type == u.floatType)
        return (double) readAt<float> (v.body);
    if (v.atom.type == u.doubleType)
        return readAt<double> (v.body);
    return std::nullopt;
}

std::optional<int64_t> wholeNumberIn (const Value& v, const Lv2ReaderUrids& u) noexcept
{
    // A Long is taken as it is, keeping all 64 bits that a double would round.
    if (v.body != nullptr && v.atom.type == u.longType)
        return readAt<int64_t> (v.body);
    const auto number = numberIn (v, u);
    // Past 2^62 a double is no longer a frame or a bar anyone plays.
    constexpr double limit = 4.6e18;
    // The limit lies below 2^63, so llround cannot overflow; NaN and infinities are refused before
    // it is used.
    if (!number || !std::isfinite (*number) || std::abs (*number) > limit)
        return std::nullopt;
    // Rounds half away from zero: 3.5 gives 4 and -2.5 gives -3.
    return (int64_t) std::llround (*number);
}

// Walks an object's properties, handing each to visit (key, value); false when one does not lie
// inside the object or a number is smaller than its type.
template <typename Visit>
bool forEachProperty (const uint8_t* body, uint64_t size, const Lv2ReaderUrids& u, Visit&& visit) noexcept
{
    // An object's body opens with its id and otype, and the properties follow them.
    if (size < sizeof (LV2_Atom_Object_Body))
        return false;
    for (uint64_t at = sizeof (LV2_Atom_Object_Body); at < size;)
    {
        // Each property needs its key, its context and its value's atom header before the value,
        // 16 bytes in all.
        if (size - at < sizeof (LV2_Atom_Property_Body))
            return false;
        const auto property = readAt<LV2_Atom_Property_Body> (body + at);
        const uint64_t valueAt = at + sizeof (LV2_Atom_Property_Body);
        // valueAt never exceeds size here, so size - valueAt cannot wrap.
        if (property.value.size > size - valueAt || property.value.size < leastBodyOf (property.value.type, u))
            return false;
        visit (property.key, Value{property.value, body + valueAt});
        // Each step moves on by at least 16 bytes, so the walk ends; padding that reaches past the
        // end simply stops the loop.
        at = valueAt + padded (property.value.size);
    }
    return true;
}

// Reads a time:Position object's fields; false when the object is malformed.
bool readPosition (const uint8_t* body, uint64_t size, const Lv2ReaderUrids& u, Lv2PositionMessage& message) noexcept
{
    // Each starts with a null body, which means the key was absent.
    Value frame, speed, bar, barBeat, beat, beatUnit, beatsPerBar, bpm;
    const auto take = [] (Value& field, const Value& v)
    {
        if (field.body == nullptr) // the first of a key counts, as the LV2 query takes it
            field = v;
    };
    // Keys other than these eight are still size-checked by the walk but otherwise ignored.
    const bool wellFormed = forEachProperty (body, size, u,
                                             [&] (LV2_URID key, const Value& v)
                                             {
                                                 if (key == u.frame)
                                                     take (frame, v);
                                                 else if (key == u.speed)
                                                     take (speed, v);
                                                 else if (key == u.bar)
                                                     take (bar, v);
                                                 else if (key == u.barBeat)
                                                     take (barBeat, v);
                                                 else if (key == u.beat)
                                                     take (beat, v);
                                                 else if (key == u.beatUnit)
                                                     take (beatUnit, v);
                                                 else if (key == u.beatsPerBar)
                                                     take (beatsPerBar, v);
                                                 else if (key == u.beatsPerMinute)
                                                     take (bpm, v);
                                             });
    // A malformed object leaves message as it was.
    if (!wellFormed)
        return false;

    message.frame = wholeNumberIn (frame, u);
    message.speed = numberIn (speed, u);
    message.bar = wholeNumberIn (bar, u);
    message.barBeat = numberIn (barBeat, u);
    message.beat = numberIn (beat, u);
    // A beat unit that rounds to a value outside 1 to 1024 leaves beatUnit empty.
    if (const auto unit = wholeNumberIn (beatUnit, u); unit && *unit > 0 && *unit <= 1024)
        message.beatUnit = (int) *unit;
    message.beatsPerBar = numberIn (beatsPerBar, u);
    message.beatsPerMinute = numberIn (bpm, u);
    return true;
}
} // namespace

Lv2ReaderUrids::Lv2ReaderUrids (const LV2_URID_Map& m)
{
    // Each URI is mapped once, through the host's map, while the reader is set up.
    const auto map = [&] (const char* uri) { return m.map (m.handle, uri); };
    object = map (LV2_ATOM__Object);
    blank = map (LV2_ATOM__Blank);
    sequence = map (LV2_ATOM__Sequence);
    beatTime = map (LV2_ATOM__beatTime);
    intType = map (LV2_ATOM__Int);
    longType = map (LV2_ATOM__Long);
    floatType = map (LV2_ATOM__Float);
    doubleType = map (LV2_ATOM__Double);
    boolType = map (LV2_ATOM__Bool);
    uridType = map (LV2_ATOM__URID);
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

Lv2SequenceReading readLv2Sequence (const LV2_Atom_Sequence* input, const Lv2ReaderUrids& u) noexcept
{
    Lv2SequenceReading reading;
    // A missing input counts as well formed with no position, so the wrapper runs the block as
    // usual.
    if (input == nullptr)
        return reading;

    const auto* bytes = reinterpret_cast<const uint8_t*> (input);
    const auto atom = readAt<LV2_Atom> (bytes);
    // A non-sequence is likewise returned as well formed and empty.
    if (atom.type != u.sequence) // the wrapper reads nothing but a sequence either
        return reading;

    const uint8_t* body = bytes + sizeof (LV2_Atom);
    const uint64_t size = atom.size;
    // Returns a copy with no position, so a position read earlier in the same block is dropped as
    // well.
    const auto malformed = [&reading]
    {
        reading.wellFormed = false;
        reading.lastPosition.reset();
        return reading;
    };
    // The sequence body opens with its unit and a padding word before the first event.
    if (size < sizeof (LV2_Atom_Sequence_Body))
        return malformed();
    // Only a sequence that says it is timed in beats is: some hosts leave the unit unset, and
    // their stamps are frames.
    const bool timedInFrames = readAt<LV2_Atom_Sequence_Body> (body).unit != u.beatTime;

    // Every step moves on by at least an event's header, so the walk ends within the sequence.
    for (uint64_t at = sizeof (LV2_Atom_Sequence_Body); at < size;)
    {
        // An event's header holds its time stamp and its body's atom header, 16 bytes in all.
        if (size - at < sizeof (LV2_Atom_Event))
            return malformed();
        const auto event = readAt<LV2_Atom_Event> (body + at);
        const uint64_t eventBodyAt = at + sizeof (LV2_Atom_Event);
        // eventBodyAt is at most size here, so the subtraction cannot wrap.
        if (event.body.size > size - eventBodyAt)
            return malformed();

        if (event.body.type == u.object || event.body.type == u.blank)
        {
            const uint8_t* objectBody = body + eventBodyAt;
            // The otype is read only when the body is large enough to hold it.
            const bool isPosition = event.body.size >= sizeof (LV2_Atom_Object_Body) &&
                                    readAt<LV2_Atom_Object_Body> (objectBody).otype == u.position;
            Lv2PositionMessage message;
            // Objects that are not positions are walked only to check their sizes.
            const bool wellFormed =
                isPosition ? readPosition (objectBody, event.body.size, u, message)
                           : forEachProperty (objectBody, event.body.size, u, [] (LV2_URID, const Value&) {});
            if (!wellFormed)
                return malformed();
            // A position in a beat-timed sequence is checked but not kept.
            if (isPosition && timedInFrames)
            {
                // The stamp becomes the sample offset, clamped: -5 gives 0, and any stamp above
                // INT_MAX gives INT_MAX.
                message.offset = (int) std::clamp<int64_t> (event.time.frames, 0, std::numeric_limits<int>::max());
                // A later position in the same block replaces an earlier one.
                reading.lastPosition = message;
            }
        }
        // Moves on by the event header plus the padded body, at least 16 bytes a step.
        at = eventBodyAt + padded (event.body.size);
    }
    return reading;
}
