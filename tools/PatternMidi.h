// Moving the 16-step pattern to and from Standard MIDI Files, as plain values: what
// morvek-pattern's export, import and show do, without any file handling or messages, so that the
// tests can check the musical rules directly.

#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <optional>

namespace morvekpattern
{
constexpr int numSteps = 16;
constexpr int ticksPerQuarterNote = 960;
constexpr int ticksPerSixteenth = ticksPerQuarterNote / 4;

// MIDI mode accents a note from this velocity up; the export writes one on each side of it.
constexpr int accentThresholdVelocity = 100;
constexpr int accentedVelocity = 120;
constexpr int plainVelocity = 80;

// The sequencer plays the pattern from MIDI note 36 (C2) when "transpose" is 0.
constexpr int baseMidiNote = 36;

// One step as its parameters hold it: the note and octave are choice indices.
struct Step
{
    int note = 0;   // 0 ("C") to 12 ("C'")
    int octave = 1; // 0 down, 1 mid, 2 up
    bool gate = false;
    bool accent = false;
    bool slide = false;

    bool operator== (const Step& other) const;
};

struct Pattern
{
    std::array<Step, numSteps> steps;
    int length = numSteps; // 1 to 16
    int transpose = 0;     // semitones, -12 to 12
    float tempo = 128.0f;  // bpm

    // The MIDI note the sequencer plays for step index (0-based).
    int midiNoteOf (int index) const;

    // Whether the step keeps its gate open into the next one, which is only the case when that
    // successor (wrapping at the length) is gated: a slide into a rest is never heard.
    bool slidesIntoNext (int index) const;
};

// The pattern, length, transpose and tempo parameters of a parameter store.
Pattern readPattern (juce::AudioProcessorValueTreeState& state);

// Sets the 80 step parameters, "length" and "tempo" (not "transpose": an import reads pitches
// against the transpose the state already has).
void writePattern (juce::AudioProcessorValueTreeState& state, const Pattern& pattern);

//==============================================================================
// The pattern played from step 1 for numSixteenths sixteenth notes, as a type 0 MIDI file at the
// pattern's tempo: one note per gated sixteenth at the pitch the sequencer plays, accents as
// velocities at or above the accent threshold and plain steps below it, plain notes released at
// the half step and sliding notes overlapping the next one, so that MIDI mode plays it with the
// same starts, glides and releases. The clip ends (its end-of-track event) after numSixteenths.
juce::MidiFile exportPattern (const Pattern& pattern, int numSixteenths);

//==============================================================================
struct ImportChoice
{
    std::optional<int> track;   // 1-based; the first track holding notes when not given
    std::optional<int> channel; // 1 to 16; the first channel holding notes in the track when not given
    int transpose = 0;          // the state's "transpose", which the sequencer adds to every step
};

struct ImportResult
{
    std::optional<Pattern> pattern; // the steps, length and tempo; nothing when error is set
    juce::String error;             // why the clip cannot be imported
    juce::StringArray warnings;     // what was changed to fit, one line each
    int track = 0;                  // the 1-based track and channel that were read
    int channel = 0;
};

// A monophonic clip quantised into the 16 steps: the first track or channel with notes (or the
// one chosen); each note to its nearest sixteenth; pitch into note and octave (folded into the
// three octaves by octaves); velocity into accent; a note overlapping the next one into a slide,
// a note held over sixteenths where nothing starts into the same pitch tied across them; an empty
// sixteenth into a rest; the clip's length in sixteenths into the length; simultaneous notes
// keep the highest. The tempo comes from the file's first tempo event (120 bpm without one).
ImportResult importPattern (const juce::MidiFile& file, const ImportChoice& choice);

//==============================================================================
// The pattern as a grid of 16 columns, one line per row, for a terminal.
juce::String describePattern (const Pattern& pattern);

// "C", "C#", ... "C'": the panel's names of the note choices.
juce::String noteName (int noteIndex);
} // namespace morvekpattern
