/*
 * Turns a block's MIDI messages into start, glide and release events for a NoteEventQueue, keeping
 * the held keys in press order so the newest key sounds. queueEvents walks the buffer and returns
 * early when the queue fills, leaving the iterator on the unread message so a later call can
 * resume from it. handle decodes one message and chooses start or glide from whether keys were
 * already held and whether the queue reports the gate open.
 */
#include "notes/MidiNoteInput.h"

#include <algorithm>

int MidiNoteInput::queueEvents (juce::MidiBufferIterator& next, juce::MidiBufferIterator end, int from, int to,
                                NoteEventQueue& events) noexcept
{
    // One message queues at most one event.
    for (; next != end && (*next).samplePosition < to; ++next)
    {
        const auto message = *next;
        // Clamping to from keeps the queued samples from going back before the start of this
        // call's range.
        const int sample = std::max (message.samplePosition, from);
        if (events.isFull())
            return sample;
        handle (message.data, message.numBytes, sample, events);
    }
    return to;
}

void MidiNoteInput::removeHeldNote (int note) noexcept
{
    numHeld = (int) (std::remove (held, held + numHeld, (uint8_t) note) - held);
}

void MidiNoteInput::handle (const juce::uint8* data, int numBytes, int sample, NoteEventQueue& events) noexcept
{
    if (numBytes < 3)
        return;

    const int status = data[0] & 0xF0;
    const int number = data[1] & 0x7F;
    const int value = data[2] & 0x7F;

    // A note-on with velocity 0 counts as a note-off, as MIDI allows, and falls into the next
    // branch.
    if (status == 0x90 && value > 0)
    {
        const bool wasEmpty = numHeld == 0;
        // Removing first moves a retriggered key to the newest place instead of storing it twice,
        // which keeps held within its 128 slots.
        removeHeldNote (number);
        held[numHeld++] = (uint8_t) number;
        const bool accent = value >= accentVelocity;
        if (!wasEmpty && events.gateIsOpen())
            events.glide (sample, (float) number, accent);
        else
            events.start (sample, (float) number, accent);
    }
    else if (status == 0x80 || status == 0x90)
    {
        // Only releasing the sounding (newest) key changes the pitch; releasing an older key just
        // drops it from the list.
        const bool wasLast = numHeld > 0 && held[numHeld - 1] == number;
        removeHeldNote (number);
        if (numHeld == 0)
        {
            events.release (sample);
        }
        else if (wasLast)
        {
            // Falling back to an earlier key is never accented.
            const auto previous = (float) held[numHeld - 1];
            if (events.gateIsOpen())
                events.glide (sample, previous, false);
            else
                events.start (sample, previous, false);
        }
    }
    else if (status == 0xB0 && (number == allNotesOffController || number == allSoundOffController))
    {
        numHeld = 0;
        events.release (sample);
    }
}
