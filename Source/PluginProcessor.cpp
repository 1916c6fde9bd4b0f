#include "PluginProcessor.h"
#include "PluginEditor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr const char* stepSuffixes[] = {"note", "oct", "gate", "acc", "sld"};
constexpr const char* stepSuffixNames[] = {"Note", "Octave", "Gate", "Accent", "Slide"};

constexpr int defaultNotes[16] = {0, 0, 12, 0, 3, 0, 0, 0, 7, 0, 10, 12, 0, 5, 3, 0};
constexpr int defaultOctaves[16] = {1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2};
constexpr bool defaultGates[16] = {true, true, true, true, true, false, true, true, true, true, true, true, true, true, true, true};
constexpr bool defaultAccents[16] = {true, false, false, false, true, false, false, false, true, false, false, true, false, false, false, true};
constexpr bool defaultSlides[16] = {false, false, true, false, false, false, true, false, false, false, true, false, false, true, false, false};

const juce::Identifier stateType{"GrevlinState"};

// Our state is a root with flat children; anything nested deeper is not ours, and the XML
// parser recurses per level, so a deeply nested block could exhaust the stack.
constexpr int maxStateNesting = 16;

// Reads a state's text the way juce::XmlDocument (JUCE 7) does, character for character and
// without recursing, to learn how deep its parse would go before it runs. A scanner with rules of
// its own is not enough: a stray quote, a comment inside a tag, a processing instruction or an
// overlong UTF-8 '<' can hide nesting from it that the parser then descends into. Text the parser
// would reject anyway is refused at the first error, and so are the few legal forms not followed
// here: a DOCTYPE (its entities can nest without bound) and entities that are not plain text.
class XmlDepthCheck
{
public:
    using Text = juce::String::CharPointerType;

    static bool staysWithin (const juce::String& xml, int maxDepth)
    {
        XmlDepthCheck check (xml.getCharPointer());
        return check.readDocument (maxDepth);
    }

private:
    explicit XmlDepthCheck (Text text)
        : input (text)
    {
    }

    enum class Tag
    {
        refused,
        closed,
        open
    };

    Text input;
    bool outOfData = false;

    static bool isIdentifierChar (juce::juce_wchar c) noexcept
    {
        if (c < 160)
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == ':' || c == '.';
        return juce::CharacterFunctions::isLetterOrDigit (c) || c == '_' || c == '-' || c == ':' || c == '.';
    }

    void skipPast (const char* terminator, int startOffset)
    {
        input += startOffset;
        const int end = input.indexOf (juce::CharPointer_ASCII (terminator));
        if (end < 0)
            outOfData = true;
        else
            input += end + (int) std::strlen (terminator);
    }

    // White space, comments and processing instructions, as the parser skips them between tokens.
    void skipWhiteSpace()
    {
        while (!outOfData)
        {
            input.incrementToEndOfWhitespace();
            if (input.isEmpty())
                outOfData = true;
            else if (*input == '<' && input[1] == '!' && input[2] == '-' && input[3] == '-')
                skipPast ("-->", 4);
            else if (*input == '<' && input[1] == '?')
                skipPast ("?>", 2);
            else
                break;
        }
    }

    bool readEntity()
    {
        ++input;
        for (auto* name : {"amp;", "quot;", "apos;", "lt;", "gt;"})
        {
            const int length = (int) std::strlen (name);
            if (input.compareIgnoreCaseUpTo (juce::CharPointer_ASCII (name), length) == 0)
            {
                input += length;
                return true;
            }
        }

        if (*input == '#')
        {
            ++input;
            const bool hex = *input == 'x' || *input == 'X';
            if (hex)
                ++input;
            else if (!juce::CharacterFunctions::isDigit (*input))
                return false;

            for (int digits = 0; *input != ';'; ++input)
                if (++digits > (hex ? 8 : 12) || (hex ? juce::CharacterFunctions::getHexDigitValue (*input) < 0 : !juce::CharacterFunctions::isDigit (*input)))
                    return false;
            ++input;
            return true;
        }

        // Without a DOCTYPE an unknown entity stays as its own name, which the parser reads as
        // elements when it begins with '<'.
        const int semicolon = input.indexOf ((juce::juce_wchar) ';');
        if (semicolon < 0 || (*input == '<' && semicolon > 1))
            return false;
        input += semicolon + 1;
        return true;
    }

    bool readQuotedString()
    {
        const auto quote = *input;
        ++input;
        for (;;)
        {
            const auto c = *input;
            if (c == 0)
                return false;
            if (c == quote)
            {
                ++input;
                return true;
            }
            if (c == '&')
            {
                if (!readEntity())
                    return false;
            }
            else
            {
                ++input;
            }
        }
    }

    // An element's start tag, up to the point where the parser would read its children.
    Tag readStartTag()
    {
        skipWhiteSpace();
        if (outOfData || *input != '<')
            return Tag::refused;

        ++input;
        if (!isIdentifierChar (*input))
        {
            skipWhiteSpace();
            if (outOfData || !isIdentifierChar (*input))
                return Tag::refused;
        }
        while (isIdentifierChar (*input))
            ++input;

        for (;;)
        {
            skipWhiteSpace();
            const auto c = *input;
            if (outOfData)
                return Tag::refused;
            if (c == '/' && input[1] == '>')
            {
                input += 2;
                return Tag::closed;
            }
            if (c == '>')
            {
                ++input;
                return Tag::open;
            }
            if (!isIdentifierChar (c))
                return Tag::refused;

            while (isIdentifierChar (*input))
                ++input;
            skipWhiteSpace();
            if (outOfData || *input != '=')
                return Tag::refused;
            ++input;
            skipWhiteSpace();
            if (outOfData)
                return Tag::refused;
            // An unquoted value ends the element there, children and all, without an error.
            if (*input != '"' && *input != '\'')
                return Tag::closed;
            if (!readQuotedString())
                return Tag::refused;
        }
    }

    bool readText()
    {
        for (;;)
        {
            const auto c = *input;
            if (c == 0)
                return false;
            if (c == '<')
            {
                if (input[1] != '!' || input[2] != '-' || input[3] != '-')
                    return true;
                skipPast ("-->", 4);
                if (outOfData)
                    return false;
            }
            else if (c == '&')
            {
                if (!readEntity())
                    return false;
            }
            else
            {
                ++input;
            }
        }
    }

    bool skipCData()
    {
        skipPast ("]]>", 9);
        return !outOfData;
    }

    bool readDocument (int maxDepth)
    {
        if (input.isEmpty())
            return false;

        skipWhiteSpace();
        if (juce::CharacterFunctions::compareUpTo (input, juce::CharPointer_ASCII ("<?xml"), 5) == 0)
        {
            const auto headerEnd = juce::CharacterFunctions::find (input, juce::CharPointer_ASCII ("?>"));
            if (headerEnd.isEmpty())
                return false;
            input = headerEnd + 2;
            skipWhiteSpace();
        }
        if (juce::CharacterFunctions::compareUpTo (input, juce::CharPointer_ASCII ("<!DOCTYPE"), 9) == 0)
            return false;

        const auto root = readStartTag();
        if (root != Tag::open)
            return root == Tag::closed;

        // The elements whose children are being read, the root first.
        for (int depth = 1; depth > 0;)
        {
            const auto beforeWhiteSpace = input;
            skipWhiteSpace();
            if (outOfData)
                return false;

            if (*input != '<')
            {
                // Text after a processing instruction sends the parser back to the instruction
                // without moving on, for ever; that text is refused rather than read.
                input = beforeWhiteSpace;
                if (!readText() || input == beforeWhiteSpace)
                    return false;
            }
            else if (input[1] == '/')
            {
                // The parser closes the innermost element whatever the name says.
                const int close = input.indexOf ((juce::juce_wchar) '>');
                if (close >= 0)
                    input += close + 1;
                --depth;
            }
            else if (input[1] == '!' && juce::CharacterFunctions::compareUpTo (input + 2, juce::CharPointer_ASCII ("[CDATA["), 7) == 0)
            {
                if (!skipCData())
                    return false;
            }
            else
            {
                if (depth + 1 > maxDepth)
                    return false;
                const auto child = readStartTag();
                if (child == Tag::refused)
                    return false;
                if (child == Tag::open)
                    ++depth;
            }
        }
        return true;
    }
};
// XML allows an attribute once per element. JUCE's parser keeps a repeat, but a saved state keeps
// only one of them, so a state with one could not come back as it was loaded.
bool repeatsAProperty (const juce::ValueTree& tree)
{
    std::vector<juce::String> names;
    for (int i = 0; i < tree.getNumProperties(); ++i)
        names.push_back (tree.getPropertyName (i).toString());
    std::sort (names.begin(), names.end());
    if (std::adjacent_find (names.begin(), names.end()) != names.end())
        return true;

    for (const auto& child : tree)
        if (repeatsAProperty (child))
            return true;
    return false;
}

// JUCE's parameter classes keep a NaN that a host sends (a plain float on an LV2 port or in a VST3
// automation point) as it comes. Read as a fallback instead, it cannot reach a float-to-int
// conversion or the filter, where a single NaN would stay for good.
float numberOr (float value, float fallback) noexcept
{
    return std::isnan (value) ? fallback : value;
}
} // namespace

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
    return juce::String ((int) std::nearbyint (percent)) + "%";
}

juce::String MorvekProcessor::stepId (int index, const char* suffix)
{
    return "s" + juce::String (index) + "_" + suffix;
}

juce::AudioProcessorValueTreeState::ParameterLayout MorvekProcessor::createLayout()
{
    using namespace juce;
    AudioProcessorValueTreeState::ParameterLayout layout;

    auto percent = AudioParameterFloatAttributes().withStringFromValueFunction (percentText);
    auto unitRange = NormalisableRange<float> (0.0f, 1.0f, 0.0f, 1.0f);

    layout.add (std::make_unique<AudioParameterChoice> (ParameterID{"wave", 1}, "Waveform", StringArray{"Saw", "Square"}, 0));
    layout.add (std::make_unique<AudioParameterFloat> (ParameterID{"tune", 1}, "Tune", NormalisableRange<float> (-12.0f, 12.0f, 0.01f, 1.0f), 0.0f,
                                                       AudioParameterFloatAttributes().withLabel ("st").withStringFromValueFunction (semitoneText)));
    layout.add (std::make_unique<AudioParameterFloat> (ParameterID{"cutoff", 1}, "Cutoff", unitRange, 0.3f, percent));
    layout.add (std::make_unique<AudioParameterFloat> (ParameterID{"reso", 1}, "Resonance", unitRange, 0.75f, percent));
    layout.add (std::make_unique<AudioParameterFloat> (ParameterID{"envmod", 1}, "Env Mod", unitRange, 0.55f, percent));
    layout.add (std::make_unique<AudioParameterFloat> (ParameterID{"decay", 1}, "Decay", unitRange, 0.35f, percent));
    layout.add (std::make_unique<AudioParameterFloat> (ParameterID{"accent", 1}, "Accent", unitRange, 0.7f, percent));
    layout.add (std::make_unique<AudioParameterFloat> (ParameterID{"slide", 1}, "Slide Time", NormalisableRange<float> (10.0f, 300.0f, 0.1f, 0.5f), 60.0f,
                                                       AudioParameterFloatAttributes().withLabel ("ms")));
    layout.add (std::make_unique<AudioParameterFloat> (ParameterID{"drive", 1}, "Drive", unitRange, 0.2f, percent));
    layout.add (std::make_unique<AudioParameterFloat> (ParameterID{"tone", 1}, "Drive Tone", unitRange, 0.65f, percent));
    layout.add (std::make_unique<AudioParameterFloat> (ParameterID{"volume", 1}, "Volume", NormalisableRange<float> (-36.0f, 6.0f, 0.1f, 1.0f), -6.0f,
                                                       AudioParameterFloatAttributes().withLabel ("dB")));
    layout.add (std::make_unique<AudioParameterChoice> (ParameterID{"mode", 1}, "Mode", StringArray{"Sequencer", "MIDI"}, 0));
    layout.add (std::make_unique<AudioParameterBool> (ParameterID{"run", 1}, "Run (internal clock)", false));
    layout.add (std::make_unique<AudioParameterFloat> (ParameterID{"tempo", 1}, "Internal Tempo", NormalisableRange<float> (60.0f, 200.0f, 0.1f, 1.0f), 128.0f,
                                                       AudioParameterFloatAttributes().withLabel ("bpm")));
    layout.add (std::make_unique<AudioParameterInt> (ParameterID{"transpose", 1}, "Transpose", -12, 12, 0));
    layout.add (std::make_unique<AudioParameterInt> (ParameterID{"length", 1}, "Pattern Length", 1, 16, 16));

    const StringArray noteNames{"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B", "C'"};
    const StringArray octaveNames{"Down", "Mid", "Up"};

    for (int i = 0; i < numSteps; ++i)
    {
        auto name = [i] (int kind)
        { return "Step " + String (i + 1) + " " + stepSuffixNames[kind]; };
        layout.add (std::make_unique<AudioParameterChoice> (ParameterID{stepId (i, "note"), 1}, name (0), noteNames, defaultNotes[i]));
        layout.add (std::make_unique<AudioParameterChoice> (ParameterID{stepId (i, "oct"), 1}, name (1), octaveNames, defaultOctaves[i]));
        layout.add (std::make_unique<AudioParameterBool> (ParameterID{stepId (i, "gate"), 1}, name (2), defaultGates[i]));
        layout.add (std::make_unique<AudioParameterBool> (ParameterID{stepId (i, "acc"), 1}, name (3), defaultAccents[i]));
        layout.add (std::make_unique<AudioParameterBool> (ParameterID{stepId (i, "sld"), 1}, name (4), defaultSlides[i]));
    }

    return layout;
}

MorvekProcessor::MorvekProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , apvts (*this, nullptr, stateType, createLayout())
{
    waveParam = apvts.getRawParameterValue ("wave");
    tuneParam = apvts.getRawParameterValue ("tune");
    cutoffParam = apvts.getRawParameterValue ("cutoff");
    resoParam = apvts.getRawParameterValue ("reso");
    envmodParam = apvts.getRawParameterValue ("envmod");
    decayParam = apvts.getRawParameterValue ("decay");
    accentParam = apvts.getRawParameterValue ("accent");
    slideParam = apvts.getRawParameterValue ("slide");
    driveParam = apvts.getRawParameterValue ("drive");
    volumeParam = apvts.getRawParameterValue ("volume");
    toneParam = apvts.getRawParameterValue ("tone");
    modeParam = apvts.getRawParameterValue ("mode");
    runParam = apvts.getRawParameterValue ("run");
    tempoParam = apvts.getRawParameterValue ("tempo");
    transposeParam = apvts.getRawParameterValue ("transpose");
    lengthParam = apvts.getRawParameterValue ("length");

    for (int i = 0; i < numSteps; ++i)
    {
        stepParams[i].note = apvts.getRawParameterValue (stepId (i, stepSuffixes[0]));
        stepParams[i].oct = apvts.getRawParameterValue (stepId (i, stepSuffixes[1]));
        stepParams[i].gate = apvts.getRawParameterValue (stepId (i, stepSuffixes[2]));
        stepParams[i].acc = apvts.getRawParameterValue (stepId (i, stepSuffixes[3]));
        stepParams[i].sld = apvts.getRawParameterValue (stepId (i, stepSuffixes[4]));
    }

    heldNotes.reserve (128);
}

MorvekProcessor::~MorvekProcessor() = default;

bool MorvekProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    return output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo();
}

//==============================================================================
void MorvekProcessor::prepareToPlay (double newSampleRate, int)
{
    // A host that reports no usable rate keeps the engine at the one it had.
    const double sr = std::isfinite (newSampleRate) && newSampleRate > 0.0 ? newSampleRate : sampleRate;

    clockSampleRate = sr;
    sampleRate = sr;
    oversampledRate = oversampling * sr;
    ladder.prepare (oversampledRate);
    outputStage.prepare (sr);
    blockDecimator.reset();
    controlCache.invalidate();
    voice.reset();

    setLatencySamples (latencySamples);

    lastAbsStep = noStep;
    stepReleased = false;
    currentStep = -1;
    internalBeats = 0.0;
    wasRunning = false;
    heldNotes.clear();

    cutoffSmoothed.reset (sr, 0.02);
    cutoffSmoothed.setCurrentAndTargetValue (numberOr (cutoffParam->load(), 0.0f));
    resoSmoothed.reset (sr, 0.02);
    resoSmoothed.setCurrentAndTargetValue (numberOr (resoParam->load(), 0.0f));
    envmodSmoothed.reset (sr, 0.02);
    envmodSmoothed.setCurrentAndTargetValue (numberOr (envmodParam->load(), 0.0f));
}

BlockParams MorvekProcessor::readBlockParams() const noexcept
{
    // A value that is not a number falls back to the block's initial one.
    BlockParams p;
    p.wave = (int) numberOr (waveParam->load(), (float) p.wave);
    p.tune = numberOr (tuneParam->load(), p.tune);
    p.decay = numberOr (decayParam->load(), p.decay);
    p.accent = numberOr (accentParam->load(), p.accent);
    p.slideMs = numberOr (slideParam->load(), p.slideMs);
    p.drive = numberOr (driveParam->load(), p.drive);
    p.tone = numberOr (toneParam->load(), p.tone);
    // NaN fails the comparison, so it is silence.
    const float volumeDb = volumeParam->load();
    p.volumeGain = volumeDb > -36.0f ? exp10f (0.05f * volumeDb) : 0.0f;
    return p;
}

void MorvekProcessor::refreshSteps() noexcept
{
    for (int i = 0; i < numSteps; ++i)
    {
        const auto& source = stepParams[i];
        steps[i].note = (int) numberOr (source.note->load(), 0.0f);
        steps[i].octave = (int) numberOr (source.oct->load(), 1.0f) - 1;
        steps[i].gate = source.gate->load() > 0.5f;
        steps[i].accent = source.acc->load() > 0.5f;
        steps[i].slide = source.sld->load() > 0.5f;
    }
}

MorvekProcessor::ClockState MorvekProcessor::updateClock (int numSamples) noexcept
{
    const double tempo = (double) numberOr (tempoParam->load(), (float) ClockState{}.bpm);
    const bool runOn = runParam->load() > 0.5f;

    ClockState clock;
    clock.bpm = tempo;

    if (auto* head = getPlayHead())
    {
        if (const auto position = head->getPosition())
        {
            // A host tempo that cannot drive a clock (none, zero, negative, NaN, or so fast that the
            // sixteenth counter would overflow) is ignored, like a host that sends none.
            if (const auto hostBpm = position->getBpm(); hostBpm && *hostBpm > 0.0 && *hostBpm < 1.0e5)
                clock.bpm = *hostBpm;

            // Positions beyond any real session would overflow the sixteenth counter.
            if (const auto ppq = position->getPpqPosition(); position->getIsPlaying() && ppq && std::abs (*ppq) < 1.0e12)
            {
                clock.blockStartBeats = *ppq;
                clock.running = true;
            }
        }
    }

    if (!clock.running && runOn)
    {
        clock.bpm = tempo;
        clock.blockStartBeats = internalBeats;
        internalBeats = internalBeats + numSamples * clock.bpm / (clockSampleRate * 60.0);
        clock.running = true;
    }

    if (!runOn)
        internalBeats = 0.0;

    return clock;
}

void MorvekProcessor::resetSequencer() noexcept
{
    releaseGate();
    lastAbsStep = noStep;
    stepReleased = false;
    slideToNext = false;
    currentStep = -1;
    playingStep.exchange (-1);
}

void MorvekProcessor::applyTransportTransitions (bool sequencerMode, bool running) noexcept
{
    if (sequencerMode ? (wasRunning && !running) : wasRunning)
        resetSequencer();

    wasRunning = sequencerMode && running;
}

void MorvekProcessor::runStepLogic (int sampleIndex, double beatsPerSample, double blockStartBeats, int length, int transpose) noexcept
{
    const double pos = (sampleIndex * beatsPerSample + blockStartBeats) * 4.0;
    const auto absStep = (int64_t) std::floor (pos);
    const double frac = pos - (double) absStep;
    int step = (int) (absStep % length);
    if (step < 0)
        step += length;

    if (absStep != lastAbsStep)
    {
        const auto& s = steps[step];
        if (s.gate)
        {
            const auto note = (float) (s.note + transpose + 36 + 12 * s.octave);
            if (slideToNext && voice.gateOn)
                glideTo (note, s.accent);
            else
                startNote (note, s.accent);
        }
        else
        {
            releaseGate();
        }

        lastAbsStep = absStep;
        currentStep = step;
        stepReleased = !s.gate;
        slideToNext = false;
    }

    if (frac >= 0.5 && !stepReleased)
    {
        if (steps[step].slide && steps[(step + 1) % length].gate)
            slideToNext = true;
        else
            releaseGate();
        stepReleased = true;
    }
}

void MorvekProcessor::removeHeldNote (int note) noexcept
{
    heldNotes.erase (std::remove (heldNotes.begin(), heldNotes.end(), note), heldNotes.end());
}

// Reads the raw bytes: building a juce::MidiMessage could allocate for long system messages.
void MorvekProcessor::handleMidiEvent (const juce::uint8* data, int numBytes) noexcept
{
    if (numBytes < 3)
        return;

    const int status = data[0] & 0xF0;
    const int number = data[1] & 0x7F;
    const int value = data[2] & 0x7F;

    if (status == 0x90 && value > 0)
    {
        const bool wasEmpty = heldNotes.empty();
        removeHeldNote (number);
        heldNotes.push_back (number);
        const bool accent = value >= 100;
        if (!wasEmpty && voice.gateOn)
            glideTo ((float) number, accent);
        else
            startNote ((float) number, accent);
    }
    else if (status == 0x80 || status == 0x90)
    {
        const bool wasLast = !heldNotes.empty() && heldNotes.back() == number;
        removeHeldNote (number);
        if (heldNotes.empty())
        {
            releaseGate();
        }
        else if (wasLast)
        {
            // Falling back to an earlier key is never accented.
            const auto previous = (float) heldNotes.back();
            if (voice.gateOn)
                glideTo (previous, false);
            else
                startNote (previous, false);
        }
    }
    else if (status == 0xB0 && (number == 123 || number == 120))
    {
        heldNotes.clear();
        releaseGate();
    }
}

void MorvekProcessor::handleNoteEvents (int sampleIndex) noexcept
{
    if (notes.patternRuns)
    {
        runStepLogic (sampleIndex, notes.beatsPerSample, notes.blockStartBeats, notes.length, notes.transpose);
    }
    else if (!notes.sequencerMode)
    {
        for (; notes.midiEvent != notes.midiEnd && (*notes.midiEvent).samplePosition <= sampleIndex; ++notes.midiEvent)
            handleMidiEvent ((*notes.midiEvent).data, (*notes.midiEvent).numBytes);
    }
}

float MorvekProcessor::renderReferenceSample (const BlockParams& block) noexcept
{
    const float cutoffNow = cutoffSmoothed.getNextValue();
    const float resoNow = resoSmoothed.getNextValue();
    const float envmodNow = envmodSmoothed.getNextValue();

    const auto fs = (float) sampleRate;
    const auto voiceNow = voice.updateControls (fs, block.slideMs, block.decay, block.accent, resoNow);

    const float fc = DiodeLadder::cutoffFrequency (cutoffNow, envmodNow, resoNow, voiceNow.filterEnv, voiceNow.accentAmount);
    ladder.setCoefficients (fc, resoNow);

    const double increment = voice.phaseIncrement (block.tune, oversampledRate);
    const auto stageNow = outputStage.updateControls (block.drive, block.tone, (float) oversampledRate);

    for (int k = 0; k < oversampling; ++k)
    {
        const float oscillator = voice.renderOscillator (block.wave, increment);
        const float filtered = ladder.process (oscillator);
        outputStage.pushOversampled (filtered, voiceNow.ampGain, stageNow);
    }

    return outputStage.removeDcAndScale (outputStage.decimate(), block.volumeGain);
}

// The same steps as the reference sample, with unchanged control values reused and the
// oversampled group kept for the block decimator instead of the ring.
void MorvekProcessor::renderOversampledGroup (const BlockParams& block, const Voice::Coefficients& voiceCoefficients) noexcept
{
    const float cutoffNow = cutoffSmoothed.getNextValue();
    const float resoNow = resoSmoothed.getNextValue();
    const float envmodNow = envmodSmoothed.getNextValue();

    float accentRise, accentFall;
    controlCache.accentCoefficients (resoNow, (float) sampleRate, accentRise, accentFall);
    const auto voiceNow = voice.advance (voiceCoefficients, accentRise, accentFall, block.accent);

    const float fc = controlCache.cutoff (cutoffNow, envmodNow, resoNow, voiceNow.filterEnv, voiceNow.accentAmount);
    controlCache.ladderCoefficients (ladder, fc, resoNow);

    const double increment = controlCache.phaseIncrement (voice, block.tune, oversampledRate);
    outputStage.smoothDriveAndTone (block.drive, block.tone);
    const auto stageNow = controlCache.outputControls (outputStage, (float) oversampledRate);

    float group[oversampling];
    for (int k = 0; k < oversampling; ++k)
    {
        const float oscillator = voice.renderOscillator (block.wave, increment);
        const float filtered = ladder.process (oscillator);
        group[k] = outputStage.driveAndTone (filtered, voiceNow.ampGain, stageNow);
    }
    blockDecimator.push (group);
}

void MorvekProcessor::renderBlockFast (const BlockParams& block, float* out, int numSamples) noexcept
{
    const auto& voiceCoefficients = controlCache.voiceCoefficients ((float) sampleRate, block.slideMs, block.decay);

    for (int start = 0; start < numSamples; start += BlockDecimator::maxRun)
    {
        const int count = std::min (BlockDecimator::maxRun, numSamples - start);
        blockDecimator.reserve (count);
        const int firstGroup = blockDecimator.fill;

        for (int i = start; i < start + count; ++i)
        {
            handleNoteEvents (i);
            renderOversampledGroup (block, voiceCoefficients);
        }

        blockDecimator.run (outputStage.decimatorTaps, firstGroup, count, out + start);
        for (int i = start; i < start + count; ++i)
            out[i] = outputStage.removeDcAndScale (out[i], block.volumeGain);
    }
}

void MorvekProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    juce::ScopedNoDenormals noDenormals;
    buffer.clear();

    const int numSamples = buffer.getNumSamples();
    if (buffer.getNumChannels() == 0)
        return;

    const auto block = readBlockParams();

    cutoffSmoothed.setTargetValue (numberOr (cutoffParam->load(), cutoffSmoothed.getTargetValue()));
    resoSmoothed.setTargetValue (numberOr (resoParam->load(), resoSmoothed.getTargetValue()));
    envmodSmoothed.setTargetValue (numberOr (envmodParam->load(), envmodSmoothed.getTargetValue()));

    notes.sequencerMode = modeParam->load() < 0.5f;
    refreshSteps();
    notes.length = juce::jlimit (1, numSteps, (int) numberOr (lengthParam->load(), (float) numSteps));
    notes.transpose = (int) numberOr (transposeParam->load(), 0.0f);

    const auto clock = updateClock (numSamples);
    applyTransportTransitions (notes.sequencerMode, clock.running);
    notes.beatsPerSample = clock.bpm / (60.0 * clockSampleRate);
    notes.blockStartBeats = clock.blockStartBeats;
    notes.patternRuns = notes.sequencerMode && clock.running;
    notes.midiEvent = midiMessages.cbegin();
    notes.midiEnd = midiMessages.cend();

    float* out = buffer.getWritePointer (0);
    if (referenceEngine)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            handleNoteEvents (i);
            out[i] = renderReferenceSample (block);
        }
    }
    else
    {
        renderBlockFast (block, out, numSamples);
    }

    notes.midiEvent = notes.midiEnd = {};

    if (notes.patternRuns)
        playingStep.exchange (currentStep);

    for (int channel = 1; channel < buffer.getNumChannels(); ++channel)
        buffer.copyFrom (channel, 0, buffer, 0, 0, numSamples);
}

//==============================================================================
void MorvekProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (auto xml = apvts.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void MorvekProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return;

    // The checks read the very text that getXmlFromBinary hands to the parser. JUCE's UTF-8
    // reader counts characters one way and steps over them another when the text is not valid
    // UTF-8, and the parser then reads past the end of it.
    const auto declaredLength = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    const int textLength = juce::jmin (sizeInBytes - 8, declaredLength);
    const auto* text = static_cast<const char*> (data) + 8;
    if (textLength > 0 && (!juce::CharPointer_UTF8::isValidString (text, textLength) || !XmlDepthCheck::staysWithin (juce::String::fromUTF8 (text, textLength), maxStateNesting)))
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase (stateType.toString()))
        return;

    auto tree = juce::ValueTree::fromXml (*xml);
    if (repeatsAProperty (tree))
        return;

    // A value that is not a finite number would reach the engine as NaN; such an entry is
    // dropped, so that parameter keeps its current value as if the entry were missing.
    for (int i = tree.getNumChildren(); --i >= 0;)
    {
        const auto value = tree.getChild (i).getProperty ("value");
        if (!value.isVoid() && !std::isfinite ((double) value))
            tree.removeChild (i, nullptr);
    }

    auto hasEntry = [&tree] (const juce::String& id)
    { return tree.getChildWithProperty ("id", id).isValid(); };
    auto addEntry = [&tree] (const juce::String& id, double value)
    {
        juce::ValueTree entry ("PARAM");
        entry.setProperty ("id", id, nullptr);
        entry.setProperty ("value", value, nullptr);
        tree.appendChild (entry, nullptr);
    };

    if (!hasEntry ("tone"))
        addEntry ("tone", (double) 0.65f);

    // The parameter store would reset a parameter without an entry to its default; a state
    // that does not mention a parameter leaves it as it is.
    for (auto* parameter : getParameters())
    {
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter); ranged != nullptr && !hasEntry (ranged->getParameterID()))
            addEntry (ranged->getParameterID(), (double) ranged->convertFrom0to1 (ranged->getValue()));
    }

    apvts.replaceState (tree);
}

juce::AudioProcessorEditor* MorvekProcessor::createEditor()
{
    return new MorvekEditor (*this);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new MorvekProcessor();
}
