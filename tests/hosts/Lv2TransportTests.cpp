// The LV2 build following a host's transport as DAWs on Linux send it: a time:Position with the
// sample, speed, bar, beat in the bar, time signature and tempo, and no beat position. The plug-in
// runs in morvek-lv2-scripted-host (lilv, no JUCE); its reference is the processor in this
// process, given by its play head the beat positions the host's timeline has.

#include "AudioAnalysis.h"
#include "ChildProcess.h"
#include "ExactCompare.h"
#include "PluginProcessor.h"
#include "TestServers.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

using namespace morvekhosts;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 480; // 4/4 bar lines at 120 and 160 bpm fall on block starts
constexpr double quarterNotesPerBar = 4.0;

// One block as the host plays it, and the beat position the processor is expected to follow.
struct HostBlock
{
    int64_t frame = 0;
    bool rolling = false;
    double bpm = 120.0;
    double timelineBeats = 0.0; // where the host's timeline is: its bar and beat in the bar
    double expectedBeats = 0.0;
};

// A host's timeline of blocks: played through, relocated, stopped.
class Timeline
{
public:
    // The host's tempo map: startBpm, then changedBpm from the frame where bar changeBar begins.
    Timeline (double bpmAtStart, double bpmAfterChange, int changeBar)
        : startBpm (bpmAtStart)
        , changedBpm (bpmAfterChange)
        , changeFrame ((int64_t) std::llround (changeBar * quarterNotesPerBar * 60.0 * sampleRate / bpmAtStart))
    {
    }

    double beatsAt (int64_t frame) const
    {
        if (frame < changeFrame)
            return (double) frame * startBpm / (60.0 * sampleRate);
        return (double) changeFrame * startBpm / (60.0 * sampleRate) +
               (double) (frame - changeFrame) * changedBpm / (60.0 * sampleRate);
    }

    double bpmAt (int64_t frame) const { return frame < changeFrame ? startBpm : changedBpm; }

    int64_t frameOfBar (double bar) const
    {
        const double beats = bar * quarterNotesPerBar;
        const double changeBeats = beatsAt (changeFrame);
        if (beats < changeBeats)
            return (int64_t) std::llround (beats * 60.0 * sampleRate / startBpm);
        return changeFrame + (int64_t) std::llround ((beats - changeBeats) * 60.0 * sampleRate / changedBpm);
    }

    // Plays numBlocks from the transport's position. The plug-in is expected to follow the host's
    // timeline, or, given expectedStart, to be there in the first block and run on at the tempo;
    // with reanchorAtNextBar, it takes the host's timeline again from the first bar line it reaches.
    void play (int numBlocks, std::optional<double> expectedStart = std::nullopt, bool reanchorAtNextBar = false)
    {
        std::optional<std::pair<int64_t, double>> anchor; // frame, beats
        if (expectedStart)
            anchor = std::make_pair (position, *expectedStart);
        const auto barOf = [] (double beats) { return (int64_t) std::floor (beats / quarterNotesPerBar); };
        const int64_t startBar = barOf (beatsAt (position));
        for (int b = 0; b < numBlocks; ++b)
        {
            HostBlock block;
            block.frame = position;
            block.rolling = true;
            block.bpm = bpmAt (position);
            block.timelineBeats = beatsAt (position);
            if (reanchorAtNextBar && barOf (block.timelineBeats) > startBar)
            {
                anchor = std::make_pair (position, (double) barOf (block.timelineBeats) * quarterNotesPerBar);
                reanchorAtNextBar = false;
            }
            block.expectedBeats =
                anchor ? anchor->second + (double) (position - anchor->first) * block.bpm / (60.0 * sampleRate)
                       : block.timelineBeats;
            blocks.push_back (block);
            position += blockSize;
        }
    }

    void locate (int64_t frame) { position = frame; }

    void stop (int numBlocks)
    {
        for (int b = 0; b < numBlocks; ++b)
        {
            HostBlock block;
            block.frame = position;
            block.bpm = bpmAt (position);
            block.timelineBeats = beatsAt (position);
            blocks.push_back (block);
        }
    }

    std::vector<HostBlock> blocks;

private:
    double startBpm, changedBpm;
    int64_t changeFrame;
    int64_t position = 0;
};

// The script for morvek-lv2-scripted-host: every block carries the transport as Ardour sends it.
std::string scriptFor (const std::vector<HostBlock>& blocks)
{
    std::ostringstream script;
    script.precision (17);
    for (const auto& b : blocks)
    {
        const double bar = std::floor (b.timelineBeats / quarterNotesPerBar);
        script << "block " << blockSize << " time " << b.frame << " " << (b.rolling ? 1 : 0) << " " << (int64_t) bar
               << " " << (b.timelineBeats - bar * quarterNotesPerBar) << " 4 4 " << b.bpm << "\n";
    }
    return script.str();
}

struct ReferencePlayHead : juce::AudioPlayHead
{
    PositionInfo info;
    juce::Optional<PositionInfo> getPosition() const override { return info; }
};

// The processor in this process, driven as the LV2 wrapper drives it, by a host that gives the
// expected beat position in every block.
std::vector<float> renderReference (const std::vector<HostBlock>& blocks)
{
    MorvekProcessor processor;
    ReferencePlayHead head;
    processor.setPlayHead (&head);
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    std::vector<float> out;
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    for (const auto& b : blocks)
    {
        head.info = {};
        head.info.setIsPlaying (b.rolling);
        head.info.setBpm (b.bpm);
        head.info.setPpqPosition (b.expectedBeats);
        head.info.setTimeInSamples (b.frame);
        processor.processBlock (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
    }
    processor.setPlayHead (nullptr);
    return out;
}

struct HostRun
{
    std::vector<float> samples;
    std::string patchLog;
    std::string failure;
};

HostRun runScriptedHost (const TemporaryFolder& folder, const std::string& script)
{
    const auto scriptPath = folder.file ("host-script.txt");
    std::ofstream (scriptPath) << script;
    const auto rawPath = folder.file ("output.raw");
    const auto patchPath = folder.file ("patch.log");
    const auto result =
        runCommand ({MORVEK_LV2_SCRIPTED_HOST_PATH, MORVEK_LV2_BUNDLE_PATH, MORVEK_LV2_URI,
                     std::to_string ((int) sampleRate), std::to_string (blockSize), scriptPath, rawPath, patchPath});
    HostRun run;
    if (result.exitStatus != 0)
    {
        run.failure = "the scripted host failed (" + std::to_string (result.exitStatus) + "): " + result.output;
        return run;
    }
    std::ifstream raw (rawPath, std::ios::binary | std::ios::ate);
    run.samples.resize ((size_t) raw.tellg() / sizeof (float));
    raw.seekg (0);
    raw.read (reinterpret_cast<char*> (run.samples.data()), (std::streamsize) (run.samples.size() * sizeof (float)));
    std::ifstream patches (patchPath);
    run.patchLog.assign (std::istreambuf_iterator<char> (patches), {});
    return run;
}

// The first sample where two renders differ, or nothing.
std::optional<size_t> firstDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        if (!exactlyEqual (a[i], b[i]))
            return i;
    if (a.size() != b.size())
        return std::min (a.size(), b.size());
    return std::nullopt;
}
} // namespace

TEST (Lv2Transport, FollowsAHostThatSendsBarsButNoBeatPosition)
{
    struct Case
    {
        const char* name;
        std::function<Timeline()> timeline;
    };
    const Case cases[] = {
        {"constant tempo: played, relocated into a bar, stopped",
         []
         {
             Timeline t (120.0, 120.0, 0);
             t.play (450);                     // from the start, over two bars
             t.locate (t.frameOfBar (5.3125)); // mid-bar, mid-sixteenth
             t.play (250);
             t.stop (150); // the release after the stop
             return t;
         }},
        {"tempo change: runs on through it; relocations re-anchor at the host's bars",
         []
         {
             Timeline t (120.0, 160.0, 4); // 160 bpm from bar 4
             t.play (1100);                // through the change, into bar 6
             // To the start of bar 8: the position moves to the bar the host reports, which is
             // where the host's timeline is.
             t.locate (t.frameOfBar (8.0));
             t.play (200, 32.0);
             // Into the middle of bar 6: the start of bar 6 until the host reports bar 7.
             t.locate (t.frameOfBar (6.5));
             t.play (300, 24.0, true);
             t.stop (150);
             return t;
         }},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TemporaryFolder folder ("morvek-lv2-transport");
        const auto blocks = c.timeline().blocks;
        const auto host = runScriptedHost (folder, scriptFor (blocks));
        ASSERT_TRUE (host.failure.empty()) << host.failure;
        const auto reference = renderReference (blocks);
        ASSERT_GT (peakOf (reference), 0.05f) << "the pattern plays in the reference";
        const auto difference = firstDifference (host.samples, reference);
        EXPECT_FALSE (difference.has_value()) << "first difference at sample " << *difference << " (block "
                                              << *difference / blockSize << ") of " << reference.size();
    }
}

namespace
{
// Where sounds begin, as findSounds hears them.
std::vector<size_t> onsetsOf (const std::vector<float>& samples)
{
    std::vector<size_t> onsets;
    for (const auto& sound : findSounds (samples, 0.003f, 240))
        onsets.push_back (sound.start);
    return onsets;
}

// The pattern as the processor plays it from a host transport started at sample 0.
std::vector<float> renderPatternFromTheStart (double bpm, int numSamples)
{
    std::vector<HostBlock> blocks;
    for (int64_t frame = 0; frame < numSamples; frame += blockSize)
        blocks.push_back ({frame, true, bpm, 0.0, (double) frame * bpm / (60.0 * sampleRate)});
    return renderReference (blocks);
}
} // namespace

// jalv builds its time messages from JACK's transport and sends one only when the transport
// changes; jack_transport is the timebase master here, so they carry bars and a tempo of 132 bpm
// (not the panel's 120).
TEST (JalvTransport, PlaysThePatternFromTheTransportStartAtTheTransportTempo)
{
    const auto missing =
        firstMissingProgram ({"jackd", "Xvfb", "jalv.gtk3", "jack_transport", "jack_capture", "jack_lsp", "sh"});
    if (!missing.empty())
        GTEST_SKIP() << missing << " is not installed (scripts/setup.sh installs it)";

    TemporaryFolder folder ("morvek-jalv-transport");
    JackServer jack (folder, (int) sampleRate, 512);
    ASSERT_TRUE (jack.isReady()) << jack.logTail();
    VirtualDisplay display (folder);
    ASSERT_TRUE (display.isReady()) << display.logTail();

    const auto environment = lv2HostEnvironment (jack, display, folder, MORVEK_LV2_BUNDLE_PATH);
    ChildProcess jalv ({"jalv.gtk3", "--generic-ui", "--jack-name", "morvek-lv2", "--exact-jack-name", MORVEK_LV2_URI},
                       {environment, folder.file ("jalv.log")});
    ASSERT_TRUE (jack.waitForPorts ({"morvek-lv2:audio_out_1"}, 30s)) << jalv.logTail();

    // The transport: stopped at sample 0 for two seconds, rolling for three, then stopped.
    constexpr double bpm = 132.0;
    ChildProcess transport ({"sh", "-c",
                             "{ echo master; echo 'tempo 132'; sleep 2; echo play; sleep 3; echo stop; sleep 60; } "
                             "| jack_transport"},
                            {jack.environment(), folder.file ("transport.log")});

    std::string failure;
    const auto path = jack.record ({"morvek-lv2:audio_out_1"}, 7.0, folder.file ("transport.wav"), failure);
    ASSERT_FALSE (path.empty()) << failure;
    const auto recording = readWavFile (path);
    ASSERT_TRUE (recording.has_value());
    const auto& samples = recording->channels.at (0);
    ASSERT_GT (peakOf (samples), 0.05f) << "silence: the pattern did not follow the transport\n"
                                        << jalv.logTail() << transport.logTail();

    const auto heard = onsetsOf (samples);
    const auto expected = onsetsOf (renderPatternFromTheStart (bpm, 3 * (int) sampleRate));
    ASSERT_GE (expected.size(), 8u);
    ASSERT_GE (heard.size(), expected.size() - 2) << "the pattern did not play on through the three seconds";
    EXPECT_GT (heard.front(), (size_t) (0.5 * sampleRate)) << "sound before the transport started";

    // The same notes at the same distances from the first: the pattern began at its first step when
    // the transport started, and kept the transport's tempo (a sixteenth is 5455 samples; at the
    // panel's 120 bpm it would be 6000). A note rises above the threshold a few samples earlier or
    // later with the level around it, and a busy machine's dropouts in the recording can split a
    // sound or hide an onset, so most of the notes must be there, each where it belongs.
    constexpr double onsetTolerance = 16.0;
    size_t found = 0;
    for (size_t i = 1; i + 2 < expected.size(); ++i)
    {
        const auto distance = (double) (expected[i] - expected[0]);
        const bool heardThere = std::any_of (
            heard.begin(), heard.end(),
            [&] (size_t onset) { return std::abs ((double) (onset - heard[0]) - distance) <= onsetTolerance; });
        found += heardThere ? 1 : 0;
    }
    EXPECT_GE (found * 10, (expected.size() - 3) * 9) << found << " of " << expected.size() - 3 << " notes in place";

    // Stopped: the last note was released and nothing followed.
    const auto lastSound = findSounds (samples, 0.003f, 240).back();
    EXPECT_FALSE (lastSound.cutAtEnd) << "still sounding after the transport stopped";
    EXPECT_LT (heard.back() - heard.front(), (size_t) (3.2 * sampleRate)) << "sound after the transport stopped";
}

namespace
{
// Every parameter's plain value, by ID, as the processor holds it.
std::map<std::string, float> plainValuesOf (MorvekProcessor& processor)
{
    std::map<std::string, float> values;
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            values[ranged->getParameterID().toStdString()] = ranged->convertFrom0to1 (ranged->getValue());
    return values;
}

// The last value the plug-in sent for each parameter in blocks [firstBlock, endBlock) of a patch
// log, by ID (the part of the property's URI after the plug-in's).
std::map<std::string, float> announcedValues (const std::string& patchLog, int firstBlock, int endBlock)
{
    std::map<std::string, float> values;
    std::istringstream lines (patchLog);
    int block = 0;
    std::string property;
    float value = 0.0f;
    const std::string prefix = std::string (MORVEK_LV2_URI) + ":";
    while (lines >> block >> property >> value)
        if (block >= firstBlock && block < endBlock && property.rfind (prefix, 0) == 0)
            values[property.substr (prefix.size())] = value;
    return values;
}
} // namespace

// A host's generic controls show what the plug-in sends it: every value once after it starts and
// again after a preset load, whatever the host asked.
TEST (Lv2ParameterReadBack, EveryValueReachesTheHostAfterStartAndAfterAPresetLoad)
{
    const std::string pattern = "glass-siren";
    const auto stateFile = juce::File (MORVEK_PATTERN_STATES_DIR).getChildFile (pattern + ".state");
    ASSERT_TRUE (stateFile.existsAsFile()) << "build the MorvekPatterns target first";

    MorvekProcessor defaults;
    const auto expectedAtStart = plainValuesOf (defaults);
    MorvekProcessor loaded;
    juce::MemoryBlock state;
    ASSERT_TRUE (stateFile.loadFileAsData (state));
    loaded.setStateInformation (state.getData(), (int) state.getSize());
    const auto expectedAfterPreset = plainValuesOf (loaded);
    ASSERT_EQ (expectedAtStart.size(), 96u);
    ASSERT_NE (expectedAtStart, expectedAfterPreset);

    // Blocks at a real-time pace (the values go out from the plug-in's message thread), a preset
    // load half-way.
    constexpr int blocksEachHalf = 40;
    std::string script;
    for (int half = 0; half < 2; ++half)
    {
        if (half == 1)
            script += "preset " + std::string (MORVEK_LV2_URI) + "/patterns/" + pattern + "\n";
        for (int b = 0; b < blocksEachHalf; ++b)
            script += "block " + std::to_string (blockSize) + "\nsleep 10\n";
    }

    TemporaryFolder folder ("morvek-lv2-readback");
    const auto host = runScriptedHost (folder, script);
    ASSERT_TRUE (host.failure.empty()) << host.failure;

    struct Half
    {
        const char* name;
        int firstBlock;
        const std::map<std::string, float>& expected;
    };
    for (const auto& half : {Half{"after the start", 0, expectedAtStart},
                             Half{"after the preset load", blocksEachHalf, expectedAfterPreset}})
    {
        const auto announced = announcedValues (host.patchLog, half.firstBlock, half.firstBlock + blocksEachHalf);
        EXPECT_EQ (announced.size(), half.expected.size()) << half.name;
        for (const auto& [id, value] : half.expected)
        {
            const auto found = announced.find (id);
            if (found == announced.end())
                ADD_FAILURE() << half.name << ": the host never heard " << id;
            else
                EXPECT_NEAR (found->second, value, 1e-5f * std::max (1.0f, std::abs (value)))
                    << half.name << ": " << id;
        }
    }
}
