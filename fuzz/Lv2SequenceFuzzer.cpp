// Reads an LV2 host's atom sequence as the LV2 entry reads a block's input, with every size, type
// and unit as a hostile host could set them, then hands what it found on as the entry does.
//
// Input: the first byte chooses the atom's type (even: atom:Sequence, odd: something else); the
// rest is the sequence's body as it lies in the host's buffer (its unit, padding and events),
// whose size the atom's header states exactly. URIDs are numbered 1 to 19 in the order of
// Lv2ReaderUrids' fields (fuzz/make-seeds.py writes seeds this way).
//
// Invariants: no crash and no sanitizer report, nothing read past the buffer (ASan), the walk
// ends (libFuzzer's -timeout), and a position taken only from a well-formed sequence.

#include "../tests/host/Lv2TestUrids.h"
#include "FuzzSupport.h"
#include "host/HostBeatTracker.h"
#include "host/Lv2SequenceReader.h"

#include <cstring>
#include <vector>

using namespace morvekfuzz;

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const Lv2ReaderUrids urids = numberedLv2Urids();
    if (size < 1 || size > (1u << 20))
        return 0;

    // The header and body in a buffer of exactly their size, so a read past it is ASan's to see.
    const auto bodySize = (uint32_t) (size - 1);
    const uint32_t type = data[0] % 2 == 0 ? urids.sequence : urids.object;
    std::vector<uint8_t> buffer (sizeof (LV2_Atom) + bodySize);
    std::memcpy (buffer.data(), &bodySize, sizeof (bodySize));
    std::memcpy (buffer.data() + sizeof (uint32_t), &type, sizeof (type));
    std::memcpy (buffer.data() + sizeof (LV2_Atom), data + 1, bodySize);

    const auto reading = readLv2Sequence (reinterpret_cast<const LV2_Atom_Sequence*> (buffer.data()), urids);
    check (reading.wellFormed || !reading.lastPosition, "a position taken from a malformed sequence");
    if (!reading.lastPosition)
        return 0;
    check (reading.lastPosition->offset >= 0, "a stamp before the block");

    // On through what the processor makes of it, twice, so the second is followed from the first.
    HostBeatTracker tracker;
    tracker.prepare (48000.0);
    const auto transport = transportFrom (*reading.lastPosition);
    for (int block = 0; block < 2; ++block)
        if (const auto completed = tracker.complete (transport, 120.0, 512); completed && completed->ppqPosition)
            check (!std::isnan (*completed->ppqPosition), "a position that is not a number");
    return 0;
}
