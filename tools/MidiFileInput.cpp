#include "MidiFileInput.h"

#include "InputFiles.h"
#include "ToolMessages.h"

#include <algorithm>
#include <cmath>

namespace morvektool
{
namespace
{
constexpr int tempoMetaType = 0x51;
constexpr int tempoDataBytes = 3;

juce::String placeOf (int track, double tick)
{
    return "track " + juce::String (track + 1) + ", tick " + juce::String ((juce::int64) tick);
}

// Refuses a tempo map that cannot time the file, before the ticks become seconds.
void checkTempoEvents (const juce::MidiFile& midi, const juce::String& name)
{
    // Tempo events only count when the time division is in ticks per quarter note.
    if (midi.getTimeFormat() <= 0)
        return;

    for (int track = 0; track < midi.getNumTracks(); ++track)
    {
        for (const auto* holder : *midi.getTrack (track))
        {
            const auto& message = holder->message;
            if (!message.isMetaEvent() || message.getMetaEventType() != tempoMetaType)
                continue;

            const auto where = name + " " + placeOf (track, message.getTimeStamp());
            if (message.getMetaEventLength() < tempoDataBytes)
                fail (where + ": the tempo event is cut short", unusableInput);

            const auto* data = message.getMetaEventData();
            const int microseconds = (data[0] << 16) | (data[1] << 8) | data[2];
            if (microseconds < shortestQuarterNoteMicroseconds)
                fail (where + ": a tempo of " + juce::String (microseconds) +
                          " microseconds per quarter note is unusable (a quarter note lasts at least " +
                          juce::String (shortestQuarterNoteMicroseconds) + ")",
                      unusableInput);
        }
    }
}

// Tempo events at tick 0 apply in track order; the last one holds from the start.
double openingBpmOf (const juce::MidiFile& midi)
{
    double bpm = 120.0;
    if (midi.getTimeFormat() <= 0)
        return bpm;

    juce::MidiMessageSequence tempoEvents;
    midi.findAllTempoEvents (tempoEvents);
    for (const auto* holder : tempoEvents)
        if (holder->message.getTimeStamp() <= 0.0)
            bpm = 60.0 / holder->message.getTempoSecondsPerQuarterNote();
    return bpm;
}
} // namespace

MidiFileEvents readMidiFileEvents (const juce::File& file, double sampleRate)
{
    MidiFileEvents result;
    const auto bytes = readInputFile (file, "MIDI file", maxMidiFileBytes);
    const auto name = quotedPath (file.getFullPathName());
    juce::MemoryInputStream stream (bytes, false);

    juce::MidiFile midi;
    int fileType = 0;
    // No note-offs are invented: a repeated note-on then plays legato on itself, as it would live.
    if (!midi.readFrom (stream, false, &fileType))
        fail (name + " is not a Standard MIDI File", unusableInput);
    if (fileType == 2)
        fail (name + " is a type 2 MIDI file; only types 0 and 1 can be played", unusableInput);
    if (midi.getTimeFormat() == 0)
        fail (name + " has no time division", unusableInput);

    checkTempoEvents (midi, name);
    result.openingBpm = openingBpmOf (midi);

    // The tick of every event, kept to name it once the timestamps are in seconds.
    std::vector<std::vector<double>> ticks ((size_t) midi.getNumTracks());
    for (int track = 0; track < midi.getNumTracks(); ++track)
        for (const auto* holder : *midi.getTrack (track))
            ticks[(size_t) track].push_back (holder->message.getTimeStamp());

    midi.convertTimestampTicksToSeconds();

    for (int track = 0; track < midi.getNumTracks(); ++track)
    {
        const auto& sequence = *midi.getTrack (track);
        for (int i = 0; i < sequence.getNumEvents(); ++i)
        {
            const auto& message = sequence.getEventPointer (i)->message;
            const double seconds = message.getTimeStamp();
            if (!std::isfinite (seconds) || seconds > longestRenderSeconds)
                fail (name + " " + placeOf (track, ticks[(size_t) track][(size_t) i]) + ": the event falls " +
                          juce::String (seconds, 0) + " s into the file, beyond the longest render of " +
                          juce::String (longestRenderSeconds, 0) + " s",
                      unusableInput);

            const auto sample = (juce::int64) std::llround (seconds * sampleRate);
            result.endSample = std::max (result.endSample, sample);
            if (message.isNoteOnOrOff() || message.isController())
                result.events.push_back ({sample, message});
        }
    }

    // Tracks merge by time; events on the same sample keep their track and file order.
    std::stable_sort (result.events.begin(), result.events.end(),
                      [] (const TimedMidiEvent& a, const TimedMidiEvent& b) { return a.sample < b.sample; });
    return result;
}
} // namespace morvektool
