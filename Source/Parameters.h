#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cmath>

// The parameter IDs, each written once. Step IDs are made by ParameterId::step from a step's
// index and one of the StepSuffix names.
namespace ParameterId
{
inline constexpr const char* wave = "wave";
inline constexpr const char* tune = "tune";
inline constexpr const char* cutoff = "cutoff";
inline constexpr const char* reso = "reso";
inline constexpr const char* envmod = "envmod";
inline constexpr const char* decay = "decay";
inline constexpr const char* accent = "accent";
inline constexpr const char* slide = "slide";
inline constexpr const char* drive = "drive";
inline constexpr const char* tone = "tone";
inline constexpr const char* volume = "volume";
inline constexpr const char* mode = "mode";
inline constexpr const char* run = "run";
inline constexpr const char* tempo = "tempo";
inline constexpr const char* transpose = "transpose";
inline constexpr const char* length = "length";

// A pattern step's parameter: "s" + index (0 to 15, where the panel counts 1 to 16) + "_" + suffix.
juce::String step (int index, const char* suffix);
} // namespace ParameterId

namespace StepSuffix
{
inline constexpr const char* note = "note";
inline constexpr const char* octave = "oct";
inline constexpr const char* gate = "gate";
inline constexpr const char* accent = "acc";
inline constexpr const char* slide = "sld";
} // namespace StepSuffix

constexpr int numPatternSteps = 16;
constexpr float defaultTone = 0.65f;
// At and below this the output is silent.
constexpr float minVolumeDb = -36.0f;

juce::String semitoneText (float value, int maximumLength);
juce::String percentText (float value, int maximumLength);

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

// Sets a parameter to a value in its own units (a choice's index, 0 or 1, an integer, or the
// plain value), telling the host as a control would.
void setPlainValue (juce::RangedAudioParameter& parameter, float plainValue);
// The same by ID; false, and nothing set, for an ID that is not a parameter.
bool setPlainValue (juce::AudioProcessorValueTreeState& state, const juce::String& id, float plainValue);

// JUCE's parameter classes keep a NaN that a host sends (a plain float on an LV2 port or in a VST3
// automation point) as it comes. Read as a fallback instead, it cannot reach a float-to-int
// conversion or the filter, where a single NaN would stay for good.
inline float numberOr (float value, float fallback) noexcept
{
    return std::isnan (value) ? fallback : value;
}

// One pattern step as the sequencer plays it.
struct PatternStep
{
    int note = 0;   // semitones above the octave's C, 0 to 12
    int octave = 0; // -1, 0 or +1
    bool gate = true;
    bool accent = false;
    bool slide = false;
};

// The sound parameters that hold for a whole block.
struct SoundSettings
{
    int wave = 0;
    float tune = 0.0f;
    float decay = 0.0f;
    float accent = 0.0f;
    float slideMs = 60.0f;
    float drive = 0.0f;
    float tone = 0.0f;
    float volumeGain = 0.0f;
};

// A step's five parameters as read, decoded only when the sequencer reaches the step: a block
// reads every step, but plays one or two of them.
struct RawStep
{
    float note = 0.0f;
    float octave = 1.0f;
    float gate = 1.0f;
    float accent = 0.0f;
    float slide = 0.0f;

    PatternStep decode() const noexcept
    {
        PatternStep step;
        step.note = (int) numberOr (note, 0.0f);
        step.octave = (int) numberOr (octave, 1.0f) - 1;
        step.gate = gate > 0.5f;
        step.accent = accent > 0.5f;
        step.slide = slide > 0.5f;
        return step;
    }
};

// The pattern and its clock settings for one block.
struct PatternSettings
{
    RawStep steps[numPatternSteps];
    int length = numPatternSteps;
    int transpose = 0;
    double tempoBpm = 120.0;
    bool run = false;
};

// Every parameter as read once at the start of a block. The three smoothed knobs are passed as
// read, NaN included: their fallback is the smoother's own target.
struct ParameterSnapshot
{
    SoundSettings sound;
    float cutoff = 0.0f;
    float reso = 0.0f;
    float envmod = 0.0f;
    bool sequencerMode = true;
    PatternSettings pattern;
};

// The raw values of every parameter, looked up once by ID so that the audio thread reads them
// without a string in sight.
class ParameterValues
{
public:
    explicit ParameterValues (juce::AudioProcessorValueTreeState& state);

    ParameterSnapshot read() const noexcept;

    float cutoff() const noexcept { return cutoffValue->load(); }
    float reso() const noexcept { return resoValue->load(); }
    float envmod() const noexcept { return envmodValue->load(); }
    // "tempo", the default where it is not a number.
    double tempoBpm() const noexcept;

private:
    struct StepValues
    {
        std::atomic<float>* note;
        std::atomic<float>* octave;
        std::atomic<float>* gate;
        std::atomic<float>* accent;
        std::atomic<float>* slide;
    };

    std::atomic<float>* waveValue;
    std::atomic<float>* tuneValue;
    std::atomic<float>* cutoffValue;
    std::atomic<float>* resoValue;
    std::atomic<float>* envmodValue;
    std::atomic<float>* decayValue;
    std::atomic<float>* accentValue;
    std::atomic<float>* slideValue;
    std::atomic<float>* driveValue;
    std::atomic<float>* volumeValue;
    std::atomic<float>* toneValue;
    std::atomic<float>* modeValue;
    std::atomic<float>* runValue;
    std::atomic<float>* tempoValue;
    std::atomic<float>* transposeValue;
    std::atomic<float>* lengthValue;
    StepValues stepValues[numPatternSteps];
};
