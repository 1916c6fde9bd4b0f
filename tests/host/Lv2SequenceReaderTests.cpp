#include "host/Lv2SequenceReader.h"
#include "host/Lv2TestUrids.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <vector>

namespace
{
const Lv2ReaderUrids u = numberedLv2Urids();

// Writes an atom sequence byte by byte, sizes and all as the test says, in an 8-byte aligned buffer
// exactly as long as what was written, so that reading past it is a sanitizer's finding.
class SequenceWriter
{
public:
    explicit SequenceWriter (uint32_t unit = 0)
    {
        put<uint32_t> (0); // the sequence's size, set by finish()
        put<uint32_t> (u.sequence);
        put<uint32_t> (unit);
        put<uint32_t> (0);
    }

    // An event header: its time and body size and type, as given.
    void event (int64_t frames, uint32_t bodySize, uint32_t type)
    {
        put (frames);
        put (bodySize);
        put (type);
    }

    // A time:Position object event holding the given properties (each a key, a type and a body).
    struct Property
    {
        uint32_t key, type;
        std::vector<uint8_t> body;
        uint32_t statedSize = 0; // 0: the body's own size
    };

    void position (int64_t frames, const std::vector<Property>& properties)
    {
        uint32_t size = 8;
        for (const auto& p : properties)
            size += 16 + pad ((uint32_t) p.body.size());
        event (frames, size, u.object);
        put<uint32_t> (0);
        put<uint32_t> (u.position);
        for (const auto& p : properties)
        {
            put (p.key);
            put<uint32_t> (0);
            put (p.statedSize != 0 ? p.statedSize : (uint32_t) p.body.size());
            put (p.type);
            bytes.insert (bytes.end(), p.body.begin(), p.body.end());
            bytes.resize (bytes.size() + pad ((uint32_t) p.body.size()) - p.body.size());
        }
    }

    template <typename T>
    void put (T value)
    {
        const auto* raw = reinterpret_cast<const uint8_t*> (&value);
        bytes.insert (bytes.end(), raw, raw + sizeof (T));
    }

    // The sequence, its size the bytes after its header unless stated.
    const LV2_Atom_Sequence* finish (std::optional<uint32_t> statedSize = std::nullopt)
    {
        const auto size = statedSize.value_or ((uint32_t) (bytes.size() - 8));
        std::memcpy (bytes.data(), &size, 4);
        storage.assign ((bytes.size() + 7) / 8, 0);
        std::memcpy (storage.data(), bytes.data(), bytes.size());
        return reinterpret_cast<const LV2_Atom_Sequence*> (storage.data());
    }

private:
    static uint32_t pad (uint32_t n) { return (n + 7) & ~7u; }
    std::vector<uint8_t> bytes;
    std::vector<uint64_t> storage;
};

template <typename T>
std::vector<uint8_t> body (T value)
{
    const auto* raw = reinterpret_cast<const uint8_t*> (&value);
    return {raw, raw + sizeof (T)};
}

std::vector<SequenceWriter::Property> aFullPosition()
{
    return {{u.frame, u.longType, body<int64_t> (96000)},  {u.speed, u.floatType, body (1.0f)},
            {u.bar, u.longType, body<int64_t> (2)},        {u.barBeat, u.floatType, body (1.5f)},
            {u.beatUnit, u.intType, body<int32_t> (4)},    {u.beatsPerBar, u.floatType, body (4.0f)},
            {u.beatsPerMinute, u.doubleType, body (133.0)}};
}
} // namespace

TEST (Lv2SequenceReader, ReadsTheLastPositionOfAWellFormedSequence)
{
    SequenceWriter w;
    w.position (0, {{u.frame, u.longType, body<int64_t> (1)}});
    w.event (3, 3, 77); // another event type, skipped
    w.put<uint64_t> (0);
    w.position (17, aFullPosition());
    const auto reading = readLv2Sequence (w.finish(), u);
    ASSERT_TRUE (reading.wellFormed);
    ASSERT_TRUE (reading.lastPosition.has_value());
    const auto& m = *reading.lastPosition;
    EXPECT_EQ (m.offset, 17);
    EXPECT_EQ (m.frame, std::optional<int64_t> (96000));
    EXPECT_EQ (m.speed, std::optional<double> (1.0));
    EXPECT_EQ (m.bar, std::optional<int64_t> (2));
    EXPECT_EQ (m.barBeat, std::optional<double> (1.5));
    EXPECT_EQ (m.beatUnit, std::optional<int> (4));
    EXPECT_EQ (m.beatsPerMinute, std::optional<double> (133.0));
    EXPECT_FALSE (m.beat.has_value());

    EXPECT_FALSE (readLv2Sequence (nullptr, u).lastPosition.has_value());
    SequenceWriter empty;
    const auto nothing = readLv2Sequence (empty.finish(), u);
    EXPECT_TRUE (nothing.wellFormed);
    EXPECT_FALSE (nothing.lastPosition.has_value());
}

// Each a form a hostile or broken host could send: read no further than the sequence, in a
// bounded walk, and nothing of it taken (the wrapper then gets none of it either).
TEST (Lv2SequenceReader, RefusesEverySizeThatDoesNotFit)
{
    struct Case
    {
        const char* name;
        std::function<const LV2_Atom_Sequence*(SequenceWriter&)> write;
    };
    const Case cases[] = {
        {"a Long with a 4-byte body",
         [] (SequenceWriter& w)
         {
             w.position (0, {{u.frame, u.longType, body<int32_t> (5)}});
             return w.finish();
         }},
        {"a Double with a 4-byte body",
         [] (SequenceWriter& w)
         {
             w.position (0, {{u.beatsPerMinute, u.doubleType, body (1.0f)}});
             return w.finish();
         }},
        {"a property whose size would wrap the walk round",
         [] (SequenceWriter& w)
         {
             w.position (0, {{u.frame, u.longType, body<int64_t> (5), 0xFFFFFFF0u}});
             return w.finish();
         }},
        {"a property past its object",
         [] (SequenceWriter& w)
         {
             w.position (0, {{u.frame, u.longType, body<int64_t> (5), 64}});
             return w.finish();
         }},
        {"an event body past the sequence",
         [] (SequenceWriter& w)
         {
             w.event (0, 0xFFFFFFF9u, u.object);
             w.put<uint64_t> (0);
             return w.finish();
         }},
        {"an object too small for its header",
         [] (SequenceWriter& w)
         {
             w.event (0, 4, u.object);
             w.put<uint64_t> (0);
             return w.finish();
         }},
        {"half an event header at the end",
         [] (SequenceWriter& w)
         {
             w.position (0, aFullPosition());
             w.put<uint64_t> (0);
             return w.finish();
         }},
        {"a sequence smaller than its own header", [] (SequenceWriter& w) { return w.finish (4u); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SequenceWriter w;
        const auto reading = readLv2Sequence (c.write (w), u);
        EXPECT_FALSE (reading.wellFormed);
        EXPECT_FALSE (reading.lastPosition.has_value());
    }
}

TEST (Lv2SequenceReader, TakesNoPositionFromASequenceTimedInBeats)
{
    SequenceWriter w (u.beatTime);
    w.position (0, aFullPosition());
    const auto reading = readLv2Sequence (w.finish(), u);
    EXPECT_TRUE (reading.wellFormed);
    EXPECT_FALSE (reading.lastPosition.has_value());

    // Any other unit is frames: some hosts (Ardour) leave the field unset.
    for (const uint32_t unit : {0u, 32645u})
    {
        SequenceWriter inFrames (unit);
        inFrames.position (0, aFullPosition());
        EXPECT_TRUE (readLv2Sequence (inFrames.finish(), u).lastPosition.has_value()) << "unit " << unit;
    }
}
