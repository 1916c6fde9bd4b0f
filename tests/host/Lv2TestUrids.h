#pragma once

#include "host/Lv2SequenceReader.h"

// URIDs numbered 1 to 19 in the order of Lv2ReaderUrids' fields, as a host might map them: the
// reader's tests and its fuzz target write sequences with these numbers.
inline Lv2ReaderUrids numberedLv2Urids()
{
    Lv2ReaderUrids u;
    uint32_t next = 1;
    for (auto* id : {&u.object, &u.blank, &u.sequence, &u.beatTime, &u.intType, &u.longType, &u.floatType,
                     &u.doubleType, &u.boolType, &u.uridType, &u.position, &u.frame, &u.speed, &u.bar, &u.barBeat,
                     &u.beat, &u.beatUnit, &u.beatsPerBar, &u.beatsPerMinute})
        *id = next++;
    return u;
}
