// The built VST3 and LV2 plug-ins loaded through JUCE's own hosting code, the way a DAW loads
// them. This program deliberately does not link the plug-in's code (a second copy of JUCE in
// one process): its reference is morvek-render, the processor driven directly, run as a
// separate process with the same settings and block size.

#include "../HostTimeline.h"
#include "ArtefactPaths.h"
#include "AudioAnalysis.h"
#include "ChildProcess.h"
#include "ExpectedParameters.h"
#include "RenderReference.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

using namespace morvekhosts;

namespace
{
struct Setting
{
    const char* id;
    float value; // plain, in the parameter's own unit
};

struct MidiNote
{
    int tick; // 960 ticks to a quarter note at 120 bpm: 50 samples at 96 kHz
    int note;
    int velocity; // 0 for a note-off
};

struct RenderCase
{
    const char* name;
    double sampleRate;
    int blockSize;
    std::vector<Setting> settings;
    double seconds;              // a pattern render's length
    std::vector<MidiNote> notes; // a MIDI render when not empty
    bool changesSmoothedControls = false;
};

// The pattern from the internal clock, and notes in MIDI mode, at several rates and block sizes,
// with every kind of parameter moved.
const std::vector<RenderCase>& renderCases()
{
    // Choices, toggles, integers, skewed and stepped floats, and pattern steps; none of them smoothed.
    const std::vector<Setting> editedPattern{
        {"wave", 1},    {"tune", -0.37f},  {"decay", 0.12f},  {"accent", 1.0f},  {"slide", 210.0f}, {"drive", 0.7f},
        {"tone", 0.3f}, {"volume", -2.5f}, {"tempo", 141.5f}, {"transpose", -5}, {"length", 7},     {"s0_gate", 0},
        {"s1_acc", 1},  {"s1_sld", 1},     {"s2_note", 11},   {"s3_oct", 2},     {"s6_note", 4},    {"s6_sld", 1},
    };
    // The controls the engine smooths over 20 ms.
    const std::vector<Setting> filterMoved{
        {"cutoff", 0.81f},
        {"reso", 0.15f},
        {"envmod", 0.9f},
        {"tempo", 97.0f},
    };
    // Overlapping notes glide; velocities either side of the accent threshold of 100.
    const std::vector<MidiNote> legatoNotes{
        {0, 45, 100},    {480, 52, 99},  {700, 45, 0},  {900, 52, 0},
        {1200, 40, 127}, {1500, 60, 64}, {1560, 60, 0}, {1900, 40, 0},
    };

    static const std::vector<RenderCase> cases{
        {"default pattern, 48 kHz, 512-sample blocks", 48000.0, 512, {}, 2.0, {}},
        {"edited pattern, 44.1 kHz, 100-sample blocks", 44100.0, 100, editedPattern, 2.5, {}},
        {"filter controls moved, 48 kHz, 64-sample blocks", 48000.0, 64, filterMoved, 1.5, {}, true},
        {"legato MIDI notes, 96 kHz, 256-sample blocks",
         96000.0,
         256,
         {{"slide", 120.0f}, {"wave", 1}},
         0.0,
         legatoNotes},
    };
    return cases;
}

juce::String describe (float value)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%.9g", (double) value);
    return text;
}

juce::MidiFile midiFileOf (const std::vector<MidiNote>& notes)
{
    juce::MidiMessageSequence track;
    for (const auto& n : notes)
        track.addEvent (n.velocity > 0 ? juce::MidiMessage::noteOn (1, n.note, (juce::uint8) n.velocity)
                                       : juce::MidiMessage::noteOff (1, n.note),
                        n.tick);
    juce::MidiFile file;
    file.setTicksPerQuarterNote (960);
    file.addTrack (track);
    return file;
}

std::optional<Recording> renderReference (const RenderCase& c, const TemporaryFolder& folder, std::string& failure)
{
    auto command = referenceCommand (c.sampleRate, c.blockSize);
    for (const auto& s : c.settings)
    {
        command.push_back ("--set");
        command.push_back ((juce::String (s.id) + "=" + describe (s.value)).toStdString());
    }
    if (c.notes.empty())
    {
        command.push_back ("--seconds");
        command.push_back (describe ((float) c.seconds).toStdString());
    }
    else if (!addMidiFile (command, midiFileOf (c.notes), folder.file ("notes.mid"), failure))
    {
        return std::nullopt;
    }
    return runReference (command, folder, failure);
}

//==============================================================================
// What differs between the formats, as JUCE hosts them.
struct PluginFormatUnderTest
{
    const char* name;
    std::function<std::unique_ptr<juce::AudioPluginFormat>()> create;
    juce::String identifier; // what the format's findAllTypesForFile takes

    // VST3 keeps the plug-in's parameter order and its normalised values (the skew included).
    // LV2 parameters are an unordered set of properties with a plain minimum and maximum, so the
    // host orders them itself and normalises linearly between the two.
    bool keepsParameterOrderAndSkew;

    // In VST3 a host's parameter values reach the engine before it is prepared. JUCE's LV2
    // wrapper prepares the engine when the plug-in is instantiated, before a host can deliver a
    // state or a parameter, so there the smoothed filter controls glide for 20 ms from their
    // defaults to the values set: the engine's smoothing, not a hosting fault, but the filter's
    // state then differs in its low bits for the rest of the render, so such a render cannot be
    // compared bit for bit with one whose values were set before preparing.
    bool settingsReachTheEngineBeforePreparing;
};

std::ostream& operator<< (std::ostream& out, const PluginFormatUnderTest& format)
{
    return out << format.name;
}

class HostedMorvek : public ::testing::TestWithParam<PluginFormatUnderTest>
{
protected:
    void SetUp() override
    {
        format = GetParam().create();
        juce::OwnedArray<juce::PluginDescription> types;
        format->findAllTypesForFile (types, GetParam().identifier);
        ASSERT_EQ (types.size(), 1) << GetParam().name << " finds no plug-in at " << GetParam().identifier
                                    << " (build the Morvek_VST3 and Morvek_LV2 targets)";
        description = *types[0];
        EXPECT_EQ (description.name, "Morvek");
        EXPECT_TRUE (description.isInstrument);
    }

    std::unique_ptr<juce::AudioPluginInstance> instantiate (double sampleRate, int blockSize)
    {
        juce::String error;
        auto instance = format->createInstanceFromDescription (description, sampleRate, blockSize, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    // The host's parameter for an ID: by its place in the layout, or by its (unique) name.
    juce::AudioProcessorParameter* parameter (juce::AudioPluginInstance& plugin, const juce::String& id) const
    {
        const int index = indexOfParameter (id);
        if (index < 0)
            return nullptr;
        if (GetParam().keepsParameterOrderAndSkew)
            return plugin.getParameters()[index];

        const auto name = expectedParameters()[(size_t) index].name;
        for (auto* p : plugin.getParameters())
            if (p->getName (64) == name)
                return p;
        return nullptr;
    }

    // A plain value as the host's normalised value.
    float hostValue (const ExpectedParameter& expected, float plain) const
    {
        if (GetParam().keepsParameterOrderAndSkew)
            return expected.range.convertTo0to1 (plain);
        return (plain - expected.range.start) / (expected.range.end - expected.range.start);
    }

    void apply (juce::AudioPluginInstance& plugin, const std::vector<Setting>& settings) const
    {
        const auto expected = expectedParameters();
        for (const auto& s : settings)
        {
            auto* p = parameter (plugin, s.id);
            ASSERT_NE (p, nullptr) << s.id;
            p->setValueNotifyingHost (hostValue (expected[(size_t) indexOfParameter (s.id)], s.value));
        }
    }

    // The case through the hosted plug-in, in the same blocks as the reference, from its first sample.
    static juce::AudioBuffer<float> renderHosted (juce::AudioPluginInstance& plugin, const RenderCase& c,
                                                  const std::vector<TimedMessage>& events)
    {
        return morvekhosts::renderHosted (plugin, c.sampleRate, c.blockSize,
                                          (int) framesOf (c.sampleRate, c.seconds, events), events);
    }

    // The settings a render needs on top of the case's own: the reference forces these itself.
    static std::vector<Setting> settingsFor (const RenderCase& c)
    {
        auto settings = c.settings;
        if (c.notes.empty())
        {
            settings.push_back ({"mode", 0});
            settings.push_back ({"run", 1});
        }
        else
        {
            settings.push_back ({"mode", 1});
        }
        return settings;
    }

    std::unique_ptr<juce::AudioPluginFormat> format;
    juce::PluginDescription description;
};

TEST_P (HostedMorvek, ReportsItsParametersWithNamesAndDefaults)
{
    auto plugin = instantiate (48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    const auto& parameters = plugin->getParameters();
    const auto expected = expectedParameters();

    // Besides the plug-in's own, a wrapper may add a bypass switch and, in VST3, one
    // non-automatable parameter per MIDI controller and channel (JUCE's VST3 wrapper maps
    // controllers to parameters that way); a host lists neither for automation.
    std::vector<juce::AudioProcessorParameter*> automatable;
    for (auto* p : parameters)
    {
        if (p == plugin->getBypassParameter())
            continue;
        if (p->isAutomatable())
            automatable.push_back (p);
        else
            EXPECT_TRUE (p->getName (64).startsWith ("MIDI CC ")) << "unexpected parameter " << p->getName (64);
    }
    ASSERT_EQ (automatable.size(), expected.size());

    if (GetParam().keepsParameterOrderAndSkew)
    {
        EXPECT_EQ (automatable.front()->getName (64), "Waveform");
        EXPECT_EQ (automatable.back()->getName (64), "Step 16 Slide");
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ (automatable[i]->getName (64), expected[i].name) << "parameter " << i;
    }

    for (const auto& e : expected)
    {
        const auto* p = parameter (*plugin, e.id);
        ASSERT_NE (p, nullptr) << "no parameter named " << e.name;
        EXPECT_NEAR (p->getDefaultValue(), hostValue (e, e.defaultValue), 1.0e-6) << e.name;
        EXPECT_NEAR (p->getValue(), hostValue (e, e.defaultValue), 1.0e-6)
            << e.name << " does not start at its default";
    }
}

TEST_P (HostedMorvek, RendersBitIdenticalToTheProcessorDrivenDirectly)
{
    for (const auto& c : renderCases())
    {
        SCOPED_TRACE (c.name);
        if (c.changesSmoothedControls && !GetParam().settingsReachTheEngineBeforePreparing)
            continue;

        TemporaryFolder folder ("morvek-host");
        std::string failure;
        const auto reference = renderReference (c, folder, failure);
        ASSERT_TRUE (reference.has_value()) << failure;

        const auto events =
            c.notes.empty() ? std::vector<TimedMessage>{} : timedEvents (midiFileOf (c.notes), c.sampleRate);
        auto plugin = instantiate (c.sampleRate, c.blockSize);
        ASSERT_NE (plugin, nullptr);
        ASSERT_NO_FATAL_FAILURE (apply (*plugin, settingsFor (c)));
        expectBitIdentical (renderHosted (*plugin, c, events), *reference);
    }
}

// A state the host saved from one instance, restored into a new one, plays exactly like the
// settings it was saved with.
TEST_P (HostedMorvek, RestoresAStateSavedThroughTheHost)
{
    const auto& c = renderCases()[GetParam().settingsReachTheEngineBeforePreparing ? 2 : 1];
    SCOPED_TRACE (c.name);
    const auto settings = settingsFor (c);

    juce::MemoryBlock saved;
    std::vector<float> savedValues;
    {
        auto original = instantiate (c.sampleRate, c.blockSize);
        ASSERT_NE (original, nullptr);
        ASSERT_NO_FATAL_FAILURE (apply (*original, settings));
        // As in a session: the plug-in plays before it is saved. (An LV2 host delivers parameter
        // values with the audio, so a state saved before any block would still hold the old ones.)
        original->prepareToPlay (c.sampleRate, c.blockSize);
        juce::AudioBuffer<float> block (original->getTotalNumOutputChannels(), c.blockSize);
        juce::MidiBuffer midi;
        original->processBlock (block, midi);
        original->releaseResources();
        original->getStateInformation (saved);
        for (auto* p : original->getParameters())
            savedValues.push_back (p->getValue());
    }
    ASSERT_GT (saved.getSize(), 0u);

    auto restored = instantiate (c.sampleRate, c.blockSize);
    ASSERT_NE (restored, nullptr);
    restored->setStateInformation (saved.getData(), (int) saved.getSize());

    TemporaryFolder folder ("morvek-host");
    std::string failure;
    const auto reference = renderReference (c, folder, failure);
    ASSERT_TRUE (reference.has_value()) << failure;
    expectBitIdentical (renderHosted (*restored, c, {}), *reference);

    // Checked after playing: an LV2 host learns the plug-in's values from what it reports while it runs.
    const auto& parameters = restored->getParameters();
    ASSERT_EQ ((size_t) parameters.size(), savedValues.size());
    for (int i = 0; i < parameters.size(); ++i)
        EXPECT_FLOAT_EQ (parameters[i]->getValue(), savedValues[(size_t) i]) << parameters[i]->getName (64);
}

// A host that gives its song position each block but, through a tempo ramp, only the ramp's
// starting tempo (Ardour's VST3 hosting): the pattern plays as it does when the host gives each
// block's own tempo, every note within a few samples.
TEST_P (HostedMorvek, PlaysATempoRampReportedByItsStartingTempo)
{
    if (!GetParam().keepsParameterOrderAndSkew)
        GTEST_SKIP() << "an LV2 host says where it is in its own messages: Lv2Transport's tests";

    constexpr double rate = 48000.0;
    constexpr int blockSize = 1024;
    struct RampPlayHead : juce::AudioPlayHead
    {
        PositionInfo info;
        juce::Optional<PositionInfo> getPosition() const override { return info; }
    };
    for (const auto& ramp : morvektest::tempoRamps)
    {
        if (!ramp.reportsStartingTempo)
            continue;
        SCOPED_TRACE (ramp.name);
        const morvektest::HostTimeline timeline{ramp.tempoMap (blockSize, rate), {{0, 4, 4}}, rate};
        const int frames =
            (int) morvektest::TempoRamp::startFrame + (ramp.numBlocks (blockSize, rate) + 100) * blockSize;

        const auto render = [&] (bool startingTempo)
        {
            auto plugin = instantiate (rate, blockSize);
            EXPECT_NE (plugin, nullptr);
            apply (*plugin, {{"mode", 0}, {"run", 0}});
            RampPlayHead head;
            plugin->setPlayHead (&head);
            const auto out = morvekhosts::renderHosted (
                *plugin, rate, blockSize, frames, {},
                [&] (int start)
                {
                    const double bpm = timeline.bpmAt (start);
                    head.info.setIsPlaying (true);
                    head.info.setBpm (startingTempo ? ramp.reportedBpm (start, bpm, blockSize, rate) : bpm);
                    head.info.setPpqPosition (timeline.beatsAt (start));
                    head.info.setTimeInSamples (start);
                });
            plugin->setPlayHead (nullptr);
            std::vector<size_t> onsets;
            const std::vector<float> samples (out.getReadPointer (0), out.getReadPointer (0) + out.getNumSamples());
            for (const auto& sound : findSounds (samples, 0.003f, 240))
                onsets.push_back (sound.start);
            return onsets;
        };
        const auto wanted = render (false);
        const auto heard = render (true);
        ASSERT_GE (wanted.size(), 100u) << "the pattern plays through the ramp";
        // Steps start within two samples of their place (HostBeatTracker.FollowsARampFromTheSong-
        // PositionsWhenTheTempoIsTheRampsStart counts them); where a note's attack crosses the
        // onset level depends on the oscillator's phase there, which a step two samples off moves.
        constexpr double within = 16.0;
        ASSERT_EQ (heard.size(), wanted.size()) << "notes missing or sounding twice";
        for (size_t i = 0; i < wanted.size(); ++i)
            EXPECT_LE (std::abs ((double) heard[i] - (double) wanted[i]), within) << "the note at " << wanted[i];
    }
}

INSTANTIATE_TEST_SUITE_P (
    Formats, HostedMorvek,
    ::testing::Values (PluginFormatUnderTest{"VST3", [] { return std::make_unique<juce::VST3PluginFormat>(); },
                                             vst3BundlePath(), true, true},
                       PluginFormatUnderTest{
                           "LV2",
                           []
                           {
                               auto lv2 = std::make_unique<juce::LV2PluginFormat>();
                               // The bundle's folder, searched like any plug-in folder.
                               lv2->searchPathsForPlugins (
                                   juce::FileSearchPath (
                                       juce::File (lv2BundlePath()).getParentDirectory().getFullPathName()),
                                   true, false);
                               return std::unique_ptr<juce::AudioPluginFormat> (std::move (lv2));
                           },
                           MORVEK_LV2_URI, false, false}),
    [] (const ::testing::TestParamInfo<PluginFormatUnderTest>& format) { return std::string (format.param.name); });
} // namespace
