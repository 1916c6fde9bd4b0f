#include "host/HostBeatTracker.h"

#include "ExactCompare.h"
#include "HostTimeline.h"
#include "TestHelpers.h"
#include "host/Lv2PositionMessage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

using namespace morvektest;

namespace
{
constexpr double rate = 48000.0;
constexpr double tempo = 120.0; // the "tempo" parameter
constexpr int block = 480;      // bar lines at 120 and 160 bpm fall on block starts

double beatsAtConstantTempo (int64_t frame, double bpm)
{
    return (double) frame * bpm / (60.0 * rate);
}

// What a host that sends bar, beat-in-bar, time signature, tempo and sample (but no beat) gives
// the processor, 4/4.
HostTransport hostAt (int64_t frame, double bpm, std::optional<int64_t> bar)
{
    HostTransport t;
    t.isPlaying = true;
    t.bpm = bpm;
    t.timeInSamples = frame;
    t.barCount = bar;
    if (bar)
        t.quarterNotesPerBar = 4.0;
    return t;
}

int64_t barAtConstantTempo (int64_t frame, double bpm)
{
    return (int64_t) std::floor (beatsAtConstantTempo (frame, bpm) / 4.0);
}

struct Tracker
{
    HostBeatTracker tracker;
    Tracker() { tracker.prepare (rate); }

    std::optional<double> beatsFor (const std::optional<HostTransport>& host, int numSamples = block)
    {
        const auto result = tracker.complete (host, tempo, numSamples);
        if (!result)
            return std::nullopt;
        return result->ppqPosition;
    }
};

// Channel 0 of numBlocks blocks of numSamples through a processor. Before each block `host` sets
// the play head and says whether the host has the plug-in bypassed.
std::vector<float> renderThroughProcessor (int numBlocks, int numSamples,
                                           const std::function<bool (int block, TestPlayHead&)>& host)
{
    auto p = makeProcessor (rate);
    TestPlayHead head;
    p->setPlayHead (&head);
    std::vector<float> out;
    juce::AudioBuffer<float> buffer (2, numSamples);
    juce::MidiBuffer midi;
    for (int b = 0; b < numBlocks; ++b)
    {
        if (host (b, head))
            p->processBlockBypassed (buffer, midi);
        else
            p->processBlock (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + numSamples);
    }
    p->setPlayHead (nullptr);
    return out;
}

void expectSameSamples (const std::vector<float>& a, const std::vector<float>& b, int numSamples)
{
    ASSERT_EQ (a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_TRUE (exactlyEqual (a[i], b[i])) << "sample " << i << ", block " << i / (size_t) numSamples;
}
} // namespace

TEST (HostBeatTracker, LeavesWhatItCannotImproveAsTheHostSaidIt)
{
    HostTransport withBeats = hostAt (1000, 133.0, 2);
    withBeats.ppqPosition = 9.25;
    HostTransport stopped = hostAt (1000, 133.0, 2);
    stopped.isPlaying = false;
    HostTransport noSamplePosition = hostAt (1000, 133.0, 2);
    noSamplePosition.timeInSamples.reset();

    struct Case
    {
        const char* name;
        std::optional<HostTransport> host;
        std::optional<double> beats;
    };
    const Case cases[] = {
        {"a beat position is used as it is", withBeats, 9.25},
        {"a stopped host", stopped, std::nullopt},
        {"playing with neither beat nor sample position: run decides", noSamplePosition, std::nullopt},
    };
    for (const auto& c : cases)
    {
        Tracker t;
        const auto result = t.tracker.complete (c.host, tempo, block);
        ASSERT_TRUE (result.has_value()) << c.name;
        EXPECT_EQ (result->ppqPosition, c.beats) << c.name;
        EXPECT_EQ (result->isPlaying, c.host->isPlaying) << c.name;
    }

    Tracker t;
    EXPECT_FALSE (t.tracker.complete (std::nullopt, tempo, block).has_value()) << "no play head, nothing followed";
}

TEST (HostBeatTracker, AtAConstantTempoGivesExactlyTheHostsOwnBeatPosition)
{
    // With and without bars, from the start and from a relocation, in blocks of every size.
    for (const bool withBars : {false, true})
    {
        for (const int64_t start : {int64_t (0), int64_t (123457), int64_t (-24000)})
        {
            Tracker t;
            int64_t frame = start;
            for (int b = 0; b < 600; ++b)
            {
                const int n = 1 + (b * 37) % 700;
                const auto bar = withBars ? std::optional<int64_t> (barAtConstantTempo (frame, 137.0)) : std::nullopt;
                const auto beats = t.beatsFor (hostAt (frame, 137.0, bar), n);
                ASSERT_TRUE (beats.has_value());
                ASSERT_TRUE (exactlyEqual (*beats, beatsAtConstantTempo (frame, 137.0)))
                    << "frame " << frame << (withBars ? " with bars" : "");
                frame += n;
            }
        }
    }
}

TEST (HostBeatTracker, BlocksWithoutAPositionPlayOnUntilTheHostStops)
{
    Tracker t;
    ASSERT_TRUE (t.beatsFor (hostAt (96000, 120.0, 1)).has_value());
    for (int b = 1; b <= 50; ++b)
    {
        const auto beats = t.beatsFor (std::nullopt);
        ASSERT_TRUE (beats.has_value()) << "block " << b;
        EXPECT_TRUE (exactlyEqual (*beats, beatsAtConstantTempo (96000 + b * block, 120.0))) << "block " << b;
    }

    HostTransport stop = hostAt (96000 + 51 * block, 120.0, 1);
    stop.isPlaying = false;
    EXPECT_FALSE (t.beatsFor (stop).has_value());
    EXPECT_FALSE (t.tracker.complete (std::nullopt, tempo, block).has_value()) << "stopped stays stopped";

    // A host that gives no tempo plays at "tempo", also through silent blocks.
    Tracker noTempo;
    HostTransport start = hostAt (0, 0.0, std::nullopt);
    start.bpm.reset();
    ASSERT_TRUE (noTempo.beatsFor (start).has_value());
    const auto later = noTempo.tracker.complete (std::nullopt, 150.0, block);
    ASSERT_TRUE (later && later->ppqPosition);
    EXPECT_TRUE (exactlyEqual (*later->ppqPosition, beatsAtConstantTempo (block, tempo)))
        << "the tempo of the block that began there";
    EXPECT_TRUE (exactlyEqual (*later->bpm, 150.0)) << "the knob turned while playing on";
}

TEST (HostBeatTracker, ATempoChangeRunsOnAndTheReportedBarsReanchor)
{
    // The host's timeline: 120 bpm for four bars, then 160 bpm; a 4/4 bar is 96000 samples at 120
    // bpm and 72000 at 160.
    constexpr int64_t changeFrame = 4 * 96000;
    const auto trueBeats = [] (int64_t frame)
    {
        return frame < changeFrame ? beatsAtConstantTempo (frame, 120.0)
                                   : 16.0 + (double) (frame - changeFrame) * 160.0 / (60.0 * rate);
    };
    const auto trueBar = [&] (int64_t frame) { return (int64_t) std::floor (trueBeats (frame) / 4.0); };
    const auto bpmAt = [] (int64_t frame) { return frame < changeFrame ? 120.0 : 160.0; };

    // Played through from the start, with or without bars, the position follows the tempo map.
    for (const bool withBars : {false, true})
    {
        Tracker t;
        for (int64_t frame = 0; frame < changeFrame + 8 * 72000; frame += block)
        {
            const auto bar = withBars ? std::optional<int64_t> (trueBar (frame)) : std::nullopt;
            const auto beats = t.beatsFor (hostAt (frame, bpmAt (frame), bar));
            ASSERT_TRUE (beats.has_value());
            ASSERT_NEAR (*beats, trueBeats (frame), 1e-9) << "frame " << frame;
        }
    }

    struct Relocation
    {
        const char* name;
        int64_t to;
        double beatsAtOnce; // the position in the block of the relocation
    };
    const Relocation relocations[] = {
        // Without bars the position would be as if 160 bpm had held from the start (29.33 beats).
        {"to the start of a bar after the change", changeFrame + 2 * 72000, 24.0},
        // Mid-bar, the position is the start of the reported bar until the next bar begins.
        {"into the middle of a bar after the change", changeFrame + 2 * 72000 + 36000, 24.0},
    };
    for (const auto& r : relocations)
    {
        Tracker t;
        ASSERT_TRUE (t.beatsFor (hostAt (0, 120.0, 0)).has_value());
        const auto first = t.beatsFor (hostAt (r.to, 160.0, trueBar (r.to)));
        ASSERT_TRUE (first.has_value());
        EXPECT_NEAR (*first, r.beatsAtOnce, 1e-9) << r.name;

        // From the next bar line the host reports, the position is the timeline's again.
        const int64_t nextBarLine = changeFrame + (trueBar (r.to) - 3) * 72000;
        for (int64_t frame = r.to + block; frame < r.to + 3 * 72000; frame += block)
        {
            const auto beats = t.beatsFor (hostAt (frame, 160.0, trueBar (frame)));
            ASSERT_TRUE (beats.has_value());
            if (frame >= nextBarLine)
            {
                ASSERT_NEAR (*beats, trueBeats (frame), 1e-9) << r.name << ", frame " << frame;
            }
        }
    }
}

// Through the processor: a host that gives sample, tempo and bars but no beat position plays the
// pattern sample for sample as one that gives the beat position, including a relocation and a stop.
TEST (HostBeatTracker, TheProcessorRendersTheSameWithoutTheBeatPosition)
{
    const auto renderFollowing = [] (bool giveBeats)
    {
        return renderThroughProcessor (600, 512,
                                       [giveBeats] (int b, TestPlayHead& head)
                                       {
                                           // Relocated at block 250, stopped from block 500.
                                           const int64_t frame = b < 250 ? b * 512 : 1234567 + (b - 250) * 512;
                                           juce::AudioPlayHead::PositionInfo info;
                                           info.setIsPlaying (b < 500);
                                           info.setBpm (128.0);
                                           info.setTimeInSamples (frame);
                                           info.setTimeSignature (juce::AudioPlayHead::TimeSignature{4, 4});
                                           info.setBarCount (barAtConstantTempo (frame, 128.0));
                                           if (giveBeats)
                                               info.setPpqPosition (beatsAtConstantTempo (frame, 128.0));
                                           head.info = info;
                                           return false;
                                       });
    };

    const auto withBeats = renderFollowing (true);
    const auto loudest = std::max_element (withBeats.begin(), withBeats.end(),
                                           [] (float a, float b) { return std::abs (a) < std::abs (b); });
    ASSERT_GT (std::abs (*loudest), 0.05f) << "the pattern plays";
    expectSameSamples (renderFollowing (false), withBeats, 512);
}

TEST (HostMeterMap, StartsBarsAtTheSumOfTheBarsBeforeThemAsReported)
{
    struct Report
    {
        int64_t bar;
        double quarterNotes;
    };
    struct Case
    {
        const char* name;
        std::vector<Report> reports;
        std::vector<std::pair<int64_t, double>> starts; // bar, its start
    };
    const Case cases[] = {
        {"nothing reported: 4/4", {}, {{0, 0.0}, {3, 12.0}, {-1, -4.0}}},
        {"one meter throughout", {{5, 3.0}}, {{0, 0.0}, {5, 15.0}, {9, 27.0}}},
        {"4/4, 3/4 from bar 2, 7/8 from bar 4, reported bar by bar",
         {{0, 4.0}, {1, 4.0}, {2, 3.0}, {3, 3.0}, {4, 3.5}, {5, 3.5}},
         {{1, 4.0}, {2, 8.0}, {3, 11.0}, {4, 14.0}, {5, 17.5}, {8, 28.0}}},
        {"reported out of order: the later bars keep their meters",
         {{4, 3.5}, {0, 4.0}, {2, 3.0}},
         {{2, 8.0}, {4, 14.0}, {6, 21.0}}},
        {"one 3/4 bar among 4/4 bars", {{0, 4.0}, {1, 3.0}, {2, 4.0}, {3, 4.0}}, {{2, 7.0}, {3, 11.0}}},
        {"a meter reported again for a bar replaces the old", {{0, 4.0}, {2, 3.0}, {2, 4.0}}, {{3, 12.0}}},
    };
    for (const auto& c : cases)
    {
        HostMeterMap map;
        for (const auto& r : c.reports)
            map.learn (r.bar, r.quarterNotes);
        for (const auto& [bar, start] : c.starts)
            EXPECT_TRUE (exactlyEqual (map.startOf (bar), start))
                << c.name << ": bar " << bar << " starts at " << map.startOf (bar) << ", not " << start;
    }

    // Full, it keeps what it knows rather than losing a change.
    HostMeterMap full;
    for (int64_t bar = 0; bar < 2 * HostMeterMap::capacity; ++bar)
        full.learn (bar, bar % 2 == 0 ? 4.0 : 3.0);
    EXPECT_TRUE (exactlyEqual (full.startOf (2), 7.0));
}

namespace
{
// What a host without beat positions says of a frame of its timeline.
HostTransport transportAt (const HostTimeline& host, int64_t frame)
{
    const int64_t bar = host.barAt (host.beatsAt (frame));
    HostTransport t;
    t.isPlaying = true;
    t.bpm = host.bpmAt (frame);
    t.timeInSamples = frame;
    t.barCount = bar;
    t.quarterNotesPerBar = host.meterOf (bar).quarterNotes();
    return t;
}
} // namespace

TEST (HostBeatTracker, FollowsTheHostsMetersAndSpeed)
{
    // 4/4 for two bars, 3/4 for two, then 7/8; at 120 bpm a quarter note is 24000 samples.
    const std::vector<HostTimeline::Meter> meters{{0, 4, 4}, {2, 3, 4}, {4, 7, 8}};

    // At one tempo the position is the host's own, exactly, played through and after relocations
    // into bars never played.
    {
        const HostTimeline host{{{0, 120.0}}, meters};
        Tracker t;
        int64_t frame = 0;
        for (int b = 0; b < 1200; ++b)
        {
            if (b == 500)
                frame = 27 * 24000 + 5000; // far ahead, mid-bar
            if (b == 800)
                frame = 9 * 24000 + 123; // back into the 3/4 bars
            const auto beats = t.beatsFor (transportAt (host, frame));
            ASSERT_TRUE (beats.has_value());
            ASSERT_TRUE (exactlyEqual (*beats, host.beatsAt (frame))) << "frame " << frame;
            frame += block;
        }
    }

    // After a tempo change, a relocation into the middle of a bar: the bar's start, then the
    // host's timeline from the next bar line, with the bars' lengths the host reported.
    const HostTimeline changing{{{0, 120.0}, {8 * 24000, 150.0}}, meters}; // 150 bpm from bar 2
    {
        Tracker t;
        for (int64_t frame = 0; frame < 420000; frame += block) // into bar 5
            ASSERT_NEAR (*t.beatsFor (transportAt (changing, frame)), changing.beatsAt (frame), 1e-9)
                << "frame " << frame;

        // To 36.75 beats, in bar 10 (a 7/8 bar from 35 beats), never played; the sample at 150 bpm
        // from the start would be 38.75.
        const int64_t into = 744000;
        const auto bar = *transportAt (changing, into).barCount;
        ASSERT_EQ (bar, 10);
        const auto atOnce = t.beatsFor (transportAt (changing, into));
        EXPECT_TRUE (exactlyEqual (*atOnce, 35.0)) << "the start of bar " << bar << ", not " << *atOnce;
        bool reachedTheNextBar = false;
        for (int64_t frame = into + block; frame < into + 8 * 24000; frame += block)
        {
            const auto beats = t.beatsFor (transportAt (changing, frame));
            reachedTheNextBar = reachedTheNextBar || *transportAt (changing, frame).barCount > bar;
            if (reachedTheNextBar)
            {
                ASSERT_NEAR (*beats, changing.beatsAt (frame), 1e-9) << "frame " << frame;
            }
        }
        EXPECT_TRUE (reachedTheNextBar);
    }

    // Varispeed after the tempo change: the host's frames move at 0.9 of the samples played, so
    // no block starts where the last ended. The position follows the frames exactly, at the pace
    // they move, and plays on at speed 1 when the host does.
    {
        Tracker t;
        int64_t frame = 0;
        double speed = 1.0;
        for (int b = 0; b < 2000; ++b)
        {
            speed = (b >= 600 && b < 1400) ? 0.9 : 1.0;
            const auto result = t.tracker.complete (transportAt (changing, frame), tempo, block);
            ASSERT_TRUE (result && result->ppqPosition && result->bpm);
            ASSERT_NEAR (*result->ppqPosition, changing.beatsAt (frame), 1e-9) << "frame " << frame;
            if (b > 601 && b < 1400)
            {
                ASSERT_NEAR (*result->bpm, 0.9 * changing.bpmAt (frame), 1e-9) << "the pace of the frames";
            }
            if (b > 1401)
            {
                ASSERT_TRUE (exactlyEqual (*result->bpm, changing.bpmAt (frame))) << "speed 1 again";
            }
            frame += (int64_t) std::llround (block * speed);
        }

        // A host that then sends nothing while it goes on at that speed is followed at it.
        const HostTimeline steady{{{0, 120.0}}, meters};
        Tracker quiet;
        frame = 20 * 24000;
        for (int b = 0; b < 4; ++b, frame += 432)
            quiet.beatsFor (transportAt (steady, frame));
        for (int b = 0; b < 20; ++b, frame += 432)
            ASSERT_NEAR (*quiet.beatsFor (std::nullopt), steady.beatsAt (frame), 1e-9) << "silent block " << b;
    }
}

// Bypassed in a host that sends its transport only when it changes (and so says nothing when the
// plug-in comes back): the pattern plays on from the timeline, as in a host that gives the beat
// position throughout.
TEST (HostBeatTracker, BypassedBlocksKeepThePositionMoving)
{
    const auto render = [] (bool giveBeats)
    {
        return renderThroughProcessor (900, block,
                                       [giveBeats] (int b, TestPlayHead& head)
                                       {
                                           const int64_t frame = (int64_t) b * block;
                                           juce::AudioPlayHead::PositionInfo info;
                                           info.setIsPlaying (true);
                                           info.setBpm (120.0);
                                           info.setTimeInSamples (frame);
                                           if (giveBeats)
                                               info.setPpqPosition (beatsAtConstantTempo (frame, 120.0));
                                           // Only the first block says where the transport is,
                                           // unless the host gives beats.
                                           head.info = (giveBeats || b == 0) ? std::optional (info) : std::nullopt;
                                           return b >= 300 && b < 457;
                                       });
    };

    expectSameSamples (render (false), render (true), block);
}

// What an LV2 host's time:Position says, by what the rest of the message is consistent with: the
// vocabulary's meaning (barBeat the beat in the bar, beat the song's beat), or the other one
// (beat the beat in the bar counted from 1, barBeat the song's beat at the bar line).
TEST (Lv2PositionMessage, TakesTheMeaningOfBeatAndBarBeatTheRestOfTheMessageFits)
{
    struct Case
    {
        const char* name;
        int64_t bar;
        std::optional<double> barBeat, beat;
        double beatsPerBar;
        int beatUnit;
        // expected
        std::optional<double> beatsIntoBar, barStartBeats, ppq;
        double span;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"beat in the bar only", 3, 1.5, std::nullopt, 4, 4, 1.5, std::nullopt, std::nullopt, 0.0},
        {"beat in the bar, in eighths", 3, 5.0, std::nullopt, 7, 8, 2.5, std::nullopt, std::nullopt, 0.0},
        {"the song's beat too: used as it is", 2, 1.0, 9.0, 4, 4, std::nullopt, std::nullopt, 9.0, 0.0},
        {"counted from 1, bar 0", 0, 0.0, 1.0, 4, 4, 0.0, 0.0, std::nullopt, 1.0},
        {"counted from 1, a 3/4 bar after two 4/4", 2, 8.0, 3.0, 3, 4, 2.0, 8.0, std::nullopt, 1.0},
        {"counted from 1, in eighths", 1, 7.0, 2.0, 7, 8, 0.5, 3.5, std::nullopt, 0.5},
        {"counted from 1, a fraction of a beat given", 1, 4.0, 2.25, 4, 4, 1.25, 4.0, std::nullopt, 0.0},
        {"fits neither: left out", 2, 5.5, 3.0, 4, 4, std::nullopt, std::nullopt, std::nullopt, 0.0},
        {"the song's beat before its bar: left out", 2, 1.0, 0.5, 4, 4, std::nullopt, std::nullopt, std::nullopt, 0.0},
        {"a count-in bar: the song's beat before bar 0", -1, 2.0, -2.0, 4, 4, std::nullopt, std::nullopt, -2.0, 0.0},
        {"a count-in bar, counted from 1", -1, -4.0, 3.0, 4, 4, 2.0, -4.0, std::nullopt, 1.0},
        {"not a number", 2, nan, std::nullopt, 4, 4, std::nullopt, std::nullopt, std::nullopt, 0.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Lv2PositionMessage m;
        m.offset = 17;
        m.frame = 96000;
        m.speed = 1.0;
        m.bar = c.bar;
        m.barBeat = c.barBeat;
        m.beat = c.beat;
        m.beatsPerBar = c.beatsPerBar;
        m.beatUnit = c.beatUnit;
        m.beatsPerMinute = 120.0;
        const auto t = transportFrom (m);
        EXPECT_TRUE (t.isPlaying);
        EXPECT_EQ (t.describedSample, 17);
        EXPECT_EQ (t.timeInSamples, std::optional<int64_t> (96000));
        EXPECT_EQ (t.barCount, std::optional<int64_t> (c.bar));
        EXPECT_EQ (t.quarterNotesPerBar, std::optional<double> (c.beatsPerBar * 4.0 / c.beatUnit));
        EXPECT_EQ (t.beatsIntoBar, c.beatsIntoBar);
        EXPECT_EQ (t.barStartBeats, c.barStartBeats);
        EXPECT_EQ (t.ppqPosition, c.ppq);
        EXPECT_EQ (t.beatsIntoBarSpan, c.span);
    }

    Lv2PositionMessage stopped;
    stopped.speed = 0.0;
    stopped.frame = 0;
    EXPECT_FALSE (transportFrom (stopped).isPlaying);
    Lv2PositionMessage noMeter;
    noMeter.speed = 1.0;
    noMeter.beat = 6.5;
    EXPECT_EQ (transportFrom (noMeter).ppqPosition, std::optional<double> (6.5));
}

namespace
{
// Where each sixteenth begins as the sequencer reads a block's position and pace, sample by sample.
struct SixteenthStart
{
    int64_t sixteenth;
    int64_t sample;
};

void addSixteenthStarts (std::vector<SixteenthStart>& starts, double startBeats, double bpm, int64_t firstSample,
                         int numSamples)
{
    const double perSample = bpm / (60.0 * rate);
    for (int i = 0; i < numSamples; ++i)
    {
        const auto sixteenth = (int64_t) std::floor ((i * perSample + startBeats) * 4.0);
        if (starts.empty() || starts.back().sixteenth != sixteenth)
            starts.push_back ({sixteenth, firstSample + i});
    }
}

// Every sixteenth begins once, in order, within drift samples of where it is wanted.
void expectSixteenthsNear (const std::vector<SixteenthStart>& heard, const std::vector<SixteenthStart>& wanted,
                           double drift)
{
    ASSERT_EQ (heard.size(), wanted.size()) << "sixteenths missed or begun twice";
    for (size_t i = 0; i < heard.size(); ++i)
    {
        ASSERT_EQ (heard[i].sixteenth, wanted[i].sixteenth) << "at the " << i << "th sixteenth";
        ASSERT_LE (std::abs ((double) (heard[i].sample - wanted[i].sample)), drift)
            << "sixteenth " << wanted[i].sixteenth << " begins at sample " << heard[i].sample << ", not "
            << wanted[i].sample;
    }
}
} // namespace

// Tempo ramps as LV2 hosts report them: the ramp's starting tempo throughout, with bars and beats
// in the bar showing the tempo move, or each block's own tempo. Every sixteenth begins once, in
// order, none twice, within a few samples of where the timeline has it.
TEST (HostBeatTracker, FollowsTempoRampsSixteenthBySixteenth)
{
    for (const auto& ramp : tempoRamps)
    {
        SCOPED_TRACE (ramp.name);
        const HostTimeline timeline{ramp.tempoMap (block, rate), {{0, 4, 4}}, rate};
        Tracker t;
        std::vector<SixteenthStart> heard, wanted;
        const int numBlocks = (int) (TempoRamp::startFrame / block) + ramp.numBlocks (block, rate) + 200;
        for (int b = 0; b < numBlocks; ++b)
        {
            const int64_t frame = (int64_t) b * block;
            const double beats = timeline.beatsAt (frame);
            const double bpm = timeline.bpmAt (frame);
            const int64_t bar = timeline.barAt (beats);
            // As an LV2 host sends it: the beat in the bar as a 32-bit float.
            HostTransport host = hostAt (frame, ramp.reportedBpm (frame, bpm, block, rate), bar);
            host.beatsIntoBar = (double) (float) (beats - timeline.startOfBar (bar));
            host.speed = 1.0;
            const auto result = t.tracker.complete (host, tempo, block);
            ASSERT_TRUE (result && result->ppqPosition && result->bpm);
            addSixteenthStarts (heard, *result->ppqPosition, *result->bpm, frame, block);
            addSixteenthStarts (wanted, beats, bpm, frame, block);
        }

        // Where the host reports only the starting tempo, the block that first shows the drift is
        // put back on the host's place, and the host's places set the pace from then on.
        constexpr double drift = 16.0;
        expectSixteenthsNear (heard, wanted, drift);
    }
}

namespace
{
// The pattern as the sequencer plays it from the host's blocks: where each step starts, by the
// host's sample. Every step gates, each on a note of its own, so every start names its step.
class PatternPlayer
{
public:
    struct Start
    {
        int64_t sample;
        int step;
    };

    PatternPlayer()
    {
        sequencer.prepare (rate);
        for (int s = 0; s < numPatternSteps; ++s)
            pattern.steps[s] = RawStep{(float) (s % 12), (float) (1 + s / 12), 1.0f, 0.0f, 0.0f};
    }

    void play (const std::optional<HostTransport>& host, int numSamples)
    {
        events.beginBlock (gateOpen);
        if (sequencer.beginBlock (pattern, true, host, numSamples, events))
            for (int done = 0; done < numSamples;)
            {
                done = sequencer.queueEvents (pattern, done, numSamples, events);
                for (const auto& e : events)
                    if (e.kind != NoteEvent::Kind::release)
                        starts.push_back ({position + e.sample, (int) e.note - PatternSequencer::baseNote});
                events.clearApplied();
            }
        gateOpen = events.gateIsOpen();
        position += numSamples;
    }

    std::vector<Start> starts;
    int64_t position = 0;

private:
    PatternSequencer sequencer;
    PatternSettings pattern;
    NoteEventQueue events;
    bool gateOpen = false;
};

// Where each sixteenth of a timeline starts, from frame `from` on (the step sounding there counts
// as starting there, as it does where the pattern starts), as the step it plays.
std::vector<PatternPlayer::Start> trueStarts (const HostTimeline& timeline, int64_t from, int64_t to,
                                              int64_t firstSample, bool startsAtFrom = true)
{
    std::vector<PatternPlayer::Start> starts;
    auto last = (int64_t) std::floor (timeline.beatsAt (from - 1) * 4.0);
    for (int64_t f = from; f < to; ++f)
    {
        const auto sixteenth = (int64_t) std::floor (timeline.beatsAt (f) * 4.0);
        if ((f == from && startsAtFrom) || sixteenth != last)
            starts.push_back ({firstSample + (f - from), (int) (((sixteenth % 16) + 16) % 16)});
        last = sixteenth;
    }
    return starts;
}

void expectStartsNear (const std::vector<PatternPlayer::Start>& heard, const std::vector<PatternPlayer::Start>& wanted,
                       int64_t withinSamples)
{
    ASSERT_EQ (heard.size(), wanted.size()) << "steps missed or sounded twice";
    for (size_t i = 0; i < heard.size(); ++i)
    {
        ASSERT_EQ (heard[i].step, wanted[i].step) << "start " << i;
        ASSERT_LE (std::abs (heard[i].sample - wanted[i].sample), withinSamples)
            << "step " << wanted[i].step << " starts at " << heard[i].sample << ", not " << wanted[i].sample;
    }
}

// What an LV2 host says at a frame of its timeline: its tempo there, the bar, and where in the bar,
// as the vocabulary has it (exact) or counted in whole beats from 1.
HostTransport lv2HostAt (const HostTimeline& timeline, int64_t frame, bool wholeBeats)
{
    const double beats = timeline.beatsAt (frame);
    HostTransport host = hostAt (frame, timeline.bpmAt (frame), timeline.barAt (beats));
    host.quarterNotesPerBar = timeline.meterOf (*host.barCount).quarterNotes();
    host.speed = 1.0;
    const double intoBar = beats - timeline.startOfBar (*host.barCount);
    host.beatsIntoBar = wholeBeats ? std::floor (intoBar) : (double) (float) intoBar;
    host.beatsIntoBarSpan = wholeBeats ? 1.0 : 0.0;
    if (wholeBeats)
        host.barStartBeats = timeline.startOfBar (*host.barCount);
    return host;
}
} // namespace

// A tempo that falls or rises inside a block leaves the position ahead of or behind the host's
// place in the next: it moves there, but never back over a sixteenth already begun.
TEST (HostBeatTracker, NoStepSoundsTwiceWhateverTheTempoChangeInsideABlock)
{
    std::vector<std::pair<double, double>> changes{{120.0, 50.0}, {50.0, 120.0}, {200.0, 60.0},
                                                   {60.0, 200.0}, {180.0, 40.0}, {300.0, 70.0}};
    juce::Random random (32);
    for (int i = 0; i < 24; ++i)
        changes.emplace_back (40.0 + 260.0 * random.nextDouble(), 40.0 + 260.0 * random.nextDouble());

    for (const bool wholeBeats : {false, true})
        for (const int blockSize : {4096, 8192, 1000})
            for (const auto& [from, to] : changes)
            {
                SCOPED_TRACE (testing::Message() << from << " -> " << to << " bpm, blocks of " << blockSize
                                                 << (wholeBeats ? ", whole beats" : ""));
                // 16 samples into the second block, so the whole block plays at the tempo before.
                const HostTimeline timeline{{{0, from}, {blockSize + 16, to}}, {{0, 4, 4}}, rate};
                PatternPlayer player;
                for (int b = 0; b < 800000 / blockSize; ++b)
                    player.play (lv2HostAt (timeline, (int64_t) b * blockSize, wholeBeats), blockSize);

                ASSERT_GT (player.starts.size(), 4u);
                for (size_t s = 1; s < player.starts.size(); ++s)
                {
                    const int onward = (player.starts[s].step - player.starts[s - 1].step + 16) % 16;
                    // Behind a rising tempo's place the position may skip ahead, never back.
                    ASSERT_TRUE (onward >= 1 && onward <= (from < to ? 8 : 1))
                        << "step " << player.starts[s].step << " after step " << player.starts[s - 1].step
                        << " at sample " << player.starts[s].sample;
                }
                // And, where the host says its exact place, on its timeline again, to the sample its
                // bar line rounds to (a host counting whole beats says only which beat it is in).
                if (wholeBeats)
                    continue;
                const auto& lastStart = player.starts.back();
                const auto wanted = trueStarts (timeline, lastStart.sample + 2, lastStart.sample + 3, 0);
                EXPECT_EQ (wanted.front().step, lastStart.step);
            }
}

// Values a host should never send as a tempo: the "tempo" parameter plays instead, with no
// arithmetic past what a number holds (UBSan watches this in the checking builds).
TEST (HostBeatTracker, ATempoTooSmallToPlayIsNoTempo)
{
    constexpr double parameterTempo = 133.0;
    for (const double crawl : {1.0e-20, std::numeric_limits<double>::denorm_min(), 0.5})
        for (const bool withPpq : {false, true})
        {
            SCOPED_TRACE (testing::Message() << crawl << (withPpq ? " with a beat position" : ""));
            HostBeatTracker tracker;
            tracker.prepare (rate);
            const HostTimeline timeline{{{0, 120.0}}, {{0, 4, 4}}, rate};
            for (int b = 0; b < 8; ++b)
            {
                auto host = lv2HostAt (timeline, (int64_t) b * block, false);
                if (b >= 3)
                    host.bpm = crawl;
                if (withPpq)
                    host.ppqPosition = timeline.beatsAt ((int64_t) b * block);
                const auto result = tracker.complete (host, parameterTempo, block);
                ASSERT_TRUE (result && result->ppqPosition);
                ASSERT_TRUE (std::isfinite (*result->ppqPosition));
                if (b < 3)
                    continue;
                // The parameter's tempo, or the pace the host's places show (its timeline's 120).
                const double played = HostBeatTracker::usableTempo (result->bpm) ? *result->bpm : parameterTempo;
                EXPECT_TRUE (exactlyEqual (played, parameterTempo) || std::abs (played - 120.0) < 0.01) << played;
            }
        }
}

// One message whose bar moved on while its beat in the bar did not wrap says nothing of the
// host's pace: the position goes where it says, but the pace stays the host's tempo.
TEST (HostBeatTracker, APaceIsTakenOnlyFromMessagesThatAgree)
{
    const HostTimeline timeline{{{0, 120.0}}, {{0, 4, 4}}, rate};
    HostBeatTracker tracker;
    tracker.prepare (rate);
    PatternPlayer player;
    constexpr int badBlock = 103;
    for (int b = 0; b < 400; ++b)
    {
        auto host = lv2HostAt (timeline, (int64_t) b * block, false);
        if (b == badBlock)
            *host.barCount += 1;
        const auto result = tracker.complete (host, tempo, block);
        ASSERT_TRUE (result && result->bpm);
        EXPECT_EQ (*result->bpm, 120.0) << "block " << b;
        player.play (host, block);
    }
    // Back on the timeline two blocks after.
    const int64_t settled = (int64_t) (badBlock + 2) * block;
    std::vector<PatternPlayer::Start> after;
    for (const auto& s : player.starts)
        if (s.sample >= settled)
            after.push_back (s);
    expectStartsNear (after, trueStarts (timeline, settled, 400 * block, settled, false), 0);
}

// A transport that starts, or jumps back to a loop's start, at a sample inside a block: the step
// there starts at that sample, and before it the block plays what the host played (nothing, or
// the end of the loop), never the step before the loop's start.
TEST (HostBeatTracker, AStartOrAJumpStampedInsideABlockTakesEffectAtTheStamp)
{
    constexpr int stamp = 100;
    const HostTimeline timeline{{{0, 120.0}}, {{0, 4, 4}}, rate};
    for (const bool withPpq : {false, true})
    {
        SCOPED_TRACE (withPpq ? "the host gives the beat position" : "the host gives bar and beat in the bar");
        const auto messageAt = [&] (int64_t frame, int stampedAt)
        {
            auto host = lv2HostAt (timeline, frame, false);
            host.describedSample = stampedAt;
            if (withPpq)
                host.ppqPosition = timeline.beatsAt (frame);
            return host;
        };

        // A start at the stamp, from a stopped transport.
        PatternPlayer started;
        HostTransport stopped = messageAt (0, 0);
        stopped.isPlaying = false;
        started.play (stopped, block);
        started.play (messageAt (0, stamp), block);
        for (int b = 2; b < 30; ++b)
            started.play (messageAt ((int64_t) (b - 1) * block - stamp, 0), block);
        expectStartsNear (started.starts, trueStarts (timeline, 0, 29 * block - stamp, block + stamp), 0);

        // A loop from a frame 50 samples past a sixteenth's start back to frame 0, at the stamp.
        constexpr int64_t loopEnd = 4 * 6000 + 50;
        PatternPlayer looped;
        constexpr int firstBlock = (int) ((loopEnd - stamp) % block); // then whole blocks up to the jump
        looped.play (messageAt (0, 0), firstBlock);
        for (int64_t frame = firstBlock; frame < loopEnd - stamp; frame += block)
            looped.play (messageAt (frame, 0), block);
        const int64_t jumpBlockStart = looped.position;
        looped.play (messageAt (0, stamp), block);
        std::vector<PatternPlayer::Start> inTheJumpBlock;
        for (const auto& s : looped.starts)
            if (s.sample >= jumpBlockStart)
                inTheJumpBlock.push_back (s);
        // The end of the loop the host played (a sixteenth starting 50 samples before its end),
        // then the loop's first step at the stamp.
        ASSERT_EQ (inTheJumpBlock.size(), 2u);
        EXPECT_EQ (inTheJumpBlock[0].sample, jumpBlockStart + stamp - 50);
        EXPECT_EQ (inTheJumpBlock[0].step, 4);
        EXPECT_EQ (inTheJumpBlock[1].sample, jumpBlockStart + stamp);
        EXPECT_EQ (inTheJumpBlock[1].step, 0);
    }
}

// A host that counts its place in coarse ticks and truncates (1/384 quarter here, up to 62 samples
// at 120 bpm): the position keeps to its frames, which lie within the tick it names, so steps
// start on the host's own samples, through a steady tempo, a tempo change and a relocation.
TEST (HostBeatTracker, AHostThatTruncatesToCoarseTicksIsFollowedByItsFrames)
{
    constexpr int period = 1024;
    constexpr double ticksPerQuarter = 384.0;
    struct Case
    {
        const char* name;
        HostTimeline timeline;
        std::optional<int64_t> relocateTo; // at block 100
    };
    const Case cases[] = {
        {"a steady tempo", {{{0, 120.0}}, {{0, 4, 4}}, rate}, std::nullopt},
        {"a tempo change on a period's start", {{{0, 120.0}, {150 * period, 150.0}}, {{0, 4, 4}}, rate}, std::nullopt},
        {"a relocation", {{{0, 120.0}}, {{0, 4, 4}}, rate}, int64_t (1234567)},
        {"a tempo change, then a relocation",
         {{{0, 120.0}, {50 * period, 150.0}}, {{0, 4, 4}}, rate},
         int64_t (1234567)},
        {"a tempo change, then a relocation off the periods' grid",
         {{{0, 120.0}, {20 * period, 150.0}}, {{0, 4, 4}}, rate},
         int64_t (100 * period + 777 * period + 333)},
        {"an odd tempo", {{{0, 97.3}}, {{0, 7, 8}}, rate}, std::nullopt},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PatternPlayer player;
        int64_t frame = 0;
        for (int b = 0; b < 300; ++b, frame += period)
        {
            if (c.relocateTo && b == 100)
                frame = *c.relocateTo;
            auto host = lv2HostAt (c.timeline, frame, false);
            const double intoBar = c.timeline.beatsAt (frame) - c.timeline.startOfBar (*host.barCount);
            host.beatsIntoBar = (double) (float) (std::floor (intoBar * ticksPerQuarter) / ticksPerQuarter);
            player.play (host, period);
        }
        auto wanted = trueStarts (c.timeline, 0, (c.relocateTo ? 100 : 300) * period, 0);
        if (c.relocateTo)
        {
            const auto afterTheJump =
                trueStarts (c.timeline, *c.relocateTo, *c.relocateTo + 200 * period, 100 * period);
            wanted.insert (wanted.end(), afterTheJump.begin(), afterTheJump.end());
        }
        expectStartsNear (player.starts, wanted, 2);
    }
}

// A JACK transport running ahead of the host's playhead: the host sends its playhead's place each
// period, but in each beat's first period the place of JACK's frame, 256 to 1024 samples ahead.
// The pattern stays on the playhead, after a start and after a relocation.
TEST (HostBeatTracker, StaysOnThePlayheadWhenOneMessageABeatRunsAhead)
{
    constexpr int period = 256;
    const HostTimeline timeline{{{0, 120.0}}, {{0, 4, 4}}, rate};
    constexpr int64_t relocateTo = 777777;
    constexpr int blocksEach = 600;
    for (const int64_t lead : {256, 512, 1024})
    {
        SCOPED_TRACE (testing::Message() << lead << " samples ahead");
        PatternPlayer player;
        HostTransport stopped = lv2HostAt (timeline, 0, false);
        stopped.isPlaying = false;
        player.play (stopped, period);
        const int64_t first = player.position;
        int64_t frame = 0;
        for (int b = 0; b < 2 * blocksEach; ++b, frame += period)
        {
            if (b == blocksEach)
                frame = relocateTo;
            const double beats = timeline.beatsAt (frame);
            const bool beatBegins = std::floor (timeline.beatsAt (frame + period - 1)) > std::floor (beats) ||
                                    std::abs (beats - std::round (beats)) < 1e-9;
            const bool ahead = beatBegins && b != 0 && b != blocksEach;
            player.play (lv2HostAt (timeline, ahead ? frame + lead : frame, false), period);
        }
        auto wanted = trueStarts (timeline, 0, blocksEach * period, first);
        const auto afterTheJump =
            trueStarts (timeline, relocateTo, relocateTo + blocksEach * period, first + blocksEach * period);
        wanted.insert (wanted.end(), afterTheJump.begin(), afterTheJump.end());
        expectStartsNear (player.starts, wanted, 0);
    }
}

// A host that gives the song position each block but reports a tempo ramp's starting tempo
// throughout (a VST3 host through a ramp): the positions set the pace, so every sixteenth starts
// once, within two samples of its place; at a steady tempo nothing changes.
TEST (HostBeatTracker, FollowsARampFromTheSongPositionsWhenTheTempoIsTheRampsStart)
{
    constexpr int blockSize = 1024;
    for (const auto& ramp : tempoRamps)
    {
        SCOPED_TRACE (ramp.name);
        const HostTimeline timeline{ramp.tempoMap (blockSize, rate), {{0, 4, 4}}, rate};
        Tracker t;
        std::vector<SixteenthStart> heard, wanted;
        const int numBlocks = (int) (TempoRamp::startFrame / blockSize) + ramp.numBlocks (blockSize, rate) + 100;
        for (int b = 0; b < numBlocks; ++b)
        {
            const int64_t frame = (int64_t) b * blockSize;
            HostTransport host =
                hostAt (frame, ramp.reportedBpm (frame, timeline.bpmAt (frame), blockSize, rate), std::nullopt);
            host.ppqPosition = timeline.beatsAt (frame);
            const auto result = t.tracker.complete (host, tempo, blockSize);
            ASSERT_TRUE (result && result->ppqPosition && result->bpm);
            if (!ramp.reportsStartingTempo)
            {
                ASSERT_TRUE (exactlyEqual (*result->ppqPosition, *host.ppqPosition));
                ASSERT_TRUE (exactlyEqual (*result->bpm, *host.bpm)) << "a true tempo is used as it is";
            }
            addSixteenthStarts (heard, *result->ppqPosition, *result->bpm, frame, blockSize);
            addSixteenthStarts (wanted, timeline.beatsAt (frame), timeline.bpmAt (frame), frame, blockSize);
        }
        expectSixteenthsNear (heard, wanted, 2.0);
    }
}
