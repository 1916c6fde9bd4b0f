#pragma once

#include "host/Lv2PositionMessage.h"

#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>

#include <optional>

// The URIDs the reader needs, as the host mapped them.
struct Lv2ReaderUrids
{
    LV2_URID object = 0, blank = 0, sequence = 0, beatTime = 0, intType = 0, longType = 0, floatType = 0,
             doubleType = 0, boolType = 0, uridType = 0;
    LV2_URID position = 0, frame = 0, speed = 0, bar = 0, barBeat = 0, beat = 0, beatUnit = 0, beatsPerBar = 0,
             beatsPerMinute = 0;

    Lv2ReaderUrids() = default;
    explicit Lv2ReaderUrids (const LV2_URID_Map& map);
};

// What one block's input sequence holds for the reader.
struct Lv2SequenceReading
{
    // Every event lies inside the sequence, every object's properties inside the object, and every
    // number atom is as large as its type. A sequence that is not is read no further by anyone:
    // the wrapper behind the entry walks the same events with the host's sizes.
    bool wellFormed = true;
    // The last time:Position in the block (the wrapper takes the last too); none in a sequence
    // that says it is timed in beats, whose stamps are no samples.
    std::optional<Lv2PositionMessage> lastPosition;
};

// Reads a host's atom sequence with every size checked before it is used: linear in the
// sequence's size whatever the sizes inside it say, and never past the sequence's own size.
// Reads by copying, so a host's misaligned buffer is read as safely as an aligned one.
Lv2SequenceReading readLv2Sequence (const LV2_Atom_Sequence* input, const Lv2ReaderUrids& urids) noexcept;
