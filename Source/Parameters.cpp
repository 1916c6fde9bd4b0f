/*
 * Defines every parameter the plug-in exposes: the global sound and sequencer controls, then five
 * choices or switches for each pattern step, seeded from a built-in pattern. It also supplies
 * their display text and helpers that set a parameter from a plain (unnormalised) value.
 * ParameterValues looks up each parameter's raw atomic value once by ID. Its read then builds a
 * ParameterSnapshot from those pointers on every call, clamping or substituting where a stored
 * value is out of range or not a number.
 */
#include "Parameters.h"

#include "ExactCompare.h"
#include "sound/OutputStage.h"

// Both sides are compile-time constants, so a mismatch stops the build rather than showing up as a
// tone glide at startup.
static_assert (exactlyEqual (defaultTone, OutputStage::initialTone),
               "a fresh engine starts at the tone knob's default");

namespace
{
// The pattern a new instance plays, as the step columns show it: note 0 to 12 above C, octave
// choice 0 (down) to 2 (up).
struct DefaultStep
{
    int note;
    int octaveChoice;
    bool gate;
    bool accent;
    bool slide;
};

// Each row is {note, octave choice, gate, accent, slide}. For example, {12, 1, true, false, true}
// is the upper C (note name "C'") in the middle octave, gated and sliding.
constexpr DefaultStep defaultPattern[numPatternSteps] = {
    {0, 1, true, true, false},  {0, 1, true, false, false},  {12, 1, true, false, true}, {0, 1, true, false, false},
    {3, 1, true, true, false},  {0, 1, false, false, false}, {0, 0, true, false, true},  {0, 1, true, false, false},
    {7, 1, true, true, false},  {0, 1, true, false, false},  {10, 1, true, false, true}, {12, 1, true, true, false},
    {0, 1, true, false, false}, {5, 1, true, false, true},   {3, 1, true, false, false}, {0, 2, true, true, false},
};

// Used only when the stored tempo is not a number. The parameter's own default is 128.
constexpr float defaultTempoBpm = 120.0f;
} // namespace

juce::String ParameterId::step (int index, const char* suffix)
{
    // Indices count from 0, so the parameter named "Step 1" has an ID beginning "s0_".
    return "s" + juce::String (index) + "_" + suffix;
}

// The unused int is the maximum text length that JUCE passes in. For example, −0.004 shows as
// "0.00 st".
juce::String semitoneText (float value, int)
{
    // Keeps a value just below zero from reading "-0.00".
    if (std::abs (value) < 0.005f)
        value = 0.0f;
    return juce::String::formatted ("%.2f", (double) value) + " st";
}

juce::String percentText (float value, int)
{
    const float percent = value * 100.0f;
    // Rounds to the nearest whole percent, so 0.25 shows as "25%".
    return juce::String ((int) std::nearbyint (percent)) + "%";
}

// Every ID is at version 1, and parameters are added in a fixed order: the global controls first,
// then five per step.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    using namespace juce;
    namespace id = ParameterId;
    AudioProcessorValueTreeState::ParameterLayout layout;

    auto percent = AudioParameterFloatAttributes().withStringFromValueFunction (percentText);
    // An interval of 0 makes the values continuous, and a skew of 1 keeps the knob linear.
    auto unitRange = NormalisableRange<float> (0.0f, 1.0f, 0.0f, 1.0f);

    layout.add (
        std::make_unique<AudioParameterChoice> (ParameterID{id::wave, 1}, "Waveform", StringArray{"Saw", "Square"}, 0));
    layout.add (std::make_unique<AudioParameterFloat> (
        ParameterID{id::tune, 1}, "Tune", NormalisableRange<float> (-12.0f, 12.0f, 0.01f, 1.0f), 0.0f,
        AudioParameterFloatAttributes().withLabel ("st").withStringFromValueFunction (semitoneText)));
    layout.add (std::make_unique<AudioParameterFloat> (ParameterID{id::cutoff, 1}, "Cutoff", unitRange, 0.3f, percent));
    layout.add (
        std::make_unique<AudioParameterFloat> (ParameterID{id::reso, 1}, "Resonance", unitRange, 0.75f, percent));
    layout.add (
        std::make_unique<AudioParameterFloat> (ParameterID{id::envmod, 1}, "Env Mod", unitRange, 0.55f, percent));
    layout.add (std::make_unique<AudioParameterFloat> (ParameterID{id::decay, 1}, "Decay", unitRange, 0.35f, percent));
    layout.add (std::make_unique<AudioParameterFloat> (ParameterID{id::accent, 1}, "Accent", unitRange, 0.7f, percent));
    // A skew of 0.5 spends more of the knob's travel on short slide times.
    layout.add (std::make_unique<AudioParameterFloat> (ParameterID{id::slide, 1}, "Slide Time",
                                                       NormalisableRange<float> (10.0f, 300.0f, 0.1f, 0.5f), 60.0f,
                                                       AudioParameterFloatAttributes().withLabel ("ms")));
    layout.add (std::make_unique<AudioParameterFloat> (ParameterID{id::drive, 1}, "Drive", unitRange, 0.2f, percent));
    layout.add (std::make_unique<AudioParameterFloat> (ParameterID{id::tone, 1}, "Drive Tone", unitRange, defaultTone,
                                                       percent));
    // The bottom of this range is read as silence, not as a gain (see read).
    layout.add (std::make_unique<AudioParameterFloat> (ParameterID{id::volume, 1}, "Volume",
                                                       NormalisableRange<float> (minVolumeDb, 6.0f, 0.1f, 1.0f), -6.0f,
                                                       AudioParameterFloatAttributes().withLabel ("dB")));
    layout.add (
        std::make_unique<AudioParameterChoice> (ParameterID{id::mode, 1}, "Mode", StringArray{"Sequencer", "MIDI"}, 0));
    layout.add (std::make_unique<AudioParameterBool> (ParameterID{id::run, 1}, "Run (internal clock)", false));
    layout.add (std::make_unique<AudioParameterFloat> (ParameterID{id::tempo, 1}, "Internal Tempo",
                                                       NormalisableRange<float> (60.0f, 200.0f, 0.1f, 1.0f), 128.0f,
                                                       AudioParameterFloatAttributes().withLabel ("bpm")));
    layout.add (std::make_unique<AudioParameterInt> (ParameterID{id::transpose, 1}, "Transpose", -12, 12, 0));
    layout.add (std::make_unique<AudioParameterInt> (ParameterID{id::length, 1}, "Pattern Length", 1, numPatternSteps,
                                                     numPatternSteps));

    const StringArray noteNames{"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B", "C'"};
    const StringArray octaveNames{"Down", "Mid", "Up"};

    for (int i = 0; i < numPatternSteps; ++i)
    {
        const auto& step = defaultPattern[i];
        auto name = [i] (const char* kind) { return "Step " + String (i + 1) + " " + kind; };
        auto stepId = [i] (const char* suffix) { return ParameterID{ParameterId::step (i, suffix), 1}; };
        layout.add (
            std::make_unique<AudioParameterChoice> (stepId (StepSuffix::note), name ("Note"), noteNames, step.note));
        layout.add (std::make_unique<AudioParameterChoice> (stepId (StepSuffix::octave), name ("Octave"), octaveNames,
                                                            step.octaveChoice));
        layout.add (std::make_unique<AudioParameterBool> (stepId (StepSuffix::gate), name ("Gate"), step.gate));
        layout.add (std::make_unique<AudioParameterBool> (stepId (StepSuffix::accent), name ("Accent"), step.accent));
        layout.add (std::make_unique<AudioParameterBool> (stepId (StepSuffix::slide), name ("Slide"), step.slide));
    }

    return layout;
}

void setPlainValue (juce::RangedAudioParameter& parameter, float plainValue)
{
    // The range does the conversion to 0..1, so any snapping or skew of the range applies before
    // the host is told.
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (plainValue));
}

bool setPlainValue (juce::AudioProcessorValueTreeState& state, const juce::String& id, float plainValue)
{
    auto* parameter = state.getParameter (id);
    // An unknown ID changes nothing and returns false.
    if (parameter == nullptr)
        return false;
    setPlainValue (*parameter, plainValue);
    return true;
}

ParameterValues::ParameterValues (juce::AudioProcessorValueTreeState& state)
{
    // The string lookups happen only here, so read does none.
    auto value = [&state] (const juce::String& id)
    {
        auto* raw = state.getRawParameterValue (id);
        jassert (raw != nullptr);
        return raw;
    };

    waveValue = value (ParameterId::wave);
    tuneValue = value (ParameterId::tune);
    cutoffValue = value (ParameterId::cutoff);
    resoValue = value (ParameterId::reso);
    envmodValue = value (ParameterId::envmod);
    decayValue = value (ParameterId::decay);
    accentValue = value (ParameterId::accent);
    slideValue = value (ParameterId::slide);
    driveValue = value (ParameterId::drive);
    volumeValue = value (ParameterId::volume);
    toneValue = value (ParameterId::tone);
    modeValue = value (ParameterId::mode);
    runValue = value (ParameterId::run);
    tempoValue = value (ParameterId::tempo);
    transposeValue = value (ParameterId::transpose);
    lengthValue = value (ParameterId::length);

    for (int i = 0; i < numPatternSteps; ++i)
        stepValues[i] = {
            value (ParameterId::step (i, StepSuffix::note)), value (ParameterId::step (i, StepSuffix::octave)),
            value (ParameterId::step (i, StepSuffix::gate)), value (ParameterId::step (i, StepSuffix::accent)),
            value (ParameterId::step (i, StepSuffix::slide))};
}

double ParameterValues::tempoBpm() const noexcept
{
    // Falls back to 120 bpm when the stored value is not a number.
    return (double) numberOr (tempoValue->load(), defaultTempoBpm);
}

ParameterSnapshot ParameterValues::read() const noexcept
{
    // A value that is not a number falls back to the snapshot's initial one.
    ParameterSnapshot p;
    auto& sound = p.sound;
    sound.wave = (int) numberOr (waveValue->load(), (float) sound.wave);
    sound.tune = numberOr (tuneValue->load(), sound.tune);
    sound.decay = numberOr (decayValue->load(), sound.decay);
    sound.accent = numberOr (accentValue->load(), sound.accent);
    sound.slideMs = numberOr (slideValue->load(), sound.slideMs);
    sound.drive = numberOr (driveValue->load(), sound.drive);
    sound.tone = numberOr (toneValue->load(), sound.tone);
    // NaN fails the comparison, so it is silence.
    const float volumeDb = volumeValue->load();
    // At or below minVolumeDb the gain is zero. For example, −6 dB gives 10^−0.3 ≈ 0.501.
    sound.volumeGain = volumeDb > minVolumeDb ? exp10f (0.05f * volumeDb) : 0.0f;

    // These three are passed on as stored, with no fallback.
    p.cutoff = cutoffValue->load();
    p.reso = resoValue->load();
    p.envmod = envmodValue->load();

    // Choice index 0 is "Sequencer". A NaN fails the comparison, so it selects MIDI mode.
    p.sequencerMode = modeValue->load() < 0.5f;

    auto& pattern = p.pattern;
    for (int i = 0; i < numPatternSteps; ++i)
    {
        const auto& source = stepValues[i];
        pattern.steps[i] = {source.note->load(), source.octave->load(), source.gate->load(), source.accent->load(),
                            source.slide->load()};
    }
    // A stored length outside 1..numPatternSteps is clamped, so the pattern always has at least
    // one step.
    pattern.length = juce::jlimit (1, numPatternSteps, (int) numberOr (lengthValue->load(), (float) numPatternSteps));
    pattern.transpose = (int) numberOr (transposeValue->load(), 0.0f);
    pattern.tempoBpm = tempoBpm();
    // A NaN fails the comparison, so the internal clock stays off.
    pattern.run = runValue->load() > 0.5f;
    return p;
}
