// Patterns beyond one panel: the factory library, and patterns to and from MIDI files.
//
// The export's promise is checked by listening: the exported file played in MIDI mode must give
// the sequencer's audio. Where the two differ, the event responsible is found by moving it one
// sample either way until the renders agree again; an event that needs more than that, or a
// render that never agrees, fails.

#include "ExactCompare.h"
#include "MidiFileInput.h"
#include "PatternMidi.h"
#include "PluginProcessor.h"
#include "ScratchFolder.h"
#include "TestHelpers.h"
#include "StateFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <map>
#include <set>

using namespace morvekpattern;

namespace
{
// Only the top folder's XML files, sorted by name, so every test meets the patterns in the same
// order and front() is always the same pattern.
std::vector<juce::File> factorySources()
{
    auto files = juce::File (MORVEK_PATTERNS_DIR).findChildFiles (juce::File::findFiles, false, "*.xml");
    files.sort();
    return {files.begin(), files.end()};
}

// The state file the build makes from a source: the same base name with the .state extension, in
// the folder of built states.
juce::File builtStateOf (const juce::File& source)
{
    return juce::File (MORVEK_PATTERN_STATES_DIR).getChildFile (source.getFileNameWithoutExtension() + ".state");
}

// Turns the source XML into the binary block setStateInformation takes; a file that does not parse
// yields an empty block, which is passed on as it is.
juce::MemoryBlock stateBlockOf (const juce::File& xmlSource)
{
    juce::MemoryBlock block;
    if (auto xml = juce::parseXML (xmlSource))
        juce::AudioProcessor::copyXmlToBinary (*xml, block);
    return block;
}

// State first, then each setting on top of it, so a setting always wins over what the state holds.
std::unique_ptr<MorvekProcessor> processorWith (const juce::MemoryBlock& state,
                                                const std::map<juce::String, float>& settings = {})
{
    auto processor = std::make_unique<MorvekProcessor>();
    processor->setStateInformation (state.getData(), (int) state.getSize());
    for (const auto& [id, value] : settings)
        morvektest::setParam (*processor, id, value);
    return processor;
}

// Every parameter in host order, turned from its 0..1 value back into its own units so two
// processors compare value by value.
std::vector<float> parameterValues (MorvekProcessor& processor)
{
    std::vector<float> values;
    for (auto* p : processor.getParameters())
        values.push_back (dynamic_cast<juce::RangedAudioParameter*> (p)->convertFrom0to1 (p->getValue()));
    return values;
}

constexpr int blockSize = 512;

// Channel 0 of frames samples, from the first block, latency kept: both renders share it.
std::vector<float> render (MorvekProcessor& processor, double rate, juce::int64 frames,
                           const std::vector<morvektool::TimedMidiEvent>& events = {})
{
    // Each render prepares the processor at the given rate and starts from the first block, so two
    // renders of the same state line up sample for sample.
    processor.setNonRealtime (true);
    processor.setPlayConfigDetails (0, 2, rate, blockSize);
    processor.prepareToPlay (rate, blockSize);

    std::vector<float> out;
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    for (juce::int64 start = 0; start < frames; start += blockSize)
    {
        // The last block is shorter when frames is not a multiple of 512.
        const int length = (int) std::min<juce::int64> (blockSize, frames - start);
        buffer.setSize (2, length, false, false, true);
        // Each block starts from silence and an empty MIDI buffer, whatever the previous block
        // left in them.
        buffer.clear();
        midi.clear();
        // In list order, which a test's one-sample move may leave out of time order.
        for (const auto& event : events)
            if (event.sample >= start && event.sample < start + length)
                midi.addEvent (event.message, (int) (event.sample - start));
        processor.processBlock (buffer, midi);
        // Only channel 0 is kept.
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + length);
    }
    return out;
}

// Sequencer path: mode 0 with run on overrides whatever the state or the settings hold, so the
// internal clock plays the pattern from its first step.
std::vector<float> renderSequencer (const juce::MemoryBlock& state, const std::map<juce::String, float>& settings,
                                    double rate, juce::int64 frames)
{
    auto s = settings;
    s["mode"] = 0.0f;
    s["run"] = 1.0f;
    auto processor = processorWith (state, s);
    return render (*processor, rate, frames);
}

// MIDI path: mode 1 with run off, so only the given events make notes.
std::vector<float> renderMidiMode (const juce::MemoryBlock& state, const std::map<juce::String, float>& settings,
                                   double rate, juce::int64 frames,
                                   const std::vector<morvektool::TimedMidiEvent>& events)
{
    auto s = settings;
    s["mode"] = 1.0f;
    s["run"] = 0.0f;
    auto processor = processorWith (state, s);
    return render (*processor, rate, frames, events);
}

// The first sample at which the two differ, or -1.
juce::int64 firstDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    // Only the common length is compared, sample by sample and exactly, so a shorter render that
    // matches the longer one's start gives -1.
    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        if (!exactlyEqual (a[i], b[i]))
            return (juce::int64) i;
    return -1;
}

// Reference energy over difference energy, in dB; other must hold at least as many samples as
// reference, since it is read at every reference index.
double snrDecibels (const std::vector<float>& reference, const std::vector<float>& other)
{
    double signal = 0.0, noise = 0.0;
    for (size_t i = 0; i < reference.size(); ++i)
    {
        signal += (double) reference[i] * reference[i];
        noise += ((double) reference[i] - other[i]) * ((double) reference[i] - other[i]);
    }
    // A difference carrying a hundredth of the signal's energy gives 20 dB; an exact match gives
    // infinity rather than a division by zero.
    return exactlyEqual (noise, 0.0) ? std::numeric_limits<double>::infinity() : 10.0 * std::log10 (signal / noise);
}

// A round trip through bytes, so a test sees the file as a reader of it would: one track is
// written as format 0, more than one as format 1.
juce::MidiFile throughBytes (const juce::MidiFile& file)
{
    juce::MemoryOutputStream out;
    file.writeTo (out, file.getNumTracks() == 1 ? 0 : 1);
    juce::MemoryInputStream in (out.getData(), out.getDataSize(), false);
    juce::MidiFile read;
    read.readFrom (in, false);
    return read;
}

//==============================================================================
struct PlaybackComparison
{
    // Events read from the exported file, and how many of them had to move one sample before the
    // renders agreed.
    size_t events = 0;
    size_t oneSampleApart = 0;
    // Measured before any event is moved.
    double snr = 0.0; // dB, the file as played against the sequencer
    // Summed so a test can give one signal-to-noise figure over all patterns, in which louder
    // patterns weigh more.
    double signalEnergy = 0.0, noiseEnergy = 0.0;
    // Empty when the renders came to agree.
    juce::String failure;
};

// Renders the pattern from step 1 and the exported file in MIDI mode, then moves events of the
// file one sample at a time, where the renders part, until they agree sample for sample.
PlaybackComparison comparePlayback (const juce::MemoryBlock& state, const std::map<juce::String, float>& settings,
                                    double rate, int bars)
{
    PlaybackComparison result;
    // The pattern as the processor's parameters hold it once the state and settings are applied.
    const auto pattern = readPattern (processorWith (state, settings)->apvts);
    const int sixteenths = bars * 16;
    // A sixteenth lasts 15 / tempo seconds, so two bars at 120 bpm and 48 kHz are 32 * 15 * 48000
    // / 120 = 192000 frames.
    const auto frames = (juce::int64) std::llround (sixteenths * 15.0 * rate / (double) pattern.tempo);

    ScratchFolder scratch;
    const auto midiFile = scratch.folder.getChildFile ("pattern.mid");
    {
        juce::FileOutputStream out (midiFile);
        // Written as a format 0 file of the given number of sixteenths.
        exportPattern (pattern, sixteenths).writeTo (out, 0);
    }
    // Read as morvek-render reads a file it plays.
    auto events = morvektool::readMidiFileEvents (midiFile, rate).events;
    result.events = events.size();

    const auto sequencer = renderSequencer (state, settings, rate, frames);
    // Not const: it is rendered again after each accepted move.
    auto played = renderMidiMode (state, settings, rate, frames, events);
    result.snr = snrDecibels (sequencer, played);
    for (size_t i = 0; i < sequencer.size(); ++i)
    {
        result.signalEnergy += (double) sequencer[i] * sequencer[i];
        result.noiseEnergy += ((double) sequencer[i] - played[i]) * ((double) sequencer[i] - played[i]);
    }

    // A note's start shows in the output only once it differs from silence or from the previous
    // note's tail, up to a few dozen samples on: the event responsible is at most this far back.
    constexpr juce::int64 searchBack = 600, searchAhead = 3; // samples; a half step is longer
    // A trial move is judged on the renders up to this far past where they parted: enough to
    // show it was the right move, without rendering the whole pattern again for every trial.
    constexpr juce::int64 trialReach = 4096;
    // The events as written: an event whose sample no longer matches its written one has been
    // moved already and is not tried again, so each event moves at most one sample.
    const auto asWritten = events;
    // At most one accepted move per event, plus a round that finds the renders agreeing, so the
    // loop always ends.
    for (size_t attempts = 0; attempts <= asWritten.size(); ++attempts)
    {
        const auto parted = firstDifference (sequencer, played);
        if (parted < 0)
            break;

        // Every one-sample move of an event near where the renders part is tried; the right one
        // keeps them together up to the next event that is off, much further on than a wrong
        // one, which parts them again within a few dozen samples.
        std::optional<std::vector<morvektool::TimedMidiEvent>> best;
        // A trial must part later than the renders part now to count; of two equally good trials
        // the first found is kept.
        juce::int64 bestParted = parted;
        for (size_t i = 0; i < events.size(); ++i)
        {
            const auto offset = events[i].sample - parted;
            // Tried only if it lies from 600 samples before to 3 samples after the parting point
            // and has not been moved yet.
            if (offset < -searchBack || offset > searchAhead || events[i].sample != asWritten[i].sample)
                continue;
            for (const int move : {-1, 1})
            {
                auto moved = events;
                moved[i].sample += move;
                // A trial renders only to 4096 samples past the parting point, or the end of the
                // render if that is sooner.
                const auto reach = std::min (frames, parted + trialReach);
                auto partedNow = firstDifference (sequencer, renderMidiMode (state, settings, rate, reach, moved));
                // A trial that agrees over its whole reach beats every trial that parts within it.
                if (partedNow < 0)
                    partedNow = std::numeric_limits<juce::int64>::max();
                if (partedNow > bestParted)
                {
                    bestParted = partedNow;
                    best = std::move (moved);
                }
            }
        }
        // A move is accepted only if it carries agreement more than searchBack samples further:
        // when the renders part at 10000, the best trial must part after 10600 or not at all.
        const bool agreed = best.has_value() && bestParted > parted + searchBack;
        if (agreed)
        {
            events = std::move (*best);
            // The full render again with the accepted move, so the next round finds the next
            // parting point.
            played = renderMidiMode (state, settings, rate, frames, events);
            ++result.oneSampleApart;
        }
        if (!agreed)
        {
            result.failure =
                "the renders part at sample " + juce::String (parted) + " and no event near it is one sample off";
            // Every event within 3000 samples of the parting point is listed with its current and
            // written sample, to show which one is off.
            for (size_t i = 0; i < events.size(); ++i)
                if (std::abs (events[i].sample - parted) < 3000)
                    result.failure << "\n  " << events[i].sample << " (written " << asWritten[i].sample << ") "
                                   << events[i].message.getDescription();
            return result;
        }
    }
    // Reached when every round accepted a move and the renders still part.
    if (firstDifference (sequencer, played) >= 0)
        result.failure = "the renders never agree";
    return result;
}

//==============================================================================
TEST (FactoryLibrary, HoldsAPatternOfEveryLengthInCompleteStates)
{
    // At least sixteen, since each length from 1 to 16 must appear once.
    const auto sources = factorySources();
    ASSERT_GE (sources.size(), 16u);

    std::set<int> lengths;
    for (const auto& source : sources)
    {
        SCOPED_TRACE (source.getFileName().toStdString());
        const auto xml = juce::parseXML (source);
        ASSERT_NE (xml, nullptr);
        // The root tag the state is stored under, and 96 children, the processor's parameter
        // count.
        EXPECT_EQ (xml->getTagName(), "GrevlinState");
        EXPECT_EQ (xml->getNumChildElements(), 96);
        // A set, so each length is counted once; the loop below then demands exactly one pattern
        // of each.
        lengths.insert (xml->getChildByAttribute ("id", "length")->getIntAttribute ("value"));
    }
    for (int length = 1; length <= 16; ++length)
        EXPECT_EQ (lengths.count (length), 1u) << "no pattern of length " << length;
}

// The built state files hold what their sources say, whichever way they are loaded: as the app
// loads a saved state, and as morvek-render checks and loads one.
TEST (FactoryLibrary, BuiltStateFilesLoadAsTheirSources)
{
    for (const auto& source : factorySources())
    {
        SCOPED_TRACE (source.getFileName().toStdString());
        const auto built = builtStateOf (source);
        // The built states come from the MorvekPatterns target, not from this test.
        ASSERT_TRUE (built.existsAsFile()) << "build the MorvekPatterns target";

        const auto fromSource = parameterValues (*processorWith (stateBlockOf (source)));

        juce::MemoryBlock bytes;
        ASSERT_TRUE (built.loadFileAsData (bytes));
        // The built file's bytes go straight into setStateInformation, as a saved state is loaded.
        EXPECT_EQ (parameterValues (*processorWith (bytes)), fromSource) << "as the app loads it";

        MorvekProcessor checked;
        // The second loading path, through the render tool's state file loader.
        morvektool::loadStateFile (checked, built);
        EXPECT_EQ (parameterValues (checked), fromSource) << "as morvek-render loads it";

        // The source changed the sound: a library entry that loads nothing would pass the above.
        EXPECT_NE (fromSource, parameterValues (*processorWith ({})));
    }
}

TEST (FactoryLibrary, EveryPatternRendersAndSoundsUnlikeEveryOther)
{
    constexpr double rate = 48000.0;
    // Two seconds, 96000 frames, so no render is empty and max_element always has an element.
    constexpr juce::int64 frames = (juce::int64) (2.0 * rate);
    const auto sources = factorySources();

    std::vector<std::vector<float>> renders;
    for (const auto& source : sources)
    {
        renders.push_back (renderSequencer (stateBlockOf (source), {}, rate, frames));
        const auto& r = renders.back();
        // The sample of largest magnitude, as a positive number.
        const float peak = std::abs (
            *std::max_element (r.begin(), r.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); }));
        EXPECT_GT (peak, 0.05f) << source.getFileName() << " is (nearly) silent";
        EXPECT_TRUE (std::all_of (r.begin(), r.end(), [] (float x) { return std::isfinite (x); }));
    }

    // Two patterns are told apart when what one leaves over the other is at least a tenth of it.
    constexpr double leastDifferenceDecibels = 1.0;
    // Below 1 dB, signal over difference is under 10^0.1 ≈ 1.26: the difference carries more than
    // about 79% of the first render's energy.
    for (size_t a = 0; a < renders.size(); ++a)
        for (size_t b = a + 1; b < renders.size(); ++b)
            EXPECT_LT (snrDecibels (renders[a], renders[b]), leastDifferenceDecibels)
                << sources[a].getFileName() << " and " << sources[b].getFileName() << " sound alike";
}

//==============================================================================
// The exported file in MIDI mode starts, glides and releases every note where the sequencer does,
// at the two timings the README quotes.
struct Timing
{
    float bpm;
    double rate;
};

// Lets googletest print a Timing readably in failure messages.
void PrintTo (const Timing& timing, std::ostream* out)
{
    *out << timing.bpm << " bpm, " << timing.rate << " Hz";
}

class PatternExportTiming : public ::testing::TestWithParam<Timing>
{
};

TEST_P (PatternExportTiming, PlaysInMidiModeAsTheSequencerPlaysThePattern)
{
    constexpr int bars = 2;
    // A one-sample offset here and there leaves the difference some 25 dB down; a wrong pitch,
    // accent, glide or release leaves it far louder.
    constexpr double leastSnrDecibels = 20.0;
    const auto timing = GetParam();

    // Totals over all patterns for the measured line printed at the end.
    size_t events = 0, oneSampleApart = 0;
    double lowestSnr = std::numeric_limits<double>::infinity(), signal = 0.0, noise = 0.0;
    for (const auto& source : factorySources())
    {
        SCOPED_TRACE (source.getFileName().toStdString());
        const auto c = comparePlayback (stateBlockOf (source), {{"tempo", timing.bpm}}, timing.rate, bars);
        EXPECT_TRUE (c.failure.isEmpty()) << c.failure;
        // 20 dB: the difference may carry at most a hundredth of the sequencer's energy.
        EXPECT_GE (c.snr, leastSnrDecibels);
        events += c.events;
        oneSampleApart += c.oneSampleApart;
        lowestSnr = std::min (lowestSnr, c.snr);
        signal += c.signalEnergy;
        noise += c.noiseEnergy;
    }
    // The overall figure comes from the summed energies, so it weighs patterns by loudness, while
    // the lowest is the worst single pattern's.
    std::cout << "[ measured ] " << timing.bpm << " bpm, " << timing.rate << " Hz: " << oneSampleApart << " of "
              << events << " MIDI events one sample from the sequencer's; SNR over all patterns "
              << juce::String (10.0 * std::log10 (signal / noise), 1) << " dB, lowest of one pattern "
              << juce::String (lowestSnr, 1) << " dB" << std::endl;
}

INSTANTIATE_TEST_SUITE_P (Timings, PatternExportTiming,
                          ::testing::Values (Timing{120.0f, 48000.0}, Timing{128.0f, 44100.0}),
                          [] (const ::testing::TestParamInfo<Timing>& test) {
                              // Test names such as 120bpm_48000Hz and 128bpm_44100Hz.
                              return std::to_string ((int) test.param.bpm) + "bpm_" +
                                     std::to_string ((int) test.param.rate) + "Hz";
                          });

// Transpose, tune and pattern edits reach the exported notes as the sequencer plays them.
TEST (PatternExport, FollowsTransposeAndEditedSteps)
{
    // The first factory pattern in name order.
    const auto state = stateBlockOf (factorySources().front());
    // Ids count steps from 0, so s1_sld turns the slide of step 2 on and s2_gate makes step 3 a
    // rest.
    const std::map<juce::String, float> settings{
        {"transpose", -7.0f}, {"tune", 0.5f}, {"s1_sld", 1.0f}, {"s2_gate", 0.0f}, {"length", 11.0f}};
    // One bar of 16 sixteenths at the state's tempo and 48 kHz, with the pattern's length at 11.
    const auto c = comparePlayback (state, settings, 48000.0, 1);
    EXPECT_TRUE (c.failure.isEmpty()) << c.failure;
}

//==============================================================================
TEST (PatternRoundTrip, EveryFactoryPatternComesBackPlayingTheSame)
{
    for (const auto& source : factorySources())
    {
        SCOPED_TRACE (source.getFileName().toStdString());
        const auto original = readPattern (processorWith (stateBlockOf (source))->apvts);
        // The third field of the choice is the transpose the pitches are read against; giving it
        // the original's transpose lets midiNoteOf compare like with like.
        const auto result =
            importPattern (throughBytes (exportPattern (original, original.length)), {{}, {}, original.transpose});
        ASSERT_TRUE (result.pattern.has_value()) << result.error;
        // A factory pattern must come back without a single warning.
        EXPECT_TRUE (result.warnings.isEmpty()) << result.warnings.joinIntoString ("; ");

        const auto& back = *result.pattern;
        EXPECT_EQ (back.length, original.length);
        EXPECT_EQ (back.tempo, original.tempo);
        for (int i = 0; i < original.length; ++i)
        {
            SCOPED_TRACE ("step " + std::to_string (i + 1));
            ASSERT_EQ (back.steps[(size_t) i].gate, original.steps[(size_t) i].gate);
            // Only the gate of a rest is compared.
            if (!original.steps[(size_t) i].gate)
                continue;
            EXPECT_EQ (back.midiNoteOf (i), original.midiNoteOf (i));
            EXPECT_EQ (back.steps[(size_t) i].accent, original.steps[(size_t) i].accent);
            // Compared through slidesIntoNext rather than the raw slide flag.
            EXPECT_EQ (back.slidesIntoNext (i), original.slidesIntoNext (i));
        }
    }
}

//==============================================================================
// A clip written note by note, in sixteenths, at 96 ticks to the quarter (not the export's 960).
struct ClipNote
{
    // An end below 0 writes no note-off, so the note is still held when the clip ends.
    double start, end; // sixteenths
    int pitch;
    int velocity = 90;
    int channel = 1;
};

juce::MidiMessageSequence trackOf (const std::vector<ClipNote>& notes, double endSixteenths)
{
    // 96 ticks a quarter make 24 ticks a sixteenth: a note at 1.1 sixteenths starts at tick 26.4.
    constexpr double ticks = 96.0 / 4.0;
    juce::MidiMessageSequence track;
    for (const auto& n : notes)
    {
        track.addEvent (juce::MidiMessage::noteOn (n.channel, n.pitch, (juce::uint8) n.velocity), n.start * ticks);
        if (n.end >= 0)
            track.addEvent (juce::MidiMessage::noteOff (n.channel, n.pitch), n.end * ticks);
    }
    // The end of track fixes the clip's length: 3 sixteenths end at tick 72.
    track.addEvent (juce::MidiMessage::endOfTrack(), endSixteenths * ticks);
    return track;
}

// 500000 microseconds a quarter is 120 bpm; nullopt writes an empty tempo track.
juce::MidiFile clipOf (const std::vector<ClipNote>& notes, double endSixteenths,
                       std::optional<int> microsecondsPerQuarter = 500000)
{
    juce::MidiFile file;
    file.setTicksPerQuarterNote (96);
    juce::MidiMessageSequence tempo;
    if (microsecondsPerQuarter)
        tempo.addEvent (juce::MidiMessage::tempoMetaEvent (*microsecondsPerQuarter), 0);
    file.addTrack (tempo);
    // The tempo track comes first and the notes second.
    file.addTrack (trackOf (notes, endSixteenths));
    return throughBytes (file);
}

// "C4" style expectations: MIDI note, accent, slide; nothing for a rest.
struct ExpectedStep
{
    int midiNote;
    bool accent, slide;
};

struct ImportCase
{
    const char* name;
    juce::MidiFile clip;
    ImportChoice choice;
    int length;
    // An empty optional is a rest.
    std::vector<std::optional<ExpectedStep>> steps; // the first `length` steps
    // Each text must appear among the warnings, and the warnings must number exactly as many as
    // these texts.
    juce::StringArray warningsContaining;
    float tempo = 120.0f;
};

TEST (PatternImport, QuantisesAMonophonicClipIntoTheSteps)
{
    // A rest: a step with no gate.
    const std::optional<ExpectedStep> rest;
    // Worked from these cases: velocity 100 is the first accented (99 plays plain); with no
    // transpose 24 and 60 stay while 5 folds up to 29 and 61 down to 49; against transpose -6, 30
    // stays and 70 folds down two octaves to 46; 461538 microseconds a quarter is 60000000 /
    // 461538 ≈ 130 bpm; 150000 microseconds is 400 bpm and is held to 200.
    const std::vector<ImportCase> cases{
        {"plain notes, a rest, an overlap as a slide, nudged timing",
         clipOf ({{0, 0.5, 36}, {1.1, 2.3, 40, 100}, {1.95, 2.5, 43}}, 3.0),
         {},
         3,
         {ExpectedStep{36, false, false}, ExpectedStep{40, true, true}, ExpectedStep{43, false, false}},
         {}},
        {"a rest and a clip that ends after it",
         clipOf ({{0, 0.5, 48}, {2, 2.5, 47}}, 4.0),
         {},
         4,
         {ExpectedStep{48, false, false}, rest, ExpectedStep{47, false, false}, rest},
         {}},
        {"velocity 99 plain, 100 accented",
         clipOf ({{0, 0.5, 36, 99}, {1, 1.5, 36, 100}}, 2.0),
         {},
         2,
         {ExpectedStep{36, false, false}, ExpectedStep{36, true, false}},
         {}},
        {"a note struck again while held slides into itself",
         clipOf ({{0, -1, 38}, {1, 1.5, 38}}, 2.0),
         {},
         2,
         {ExpectedStep{38, false, true}, ExpectedStep{38, false, false}},
         {}},
        {"a long note is tied across the sixteenths it holds",
         clipOf ({{0, 2.6, 41}, {4, 4.5, 36}}, 5.0),
         {},
         5,
         {ExpectedStep{41, false, true}, ExpectedStep{41, false, true}, ExpectedStep{41, false, false}, rest,
          ExpectedStep{36, false, false}},
         {}},
        {"a note held to the clip's end slides into the first step",
         clipOf ({{0, 0.5, 36}, {1, 2, 39}}, 2.0),
         {},
         2,
         {ExpectedStep{36, false, false}, ExpectedStep{39, false, true}},
         {}},
        {"notes outside the three octaves fold in by octaves",
         clipOf ({{0, 0.5, 5}, {1, 1.5, 60}, {2, 2.5, 61}, {3, 3.5, 24}}, 4.0),
         {},
         4,
         {ExpectedStep{29, false, false}, ExpectedStep{60, false, false}, ExpectedStep{49, false, false},
          ExpectedStep{24, false, false}},
         {"octaves"}},
        {"pitches are read against the state's transpose",
         clipOf ({{0, 0.5, 30}, {1, 1.5, 70}}, 2.0),
         {{}, {}, -6},
         2,
         {ExpectedStep{30, false, false}, ExpectedStep{46, false, false}},
         {"octaves"}},
        {"a chord keeps its highest note",
         clipOf ({{0, 0.5, 36}, {0, 0.5, 43}, {0, 0.5, 40}}, 1.0),
         {},
         1,
         {ExpectedStep{43, false, false}},
         {"highest"}},
        {"a clip longer than 16 sixteenths keeps its first 16",
         clipOf ({{0, 0.5, 36}, {15, 15.5, 37}, {16, 16.5, 38}, {30, 30.5, 39}}, 32.0),
         {},
         16,
         {ExpectedStep{36, false, false}, rest, rest, rest, rest, rest, rest, rest, rest, rest, rest, rest, rest, rest,
          rest, ExpectedStep{37, false, false}},
         {"first 16"}},
        {"the tempo comes from the file",
         clipOf ({{0, 0.5, 36}}, 1.0, 461538),
         {},
         1,
         {ExpectedStep{36, false, false}},
         {},
         130.0f},
        {"no tempo event is 120 bpm",
         clipOf ({{0, 0.5, 36}}, 1.0, std::nullopt),
         {},
         1,
         {ExpectedStep{36, false, false}},
         {},
         120.0f},
        {"a tempo beyond the range is brought into it",
         clipOf ({{0, 0.5, 36}}, 1.0, 150000),
         {},
         1,
         {ExpectedStep{36, false, false}},
         {"outside 60 to 200"},
         200.0f},
        {"the first channel with notes, unless one is named",
         clipOf ({{0, 0.5, 36, 90, 3}, {0, 0.5, 50, 90, 7}, {1, 1.5, 40, 90, 7}}, 2.0),
         {{}, 7, 0},
         2,
         {ExpectedStep{50, false, false}, ExpectedStep{40, false, false}},
         {}},
        {"the first channel with notes by default",
         clipOf ({{0, 0.5, 36, 90, 3}, {0, 0.5, 50, 90, 7}, {1, 1.5, 40, 90, 7}}, 2.0),
         {},
         2,
         {ExpectedStep{36, false, false}, rest},
         {}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto result = importPattern (c.clip, c.choice);
        // A refused import ends the whole test, not just this case.
        ASSERT_TRUE (result.pattern.has_value()) << result.error;
        const auto& p = *result.pattern;
        EXPECT_EQ (p.length, c.length);
        EXPECT_FLOAT_EQ (p.tempo, c.tempo);
        // The count must match, so an extra warning fails even when every expected text is
        // present.
        EXPECT_EQ (result.warnings.size(), c.warningsContaining.size()) << result.warnings.joinIntoString ("; ");
        for (const auto& w : c.warningsContaining)
            EXPECT_TRUE (result.warnings.joinIntoString ("\n").contains (w)) << w;

        for (size_t i = 0; i < c.steps.size(); ++i)
        {
            SCOPED_TRACE ("step " + std::to_string (i + 1));
            const auto& step = p.steps[i];
            // The gate must match, and a rest may carry neither accent nor slide.
            ASSERT_EQ (step.gate, c.steps[i].has_value());
            if (!step.gate)
            {
                EXPECT_FALSE (step.accent || step.slide);
                continue;
            }
            EXPECT_EQ (p.midiNoteOf ((int) i), c.steps[i]->midiNote);
            EXPECT_EQ (step.accent, c.steps[i]->accent);
            EXPECT_EQ (step.slide, c.steps[i]->slide);
        }
        // Every step after those listed, up to numSteps, must be a rest.
        for (size_t i = c.steps.size(); i < (size_t) numSteps; ++i)
            EXPECT_FALSE (p.steps[i].gate) << "step " << i + 1 << " is past the clip";
    }
}

TEST (PatternImport, RefusesWhatHoldsNoClip)
{
    // Two tracks: a first holding only the tempo, and a second with one note on channel 2.
    const auto twoTracks = clipOf ({{0, 0.5, 36, 90, 2}}, 1.0);
    struct Refusal
    {
        const char* name;
        juce::MidiFile file;
        ImportChoice choice;
        const char* reason;
    };
    // Each refusal must leave no pattern and give an error naming the reason.
    const std::vector<Refusal> refusals{
        {"no notes at all", clipOf ({}, 4.0), {}, "holds no notes"},
        {"a track without notes", twoTracks, {1, {}, 0}, "track 1 holds no notes"},
        {"a track that is not there", twoTracks, {5, {}, 0}, "has no track 5"},
        {"a channel without notes", twoTracks, {{}, 9, 0}, "no notes on channel 9"},
    };
    for (const auto& r : refusals)
    {
        SCOPED_TRACE (r.name);
        const auto result = importPattern (r.file, r.choice);
        EXPECT_FALSE (result.pattern.has_value());
        EXPECT_TRUE (result.error.contains (r.reason)) << result.error;
    }
}
} // namespace
