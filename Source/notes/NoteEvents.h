#pragma once

#include <cstdint>

// What a note source (the pattern sequencer or the MIDI input) asks of the voice, and when.
struct NoteEvent
{
    enum class Kind : uint8_t
    {
        start,  // a new note: the pitch jumps, the envelopes restart
        glide,  // legato: the pitch glides to the note, nothing restarts
        release // the gate closes
    };

    Kind kind = Kind::release;
    int sample = 0; // applied just before this sample of the block is rendered
    float note = 0.0f;
    bool accent = false;
};

// The note events of part of a block, in the order they happen, in fixed storage. It also knows
// whether the voice's gate will be open once its events are applied, which is all a note source
// needs to know of the voice: only these events open or close the gate.
class NoteEventQueue
{
public:
    static constexpr int capacity = 256;

    // Starts a block from the gate as the voice has it now.
    void beginBlock (bool gateOpenNow) noexcept
    {
        count = 0;
        gateOpen = gateOpenNow;
    }

    // Drops the events already applied; the gate they left stays.
    void clearApplied() noexcept { count = 0; }

    bool hasRoomFor (int numEvents) const noexcept { return count + numEvents <= capacity; }
    bool isFull() const noexcept { return count == capacity; }
    bool gateIsOpen() const noexcept { return gateOpen; }

    void start (int sample, float note, bool accent) noexcept
    {
        add ({NoteEvent::Kind::start, sample, note, accent}, true);
    }
    void glide (int sample, float note, bool accent) noexcept
    {
        add ({NoteEvent::Kind::glide, sample, note, accent}, gateOpen);
    }
    void release (int sample) noexcept { add ({NoteEvent::Kind::release, sample, 0.0f, false}, false); }

    const NoteEvent* begin() const noexcept { return events; }
    const NoteEvent* end() const noexcept { return events + count; }
    int size() const noexcept { return count; }

private:
    void add (const NoteEvent& event, bool gateAfter) noexcept
    {
        if (count < capacity)
        {
            events[count++] = event;
            gateOpen = gateAfter;
        }
    }

    NoteEvent events[capacity];
    int count = 0;
    bool gateOpen = false;
};
