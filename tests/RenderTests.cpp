// Drives the built morvek-render as a subprocess and checks the WAV files it writes.

#include "PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
struct RunResult
{
    int exitCode = -1;
    juce::String output; // stdout and stderr together
};

RunResult runRenderer (const juce::StringArray& arguments)
{
    juce::StringArray command{MORVEK_RENDER_PATH};
    command.addArray (arguments);

    juce::ChildProcess process;
    RunResult result;
    if (!process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return result;

    result.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    result.exitCode = (int) process.getExitCode();
    return result;
}

// A fresh folder per test, removed with everything in it.
struct ScratchFolder
{
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("morvek-render-test", "");

    ScratchFolder() { folder.createDirectory(); }
    ~ScratchFolder() { folder.deleteRecursively(); }

    juce::String path (const char* name) const { return folder.getChildFile (name).getFullPathName(); }
    juce::File file (const char* name) const { return folder.getChildFile (name); }
};

struct Wav
{
    double sampleRate = 0;
    unsigned int bitsPerSample = 0;
    bool floatingPoint = false;
    juce::AudioBuffer<float> audio;
};

Wav readWav (const juce::File& file)
{
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (file.createInputStream().release(), true));
    Wav wav;
    if (reader == nullptr)
        return wav;

    wav.sampleRate = reader->sampleRate;
    wav.bitsPerSample = reader->bitsPerSample;
    wav.floatingPoint = reader->usesFloatingPointData;
    wav.audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&wav.audio, 0, (int) reader->lengthInSamples, 0, true, true);
    return wav;
}

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}

float peakOf (const juce::AudioBuffer<float>& audio)
{
    return audio.getMagnitude (0, audio.getNumSamples());
}

void expectSuccess (const RunResult& run)
{
    ASSERT_EQ (run.exitCode, 0) << run.output;
}
} // namespace

//==============================================================================
TEST (RenderPattern, LengthIsTheSixteenthsAtTheTempoInForce)
{
    struct Case
    {
        const char* name;
        juce::StringArray arguments;
        int expectedFrames;
    };
    const Case cases[] = {
        {"two bars at 128 BPM, 48 kHz", {"--bars", "2"}, 180000},
        {"one bar at 140 BPM, 44.1 kHz", {"--bars", "1", "--set", "tempo=140", "--rate", "44100"}, 75600},
        {"one bar at 90 BPM with the latency kept", {"--bars=1", "--set=tempo=90", "--keep-latency"}, 128000},
        {"half a second at 96 kHz", {"--seconds", "0.5", "--rate", "96000"}, 48000},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScratchFolder scratch;
        auto arguments = c.arguments;
        arguments.addArray ({"-o", scratch.path ("out.wav")});

        const auto run = runRenderer (arguments);
        expectSuccess (run);

        const auto wav = readWav (scratch.file ("out.wav"));
        EXPECT_EQ (wav.audio.getNumSamples(), c.expectedFrames);
        EXPECT_GT (peakOf (wav.audio), 0.05f);
    }
}

TEST (RenderPattern, SameInputsGiveTheSameBytes)
{
    ScratchFolder scratch;
    expectSuccess (runRenderer ({"--bars", "2", "-o", scratch.path ("first.wav")}));
    expectSuccess (runRenderer ({"--bars", "2", "-o", scratch.path ("second.wav")}));

    const auto first = bytesOf (scratch.file ("first.wav"));
    EXPECT_GT (first.getSize(), 180000u * 2 * 3);
    EXPECT_TRUE (first == bytesOf (scratch.file ("second.wav")));
}

TEST (RenderPattern, KeepLatencyDelaysTheSameAudioBySixteenSamples)
{
    ScratchFolder scratch;
    expectSuccess (runRenderer ({"--seconds", "0.25", "--bits", "32", "-o", scratch.path ("aligned.wav")}));
    expectSuccess (runRenderer ({"--seconds", "0.25", "--bits", "32", "--keep-latency", "-o", scratch.path ("delayed.wav")}));

    const auto aligned = readWav (scratch.file ("aligned.wav"));
    const auto delayed = readWav (scratch.file ("delayed.wav"));
    ASSERT_EQ (aligned.audio.getNumSamples(), 12000);
    ASSERT_EQ (delayed.audio.getNumSamples(), 12000);
    ASSERT_GT (peakOf (aligned.audio), 0.05f);

    const int latency = MorvekProcessor::latencySamples;
    int mismatches = 0;
    for (int i = 0; i + latency < aligned.audio.getNumSamples(); ++i)
        mismatches += delayed.audio.getSample (0, i + latency) != aligned.audio.getSample (0, i);
    EXPECT_EQ (mismatches, 0);
}

TEST (RenderPattern, FormatOptionsShapeTheFile)
{
    struct Case
    {
        const char* rate;
        const char* bits;
        const char* channels;
    };
    const Case cases[] = {{"44100", "16", "1"}, {"88200", "24", "2"}, {"192000", "32", "2"}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, " + c.bits + " bits, " + c.channels + " channels");
        ScratchFolder scratch;
        expectSuccess (runRenderer ({"--seconds", "0.1", "--rate", c.rate, "--bits", c.bits, "--channels", c.channels, "--block", "64",
                                     "-o", scratch.path ("out.wav")}));

        const auto wav = readWav (scratch.file ("out.wav"));
        const int rate = juce::String (c.rate).getIntValue();
        EXPECT_EQ (wav.sampleRate, rate);
        EXPECT_EQ ((int) wav.bitsPerSample, juce::String (c.bits).getIntValue());
        EXPECT_EQ (wav.floatingPoint, juce::String (c.bits) == "32");
        ASSERT_EQ (wav.audio.getNumChannels(), juce::String (c.channels).getIntValue());
        EXPECT_EQ (wav.audio.getNumSamples(), rate / 10);
        EXPECT_GT (peakOf (wav.audio), 0.05f);

        for (int channel = 1; channel < wav.audio.getNumChannels(); ++channel)
            EXPECT_EQ (0, std::memcmp (wav.audio.getReadPointer (0), wav.audio.getReadPointer (channel), sizeof (float) * (size_t) wav.audio.getNumSamples()));
    }
}

//==============================================================================
// A legato phrase over a tempo change from 120 to 100 BPM, on two note tracks after a tempo
// track. At 48 kHz and 480 ticks per quarter a tick is 50 samples before tick 1920 and 60 after.
class RenderMidi : public ::testing::Test
{
protected:
    static constexpr int rate = 48000;
    static constexpr int tempoChangeTick = 1920;

    struct Note
    {
        int onTick, offTick; // offTick < 0: no note-off in the file
        int number, velocity;
    };

    static constexpr Note notes[] = {
        {0, 240, 36, 110},
        {480, 1000, 43, 80}, // 48 comes in legato over it
        {960, 1440, 48, 100},
        {2160, 2400, 39, 90},  // after the tempo change
        {2880, 3200, 41, 100}, // 46 comes in legato over it
        {3120, 3500, 46, 70},
        {3840, -1, 36, 127}, // held until the all-notes-off on the other track
    };
    static constexpr int allNotesOffTick = 4080;

    // Sample of a tick, worked out by hand from the two tempos.
    static int sampleOf (int tick)
    {
        return tick <= tempoChangeTick ? tick * 50 : tempoChangeTick * 50 + (tick - tempoChangeTick) * 60;
    }

    static juce::MidiMessageSequence tempoTrack()
    {
        juce::MidiMessageSequence track;
        track.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 0);
        track.addEvent (juce::MidiMessage::tempoMetaEvent (600000), tempoChangeTick);
        return track;
    }

    static juce::MidiMessageSequence noteTrack()
    {
        juce::MidiMessageSequence track;
        for (const auto& n : notes)
        {
            track.addEvent (juce::MidiMessage::noteOn (1, n.number, (juce::uint8) n.velocity), n.onTick);
            if (n.offTick >= 0)
                track.addEvent (juce::MidiMessage::noteOff (1, n.number), n.offTick);
        }
        return track;
    }

    static juce::MidiMessageSequence controllerTrack()
    {
        juce::MidiMessageSequence track;
        track.addEvent (juce::MidiMessage::allNotesOff (2), allNotesOffTick);
        return track;
    }

    static void writeMidiFile (const juce::File& file, int type)
    {
        juce::MidiFile midi;
        midi.setTicksPerQuarterNote (480);
        if (type == 0)
        {
            juce::MidiMessageSequence all = tempoTrack();
            all.addSequence (noteTrack(), 0);
            all.addSequence (controllerTrack(), 0);
            midi.addTrack (all);
        }
        else
        {
            midi.addTrack (tempoTrack());
            midi.addTrack (noteTrack());
            midi.addTrack (controllerTrack());
        }

        file.deleteFile();
        juce::FileOutputStream stream (file);
        ASSERT_TRUE (midi.writeTo (stream, type));
    }

    static void SetUpTestSuite()
    {
        scratch = std::make_unique<ScratchFolder>();
        writeMidiFile (scratch->file ("phrase.mid"), 1);
        // An odd block size puts most events in the middle of a block.
        const auto run = runRenderer ({"--midi", scratch->path ("phrase.mid"), "--block", "777", "--bits", "32", "--channels", "1",
                                       "-o", scratch->path ("phrase.wav")});
        ASSERT_EQ (run.exitCode, 0) << run.output;
        rendered = std::make_unique<Wav> (readWav (scratch->file ("phrase.wav")));
    }

    static void TearDownTestSuite()
    {
        rendered.reset();
        scratch.reset();
    }

    static inline std::unique_ptr<ScratchFolder> scratch;
    static inline std::unique_ptr<Wav> rendered;
};

TEST_F (RenderMidi, EndsAfterTheLastEventPlusTheTail)
{
    EXPECT_EQ (rendered->audio.getNumSamples(), sampleOf (allNotesOffTick) + rate / 2);
}

TEST_F (RenderMidi, NotesStartAtTheirTempoMappedOnsets)
{
    // An onset is a rise above the threshold after 50 ms of near silence, so legato notes,
    // which glide without a new attack, are not onsets.
    constexpr float quiet = 0.002f, loud = 0.02f;
    constexpr int quietSamples = rate / 20;
    std::vector<int> onsets;
    bool armed = true;
    int quietRun = 0;
    const float* audio = rendered->audio.getReadPointer (0);
    for (int i = 0; i < rendered->audio.getNumSamples(); ++i)
    {
        const float level = std::abs (audio[i]);
        if (armed && level > loud)
        {
            onsets.push_back (i);
            armed = false;
        }
        quietRun = level < quiet ? quietRun + 1 : 0;
        armed = armed || quietRun >= quietSamples;
    }

    std::vector<int> expected;
    for (const auto& n : notes)
        if (n.number != 48 && n.number != 46)
            expected.push_back (sampleOf (n.onTick));

    ASSERT_EQ (onsets.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k)
    {
        // The attack needs a moment to cross the threshold; the decimator rings a little early.
        EXPECT_GE (onsets[k], expected[k] - 16) << "onset " << k;
        EXPECT_LE (onsets[k], expected[k] + 96) << "onset " << k;
    }

    // The all-notes-off ends the last, unreleased note well before the file ends.
    const int afterAllNotesOff = sampleOf (allNotesOffTick) + rate / 10;
    EXPECT_LT (rendered->audio.getMagnitude (0, afterAllNotesOff, rendered->audio.getNumSamples() - afterAllNotesOff), quiet);
}

TEST_F (RenderMidi, MatchesADirectRenderWithEveryEventOnItsSample)
{
    const int latency = MorvekProcessor::latencySamples;
    const int numFrames = rendered->audio.getNumSamples();

    juce::MidiBuffer events;
    for (const auto& n : notes)
    {
        events.addEvent (juce::MidiMessage::noteOn (1, n.number, (juce::uint8) n.velocity), sampleOf (n.onTick));
        if (n.offTick >= 0)
            events.addEvent (juce::MidiMessage::noteOff (1, n.number), sampleOf (n.offTick));
    }
    events.addEvent (juce::MidiMessage::allNotesOff (2), sampleOf (allNotesOffTick));

    MorvekProcessor reference;
    auto* mode = reference.apvts.getParameter ("mode");
    mode->setValueNotifyingHost (mode->convertTo0to1 (1.0f));
    reference.setPlayConfigDetails (0, 1, rate, numFrames + latency);
    reference.prepareToPlay (rate, numFrames + latency);
    juce::AudioBuffer<float> expected (1, numFrames + latency);
    reference.processBlock (expected, events);

    int mismatches = 0, firstMismatch = -1;
    for (int i = 0; i < numFrames; ++i)
    {
        if (rendered->audio.getSample (0, i) != expected.getSample (0, i + latency))
        {
            if (mismatches++ == 0)
                firstMismatch = i;
        }
    }
    EXPECT_EQ (mismatches, 0) << "first at sample " << firstMismatch;
}

TEST_F (RenderMidi, TypeZeroFileRendersLikeTypeOne)
{
    writeMidiFile (scratch->file ("phrase0.mid"), 0);
    expectSuccess (runRenderer ({"--midi", scratch->path ("phrase0.mid"), "--bits", "32", "--channels", "1", "-o", scratch->path ("phrase0.wav")}));
    EXPECT_TRUE (bytesOf (scratch->file ("phrase0.wav")) == bytesOf (scratch->file ("phrase.wav")));
}

//==============================================================================
TEST (RenderState, StateFileSoundsLikeTheEquivalentSetList)
{
    // mode=1 and run=0 in the state: a pattern render still plays the pattern.
    const juce::StringArray settings{"cutoff=0.8", "volume=-3", "s4_gate=0", "tempo=140", "wave=1", "transpose=-5", "mode=1"};

    MorvekProcessor saved;
    for (const auto& s : settings)
    {
        auto* parameter = saved.apvts.getParameter (s.upToFirstOccurrenceOf ("=", false, false));
        ASSERT_NE (parameter, nullptr) << s;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (s.fromFirstOccurrenceOf ("=", false, false).getFloatValue()));
    }

    ScratchFolder scratch;
    juce::MemoryBlock block;
    saved.getStateInformation (block);
    ASSERT_TRUE (scratch.file ("binary.state").replaceWithData (block.getData(), block.getSize()));
    ASSERT_TRUE (saved.apvts.copyState().createXml()->writeTo (scratch.file ("plain.xml")));

    juce::StringArray setArguments{"--bars", "1", "--bits", "32", "-o", scratch.path ("set.wav")};
    for (const auto& s : settings)
        setArguments.addArray ({"--set", s});
    expectSuccess (runRenderer (setArguments));
    expectSuccess (runRenderer ({"--bars", "1", "--bits", "32", "-o", scratch.path ("default.wav")}));

    const auto fromSettings = bytesOf (scratch.file ("set.wav"));
    EXPECT_FALSE (fromSettings == bytesOf (scratch.file ("default.wav")));
    const auto wav = readWav (scratch.file ("set.wav"));
    EXPECT_EQ (wav.audio.getNumSamples(), 82286); // one bar at 140 BPM
    EXPECT_GT (peakOf (wav.audio), 0.05f);

    for (const char* stateFile : {"binary.state", "plain.xml"})
    {
        SCOPED_TRACE (stateFile);
        expectSuccess (runRenderer ({"--state", scratch.path (stateFile), "--bars", "1", "--bits", "32", "-o", scratch.path ("state.wav")}));
        EXPECT_TRUE (bytesOf (scratch.file ("state.wav")) == fromSettings);
    }
}

TEST (RenderState, OutOfRangeValuesAreClampedWithAWarning)
{
    struct Case
    {
        const char* outside;
        const char* limit;
    };
    // A clamped tempo also sets the length of the render.
    const Case cases[] = {{"volume=10", "volume=6"}, {"tempo=20", "tempo=60"}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.outside);
        ScratchFolder scratch;
        const auto run = runRenderer ({"--bars", "1", "--bits", "32", "--set", c.outside, "-o", scratch.path ("outside.wav")});
        expectSuccess (run);
        EXPECT_TRUE (run.output.contains ("warning: " + juce::String (c.outside) + " is outside")) << run.output;

        expectSuccess (runRenderer ({"--bars", "1", "--bits", "32", "--set", c.limit, "-o", scratch.path ("limit.wav")}));
        EXPECT_TRUE (bytesOf (scratch.file ("outside.wav")) == bytesOf (scratch.file ("limit.wav")));
    }
}

//==============================================================================
TEST (RenderErrors, BadInputGivesItsMessageAndCodeAndWritesNothing)
{
    ScratchFolder scratch;
    scratch.file ("folder").createDirectory();
    scratch.file ("garbage.bin").replaceWithText ("\x01\x02 not a state \x7f");
    scratch.file ("text.mid").replaceWithText ("MThd? no, just text");
    scratch.file ("other.xml").replaceWithText ("<?xml version=\"1.0\"?>\n<OtherSynthState><PARAM id=\"cutoff\" value=\"0.5\"/></OtherSynthState>\n");
    {
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("OtherSynthState"), block);
        scratch.file ("other.state").replaceWithData (block.getData(), block.getSize());
    }
    const auto fixtures = scratch.folder.findChildFiles (juce::File::findFilesAndDirectories, false);

    struct Case
    {
        const char* name;
        juce::StringArray arguments;
        int exitCode;
        const char* message;
    };
    const juce::String out = scratch.path ("out.wav");
    const Case cases[] = {
        {"missing state file", {"--state", scratch.path ("missing.state"), "-o", out}, 2, "does not exist"},
        {"unreadable state file", {"--state", scratch.path ("folder"), "-o", out}, 2, "cannot read state file"},
        {"XML of another product", {"--state", scratch.path ("other.xml"), "-o", out}, 2, "is not a saved Morvek state"},
        {"binary block of another product", {"--state", scratch.path ("other.state"), "-o", out}, 2, "is not a saved Morvek state"},
        {"neither block nor XML", {"--state", scratch.path ("garbage.bin"), "-o", out}, 2, "is not a saved Morvek state"},
        {"missing MIDI file", {"--midi", scratch.path ("missing.mid"), "-o", out}, 2, "does not exist"},
        {"not a MIDI file", {"--midi", scratch.path ("text.mid"), "-o", out}, 2, "is not a Standard MIDI File"},
        {"unknown parameter", {"--set", "cutof=0.5", "-o", out}, 1, "unknown parameter 'cutof'"},
        {"value not a number", {"--set", "cutoff=abc", "-o", out}, 1, "'abc' is not a number"},
        {"value missing", {"--set", "cutoff=", "-o", out}, 1, "'' is not a number"},
        {"unsupported rate", {"--rate", "22050", "-o", out}, 1, "unsupported --rate 22050"},
        {"unsupported bit depth", {"--bits", "8", "-o", out}, 1, "unsupported --bits 8"},
        {"unsupported channel count", {"--channels", "3", "-o", out}, 1, "unsupported --channels 3"},
        {"block size zero", {"--block", "0", "-o", out}, 1, "--block must be 1 to 8192"},
        {"bars and seconds", {"--bars", "1", "--seconds", "2", "-o", out}, 1, "either --bars or --seconds"},
        {"unknown option", {"--bar", "2", "-o", out}, 1, "unknown argument '--bar'"},
        {"no output named", {"--bars", "1"}, 1, "no output file"},
        {"output folder missing", {"-o", scratch.path ("nowhere/out.wav")}, 3, "does not exist"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto run = runRenderer (c.arguments);
        EXPECT_EQ (run.exitCode, c.exitCode) << run.output;
        EXPECT_TRUE (run.output.startsWith ("error: ")) << run.output;
        EXPECT_TRUE (run.output.contains (c.message)) << run.output;
        EXPECT_EQ (run.output.trim().indexOfChar ('\n'), -1) << "one line only: " << run.output;

        // Nothing new in the folder: no output and no leftover temporary file.
        EXPECT_EQ (scratch.folder.findChildFiles (juce::File::findFilesAndDirectories, false).size(), fixtures.size());
    }
}
