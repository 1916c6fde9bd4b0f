// Drives the built morvek-render as a subprocess and checks the WAV files it writes.

#include "ExactCompare.h"
#include "PluginProcessor.h"
#include "ScratchFolder.h"
#include "ToolProcess.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Runs the built renderer as a child process and checks its exit codes, its messages and the bytes
// of the WAV files it writes. Most checks compare two renders that should, or should not, match
// byte for byte. Helpers in the unnamed namespaces start the renderer, read WAV data from disk or
// memory into a Wav record, write exact fixture bytes and MIDI files, and measure levels. Each
// test makes its own ScratchFolder and keeps its files there. The RenderMidi fixture is the
// exception: it renders one phrase once, and all its tests read that shared Wav. The environ
// declaration feeds posix_spawn in the interruption test, which needs its own control of signals
// and descriptors.
extern char** environ;

namespace
{
// Every subprocess test goes through here except the standard-output and interruption tests.
// MORVEK_RENDER_PATH is a macro that names the renderer's executable.
RunResult runRenderer (const juce::StringArray& arguments)
{
    return runTool (MORVEK_RENDER_PATH, arguments);
}

// The bytes the renderer writes to standard output; its messages go to the test's stderr.
juce::MemoryBlock standardOutputOf (const juce::StringArray& arguments)
{
    // ChildProcess::start takes an argv-style list, so the executable comes first and the test's
    // arguments follow it.
    juce::StringArray command{MORVEK_RENDER_PATH};
    command.addArray (arguments);

    juce::ChildProcess process;
    juce::MemoryOutputStream bytes;
    // Only standard output is piped, so nothing the renderer prints to stderr can mix into the WAV
    // bytes. If the start fails, an empty block comes back and the comparison with the file render
    // fails.
    if (process.start (command, juce::ChildProcess::wantStdOut))
    {
        char chunk[65536];
        // Reads until readProcessOutput returns 0 or less, which happens once the child has closed
        // its output. A 64 KB chunk keeps the number of reads small for a file of tens of
        // kilobytes.
        for (int got; (got = process.readProcessOutput (chunk, sizeof (chunk))) > 0;)
            bytes.write (chunk, (size_t) got);
        // The pipe is already drained at this point. The wait reaps the child and gives up after
        // 60 seconds.
        process.waitForProcessToFinish (60000);
    }
    return bytes.getMemoryBlock();
}

// Runs with the working directory set to folder, for names that are relative.
struct WorkingDirectory
{
    // The member initialiser records the old directory before the constructor body changes it. The
    // destructor then restores it when the scope ends, including when an assertion leaves the
    // scope early.
    juce::File previous = juce::File::getCurrentWorkingDirectory();
    explicit WorkingDirectory (const juce::File& folder) { folder.setAsCurrentWorkingDirectory(); }
    ~WorkingDirectory() { previous.setAsCurrentWorkingDirectory(); }
};

// Holds the header facts next to the decoded samples. An unreadable stream leaves every field at
// its default, so a check on rate, depth or length fails rather than reading garbage.
struct Wav
{
    double sampleRate = 0;
    unsigned int bitsPerSample = 0;
    bool floatingPoint = false;
    juce::AudioBuffer<float> audio;
};

// release() hands the stream to the WAV format. With the true flag it is deleted even when no
// reader can be made; otherwise the reader owns it and deletes it.
Wav readWav (std::unique_ptr<juce::InputStream> stream)
{
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (stream.release(), true));
    Wav wav;
    if (reader == nullptr)
        return wav;

    wav.sampleRate = reader->sampleRate;
    wav.bitsPerSample = reader->bitsPerSample;
    wav.floatingPoint = reader->usesFloatingPointData;
    // The buffer is sized to the reader's channel and frame counts, so a single read fills it
    // exactly.
    wav.audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    // Both trailing flags are true, so a stereo file fills each buffer channel from its own
    // channel. The channel-equality check in FormatOptionsShapeTheFile depends on that.
    reader->read (&wav.audio, 0, (int) reader->lengthInSamples, 0, true, true);
    return wav;
}

Wav readWav (const juce::File& file)
{
    return readWav (file.createInputStream());
}

Wav readWav (const juce::MemoryBlock& bytes)
{
    // The true flag makes the stream keep its own copy of the block, so the data stays valid for
    // as long as the reader holds it.
    return readWav (std::make_unique<juce::MemoryInputStream> (bytes, true));
}

// Gives only the permission bits. Masking with 07777 also keeps setuid, setgid and sticky, so a
// stray special bit would show up in the comparisons.
mode_t permissionsOf (const juce::File& file)
{
    struct stat info
    {
    };
    // lstat reads the node at the path itself, so for a symlink this gives the link's own mode.
    // info starts zeroed.
    lstat (file.getFullPathName().toRawUTF8(), &info);
    return info.st_mode & 07777;
}

// The node itself, not what a symlink points at: S_IFLNK, S_IFIFO, S_IFCHR, S_IFREG...
mode_t nodeTypeOf (const juce::File& file)
{
    struct stat info
    {
    };
    // If nothing is at the path, 0 comes back. That matches none of the S_IF type constants, so an
    // expected-type check fails instead of passing by chance.
    if (lstat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return 0;
    return info.st_mode & S_IFMT;
}

// Writes exactly these bytes, or an empty file for none (File::replaceWithData would delete it).
bool writeBytes (const juce::File& file, std::string_view bytes)
{
    // FileOutputStream appends to a file that already exists, so deleting first makes the stream
    // start from zero bytes.
    file.deleteFile();
    juce::FileOutputStream out (file);
    // The comma expression flushes before the status is read, so a failure that only shows up when
    // buffered bytes reach the disk still returns false.
    return out.openedOk() && out.write (bytes.data(), bytes.size()) && (out.flush(), out.getStatus().wasOk());
}

// A million points of one lane, at the start and a point every 0.9 microseconds after it.
std::string millionPointsOf (const char* idAndValue)
{
    constexpr int count = 1000000;
    std::string points;
    // 64 bytes holds the longest time, "0.8999991s ", plus the short ID-and-value strings the
    // callers pass, such as "cutoff 0.2".
    char line[64];
    for (int i = 0; i < count; ++i)
        points.append (line, (size_t) std::snprintf (line, sizeof (line), "%.7fs %s\n", i * 0.0000009, idAndValue));
    return points;
}

void writeSingleTrackMidiFile (const juce::File& file, const juce::MidiMessageSequence& track,
                               int ticksPerQuarter = 480)
{
    // The file is always written as format type 1, whatever the track holds. ticksPerQuarter sets
    // the time base, so far.mid's value of 1 makes each tick a whole quarter note.
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (ticksPerQuarter);
    midi.addTrack (track);
    // FileOutputStream appends to an existing file, so the old file goes first. Otherwise a
    // rewritten fixture would keep stale tracks after the new ones.
    file.deleteFile();
    juce::FileOutputStream stream (file);
    midi.writeTo (stream, 1);
}

// A render's flags and -o in one list.
juce::StringArray withOutput (juce::StringArray arguments, const juce::String& output)
{
    // -o and its file name go after all the other flags in the list.
    arguments.addArray ({"-o", output});
    return arguments;
}

// Loads a whole file for the byte-for-byte comparisons that most tests here make between two
// renders.
juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}

float peakOf (const juce::AudioBuffer<float>& audio)
{
    // getMagnitude returns the largest absolute sample across every channel. A peak above 0.05
    // shows the render is not silent.
    return audio.getMagnitude (0, audio.getNumSamples());
}

void expectSuccess (const RunResult& run)
{
    // An ASSERT inside a helper only returns from the helper, so the calling test goes on after a
    // failure. The renderer's messages are streamed into the failure to explain it.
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
    // Frames are bars × 4 beats × 60 / tempo × rate. Two bars at the default 128 BPM are 3.75 s,
    // and 3.75 × 48000 = 180000. One bar at 140 BPM is 1.714286 s, and × 44100 gives 75600. One
    // bar at 90 BPM is 2.6667 s, and × 48000 gives 128000, so keeping the latency does not
    // lengthen the file. The "--bars=1" case also covers the joined option form.
    const Case cases[] = {
        {"two bars at 128 BPM, 48 kHz", {"--bars", "2"}, 180000},
        {"one bar at 140 BPM, 44.1 kHz", {"--bars", "1", "--set", "tempo=140", "--rate", "44100"}, 75600},
        {"one bar at 90 BPM with the latency kept", {"--bars=1", "--set=tempo=90", "--keep-latency"}, 128000},
        {"half a second at 96 kHz", {"--seconds", "0.5", "--rate", "96000"}, 48000},
    };

    for (const auto& c : cases)
    {
        // Each case gets a fresh folder, so a failed render cannot leave behind an out.wav that
        // the next case would read.
        SCOPED_TRACE (c.name);
        ScratchFolder scratch;
        auto arguments = c.arguments;
        arguments.addArray ({"-o", scratch.path ("out.wav")});

        const auto run = runRenderer (arguments);
        expectSuccess (run);

        const auto wav = readWav (scratch.file ("out.wav"));
        EXPECT_EQ (wav.audio.getNumSamples(), c.expectedFrames);
        // The peak check catches a render that has the right length but is silent.
        EXPECT_GT (peakOf (wav.audio), 0.05f);
    }
}

TEST (RenderPattern, SameInputsGiveTheSameBytes)
{
    ScratchFolder scratch;
    expectSuccess (runRenderer ({"--bars", "2", "-o", scratch.path ("first.wav")}));
    expectSuccess (runRenderer ({"--bars", "2", "-o", scratch.path ("second.wav")}));

    const auto first = bytesOf (scratch.file ("first.wav"));
    // 180000 frames × 2 channels × 3 bytes is the sample data alone for the default stereo 24-bit
    // output, so the whole file must be larger than that.
    EXPECT_GT (first.getSize(), 180000u * 2 * 3);
    // The comparison covers the header as well as the samples, so two runs must not differ in any
    // byte.
    EXPECT_TRUE (first == bytesOf (scratch.file ("second.wav")));
}

TEST (RenderPattern, KeepLatencyDelaysTheSameAudioBySixteenSamples)
{
    ScratchFolder scratch;
    // 32-bit float keeps the samples unrounded, so the shifted copy can be compared exactly. 0.25
    // s at 48 kHz is 12000 frames.
    expectSuccess (runRenderer ({"--seconds", "0.25", "--bits", "32", "-o", scratch.path ("aligned.wav")}));
    expectSuccess (
        runRenderer ({"--seconds", "0.25", "--bits", "32", "--keep-latency", "-o", scratch.path ("delayed.wav")}));

    const auto aligned = readWav (scratch.file ("aligned.wav"));
    const auto delayed = readWav (scratch.file ("delayed.wav"));
    // Both renders have the same 12000 frames, so --keep-latency moves the audio later without
    // lengthening the file. The last latency samples of the aligned render have no partner in the
    // delayed one.
    ASSERT_EQ (aligned.audio.getNumSamples(), 12000);
    ASSERT_EQ (delayed.audio.getNumSamples(), 12000);
    ASSERT_GT (peakOf (aligned.audio), 0.05f);

    const int latency = MorvekProcessor::latencySamples;
    int mismatches = 0;
    // Sample i of the aligned render must equal sample i + latency of the delayed one. The loop
    // stops latency samples short so both indices stay inside the 12000 frames. Only channel 0 is
    // compared.
    for (int i = 0; i + latency < aligned.audio.getNumSamples(); ++i)
        mismatches += !exactlyEqual (delayed.audio.getSample (0, i + latency), aligned.audio.getSample (0, i));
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
    // Each case uses 0.1 s, so the expected frame counts are rate / 10: 4410, 8820 and 19200. Only
    // the 32-bit case is expected to be floating point; 16 and 24 bits are integer PCM.
    const Case cases[] = {{"44100", "16", "1"}, {"88200", "24", "2"}, {"192000", "32", "2"}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, " + c.bits + " bits, " + c.channels + " channels");
        ScratchFolder scratch;
        expectSuccess (runRenderer ({"--seconds", "0.1", "--rate", c.rate, "--bits", c.bits, "--channels", c.channels,
                                     "--block", "64", "-o", scratch.path ("out.wav")}));

        const auto wav = readWav (scratch.file ("out.wav"));
        const int rate = juce::String (c.rate).getIntValue();
        EXPECT_EQ (wav.sampleRate, rate);
        EXPECT_EQ ((int) wav.bitsPerSample, juce::String (c.bits).getIntValue());
        EXPECT_EQ (wav.floatingPoint, juce::String (c.bits) == "32");
        ASSERT_EQ (wav.audio.getNumChannels(), juce::String (c.channels).getIntValue());
        EXPECT_EQ (wav.audio.getNumSamples(), rate / 10);
        EXPECT_GT (peakOf (wav.audio), 0.05f);

        // Every channel after the first must equal channel 0 bit for bit. memcmp compares whole
        // rows of floats.
        for (int channel = 1; channel < wav.audio.getNumChannels(); ++channel)
            EXPECT_EQ (0, std::memcmp (wav.audio.getReadPointer (0), wav.audio.getReadPointer (channel),
                                       sizeof (float) * (size_t) wav.audio.getNumSamples()));

        // Integer samples are the float render quantised: within one step of it below full scale.
        if (wav.floatingPoint)
            continue;
        // The float reference uses the same rate, channels and block size. Only --bits differs, so
        // the two renders should differ by quantisation alone.
        expectSuccess (runRenderer ({"--seconds", "0.1", "--rate", c.rate, "--bits", "32", "--channels", c.channels,
                                     "--block", "64", "-o", scratch.path ("float.wav")}));
        const auto exact = readWav (scratch.file ("float.wav"));
        // One step is 1 / 2^(bits − 1). At 16 bits that is 1/32768, about 0.0000305; at 24 bits it
        // is 1/8388608.
        const float step = 1.0f / (float) (1 << (wav.bitsPerSample - 1));
        int outOfStep = 0;
        // Samples at or past full scale are skipped, because an integer file clips them and they
        // can lie far more than a step away. Only channel 0 is checked, since the other channels
        // were shown to be copies.
        for (int i = 0; i < exact.audio.getNumSamples(); ++i)
            if (std::abs (exact.audio.getSample (0, i)) < 1.0f)
                outOfStep += std::abs (wav.audio.getSample (0, i) - exact.audio.getSample (0, i)) > step;
        EXPECT_EQ (outOfStep, 0);
    }
}

// The header float WAV readers expect: an 18-byte format chunk (with its empty extension size)
// and a "fact" chunk holding the frame count, before the data.
TEST (RenderPattern, FloatFilesCarryTheStandardFloatHeader)
{
    ScratchFolder scratch;
    expectSuccess (
        runRenderer ({"--seconds", "0.1", "--bits", "32", "--channels", "1", "-o", scratch.path ("out.wav")}));
    const auto bytes = bytesOf (scratch.file ("out.wav"));
    // The header checked below is 58 bytes: 12 for RIFF, 8 + 18 for fmt, 8 + 4 for fact and 8 for
    // the data chunk's header. Requiring a larger file keeps every read in range.
    ASSERT_GT (bytes.getSize(), 58u);

    const auto* data = static_cast<const char*> (bytes.getData());
    // Read little-endian 32-bit and 16-bit fields at byte offsets. The fmt body starts at byte 20,
    // after the "fmt " tag at 12 and its size at 16.
    auto word = [data] (int offset) { return (int) juce::ByteOrder::littleEndianInt (data + offset); };
    auto half = [data] (int offset) { return (int) juce::ByteOrder::littleEndianShort (data + offset); };
    EXPECT_EQ (juce::String (data + 12, 4), "fmt ");
    EXPECT_EQ (word (16), 18);
    EXPECT_EQ (half (20), 3); // IEEE float
    // Inside that body, 20 is the format tag, 22 the channels, 24 the rate, 28 the byte rate, 32
    // the block align, 34 the bits per sample and 36 the extension size.
    EXPECT_EQ (half (34), 32);
    EXPECT_EQ (half (36), 0); // no extension
    EXPECT_EQ (juce::String (data + 38, 4), "fact");
    EXPECT_EQ (word (42), 4);
    // The fact chunk's frame count is 0.1 s × 48000 = 4800. The data size that follows is 4800
    // mono frames × 4 bytes = 19200.
    EXPECT_EQ (word (46), 4800);
    EXPECT_EQ (juce::String (data + 50, 4), "data");
    EXPECT_EQ (word (54), 4800 * 4);
    // The RIFF size at offset 4 counts every byte after its own 8-byte header.
    EXPECT_EQ (word (4), (int) bytes.getSize() - 8);
}

//==============================================================================
// A legato phrase over a tempo change from 120 to 100 BPM, on two note tracks after a tempo
// track. At 48 kHz and 480 ticks per quarter a tick is 50 samples before tick 1920 and 60 after.
class RenderMidi : public ::testing::Test
{
protected:
    static constexpr int rate = 48000;
    // Tick 1920 is four quarters, one bar, at 120 BPM: sample 96000, two seconds in.
    static constexpr int tempoChangeTick = 1920;

    struct Note
    {
        int onTick, offTick; // offTick < 0: no note-off in the file
        int number, velocity;
    };

    // At 480 ticks per quarter, 240 ticks is an eighth. The 48 starts at 960 while the 43 is held
    // to 1000, and the 46 starts at 3120 while the 41 is held to 3200; these overlaps make the two
    // legato notes.
    static constexpr Note notes[] = {
        {0, 240, 36, 110},     {480, 1000, 43, 80},  // 48 comes in legato over it
        {960, 1440, 48, 100},  {2160, 2400, 39, 90}, // after the tempo change
        {2880, 3200, 41, 100},                       // 46 comes in legato over it
        {3120, 3500, 46, 70},  {3840, -1, 36, 127},  // held until the all-notes-off on the other track
    };
    // 1920 ticks at 50 samples plus 2160 ticks at 60 samples put the all-notes-off at sample
    // 225600, 4.7 s in.
    static constexpr int allNotesOffTick = 4080;

    // Sample of a tick, worked out by hand from the two tempos.
    static int sampleOf (int tick)
    {
        // Before the change, a tick is 0.5 s / 480 × 48000 = 50 samples; after it, 0.6 s / 480 ×
        // 48000 = 60. Tick 2160 gives 1920 × 50 + 240 × 60 = 110400. Both branches give 96000 at
        // the change tick itself, so the boundary choice does not matter.
        return tick <= tempoChangeTick ? tick * 50 : tempoChangeTick * 50 + (tick - tempoChangeTick) * 60;
    }

    static juce::MidiMessageSequence tempoTrack()
    {
        juce::MidiMessageSequence track;
        // 500000 microseconds per quarter is 120 BPM, and 600000 is 100 BPM.
        track.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 0);
        track.addEvent (juce::MidiMessage::tempoMetaEvent (600000), tempoChangeTick);
        return track;
    }

    static juce::MidiMessageSequence noteTrack()
    {
        juce::MidiMessageSequence track;
        for (const auto& n : notes)
        {
            // All notes go on channel 1. A negative offTick writes only the note-on.
            track.addEvent (juce::MidiMessage::noteOn (1, n.number, (juce::uint8) n.velocity), n.onTick);
            if (n.offTick >= 0)
                track.addEvent (juce::MidiMessage::noteOff (1, n.number), n.offTick);
        }
        return track;
    }

    static juce::MidiMessageSequence controllerTrack()
    {
        juce::MidiMessageSequence track;
        // The all-notes-off is on channel 2, while the notes are on channel 1.
        // NotesStartAtTheirTempoMappedOnsets still expects it to end the held note.
        track.addEvent (juce::MidiMessage::allNotesOff (2), allNotesOffTick);
        return track;
    }

    // Type 0 merges the three sequences into one track; type 1 keeps them as three tracks. Both
    // use 480 ticks per quarter, so sampleOf fits either file, and TypeZeroFileRendersLikeTypeOne
    // compares the two.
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
        // This ASSERT only leaves the helper, but its failure still marks the test or suite setup
        // that called it.
        ASSERT_TRUE (midi.writeTo (stream, type));
    }

    // Runs once before the suite's tests. Every test then reads the same scratch folder and
    // render, and the phrase is rendered only once.
    static void SetUpTestSuite()
    {
        scratch = std::make_unique<ScratchFolder>();
        writeMidiFile (scratch->file ("phrase.mid"), 1);
        // An odd block size puts most events in the middle of a block.
        const auto run = runRenderer ({"--midi", scratch->path ("phrase.mid"), "--block", "777", "--bits", "32",
                                       "--channels", "1", "-o", scratch->path ("phrase.wav")});
        // On failure the function returns here, before rendered is set.
        ASSERT_EQ (run.exitCode, 0) << run.output;
        rendered = std::make_unique<Wav> (readWav (scratch->file ("phrase.wav")));
    }

    static void TearDownTestSuite()
    {
        rendered.reset();
        scratch.reset();
    }

    // Static inline members give the fixture one shared instance of each, with no separate
    // definition outside the class.
    static inline std::unique_ptr<ScratchFolder> scratch;
    static inline std::unique_ptr<Wav> rendered;
};

TEST_F (RenderMidi, EndsAfterTheLastEventPlusTheTail)
{
    // 225600 for the all-notes-off plus the half-second tail of 24000 gives 249600 frames.
    EXPECT_EQ (rendered->audio.getNumSamples(), sampleOf (allNotesOffTick) + rate / 2);
}

TEST_F (RenderMidi, NotesStartAtTheirTempoMappedOnsets)
{
    // An onset is a rise above the threshold after 50 ms of near silence, so legato notes,
    // which glide without a new attack, are not onsets.
    constexpr float quiet = 0.002f, loud = 0.02f;
    // 50 ms at 48 kHz is 2400 samples.
    constexpr int quietSamples = rate / 20;
    std::vector<int> onsets;
    bool armed = true;
    int quietRun = 0;
    const float* audio = rendered->audio.getReadPointer (0);
    for (int i = 0; i < rendered->audio.getNumSamples(); ++i)
    {
        const float level = std::abs (audio[i]);
        // Only an armed detector records an onset. A note that glides in, without the level first
        // staying under 0.002 for 2400 samples, adds nothing.
        if (armed && level > loud)
        {
            onsets.push_back (i);
            armed = false;
        }
        // Any sample at or above 0.002 resets the quiet run. Once 2400 samples in a row fall below
        // it, the detector is armed again.
        quietRun = level < quiet ? quietRun + 1 : 0;
        armed = armed || quietRun >= quietSamples;
    }

    std::vector<int> expected;
    // Leaving out 48 and 46 leaves ticks 0, 480, 2160, 2880 and 3840. Their samples are 0, 24000,
    // 110400, 153600 and 211200.
    for (const auto& n : notes)
        if (n.number != 48 && n.number != 46)
            expected.push_back (sampleOf (n.onTick));

    // The count must match exactly before the indexed comparison below, or onsets[k] could run
    // past the end.
    ASSERT_EQ (onsets.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k)
    {
        // The attack needs a moment to cross the threshold; the decimator rings a little early.
        EXPECT_GE (onsets[k], expected[k] - 16) << "onset " << k;
        EXPECT_LE (onsets[k], expected[k] + 96) << "onset " << k;
    }

    // The all-notes-off ends the last, unreleased note well before the file ends.
    const int afterAllNotesOff = sampleOf (allNotesOffTick) + rate / 10;
    EXPECT_LT (rendered->audio.getMagnitude (0, afterAllNotesOff, rendered->audio.getNumSamples() - afterAllNotesOff),
               quiet);
}

TEST_F (RenderMidi, MatchesADirectRenderWithEveryEventOnItsSample)
{
    const int latency = MorvekProcessor::latencySamples;
    const int numFrames = rendered->audio.getNumSamples();

    // The file's own events, placed directly on the samples sampleOf gives them, with no MIDI file
    // reading or tempo mapping in between.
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
    // The mode parameter is set to 1 through its 0-to-1 mapping, the setting this reference
    // expects a --midi render to use.
    mode->setValueNotifyingHost (mode->convertTo0to1 (1.0f));
    // No inputs and one output, to match the mono file. The block size is the whole render plus
    // the latency, so one processBlock call covers every event.
    reference.setPlayConfigDetails (0, 1, rate, numFrames + latency);
    reference.prepareToPlay (rate, numFrames + latency);
    // The extra latency samples at the end make expected[i + latency] exist for every i below
    // numFrames.
    juce::AudioBuffer<float> expected (1, numFrames + latency);
    reference.processBlock (expected, events);

    int mismatches = 0, firstMismatch = -1;
    for (int i = 0; i < numFrames; ++i)
    {
        // Sample i of the file lines up with sample i + latency of the reference, because the
        // renderer drops the processor's latency unless told to keep it. The renderer worked in
        // blocks of 777, so a match also shows that block edges change nothing.
        if (!exactlyEqual (rendered->audio.getSample (0, i), expected.getSample (0, i + latency)))
        {
            if (mismatches++ == 0)
                firstMismatch = i;
        }
    }
    EXPECT_EQ (mismatches, 0) << "first at sample " << firstMismatch;
}

TEST_F (RenderMidi, TypeZeroFileRendersLikeTypeOne)
{
    // The type-0 file is rendered without --block 777. Equal bytes show that the single-track
    // layout and the default block size give the same render as the type-1 file at block 777.
    writeMidiFile (scratch->file ("phrase0.mid"), 0);
    expectSuccess (runRenderer ({"--midi", scratch->path ("phrase0.mid"), "--bits", "32", "--channels", "1", "-o",
                                 scratch->path ("phrase0.wav")}));
    EXPECT_TRUE (bytesOf (scratch->file ("phrase0.wav")) == bytesOf (scratch->file ("phrase.wav")));
}

TEST_F (RenderMidi, PatternSettingsSayTheyDoNothing)
{
    // These are the suite's render flags plus five pattern settings. The bytes must still match
    // phrase.wav, while each setting must earn its own warning.
    const auto run = runRenderer ({"--midi",     scratch->path ("phrase.mid"),
                                   "--block",    "777",
                                   "--bits",     "32",
                                   "--channels", "1",
                                   "--set",      "tempo=90",
                                   "--set",      "transpose=3",
                                   "--set",      "length=8",
                                   "--set",      "s2_note=5",
                                   "--set",      "run=on",
                                   "-o",         scratch->path ("set.wav")});
    expectSuccess (run);
    for (const char* id : {"tempo", "transpose", "length", "s2_note", "run"})
        EXPECT_TRUE (run.output.contains ("warning: " + juce::String (id) + " does nothing in a --midi render"))
            << id << "\n"
            << run.output;
    EXPECT_TRUE (bytesOf (scratch->file ("set.wav")) == bytesOf (scratch->file ("phrase.wav")));
}

// A note without its note-off used to sound until the last sample and stop there with a click.
TEST_F (RenderMidi, NotesHeldAtTheFilesEndAreReleasedThere)
{
    juce::MidiMessageSequence track;
    // The file has no tempo event, so this relies on the Standard MIDI File default of 120 BPM.
    // There is no note-off for the 45.
    track.addEvent (juce::MidiMessage::noteOn (1, 45, (juce::uint8) 110), 0);
    track.addEvent (juce::MidiMessage::endOfTrack(), 960); // one second at 120 BPM
    writeSingleTrackMidiFile (scratch->file ("held.mid"), track);

    expectSuccess (runRenderer (
        {"--midi", scratch->path ("held.mid"), "--bits", "32", "--channels", "1", "-o", scratch->path ("held.wav")}));
    const auto wav = readWav (scratch->file ("held.wav"));
    // One second to the end of the track plus the half-second tail gives 72000 frames.
    ASSERT_EQ (wav.audio.getNumSamples(), rate + rate / 2);

    // The level from 0.5 s to 1.0 s, while the note should still be sounding.
    const float held = wav.audio.getMagnitude (0, rate / 2, rate / 2);
    const int lastTwentieth = wav.audio.getNumSamples() - rate / 20;
    EXPECT_GT (held, 0.05f);
    // The last 2400 samples must stay under 1% of that level. So the note must be released at the
    // file's end and fade within the tail, rather than being cut at the last sample.
    EXPECT_LT (wav.audio.getMagnitude (0, lastTwentieth, rate / 20), held * 0.01f);
}

//==============================================================================
TEST (RenderState, StateFileSoundsLikeTheEquivalentSetList)
{
    // mode=1 and run=0 in the state: a pattern render still plays the pattern.
    const juce::StringArray settings{"cutoff=0.8", "volume=-3",    "s4_gate=0", "tempo=140",
                                     "wave=1",     "transpose=-5", "mode=1"};

    // A processor set by hand gives the state to save in three forms: the binary block, plain XML,
    // and that XML as text with a byte-order mark and CRLF line ends.
    MorvekProcessor saved;
    for (const auto& s : settings)
    {
        // Each setting is split at its first '='. An unknown ID fails the assert and ends the
        // test.
        auto* parameter = saved.apvts.getParameter (s.upToFirstOccurrenceOf ("=", false, false));
        ASSERT_NE (parameter, nullptr) << s;
        // convertTo0to1 maps the plain value, such as -3 for volume, into the parameter's
        // normalised range before it is set.
        parameter->setValueNotifyingHost (
            parameter->convertTo0to1 (s.fromFirstOccurrenceOf ("=", false, false).getFloatValue()));
    }

    ScratchFolder scratch;
    juce::MemoryBlock block;
    saved.getStateInformation (block);
    ASSERT_TRUE (scratch.file ("binary.state").replaceWithData (block.getData(), block.getSize()));
    ASSERT_TRUE (saved.apvts.copyState().createXml()->writeTo (scratch.file ("plain.xml")));
    // As a Windows editor saves it.
    const auto windowsText =
        "\xef\xbb\xbf" + scratch.file ("plain.xml").loadFileAsString().replace ("\n", "\r\n").toStdString();
    ASSERT_TRUE (scratch.file ("windows.xml").replaceWithData (windowsText.data(), windowsText.size()));

    juce::StringArray setArguments{"--bars", "1", "--bits", "32", "-o", scratch.path ("set.wav")};
    for (const auto& s : settings)
        setArguments.addArray ({"--set", s});
    expectSuccess (runRenderer (setArguments));
    expectSuccess (runRenderer ({"--bars", "1", "--bits", "32", "-o", scratch.path ("default.wav")}));

    const auto fromSettings = bytesOf (scratch.file ("set.wav"));
    // The settings must change the sound; otherwise matching the state renders below would prove
    // nothing.
    EXPECT_FALSE (fromSettings == bytesOf (scratch.file ("default.wav")));
    const auto wav = readWav (scratch.file ("set.wav"));
    // One bar at 140 BPM is 4 × 60 / 140 × 48000 = 82285.7 frames, which the render rounds to
    // 82286.
    EXPECT_EQ (wav.audio.getNumSamples(), 82286); // one bar at 140 BPM
    EXPECT_GT (peakOf (wav.audio), 0.05f);

    for (const char* stateFile : {"binary.state", "plain.xml", "windows.xml"})
    {
        SCOPED_TRACE (stateFile);
        expectSuccess (runRenderer (
            {"--state", scratch.path (stateFile), "--bars", "1", "--bits", "32", "-o", scratch.path ("state.wav")}));
        // All three forms of the state must give exactly the bytes of the --set render.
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
        const auto run =
            runRenderer ({"--bars", "1", "--bits", "32", "--set", c.outside, "-o", scratch.path ("outside.wav")});
        expectSuccess (run);
        // The warning begins with the setting as it was given, so the check matches its text
        // literally.
        EXPECT_TRUE (run.output.contains ("warning: " + juce::String (c.outside) + " is outside")) << run.output;

        expectSuccess (
            runRenderer ({"--bars", "1", "--bits", "32", "--set", c.limit, "-o", scratch.path ("limit.wav")}));
        // Each clamped render must equal the render at its limit: volume 10 becomes 6, and tempo
        // 20 becomes 60, which also makes the bar 4 s long.
        EXPECT_TRUE (bytesOf (scratch.file ("outside.wav")) == bytesOf (scratch.file ("limit.wav")));
    }
}

// The names and units the panel shows set exactly what the numbers set.
TEST (RenderState, PanelNamesAndPercentagesSetTheSameValuesAsNumbers)
{
    // The two lists pair by position: square is 1, 62% is 0.62, D# is step 3, c' is 12, up is
    // octave 2, off and On are 0 and 1, and the dB and bpm units are dropped.
    const juce::StringArray named{"wave=square", "cutoff=62%", "s0_note=D#",  "s2_note=c'",  "s0_oct=up",
                                  "s4_gate=off", "s5_gate=On", "volume=-3dB", "tempo=140bpm"};
    const juce::StringArray numbers{"wave=1",    "cutoff=0.62", "s0_note=3", "s2_note=12", "s0_oct=2",
                                    "s4_gate=0", "s5_gate=1",   "volume=-3", "tempo=140"};

    ScratchFolder scratch;
    // Renders one bar with the given settings into the named file and returns its bytes. Any
    // warning fails the test, so a name the renderer only approximates cannot pass.
    auto renderWith = [&] (const juce::StringArray& settings, const char* name)
    {
        juce::StringArray arguments{"--bars", "1", "--bits", "32"};
        for (const auto& setting : settings)
            arguments.addArray ({"--set", setting});
        const auto run = runRenderer (withOutput (arguments, scratch.path (name)));
        expectSuccess (run);
        EXPECT_FALSE (run.output.contains ("warning")) << run.output;
        return bytesOf (scratch.file (name));
    };

    const auto fromNames = renderWith (named, "named.wav");
    EXPECT_TRUE (fromNames == renderWith (numbers, "numbers.wav"));
    // The default render must differ, or the equality above would not show that the names did
    // anything.
    EXPECT_FALSE (fromNames == renderWith ({}, "default.wav"));
}

// Entries the synth takes otherwise than written are warned about, and the render is what the
// synth made of them.
TEST (RenderState, EntriesTakenDifferentlyAreWarnedAbout)
{
    ScratchFolder scratch;
    // Mixes a value that is not a number, a misspelt ID, a tempo above 200, reso given twice, and
    // a wave value between its steps.
    scratch.file ("odd.xml").replaceWithText (R"(<GrevlinState>
  <PARAM id="cutoff" value="abc"/>
  <PARAM id="cutof" value="0.5"/>
  <PARAM id="tempo" value="500"/>
  <PARAM id="reso" value="0.2"/>
  <PARAM id="reso" value="0.4"/>
  <PARAM id="wave" value="0.7"/>
</GrevlinState>)");

    const auto run = runRenderer (
        {"--state", scratch.path ("odd.xml"), "--bars", "1", "--bits", "32", "-o", scratch.path ("state.wav")});
    expectSuccess (run);
    for (const char* expected :
         {"cutoff='abc' in", "is not a number; the synth reads it as 0", "state entry 'cutof' in", "names no parameter",
          "tempo=500 in", "is outside 60 to 200; using 200", "reso is given 2 times", "wave=0.7 in",
          "is not one of its steps; using 1 (Square)"})
        EXPECT_TRUE (run.output.contains (expected)) << expected << "\n" << run.output;

    // The equivalent list: cutoff 0 for 'abc', tempo clamped to 200, reso at its second value 0.4,
    // and wave 0.7 put on step 1. The misspelt entry is left out because it names no parameter.
    expectSuccess (runRenderer ({"--set", "cutoff=0", "--set", "tempo=200", "--set", "reso=0.4", "--set", "wave=1",
                                 "--bars", "1", "--bits", "32", "-o", scratch.path ("set.wav")}));
    EXPECT_TRUE (bytesOf (scratch.file ("state.wav")) == bytesOf (scratch.file ("set.wav")));
}

//==============================================================================
TEST (RenderCommandLine, HelpComesOnlyFromTheHelpOptions)
{
    struct Case
    {
        juce::StringArray arguments;
        int exitCode;
        const char* output;
    };
    // Help wins wherever -h or --help appears, even after other flags, and exits 0. '-1' alone is
    // refused as an option, while after --bars it is read as an out-of-range value with its own
    // message.
    const Case cases[] = {
        {{"-h"}, 0, "Usage:"},
        {{"--help"}, 0, "Usage:"},
        {{"--bars", "2", "--help"}, 0, "Usage:"},
        {{"-1"}, 1, "unknown argument '-1'"},
        {{"--bars", "-1", "-o", "x.wav"}, 1, "--bars must be 1 to 10000"},
        {{"--list-params"}, 0, "Step IDs count from 0"},
        {{"--list-params"}, 0, "wave       0 to 1 or Saw, Square; default 0 (Saw)"},
        {{"--list-params"}, 0, "cutoff     0 to 1 or 0% to 100%; default 0.3 (30%)"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        const auto run = runRenderer (c.arguments);
        EXPECT_EQ (run.exitCode, c.exitCode) << run.output;
        EXPECT_TRUE (run.output.contains (c.output)) << run.output;
    }

    // What --help promises about a MIDI render and a pattern render's end.
    const auto help = runRenderer ({"--help"}).output;
    // Phrases that --help must contain. These are matched as substrings, so rewording the help
    // text needs these to change with it.
    for (const char* promise : {"controllers 120 and 123", "velocity of 100", "glides", "everything else is ignored",
                                "ends exactly on the bar", "released at that point", "by one sample", "wave=square",
                                "cutoff=62%", "count from 0"})
        EXPECT_TRUE (help.contains (promise)) << promise;
}

//==============================================================================
TEST (RenderErrors, BadInputGivesItsMessageAndCodeAndWritesNothing)
{
    ScratchFolder scratch;
    // The folder is given both as a state file, where it cannot be read, and as an output path.
    scratch.file ("folder").createDirectory();
    // The explicit length of 17 carries the bytes after the embedded NUL that a C-string write
    // would stop at.
    scratch.file ("garbage.bin").replaceWithData ("\x01\x02\0 not a state \x7f", 17);
    scratch.file ("nul.xml").replaceWithData (
        "<GrevlinState>\n<PARAM id=\"cutoff\" value=\"0.5\"/>\n\0</GrevlinState>\n", 65);
    scratch.file ("text.mid").replaceWithText ("MThd? no, just text");
    ASSERT_TRUE (scratch.file ("empty.xml").create());
    // writeBytes keeps every byte as given, including the bytes inside the ID and the lone CR line
    // ends.
    ASSERT_TRUE (writeBytes (scratch.file ("overlong.xml"),
                             "<GrevlinState>\r<PARAM id=\"cutoff\xc0\x80x\" value=\"0.5\"/>\r</GrevlinState>\r"));
    scratch.file ("other.xml")
        .replaceWithText (
            "<?xml version=\"1.0\"?>\n<OtherSynthState><PARAM id=\"cutoff\" value=\"0.5\"/></OtherSynthState>\n");
    scratch.file ("repeated.xml")
        .replaceWithText ("<GrevlinState><PARAM id=\"cutoff\" value=\"0.5\" value=\"0.6\"/></GrevlinState>");
    {
        juce::MemoryBlock block;
        // A binary block built by the same processor routine, but wrapping XML with another root
        // tag, so only the root name is wrong.
        juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("OtherSynthState"), block);
        scratch.file ("other.state").replaceWithData (block.getData(), block.getSize());
    }
    // Endless inputs: read from, never written.
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (scratch.file ("endless.state"), false));
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (scratch.file ("endless.mid"), false));
    {
        // Writes one note, one tick long, after a tempo event at tick 0, with the given tempo and
        // time base.
        auto withTempo = [&] (const char* name, int microsecondsPerQuarter, int noteTick, int ticksPerQuarter)
        {
            juce::MidiMessageSequence track;
            track.addEvent (juce::MidiMessage::tempoMetaEvent (microsecondsPerQuarter), 0);
            track.addEvent (juce::MidiMessage::noteOn (1, 40, (juce::uint8) 100), noteTick);
            track.addEvent (juce::MidiMessage::noteOff (1, 40), noteTick + 1);
            writeSingleTrackMidiFile (scratch.file (name), track, ticksPerQuarter);
        };
        withTempo ("tempo0.mid", 0, 480, 480);
        withTempo ("tempo1.mid", 1, 480, 480);
        // The slowest tempo a file can hold, 16.8 s a quarter: tick 6000 is 28 hours in.
        withTempo ("far.mid", 0xffffff, 6000, 1);
    }
    // The fixtures are counted before any case runs, so each case can check that its run added
    // nothing to the folder.
    const auto fixtures = scratch.folder.findChildFiles (juce::File::findFilesAndDirectories, false);

    struct Case
    {
        const char* name;
        juce::StringArray arguments;
        int exitCode;
        const char* message;
        bool printsUsage = false;
    };
    const juce::String out = scratch.path ("out.wav");
    // Exit 1 is for bad arguments, 2 for state or MIDI input that cannot be used, and 3 for an
    // output path that cannot be written. Long values are cut to 40 characters plus "...", and a
    // line break shows as \x0a, so each error stays one short line.
    const Case cases[] = {
        {"missing state file", {"--state", scratch.path ("missing.state"), "-o", out}, 2, "does not exist"},
        {"unreadable state file", {"--state", scratch.path ("folder"), "-o", out}, 2, "cannot read state file"},
        {"XML of another product",
         {"--state", scratch.path ("other.xml"), "-o", out},
         2,
         "is not a saved Morvek state"},
        {"binary block of another product",
         {"--state", scratch.path ("other.state"), "-o", out},
         2,
         "is not a saved Morvek state"},
        {"neither block nor XML",
         {"--state", scratch.path ("garbage.bin"), "-o", out},
         2,
         "is not a saved Morvek state"},
        {"state the synth refuses whole",
         {"--state", scratch.path ("repeated.xml"), "-o", out},
         2,
         "refuses whole (element <PARAM> repeats the attribute 'value')"},
        {"endless state file", {"--state", scratch.path ("endless.state"), "-o", out}, 2, "is larger than 1 MB"},
        {"state holding a NUL byte", {"--state", scratch.path ("nul.xml"), "-o", out}, 2, "line 3 holds a NUL byte"},
        {"empty state file", {"--state", scratch.path ("empty.xml"), "-o", out}, 2, "is not a saved Morvek state"},
        {"state with an overlong form, lone CR line ends",
         {"--state", scratch.path ("overlong.xml"), "-o", out},
         2,
         "line 2 is not UTF-8 text"},
        {"missing MIDI file", {"--midi", scratch.path ("missing.mid"), "-o", out}, 2, "does not exist"},
        {"not a MIDI file", {"--midi", scratch.path ("text.mid"), "-o", out}, 2, "is not a Standard MIDI File"},
        {"endless MIDI file", {"--midi", scratch.path ("endless.mid"), "-o", out}, 2, "is larger than 16 MB"},
        {"tempo of zero",
         {"--midi", scratch.path ("tempo0.mid"), "-o", out},
         2,
         "track 1, tick 0: a tempo of 0 microseconds per quarter note is unusable"},
        {"tempo of one microsecond",
         {"--midi", scratch.path ("tempo1.mid"), "-o", out},
         2,
         "a tempo of 1 microseconds per quarter note is unusable"},
        {"event beyond the longest render",
         {"--midi", scratch.path ("far.mid"), "-o", out},
         2,
         "track 1, tick 6000: the event falls 100663 s into the file, beyond the longest render"},
        {"unknown parameter", {"--set", "cutof=0.5", "-o", out}, 1, "unknown parameter 'cutof'"},
        {"value not a number",
         {"--set", "cutoff=abc", "-o", out},
         1,
         "'abc' is not a value of cutoff (0 to 1 or 0% to 100%)"},
        {"value missing", {"--set", "cutoff=", "-o", out}, 1, "'' is not a value of cutoff"},
        {"value not a choice",
         {"--set", "wave=triangle", "-o", out},
         1,
         "'triangle' is not a value of wave (0 to 1 or Saw, Square)"},
        {"value of 5000 characters",
         {"--set", "cutoff=" + juce::String::repeatedString ("x", 5000), "-o", out},
         1,
         "'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...' is not a value of cutoff"},
        {"value holding a line break",
         {"--set", "wave=tri\nangle", "-o", out},
         1,
         "'tri\\x0aangle' is not a value of wave"},
        {"percentage of a knob not shown in percent",
         {"--set", "tempo=50%", "-o", out},
         1,
         "'50%' is not a value of tempo"},
        {"unsupported rate", {"--rate", "22050", "-o", out}, 1, "unsupported --rate 22050"},
        {"negative rate", {"--rate", "-44100", "-o", out}, 1, "unsupported --rate -44100"},
        {"unsupported bit depth", {"--bits", "8", "-o", out}, 1, "unsupported --bits 8"},
        {"unsupported channel count", {"--channels", "3", "-o", out}, 1, "unsupported --channels 3"},
        {"block size zero", {"--block", "0", "-o", out}, 1, "--block must be 1 to 8192"},
        {"negative bar count", {"--bars", "-1", "-o", out}, 1, "--bars must be 1 to 10000, not '-1'"},
        {"negative length", {"--seconds", "-1", "-o", out}, 1, "--seconds must be above 0"},
        {"less than one sample",
         {"--seconds", "0.00001", "-o", out},
         1,
         "--seconds 0.00001 is shorter than one sample at 48000 Hz"},
        {"bars and seconds", {"--bars", "1", "--seconds", "2", "-o", out}, 1, "either --bars or --seconds"},
        {"unknown option", {"--bar", "2", "-o", out}, 1, "unknown argument '--bar'"},
        {"single-dash word holding a 1", {"-x1", "-o", out}, 1, "unknown argument '-x1'"},
        {"output named for another format", {"-o", scratch.path ("song.mp3")}, 1, "writes WAV files only"},
        {"no output named", {"--bars", "1"}, 1, "no output file", true},
        {"output folder missing", {"-o", scratch.path ("nowhere/out.wav")}, 3, "does not exist"},
        {"output is a folder", {"-o", scratch.path ("folder")}, 3, "is a folder"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto run = runRenderer (c.arguments);
        EXPECT_EQ (run.exitCode, c.exitCode) << run.output;
        EXPECT_TRUE (run.output.startsWith ("error: ")) << run.output;
        EXPECT_TRUE (run.output.contains (c.message)) << run.output;
        // The output is trimmed and split into lines. It must be one line, or two when the usage
        // line follows the error.
        const auto lines = juce::StringArray::fromLines (run.output.trim());
        if (c.printsUsage)
            EXPECT_TRUE (lines.size() == 2 && lines[1].startsWith ("Usage: morvek-render")) << run.output;
        else
            EXPECT_EQ (lines.size(), 1) << "one line only: " << run.output;
        // A 300-character ceiling keeps messages that echo input, such as the 5000-character
        // value, to an excerpt.
        EXPECT_LT (run.output.length(), 300) << "an excerpt of the input at most: " << run.output;

        // Nothing new in the folder: no output and no leftover temporary file.
        EXPECT_EQ (scratch.folder.findChildFiles (juce::File::findFilesAndDirectories, false).size(), fixtures.size());
    }
}

//==============================================================================
// Every node and link is made in the test's own folder; the device is a symlink to /dev/null.
TEST (RenderOutput, TargetsAreWrittenThroughOrStreamedAndNeverReplaced)
{
    struct Case
    {
        const char* name;
        const char* output; // relative to the test's folder
        // prepare builds the nodes before the run, and check inspects them afterwards. Both get
        // the case's scratch folder.
        std::function<void (const ScratchFolder&)> prepare;
        int exitCode;
        std::function<void (const ScratchFolder&)> check;
    };
    // Text that is not WAV, so rewriting in place can be told apart from a file left untouched.
    // The permissions are set after writing.
    const auto placeholder = [] (const juce::File& file, int permissions)
    {
        file.replaceWithText ("not audio");
        chmod (file.getFullPathName().toRawUTF8(), (mode_t) permissions);
    };
    const auto expectRender = [] (const juce::File& file)
    { EXPECT_EQ (readWav (file).audio.getNumSamples(), 4800) << file.getFullPathName(); };
    // umask can only be read by setting it, so it is set to 0 and the old mask is put straight
    // back.
    const mode_t umaskNow = []
    {
        const auto m = umask (0);
        umask (m);
        return m;
    }();

    const Case cases[] = {
        {"new file: the usual permissions", "fresh.wav", [] (const ScratchFolder&) {}, 0,
         [&] (const ScratchFolder& s)
         {
             expectRender (s.file ("fresh.wav"));
             // A new file gets 0666 less the umask. With the common 022, that is 0644.
             EXPECT_EQ (permissionsOf (s.file ("fresh.wav")), 0666 & ~umaskNow);
         }},
        {"existing file keeps its permissions", "kept.wav",
         [&] (const ScratchFolder& s) { placeholder (s.file ("kept.wav"), 0640); }, 0,
         [&] (const ScratchFolder& s)
         {
             expectRender (s.file ("kept.wav"));
             // The file is rewritten in place, so its 0640 mode stays as it was.
             EXPECT_EQ (permissionsOf (s.file ("kept.wav")), 0640u);
         }},
        {"write-protected file is refused and left alone", "locked.wav",
         [&] (const ScratchFolder& s) { placeholder (s.file ("locked.wav"), 0444); }, 3,
         [&] (const ScratchFolder& s)
         {
             EXPECT_EQ (s.file ("locked.wav").loadFileAsString(), "not audio");
             // Exit 3 is the output code. The text and the 0444 mode must both be unchanged.
             EXPECT_EQ (permissionsOf (s.file ("locked.wav")), 0444u);
         }},
        {"symlink is written through to its target", "latest.wav",
         [&] (const ScratchFolder& s)
         {
             placeholder (s.file ("take.wav"), 0644);
             // The link target is relative, so it resolves inside the scratch folder where the
             // renderer runs.
             symlink ("take.wav", s.path ("latest.wav").toRawUTF8());
         },
         0,
         [&] (const ScratchFolder& s)
         {
             // After the render the link must still be a link, with the audio in take.wav behind
             // it.
             EXPECT_EQ (nodeTypeOf (s.file ("latest.wav")), (mode_t) S_IFLNK);
             expectRender (s.file ("take.wav"));
         }},
        {"dangling symlink creates its target", "next.wav",
         [] (const ScratchFolder& s) { symlink ("made.wav", s.path ("next.wav").toRawUTF8()); }, 0,
         [&] (const ScratchFolder& s)
         {
             EXPECT_EQ (nodeTypeOf (s.file ("next.wav")), (mode_t) S_IFLNK);
             expectRender (s.file ("made.wav"));
         }},
        {"device is streamed to, not replaced", "null.wav",
         [] (const ScratchFolder& s) { symlink ("/dev/null", s.path ("null.wav").toRawUTF8()); }, 0,
         [] (const ScratchFolder& s)
         {
             EXPECT_EQ (nodeTypeOf (s.file ("null.wav")), (mode_t) S_IFLNK);
             EXPECT_EQ (s.file ("null.wav").getLinkedTarget(), juce::File ("/dev/null"));
             EXPECT_EQ (nodeTypeOf (juce::File ("/dev/null")), (mode_t) S_IFCHR);
         }},
        {"name that starts with a dash", "-1.wav", [] (const ScratchFolder&) {}, 0,
         [&] (const ScratchFolder& s) { expectRender (s.file ("-1.wav")); }},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScratchFolder scratch;
        c.prepare (scratch);

        RunResult run;
        {
            // The directory change covers only the run. The child starts in the scratch folder,
            // and the rest of the loop runs in the original directory.
            const WorkingDirectory inFolder (scratch.folder);
            run = runRenderer ({"--seconds", "0.1", "-o", c.output});
        }
        EXPECT_EQ (run.exitCode, c.exitCode) << run.output;
        c.check (scratch);

        // Matches hidden names starting with a dot, the form of the temporary files (.long.wav.*)
        // seen in the interruption test.
        const auto leftovers = scratch.folder.findChildFiles (juce::File::findFiles, false, ".*");
        EXPECT_EQ (leftovers.size(), 0) << "temporary file left: " << leftovers[0].getFullPathName();
    }
}

TEST (RenderOutput, FifoGetsTheWholeFileAndStaysAFifo)
{
    ScratchFolder scratch;
    const auto fifo = scratch.file ("pipe.wav");
    // mkfifo returns 0 on success. The node is made with mode 0644 before the renderer starts.
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0644), 0);

    juce::MemoryBlock received;
    // The reader needs its own thread. Opening a FIFO for reading blocks until a writer opens it,
    // and the renderer's writes block once the pipe fills with nobody reading.
    std::thread reader (
        [&]
        {
            const int fd = open (fifo.getFullPathName().toRawUTF8(), O_RDONLY);
            char chunk[65536];
            // read returns 0 once every writer has closed its end, which ends the loop.
            for (ssize_t got; (got = read (fd, chunk, sizeof (chunk))) > 0;)
                received.append (chunk, (size_t) got);
            close (fd);
        });

    const auto run = runRenderer ({"--seconds", "0.1", "-o", fifo.getFullPathName()});
    // Should the renderer never have opened it, this lets the reader's open return.
    if (const int unblock = open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK); unblock >= 0)
        close (unblock);
    // The join waits until after the unblocking open. A reader still stuck in its own open returns
    // once that writer closes, then reads zero bytes.
    reader.join();

    expectSuccess (run);
    // The FIFO must still be a FIFO, not replaced by a regular file.
    EXPECT_EQ (nodeTypeOf (fifo), (mode_t) S_IFIFO);
    EXPECT_EQ (readWav (received).audio.getNumSamples(), 4800);
    // A 44-byte header plus 4800 frames × 2 channels × 3 bytes gives 28844 bytes, the default
    // stereo 24-bit output at 48 kHz.
    EXPECT_EQ (received.getSize(), 44u + 4800 * 2 * 3);
}

TEST (RenderOutput, DashWritesTheFileToStandardOutput)
{
    ScratchFolder scratch;
    expectSuccess (runRenderer ({"--seconds", "0.1", "-o", scratch.path ("file.wav")}));
    // With '-' as the output name, the bytes on standard output must equal the render written to a
    // file.
    EXPECT_TRUE (standardOutputOf ({"--seconds", "0.1", "-o", "-"}) == bytesOf (scratch.file ("file.wav")));
}

// Each signal arrives while the temporary file is being written; the renderer removes it and
// dies of that signal.
TEST (RenderOutput, InterruptionLeavesNoTemporaryFile)
{
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP})
    {
        SCOPED_TRACE (strsignal (signalNumber));
        ScratchFolder scratch;

        // Default handling of the three, whatever this test process inherited (a background job
        // ignores SIGINT); output and messages go nowhere.
        posix_spawnattr_t attributes;
        posix_spawnattr_init (&attributes);
        sigset_t defaults;
        sigemptyset (&defaults);
        for (int s : {SIGINT, SIGTERM, SIGHUP})
            sigaddset (&defaults, s);
        posix_spawnattr_setsigdefault (&attributes, &defaults);
        // POSIX_SPAWN_SETSIGDEF resets the listed signals to their default action in the child.
        // Without it, a signal ignored by this process would stay ignored across exec.
        posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGDEF);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

        // Ten minutes of mono 16-bit audio: long enough to be caught mid-write, at most 53 MB.
        const auto output = scratch.path ("long.wav").toStdString();
        // 600 s × 44100 × 2 bytes is 52.9 MB of samples.
        std::vector<std::string> words{MORVEK_RENDER_PATH, "--seconds", "600", "--rate", "44100", "--bits", "16",
                                       "--channels",       "1",         "-o",  output};
        std::vector<char*> argv;
        // posix_spawn takes a null-terminated array of mutable char pointers. The strings in words
        // outlive the call.
        for (auto& w : words)
            argv.push_back (w.data());
        argv.push_back (nullptr);

        pid_t pid = 0;
        ASSERT_EQ (posix_spawn (&pid, MORVEK_RENDER_PATH, &actions, &attributes, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy (&actions);
        posix_spawnattr_destroy (&attributes);

        bool temporarySeen = false;
        // Polls every 10 ms, up to 1000 times (about 10 s), until exactly one hidden name matching
        // .long.wav.* appears.
        for (int wait = 0; wait < 1000 && !temporarySeen; ++wait)
        {
            temporarySeen = scratch.folder.findChildFiles (juce::File::findFiles, false, ".long.wav.*").size() == 1;
            if (!temporarySeen)
                juce::Thread::sleep (10);
        }
        // The signal is sent whether or not the file was seen, so the child ends and the waitpid
        // below can reap it.
        kill (pid, signalNumber);
        int status = 0;
        waitpid (pid, &status, 0);

        EXPECT_TRUE (temporarySeen);
        // The status must show death by the same signal, not a normal exit from a handler that
        // swallowed it.
        EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == signalNumber) << "status " << status;
        // The folder must be empty: neither the temporary file nor long.wav may remain.
        EXPECT_EQ (scratch.folder.findChildFiles (juce::File::findFilesAndDirectories, false).size(), 0);
    }
}

//==============================================================================
namespace
{
// How much of a stretch's energy is in its sample-to-sample changes: it rises as the filter opens.
double brightnessOf (const juce::AudioBuffer<float>& audio, int start, int length)
{
    // For a sine with angular step w, the ratio comes to 2 sin(w/2). At 48 kHz that is about 0.131
    // for 1 kHz and 0.52 for 4 kHz, so more high-frequency content gives a larger value.
    double changes = 0.0, energy = 0.0;
    const float* x = audio.getReadPointer (0);
    // The loop starts at start + 1, so x[i − 1] stays inside the stretch. The caller must keep
    // start + length within the buffer.
    for (int i = start + 1; i < start + length; ++i)
    {
        changes += juce::square ((double) x[i] - x[i - 1]);
        energy += juce::square ((double) x[i]);
    }
    // A silent stretch gives 0 instead of dividing by zero.
    return energy > 0.0 ? std::sqrt (changes / energy) : 0.0;
}

// The first sample at which two renders differ, or -1.
int firstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    // Only the shorter length is scanned, so renders that match that far but differ in length give
    // -1.
    for (int i = 0; i < std::min (a.getNumSamples(), b.getNumSamples()); ++i)
        if (!exactlyEqual (a.getSample (0, i), b.getSample (0, i)))
            return i;
    return -1;
}

// A MIDI phrase of sixteenths at 120 bpm with controllers 74 and 71 rising over it from closed to open.
void writeControllerPhrase (const juce::File& file)
{
    juce::MidiMessageSequence track;
    // 120 ticks is a sixteenth at 480 per quarter. Sixty-four of them make four bars, at the
    // file's default 120 BPM since no tempo event is written.
    constexpr int sixteenth = 120, steps = 64;
    const int notes[] = {33, 33, 45, 33, 36, 33, 45, 31};
    for (int i = 0; i < steps; ++i)
    {
        const int tick = i * sixteenth;
        // i × 127 / 63 in integers climbs from 0 to exactly 127 at step 63. Controller 71 goes
        // from 20 to 110 the same way.
        track.addEvent (juce::MidiMessage::controllerEvent (1, 74, i * 127 / (steps - 1)), tick);
        track.addEvent (juce::MidiMessage::controllerEvent (1, 71, 20 + i * 90 / (steps - 1)), tick);
        // Every fourth sixteenth is accented at velocity 110; the rest play at 80. The note-off
        // follows half a sixteenth, 60 ticks, later.
        track.addEvent (juce::MidiMessage::noteOn (1, notes[i % 8], (juce::uint8) (i % 4 == 0 ? 110 : 80)), tick);
        track.addEvent (juce::MidiMessage::noteOff (1, notes[i % 8]), tick + sixteenth / 2);
    }
    writeSingleTrackMidiFile (file, track);
}
} // namespace

// What the help and README promise of a point's time and value, each as an equivalent render
// that gives the same bytes.
TEST (RenderAutomation, PointsSoundLikeTheirEquivalents)
{
    struct Case
    {
        const char* name;
        std::string automation;
        juce::StringArray arguments;  // with the automation file; two bars of the pattern without --midi
        juce::StringArray equivalent; // without it; a .txt or .mid name is the scratch folder's
        bool changesTheSound;
        const char* warning = nullptr;
    };
    // Two pattern bars end at 3.1.1, so a point there falls after the last sample. At 120 BPM,
    // 2.1.1 is 2 s in; at 100 BPM it is 2.4 s. Those are the times in two-seconds.txt and
    // bar-two-at-100.txt.
    const Case cases[] = {
        {"a point at the start is in place before the first sample, as --set is",
         "1.1.1 cutoff 0.8",
         {},
         {"--set", "cutoff=0.8"},
         true},
        {"a point exactly at the end changes nothing", "3.1.1 cutoff 1", {}, {}, false},
        {"a ramp with no earlier point starts from the value set",
         "2.1.1 cutoff 0.8 ramp",
         {"--set", "cutoff=0.1"},
         {"--set", "cutoff=0.1", "--automate", "ramp-with-start.txt"},
         true},
        {"bar positions count at the opening tempo, seconds from the start",
         "2.1.1 cutoff 0.9",
         {"--set", "tempo=120"},
         {"--set", "tempo=120", "--automate", "two-seconds.txt"},
         true},
        {"bar positions in a --midi render count at the file's opening tempo",
         "2.1.1 cutoff 0.9",
         {"--midi", "slow.mid"},
         {"--midi", "slow.mid", "--automate", "bar-two-at-100.txt"},
         true},
        {"panel names and numbers", "2.1.1 s2_note G\n2.1.1 wave Square", {}, {"--automate", "numbers.txt"}, true},
        {"out of range is brought into range with a warning",
         "1.1.1 cutoff 150%",
         {},
         {"--set", "cutoff=1"},
         true,
         "line 1: cutoff 150% is outside 0 to 1; using 1 (100%)"},
        {"a million off-step points warn once, with their count",
         millionPointsOf ("wave 0.7"),
         {},
         {"--set", "wave=1"},
         true,
         "line 1: wave 0.7 is not one of its steps; using 1 (Square); 999999 more wave points, up to line 1000000, "
         "are also brought into range or onto a step"},
        {"an empty file moves nothing", "", {}, {}, false, "holds no points; nothing moves"},
    };

    ScratchFolder scratch;
    scratch.file ("ramp-with-start.txt").replaceWithText ("1.1.1 cutoff 0.1\n2.1.1 cutoff 0.8 ramp\n");
    scratch.file ("two-seconds.txt").replaceWithText ("# bar 2 at 120 bpm\n2s cutoff 0.9\n");
    scratch.file ("numbers.txt").replaceWithText ("2.1.1 s2_note 7  # G\n2.1.1 wave 1\n");
    scratch.file ("bar-two-at-100.txt").replaceWithText ("2.4s cutoff 0.9\n");
    {
        juce::MidiMessageSequence track;
        track.addEvent (juce::MidiMessage::tempoMetaEvent (600000), 0); // 100 bpm
        for (int i = 0; i < 24; ++i)
        {
            // Twenty-four eighth notes cycle through 36, 41 and 46. That is 5760 ticks, three
            // bars, or 7.2 s at 100 BPM.
            track.addEvent (juce::MidiMessage::noteOn (1, 36 + i % 3 * 5, (juce::uint8) 100), i * 240);
            track.addEvent (juce::MidiMessage::noteOff (1, 36 + i % 3 * 5), i * 240 + 120);
        }
        writeSingleTrackMidiFile (scratch.file ("slow.mid"), track);
    }
    // Puts 32-bit output and block 128 first, and adds two bars unless --midi sets the length.
    // Arguments ending .txt or .mid become paths in the scratch folder.
    auto withLength = [&scratch] (const juce::StringArray& given)
    {
        juce::StringArray arguments{"--bits", "32", "--block", "128"};
        if (!given.contains ("--midi"))
            arguments.addArray ({"--bars", "2"});
        for (const auto& argument : given)
            arguments.add (argument.endsWith (".txt") || argument.endsWith (".mid")
                               ? scratch.path (argument.toRawUTF8())
                               : argument);
        return arguments;
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // writeBytes also produces the empty file for the last case, and writes the million-point
        // text exactly.
        ASSERT_TRUE (writeBytes (scratch.file ("points.txt"), c.automation));
        auto arguments = withLength (c.arguments);
        // The unmoved render uses the same arguments without --automate. It is the baseline for
        // changesTheSound.
        expectSuccess (runRenderer (withOutput (arguments, scratch.path ("unmoved.wav"))));
        arguments.addArray ({"--automate", scratch.path ("points.txt")});
        const auto run = runRenderer (withOutput (arguments, scratch.path ("automated.wav")));
        expectSuccess (run);
        // A warning must appear exactly when the case expects one. The next check requires that
        // the word appears only once.
        EXPECT_EQ (run.output.contains ("warning:"), c.warning != nullptr) << run.output;
        if (c.warning != nullptr)
        {
            EXPECT_TRUE (run.output.contains (c.warning)) << run.output;
            EXPECT_EQ (run.output.indexOf ("warning:"), run.output.lastIndexOf ("warning:")) << run.output;
        }

        const auto equivalent = withLength (c.equivalent);
        expectSuccess (runRenderer (withOutput (equivalent, scratch.path ("equivalent.wav"))));

        const auto automated = bytesOf (scratch.file ("automated.wav"));
        EXPECT_TRUE (automated == bytesOf (scratch.file ("equivalent.wav")));
        // For the point at the end and the empty file, the automated render must equal the unmoved
        // one byte for byte.
        EXPECT_EQ (automated != bytesOf (scratch.file ("unmoved.wav")), c.changesTheSound);
    }
}

// Automation files as editors and scripts really write them. Each renders exactly what the same
// points written plainly render, or is refused with one short line naming its line, and no output.
TEST (RenderAutomation, OddFilesRenderAsTheirPlainPointsOrAreRefusedInOneShortLine)
{
    // At the default 128 BPM, 1.3.1 is two beats in, 0.9375 s. The million points of cutoff 0.2
    // built below end at 0.8999991 s, before it, so time order holds.
    const std::string plain = "1.1.1 cutoff 0.2\n1.3.1 cutoff 0.9\n2.1.1 decay 0.1\n";
    // Inserts line so that it becomes line number pointLine. For 2, "at" moves past the first
    // newline to byte 17, and the new line goes there.
    const auto withLineBefore = [&plain] (const std::string& line, int pointLine)
    {
        size_t at = 0;
        for (int i = 1; i < pointLine; ++i)
            at = plain.find ('\n', at) + 1;
        return plain.substr (0, at) + line + plain.substr (at);
    };
    // Byte for byte: a juce::String would stop at a NUL and take other bytes than UTF-8's.
    const auto withLineEnds = [] (const std::string& text, const std::string& lineEnd)
    {
        std::string replaced;
        for (const char c : text)
            replaced += c == '\n' ? lineEnd : std::string (1, c);
        return replaced;
    };
    // 1 << 20 is 1048576 spaces, used both as a line of its own and padding inside a point.
    const std::string megabyte (1 << 20, ' ');
    // The first beat's value a million times over, then the rest.
    const auto millionPoints = millionPointsOf ("cutoff 0.2") + plain.substr (plain.find ('\n') + 1);

    struct Case
    {
        const char* name;
        std::string bytes;
        const char* refusal; // nullptr: renders as the plain points
    };
    // plain.substr(17) drops the 17-byte first line. In these cases the point's own text is
    // rebuilt with padding, and the last two lines follow unchanged.
    const Case cases[] = {
        {"byte-order mark", "\xef\xbb\xbf" + plain, nullptr},
        {"CRLF line ends", juce::String (plain).replace ("\n", "\r\n").toStdString(), nullptr},
        {"lone CR line ends", juce::String (plain).replace ("\n", "\r").toStdString(), nullptr},
        {"NUL in a comment", withLineBefore (std::string ("# saved\0by a script\n", 20), 2), "line 2 holds a NUL byte"},
        {"NUL between points", withLineBefore (std::string ("\0\n", 2), 3), "line 3 holds a NUL byte"},
        {"NUL ending the file", plain + std::string (1, '\0'), "line 4 holds a NUL byte"},
        {"1 MB line of spaces", withLineBefore (megabyte + "\n", 2), nullptr},
        {"1 MB line of one token", withLineBefore (std::string (1 << 20, '7') + "\n", 2),
         "line 2: '7777777777777777777777777777777777777777...' is not a point"},
        {"1 MB value reading as the plain one",
         withLineBefore ("1.1.1 cutoff " + std::string (1 << 20, '0') + ".2\n", 1), nullptr},
        {"1 MB of spaces inside a point", "1.1.1 cutoff" + megabyte + "0.2" + megabyte + "\n" + plain.substr (17),
         nullptr},
        {"a million points", millionPoints, nullptr},
        {"the first and last code points of each UTF-8 length, and the ones around the surrogates, in a comment",
         withLineBefore ("# \xc2\x80 \xdf\xbf \xe0\xa0\x80 \xed\x9f\xbf \xee\x80\x80 \xef\xbf\xbf \xf0\x90\x80\x80 "
                         "\xf4\x8f\xbf\xbf\n",
                         2),
         nullptr},
        // Decoded, C0 80 is a NUL that would end the ID: the point would move cutoff.
        {"overlong NUL inside an ID", withLineBefore ("1.2.1 cutoff\xc0\x80garbage 0.5\n", 2),
         "line 2 is not UTF-8 text"},
        {"overlong three-byte '/'", withLineBefore ("# \xe0\x80\xaf\n", 3), "line 3 is not UTF-8 text"},
        {"overlong four-byte '/'", withLineBefore ("# \xf0\x80\x80\xaf\n", 3), "line 3 is not UTF-8 text"},
        {"surrogate", withLineBefore ("# \xed\xa0\x80\n", 2), "line 2 is not UTF-8 text"},
        {"past U+10FFFF", withLineBefore ("# \xf4\x90\x80\x80\n", 2), "line 2 is not UTF-8 text"},
        {"sequence cut by the file's end", plain + "# \xe2\x80", "line 4 is not UTF-8 text"},
        {"lone CR line ends, NUL between points", withLineEnds (withLineBefore (std::string ("\0\n", 2), 3), "\r"),
         "line 3 holds a NUL byte"},
        {"lone CR line ends, not UTF-8", withLineEnds (withLineBefore ("# caf\xe9\n", 2), "\r"),
         "line 2 is not UTF-8 text"},
        {"CRLF line ends, not UTF-8", withLineEnds (withLineBefore ("# caf\xe9\n", 4), "\r\n"),
         "line 4 is not UTF-8 text"},
    };

    ScratchFolder scratch;
    const juce::StringArray common{"--bars", "2", "--bits", "32", "--block", "128"};
    scratch.file ("plain.txt").replaceWithText (plain);
    auto automated = common;
    automated.addArray ({"--automate", scratch.path ("plain.txt")});
    expectSuccess (runRenderer (withOutput (automated, scratch.path ("plain.wav"))));
    expectSuccess (runRenderer (withOutput (common, scratch.path ("unmoved.wav"))));
    const auto plainRender = bytesOf (scratch.file ("plain.wav"));
    // The plain points must change the sound, or an odd file that the renderer ignored would also
    // match plainRender.
    ASSERT_FALSE (plainRender == bytesOf (scratch.file ("unmoved.wav"))) << "the points must move the sound";

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = scratch.file ("odd.txt");
        // writeBytes keeps NULs and raw non-UTF-8 bytes exactly as given.
        ASSERT_TRUE (writeBytes (file, c.bytes));
        auto arguments = common;
        arguments.addArray ({"--automate", file.getFullPathName()});
        const auto output = scratch.file ("odd.wav");
        const auto run = runRenderer (withOutput (arguments, output.getFullPathName()));

        if (c.refusal == nullptr)
        {
            expectSuccess (run);
            EXPECT_FALSE (run.output.contains ("warning:")) << run.output;
            EXPECT_TRUE (bytesOf (output) == plainRender);
        }
        else
        {
            // An automation file the renderer refuses gives exit 2, and the message must name the
            // offending line.
            EXPECT_EQ (run.exitCode, 2) << run.output;
            EXPECT_TRUE (run.output.startsWith ("error: ")) << run.output;
            EXPECT_TRUE (run.output.contains (c.refusal)) << run.output;
            EXPECT_EQ (juce::StringArray::fromLines (run.output.trim()).size(), 1) << run.output;
            EXPECT_LT (run.output.length(), 250) << run.output;
            // A refusal must create no output file at all.
            EXPECT_FALSE (output.exists());
        }
        // The output is removed after each case so the next refusal's exists() check starts from
        // nothing.
        output.deleteFile();
    }
}

// Moves happen at block starts: a jump lands on the first one at or after its time, wherever
// --block puts it, and a step edited at a bar plays from that bar on.
TEST (RenderAutomation, MovesLandOnBlockStartsAndStepEditsPlayFromTheirBar)
{
    ScratchFolder scratch;
    // 0.1301 s is sample 6244.8 at 48 kHz, just after the second note starts; the volume's floor
    // is silence, and it is not smoothed.
    scratch.file ("mute.txt").replaceWithText ("0.1301s volume -36\n");
    // 0.1301 × 48000 = 6244.8. The first block start at or after that is 6300 for blocks of 100,
    // 6400 for 256 (6144 is too early), and 6245 for blocks of 1.
    for (const auto& [block, firstSilent] : {std::pair{100, 6300}, std::pair{256, 6400}, std::pair{1, 6245}})
    {
        SCOPED_TRACE ("--block " + juce::String (block));
        // --keep-latency is used in every run here, and the expected silence starts fall exactly
        // on block starts.
        expectSuccess (
            runRenderer ({"--seconds", "0.2", "--bits", "32", "--keep-latency", "--block", juce::String (block),
                          "--automate", scratch.path ("mute.txt"), "-o", scratch.path ("muted.wav")}));
        const auto wav = readWav (scratch.file ("muted.wav"));
        // 0.2 s at 48 kHz is 9600 frames.
        ASSERT_EQ (wav.audio.getNumSamples(), 9600);
        // The 200 samples before the expected start must still sound, and the sample just before
        // it must be non-zero. So the jump cannot land a block early.
        EXPECT_GT (wav.audio.getMagnitude (0, firstSilent - 200, 200), 0.01f);
        EXPECT_EQ (wav.audio.getMagnitude (0, firstSilent, 9600 - firstSilent), 0.0f);
        EXPECT_NE (wav.audio.getSample (0, firstSilent - 1), 0.0f);
    }

    // Step 3 (s2) sounds on each bar's third sixteenth: the edit made at bar 2 leaves bar 1 alone.
    scratch.file ("edit.txt").replaceWithText ("2.1.1 s2_note G\n2.1.1 s2_oct up\n");
    // Tempo 120 makes each sixteenth a whole 6000 samples at 48 kHz.
    const juce::StringArray common{"--bars", "2", "--bits", "32", "--keep-latency", "--set", "tempo=120"};
    expectSuccess (runRenderer (withOutput (common, scratch.path ("plain.wav"))));
    auto edited = common;
    edited.addArray ({"--automate", scratch.path ("edit.txt")});
    expectSuccess (runRenderer (withOutput (edited, scratch.path ("edited.wav"))));

    constexpr int samplesPerSixteenth = 6000; // at 120 bpm and 48 kHz
    const int difference =
        firstDifference (readWav (scratch.file ("plain.wav")).audio, readWav (scratch.file ("edited.wav")).audio);
    // Bar 2's third sixteenth is sixteenth 18 from the start, sample 108000. The first difference
    // must fall inside it, before 114000.
    EXPECT_GE (difference, 18 * samplesPerSixteenth);
    EXPECT_LT (difference, 19 * samplesPerSixteenth);
}

// The README's sweep, and a MIDI file whose controller lanes are mapped onto the filter: both
// open it as they go, where the same render without the moves stays as it was.
TEST (RenderAutomation, SweepsAndControllerLanesOpenTheFilter)
{
    ScratchFolder scratch;
    scratch.file ("tweaks.txt")
        .replaceWithText ("1.1.1 cutoff 15%\n9.1.1 cutoff 80% ramp\n1.1.1 decay 70%\n9.1.1 decay 10% ramp\n");
    writeControllerPhrase (scratch.file ("line.mid"));

    struct Case
    {
        const char* name;
        juce::StringArray moved, still;
    };
    // Each still render fixes its parameters near where the moves begin, so only the moves can
    // brighten the later audio.
    const Case cases[] = {
        {"cutoff sweep with the decay closing",
         {"--bars", "8", "--automate", scratch.path ("tweaks.txt")},
         {"--bars", "8", "--set", "cutoff=15%", "--set", "decay=70%"}},
        {"controllers 74 and 71 mapped onto cutoff and resonance",
         {"--midi", scratch.path ("line.mid"), "--cc", "74=cutoff", "--cc", "71=reso"},
         {"--midi", scratch.path ("line.mid"), "--set", "cutoff=0", "--set", "reso=20%"}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto brightnessRise = [&] (const juce::StringArray& arguments)
        {
            const auto run = runRenderer (withOutput (arguments, scratch.path ("out.wav")));
            EXPECT_EQ (run.exitCode, 0) << run.output;
            EXPECT_FALSE (run.output.contains ("warning:")) << run.output;
            const auto wav = readWav (scratch.file ("out.wav"));
            // Divides the brightness of the seventh eighth of the file by that of the first
            // eighth.
            const int eighth = wav.audio.getNumSamples() / 8;
            return brightnessOf (wav.audio, 6 * eighth, eighth) / brightnessOf (wav.audio, 0, eighth);
        };
        // The moves must raise the brightness by more than 40%, while the still render must stay
        // within 20%.
        EXPECT_GT (brightnessRise (c.moved), 1.4);
        EXPECT_LT (brightnessRise (c.still), 1.2);
    }
}

TEST (RenderAutomation, BadFilesAndMappingsGiveTheirLineAndCodeAndWriteNothing)
{
    ScratchFolder scratch;
    writeControllerPhrase (scratch.file ("line.mid"));
    scratch.file ("latin1.txt").replaceWithData ("1.1.1 cutoff 0.2\n1.1.1 s2_note D\xe9", 33);
    const auto fixtures = scratch.folder.findChildFiles (juce::File::findFilesAndDirectories, false).size();

    struct Case
    {
        const char* name;
        const char* automation; // nullptr: none
        juce::StringArray arguments;
        int exitCode;
        const char* message;
    };
    // Exit 2 is for an automation file the renderer refuses. Exit 1 is for --cc mappings and for a
    // lane that is both automated and mapped. Two bars at 128 BPM end at 3.75 s, so 3.8 s and
    // 3.1.2 are both past the end.
    const Case cases[] = {
        {"unknown ID", "1.1.1 cutoff 0.2\n2.1.1 cutof 0.5", {}, 2, "line 2: unknown parameter 'cutof'"},
        {"the renderer's mode", "1.1.1 mode midi", {}, 2, "line 1: mode is the renderer's own"},
        {"the renderer's run", "1.1.1 run off", {}, 2, "line 1: run is the renderer's own"},
        {"time of two fields", "5.1 cutoff 0.2", {}, 2, "line 1: '5.1' is not a time"},
        {"time with a unit it lacks", "5m cutoff 0.2", {}, 2, "line 1: '5m' is not a time"},
        {"fifth beat", "1.5.1 cutoff 0.2", {}, 2, "line 1: '1.5.1' is not a place in a bar: a bar has 4 beats"},
        {"bar zero", "0.1.1 cutoff 0.2", {}, 2, "line 1: '0.1.1' is not a place in a bar: bars, beats"},
        {"negative seconds", "-1s cutoff 0.2", {}, 2, "line 1: '-1s' is before the render's start"},
        {"value not taken", "1.1.1 wave triangle", {}, 2, "line 1: 'triangle' is not a value of wave"},
        // C1 controls, and the bidirectional overrides and isolates that would reorder the message
        // on screen, are escaped; the characters just past their ranges are shown as they are.
        {"ID holding what a terminal does not show",
         "1.1.1 x\xc2\x80\xc2\x9f\xc2\xa0\xe2\x80\xaa\xe2\x80\xae\xe2\x80\xaf\xe2\x81\xa6\xe2\x81\xa9\x7f 0.5",
         {},
         2,
         "line 1: unknown parameter 'x\\u0080\\u009f\xc2\xa0\\u202a\\u202e\xe2\x80\xaf\\u2066\\u2069\\x7f'"},
        {"value missing", "1.1.1 cutoff", {}, 2, "line 1: '1.1.1 cutoff' is not a point: expected TIME ID VALUE"},
        {"one sixteenth past the end", "3.1.2 cutoff 0.2", {}, 2, "line 1: '3.1.2' is past the end of the render"},
        {"seconds past the end", "3.8s cutoff 0.2", {}, 2, "line 1: '3.8s' is past the end"},
        {"out of time order",
         "2.1.1 cutoff 0.2\n# a comment\n1.1.1 decay 0.5\n1.4.4 cutoff 0.9",
         {},
         2,
         "line 4: cutoff at 1.4.4 comes before its point on line 1"},
        {"bar position in a file that moves tempo",
         "0s tempo 120\n2.1.1 cutoff 0.5",
         {"--seconds", "3"},
         2,
         "line 2: '2.1.1' is a bar position, but this file moves tempo (line 1)"},
        {"render in bars with tempo moving", "0s tempo 120\n1s tempo 140 ramp", {}, 2, "line 1: this file moves tempo"},
        {"not UTF-8", "", {"--automate", scratch.path ("latin1.txt")}, 2, "line 2 is not UTF-8 text"},
        {"missing file", nullptr, {"--automate", scratch.path ("missing.txt")}, 2, "does not exist"},
        {"automated and mapped",
         "0s reso 0.5",
         {"--midi", scratch.path ("line.mid"), "--cc", "71=reso"},
         1,
         "line 1: reso is also moved by --cc 71=reso"},
        {"all sound off mapped",
         nullptr,
         {"--midi", scratch.path ("line.mid"), "--cc", "120=cutoff"},
         1,
         "--cc 120=cutoff: controller 120 (all sound off) keeps its meaning"},
        {"all notes off mapped",
         nullptr,
         {"--midi", scratch.path ("line.mid"), "--cc", "123=cutoff"},
         1,
         "controller 123 (all notes off) keeps its meaning"},
        {"controller mapped twice",
         nullptr,
         {"--midi", scratch.path ("line.mid"), "--cc", "74=cutoff", "--cc", "74=reso"},
         1,
         "--cc 74=reso: controller 74 is already mapped to cutoff"},
        {"parameter mapped twice",
         nullptr,
         {"--midi", scratch.path ("line.mid"), "--cc", "74=cutoff", "--cc", "1=cutoff"},
         1,
         "--cc 1=cutoff: cutoff is already moved by --cc 74=cutoff"},
        {"no such controller", nullptr, {"--midi", scratch.path ("line.mid"), "--cc", "128=cutoff"}, 1, "0 to 127"},
        {"no such parameter",
         nullptr,
         {"--midi", scratch.path ("line.mid"), "--cc", "74=cutof"},
         1,
         "--cc 74=cutof: unknown parameter 'cutof'"},
        {"mapping without a MIDI file", nullptr, {"--cc", "74=cutoff"}, 1, "give --midi FILE.mid"},
        {"controller of 5000 digits",
         nullptr,
         {"--midi", scratch.path ("line.mid"), "--cc", juce::String::repeatedString ("7", 5000) + "=cutoff"},
         1,
         "--cc 7777777777777777777777777777777777777777... needs a whole number"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto arguments = c.arguments;
        // A null or empty automation means the case writes no points.txt; "not UTF-8" passes its
        // own file in the arguments instead.
        if (c.automation != nullptr && *c.automation != '\0')
        {
            ASSERT_TRUE (writeBytes (scratch.file ("points.txt"), c.automation));
            arguments.addArray ({"--automate", scratch.path ("points.txt")});
        }
        // Adds two bars unless the case's length comes from --midi or --seconds.
        if (!arguments.contains ("--midi") && !arguments.contains ("--seconds"))
            arguments.addArray ({"--bars", "2"});

        const auto run = runRenderer (withOutput (arguments, scratch.path ("out.wav")));
        EXPECT_EQ (run.exitCode, c.exitCode) << run.output;
        EXPECT_TRUE (run.output.startsWith ("error: ")) << run.output;
        // fromUTF8 turns the raw UTF-8 bytes in the expected message into the same characters the
        // output holds.
        EXPECT_TRUE (run.output.contains (juce::String::fromUTF8 (c.message))) << run.output;
        EXPECT_EQ (juce::StringArray::fromLines (run.output.trim()).size(), 1) << "one line only: " << run.output;
        EXPECT_LT (run.output.length(), 300) << "an excerpt of the input at most: " << run.output;
        // points.txt is removed before counting, so the folder must hold exactly the fixtures: no
        // output and no temporary file.
        scratch.file ("points.txt").deleteFile();
        EXPECT_EQ (scratch.folder.findChildFiles (juce::File::findFilesAndDirectories, false).size(), fixtures);
    }
}
