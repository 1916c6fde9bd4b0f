#include "PatternMidi.h"

#include "ExactCompare.h"
#include "Parameters.h"
#include "PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace morvekpattern
{
namespace
{
constexpr int midiChannel = 1;
constexpr double microsecondsPerMinute = 60.0e6;

// A sliding note ends this long after the next one starts: long enough for any host to see an
// overlap, and always before the next note's own half-step release (a 64th note).
constexpr int slideOverlapTicks = ticksPerSixteenth / 4;

// MIDI's tempo when a file states none.
constexpr double defaultFileBpm = 120.0;

constexpr float minTempo = 60.0f, maxTempo = 200.0f; // the "tempo" parameter's range, bpm

// Three octaves from the down octave's C to the up octave's C', relative to the base note.
constexpr int lowestStepOffset = -12;
constexpr int highestStepOffset = 24;

// The nearest sixteenth of a tick position.
int sixteenthOf (double tick)
{
    return (int) std::floor (tick / ticksPerSixteenth + 0.5);
}

struct Note
{
    double start = 0.0, end = 0.0; // ticks
    int pitch = 0;
    int velocity = 0;
    bool struckAgainWhileHeld = false; // ended by a new note-on of its own pitch: legato on itself
};

// The notes of one channel of a track, each with its end; a note still held when the track ends
// lasts until then.
std::vector<Note> notesOf (const juce::MidiMessageSequence& track, int channel)
{
    std::vector<Note> notes;
    std::map<int, size_t> sounding; // pitch -> index in notes
    for (const auto* holder : track)
    {
        const auto& message = holder->message;
        if (!message.isNoteOnOrOff() || message.getChannel() != channel)
            continue;

        const double tick = message.getTimeStamp();
        const int pitch = message.getNoteNumber();
        if (auto it = sounding.find (pitch); it != sounding.end())
        {
            notes[it->second].end = tick;
            notes[it->second].struckAgainWhileHeld = message.isNoteOn();
            sounding.erase (it);
        }
        if (message.isNoteOn())
        {
            sounding[pitch] = notes.size();
            notes.push_back ({tick, tick, pitch, message.getVelocity(), false});
        }
    }
    for (const auto& [pitch, index] : sounding)
        notes[index].end = std::max (notes[index].start, track.getEndTime());
    return notes;
}

bool hasNotes (const juce::MidiMessageSequence& track, std::optional<int> channel = {})
{
    return std::any_of (track.begin(), track.end(),
                        [channel] (const juce::MidiMessageSequence::MidiEventHolder* holder) {
                            return holder->message.isNoteOn() && (!channel || holder->message.getChannel() == *channel);
                        });
}

std::optional<double> firstTempoBpm (const juce::MidiFile& file)
{
    std::optional<double> earliestTick, bpm;
    for (int t = 0; t < file.getNumTracks(); ++t)
        for (const auto* holder : *file.getTrack (t))
            if (holder->message.isTempoMetaEvent() && (!earliestTick || holder->message.getTimeStamp() < *earliestTick))
            {
                earliestTick = holder->message.getTimeStamp();
                bpm = 60.0 / holder->message.getTempoSecondsPerQuarterNote();
            }
    return bpm;
}

// The step's note and octave choices for a MIDI note, folded into the three octaves.
Step stepForPitch (int pitch, int transpose, bool& folded)
{
    int offset = pitch - (baseMidiNote + transpose);
    while (offset < lowestStepOffset)
    {
        offset += 12;
        folded = true;
    }
    while (offset > highestStepOffset)
    {
        offset -= 12;
        folded = true;
    }

    // The middle octave wherever it reaches, so that C' stays in the octave it belongs to.
    Step step;
    step.gate = true;
    if (offset < 0)
    {
        step.octave = 0;
        step.note = offset + 12;
    }
    else if (offset > 12)
    {
        step.octave = 2;
        step.note = offset - 12;
    }
    else
    {
        step.octave = 1;
        step.note = offset;
    }
    return step;
}

float importedTempo (const juce::MidiFile& file, juce::StringArray& warnings)
{
    const double bpm = firstTempoBpm (file).value_or (defaultFileBpm);
    // The parameter moves in tenths of a bpm; a tempo exported from one comes back unchanged.
    const float rounded = (float) (std::round (bpm * 10.0) / 10.0);
    const float clamped = juce::jlimit (minTempo, maxTempo, rounded);
    if (!exactlyEqual (clamped, rounded))
        warnings.add ("the clip's tempo of " + juce::String (bpm, 1) + " bpm is outside 60 to 200; using " +
                      juce::String (clamped, 1));
    return clamped;
}
} // namespace

//==============================================================================
bool Step::operator== (const Step& other) const
{
    return note == other.note && octave == other.octave && gate == other.gate && accent == other.accent &&
           slide == other.slide;
}

int Pattern::midiNoteOf (int index) const
{
    const auto& step = steps[(size_t) index];
    return step.note + transpose + baseMidiNote + 12 * (step.octave - 1);
}

bool Pattern::slidesIntoNext (int index) const
{
    return steps[(size_t) index].gate && steps[(size_t) index].slide && steps[(size_t) ((index + 1) % length)].gate;
}

Pattern readPattern (juce::AudioProcessorValueTreeState& state)
{
    auto raw = [&state] (const juce::String& id) { return state.getRawParameterValue (id)->load(); };

    Pattern pattern;
    for (int i = 0; i < numSteps; ++i)
    {
        auto& step = pattern.steps[(size_t) i];
        step.note = (int) raw (ParameterId::step (i, "note"));
        step.octave = (int) raw (ParameterId::step (i, "oct"));
        step.gate = raw (ParameterId::step (i, "gate")) > 0.5f;
        step.accent = raw (ParameterId::step (i, "acc")) > 0.5f;
        step.slide = raw (ParameterId::step (i, "sld")) > 0.5f;
    }
    pattern.length = juce::jlimit (1, numSteps, (int) raw ("length"));
    pattern.transpose = (int) raw ("transpose");
    pattern.tempo = raw ("tempo");
    return pattern;
}

void writePattern (juce::AudioProcessorValueTreeState& state, const Pattern& pattern)
{
    auto set = [&state] (const juce::String& id, float plainValue) { setPlainValue (state, id, plainValue); };

    for (int i = 0; i < numSteps; ++i)
    {
        const auto& step = pattern.steps[(size_t) i];
        set (ParameterId::step (i, "note"), (float) step.note);
        set (ParameterId::step (i, "oct"), (float) step.octave);
        set (ParameterId::step (i, "gate"), step.gate ? 1.0f : 0.0f);
        set (ParameterId::step (i, "acc"), step.accent ? 1.0f : 0.0f);
        set (ParameterId::step (i, "sld"), step.slide ? 1.0f : 0.0f);
    }
    set ("length", (float) pattern.length);
    set ("tempo", pattern.tempo);
}

//==============================================================================
juce::MidiFile exportPattern (const Pattern& pattern, int numSixteenths)
{
    juce::MidiMessageSequence track;
    track.addEvent (juce::MidiMessage::textMetaEvent (3, "Morvek pattern"), 0);
    track.addEvent (
        juce::MidiMessage::tempoMetaEvent (juce::roundToInt (microsecondsPerMinute / (double) pattern.tempo)), 0);
    track.addEvent (juce::MidiMessage::timeSignatureMetaEvent (4, 4), 0);

    const int clipEnd = numSixteenths * ticksPerSixteenth;
    std::optional<int> slidingNote; // the note the previous sixteenth keeps sounding into this one

    for (int sixteenth = 0; sixteenth < numSixteenths; ++sixteenth)
    {
        const int index = sixteenth % pattern.length;
        const auto& step = pattern.steps[(size_t) index];
        if (!step.gate)
            continue;

        const int note = pattern.midiNoteOf (index);
        const int start = sixteenth * ticksPerSixteenth;
        track.addEvent (juce::MidiMessage::noteOn (midiChannel, note,
                                                   (juce::uint8) (step.accent ? accentedVelocity : plainVelocity)),
                        start);

        // The note slid from ends once this one has begun, so MIDI mode glides. On the same pitch
        // there is no note-off between the two: the new note-on is legato on the held one.
        if (slidingNote && *slidingNote != note)
            track.addEvent (juce::MidiMessage::noteOff (midiChannel, *slidingNote), start + slideOverlapTicks);

        if (pattern.slidesIntoNext (index))
        {
            slidingNote = note;
            // The clip's last note is still sliding into the pattern's next pass: it lasts to the end.
            if (sixteenth + 1 == numSixteenths)
                track.addEvent (juce::MidiMessage::noteOff (midiChannel, note), clipEnd);
        }
        else
        {
            slidingNote.reset();
            track.addEvent (juce::MidiMessage::noteOff (midiChannel, note), start + ticksPerSixteenth / 2);
        }
    }

    track.addEvent (juce::MidiMessage::endOfTrack(), clipEnd);

    juce::MidiFile file;
    file.setTicksPerQuarterNote (ticksPerQuarterNote);
    file.addTrack (track);
    return file;
}

//==============================================================================
ImportResult importPattern (const juce::MidiFile& file, const ImportChoice& choice)
{
    ImportResult result;
    const int ticksPerQuarter = file.getTimeFormat();
    if (ticksPerQuarter <= 0)
    {
        result.error = "it counts time in timecode frames, not in beats";
        return result;
    }

    // Track.
    int trackIndex = -1;
    if (choice.track)
    {
        if (*choice.track < 1 || *choice.track > file.getNumTracks())
        {
            result.error = "it has no track " + juce::String (*choice.track) + " (it has " +
                           juce::String (file.getNumTracks()) + ")";
            return result;
        }
        trackIndex = *choice.track - 1;
    }
    else
    {
        for (int t = 0; t < file.getNumTracks() && trackIndex < 0; ++t)
            if (hasNotes (*file.getTrack (t), choice.channel))
                trackIndex = t;
    }
    if (trackIndex < 0 || !hasNotes (*file.getTrack (trackIndex)))
    {
        result.error = choice.track     ? "its track " + juce::String (*choice.track) + " holds no notes"
                       : choice.channel ? "it holds no notes on channel " + juce::String (*choice.channel)
                                        : "it holds no notes";
        return result;
    }
    const auto& track = *file.getTrack (trackIndex);

    // Channel.
    int channel = choice.channel.value_or (0);
    if (channel == 0)
    {
        for (const auto* holder : track)
            if (holder->message.isNoteOn())
            {
                channel = holder->message.getChannel();
                break;
            }
    }
    if (!hasNotes (track, channel))
    {
        result.error =
            "its track " + juce::String (trackIndex + 1) + " holds no notes on channel " + juce::String (channel);
        return result;
    }
    result.track = trackIndex + 1;
    result.channel = channel;

    // Times as sixteenths of this file's own tick rate.
    const double tickScale = (double) ticksPerSixteenth / ((double) ticksPerQuarter / 4.0);
    auto notes = notesOf (track, channel);
    for (auto& note : notes)
    {
        note.start *= tickScale;
        note.end *= tickScale;
    }

    // The note of each sixteenth, the highest where several begin together.
    std::array<std::optional<Note>, numSteps> noteAt;
    bool keptHighest = false, cutAtSixteen = false;
    for (const auto& note : notes)
    {
        const int sixteenth = sixteenthOf (note.start);
        if (sixteenth >= numSteps)
        {
            cutAtSixteen = true;
            continue;
        }
        auto& slot = noteAt[(size_t) sixteenth];
        if (slot && slot->pitch != note.pitch)
            keptHighest = true;
        if (!slot || note.pitch > slot->pitch)
            slot = note;
    }

    // The clip's length: to its end, never before its last note's sixteenth is over.
    const double endTick = std::max ({track.getEndTime() * tickScale, notes.back().start});
    // A clip that ends a little after a sixteenth (a note-off nudged late) still ends there.
    constexpr double lateEndTolerance = 1.0 / 8.0;
    int clipLength = (int) std::ceil (endTick / ticksPerSixteenth - lateEndTolerance);
    for (int s = numSteps - 1; s >= 0; --s)
        if (noteAt[(size_t) s])
        {
            clipLength = std::max (clipLength, s + 1);
            break;
        }
    if (clipLength > numSteps)
    {
        cutAtSixteen = true;
        clipLength = numSteps;
    }

    Pattern pattern;
    pattern.length = std::max (1, clipLength);
    pattern.transpose = choice.transpose;
    pattern.tempo = importedTempo (file, result.warnings);

    bool folded = false;
    for (int s = 0; s < pattern.length;)
    {
        if (!noteAt[(size_t) s])
        {
            ++s;
            continue;
        }
        const auto note = *noteAt[(size_t) s];
        auto step = stepForPitch (note.pitch, choice.transpose, folded);
        step.accent = note.velocity >= accentThresholdVelocity;

        int next = s + 1;
        while (next < pattern.length && !noteAt[(size_t) next])
            ++next;
        const bool hasNext = next < pattern.length;
        const double nextStart = hasNext ? noteAt[(size_t) next]->start : (double) pattern.length * ticksPerSixteenth;
        // A note that lasts into the next note slides into it; one struck again on its own pitch
        // was legato on itself.
        // A note held to the clip's end is still sounding when a loop of the clip starts again.
        const bool overlapsNext = hasNext ? note.end > nextStart || (note.struckAgainWhileHeld && note.end >= nextStart)
                                          : noteAt[0].has_value() && note.end >= nextStart;

        // Sixteenths in which nothing begins but this note still sounds at their middle, where
        // the sequencer would release it, hold the same pitch tied across.
        int tiedUntil = s;
        while (tiedUntil + 1 < next && (overlapsNext || note.end >= (tiedUntil + 1.5) * ticksPerSixteenth))
            ++tiedUntil;

        for (int t = s; t <= tiedUntil; ++t)
        {
            pattern.steps[(size_t) t] = step;
            pattern.steps[(size_t) t].slide = t < tiedUntil || overlapsNext;
        }
        s = tiedUntil + 1;
    }

    if (folded)
        result.warnings.add ("notes outside the three octaves the steps reach were moved into them by octaves");
    if (keptHighest)
        result.warnings.add ("notes sounding together were reduced to the highest of them");
    if (cutAtSixteen)
        result.warnings.add ("the clip is longer than 16 sixteenths; its first 16 were kept");

    result.pattern = pattern;
    return result;
}

//==============================================================================
juce::String noteName (int noteIndex)
{
    static const char* const names[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B", "C'"};
    return names[juce::jlimit (0, 12, noteIndex)];
}

juce::String describePattern (const Pattern& pattern)
{
    constexpr int columnWidth = 5;
    auto row = [] (const juce::String& label, auto cellOf)
    {
        auto line = label.paddedRight (' ', 8);
        for (int i = 0; i < numSteps; ++i)
            line << juce::String (cellOf (i)).paddedLeft (' ', columnWidth);
        return line.trimEnd() + "\n";
    };
    auto ifGated = [&pattern] (int i, const juce::String& text)
    { return pattern.steps[(size_t) i].gate ? text : juce::String ("."); };

    static const char* const octaveNames[] = {"down", "mid", "up"};
    juce::String text;
    text << "tempo " << juce::String (pattern.tempo, 1) << " bpm, length " << pattern.length << " steps, transpose "
         << (pattern.transpose > 0 ? "+" : "") << pattern.transpose << "\n";
    text << row ("step", [] (int i) { return juce::String (i + 1); });
    text << row ("note", [&] (int i) { return ifGated (i, noteName (pattern.steps[(size_t) i].note)); });
    text << row ("octave", [&] (int i)
                 { return ifGated (i, octaveNames[juce::jlimit (0, 2, pattern.steps[(size_t) i].octave)]); });
    text << row ("gate", [&] (int i) { return pattern.steps[(size_t) i].gate ? "on" : "rest"; });
    text << row ("accent", [&] (int i) { return pattern.steps[(size_t) i].accent ? "acc" : ""; });
    text << row ("slide", [&] (int i) { return pattern.steps[(size_t) i].slide ? "sld" : ""; });
    text << row ("length", [&] (int i) { return i < pattern.length ? "===" : ""; });
    return text;
}
} // namespace morvekpattern
