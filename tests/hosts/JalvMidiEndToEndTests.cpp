// MIDI end to end: JUCE's JACK device carries no MIDI, so the LV2 build runs in jalv on a private
// JACK server, a JACK MIDI client plays it notes, and a JACK client records what comes out.

#include "AudioAnalysis.h"
#include "TestServers.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace morvekhosts;

namespace
{
constexpr int sampleRate = 48000;

// One second of notes, looped by jack_midiseq: three pitches with no octave between any two, so a
// pitch estimate one octave off cannot pass for another note.
struct LoopNote
{
    int start, note, length;
};
constexpr int loopLength = sampleRate;
constexpr LoopNote loopNotes[] = {{0, 48, 9600}, {16000, 55, 9600}, {32000, 51, 9600}};
constexpr int noteSpacing = 16000;

size_t indexOfNote (int note)
{
    for (size_t i = 0; i < std::size (loopNotes); ++i)
        if (loopNotes[i].note == note)
            return i;
    return std::size (loopNotes);
}
} // namespace

TEST (JalvMidi, PlaysTheNotesItReceivesOverJackMidiAtTheirPitches)
{
    const auto missing = firstMissingProgram (
        {"jackd", "Xvfb", "jalv.gtk3", "jack_midiseq", "jack_capture", "jack_lsp", "jack_connect"});
    if (!missing.empty())
        GTEST_SKIP() << missing << " is not installed (scripts/setup.sh installs it)";
    ASSERT_TRUE (juce::File (MORVEK_LV2_BUNDLE_PATH).isDirectory()) << "build the Morvek_LV2 target first";

    TemporaryFolder folder ("morvek-jalv");
    JackServer jack (folder, sampleRate, 512);
    ASSERT_TRUE (jack.isReady()) << jack.logTail();
    // jalv only passes control values to a plug-in while it shows a user interface; its generic
    // one runs on a virtual display.
    VirtualDisplay display (folder);
    ASSERT_TRUE (display.isReady()) << display.logTail();

    const auto environment = lv2HostEnvironment (jack, display, folder, MORVEK_LV2_BUNDLE_PATH);

    // "mode" must be MIDI; an open, plain filter keeps the pitch easy to read. jalv names a
    // parameter by the last part of its URI, "morvek:mode", made a symbol: "morvek_mode".
    ChildProcess jalv ({"jalv.gtk3", "--generic-ui", "--jack-name", "morvek-lv2", "--exact-jack-name", "--control",
                        "morvek_mode=1", "--control", "morvek_cutoff=1", "--control", "morvek_reso=0", "--control",
                        "morvek_envmod=0", "--control", "morvek_drive=0", MORVEK_LV2_URI},
                       {environment, folder.file ("jalv.log")});
    ASSERT_TRUE (jack.waitForPorts ({"morvek-lv2:in", "morvek-lv2:audio_out_1"}, 30s)) << jalv.logTail();

    std::vector<std::string> sequence{"jack_midiseq", "morvek-notes", std::to_string (loopLength)};
    for (const auto& n : loopNotes)
        for (int value : {n.start, n.note, n.length})
            sequence.push_back (std::to_string (value));
    ChildProcess notes (sequence, {jack.environment(), folder.file ("midiseq.log")});
    ASSERT_TRUE (jack.waitForPorts ({"morvek-notes:out"}, 15s)) << notes.logTail();
    ASSERT_TRUE (jack.connect ("morvek-notes:out", "morvek-lv2:in"));
    std::this_thread::sleep_for (500ms);

    std::string failure;
    const auto path = jack.record ({"morvek-lv2:audio_out_1"}, 3.0, folder.file ("notes.wav"), failure);
    ASSERT_FALSE (path.empty()) << failure;
    const auto recording = readWavFile (path);
    ASSERT_TRUE (recording.has_value());
    ASSERT_EQ (recording->sampleRate, sampleRate);
    const auto& samples = recording->channels.at (0);
    ASSERT_GT (peakOf (samples), 0.05f) << "silence: the notes did not reach the plug-in, or \"mode\" is not MIDI\n"
                                        << jalv.logTail();

    std::vector<std::pair<size_t, int>> heard; // start sample, note number
    for (const auto& sound : findSounds (samples, 0.003f, 480))
    {
        if (!sound.isWhole() || sound.end - sound.start < 6000)
            continue;
        // Past the attack, well inside the note.
        const auto hz = estimateFundamental (samples, sound.start + 2000, 4096, sampleRate, 40.0, 1000.0);
        ASSERT_TRUE (hz.has_value()) << "no clear pitch in the note at sample " << sound.start;
        const double note = midiNoteOfFrequency (*hz);
        EXPECT_NEAR (note, std::round (note), 0.2) << *hz << " Hz at sample " << sound.start << " is between notes";
        heard.emplace_back (sound.start, (int) std::lround (note));
    }

    // Three seconds of a one-second loop: at least six whole notes, every pitch among them.
    ASSERT_GE (heard.size(), 6u);
    for (const auto& n : loopNotes)
        EXPECT_TRUE (std::any_of (heard.begin(), heard.end(), [&] (const auto& h) { return h.second == n.note; }))
            << "note " << n.note << " was never heard";

    for (size_t i = 0; i < heard.size(); ++i)
    {
        const auto index = indexOfNote (heard[i].second);
        ASSERT_LT (index, std::size (loopNotes)) << "heard note " << heard[i].second << ", which was never sent";
        if (i == 0)
            continue;
        // Each note follows the one before it in the loop, a third of a second later to within the
        // few samples a note takes to rise above the threshold: events keep their place in the block.
        EXPECT_EQ (indexOfNote (heard[i - 1].second), (index + std::size (loopNotes) - 1) % std::size (loopNotes))
            << "note " << heard[i].second << " at sample " << heard[i].first << " came out of order";
        EXPECT_NEAR ((double) (heard[i].first - heard[i - 1].first), noteSpacing, 0.001 * sampleRate)
            << "note " << heard[i].second << " at sample " << heard[i].first;
    }
}
