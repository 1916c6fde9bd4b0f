#pragma once

#include "notes/NoteEvents.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

// MIDI mode's note input: last-note priority over the keys held down, legato notes glide, and
// loud notes accent. Reads the raw bytes, since building a juce::MidiMessage could allocate for
// long system messages.
class MidiNoteInput
{
public:
    // Velocities from here up accent the note.
    static constexpr int accentVelocity = 100;
    static constexpr int allSoundOffController = 120;
    static constexpr int allNotesOffController = 123;
    static constexpr int maxHeldNotes = 128;

    void reset() noexcept { numHeld = 0; }

    // Queues the events of the MIDI messages from `next` on that fall before sample `to`, each at
    // its sample or at `from` if earlier. Returns the sample it got to: to, or the sample of the
    // first message that found the queue full.
    int queueEvents (juce::MidiBufferIterator& next, juce::MidiBufferIterator end, int from, int to,
                     NoteEventQueue& events) noexcept;

    // Reads one message at a sample.
    void handle (const juce::uint8* data, int numBytes, int sample, NoteEventQueue& events) noexcept;

    int numHeldNotes() const noexcept { return numHeld; }
    int heldNote (int index) const noexcept { return held[index]; }

private:
    void removeHeldNote (int note) noexcept;

    // Oldest first; each note at most once, and note numbers are 7 bits, so 128 always suffice.
    uint8_t held[maxHeldNotes]{};
    int numHeld = 0;
};
