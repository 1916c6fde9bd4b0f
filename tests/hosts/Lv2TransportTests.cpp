// The LV2 build following a host's transport as DAWs on Linux send it: a time:Position with the
// sample, speed, bar, beat in the bar, time signature and tempo, and no beat position. The plug-in
// runs in morvek-lv2-scripted-host (lilv, no JUCE); its reference is the processor in this
// process, given by its play head the beat positions the host's timeline has.

#include "../HostTimeline.h"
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
using morvektest::HostTimeline;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 480; // the bar lines of every case below fall on block starts

// One block as the host plays it, and the beat position and pace the processor is expected to
// follow.
struct HostBlock
{
    int numSamples = blockSize;
    int64_t frame = 0;
    bool rolling = false;
    double bpm = 120.0;
    double speed = 1.0;
    int64_t bar = 0;
    double barBeat = 0.0; // in the time signature's beats
    int beatsPerBar = 4, beatUnit = 4;
    bool sendsTime = true;      // a host that sends the transport only when it changes stays quiet
    std::optional<double> beat; // time:beat, which some hosts send
    int stampedAt = 0;          // the block sample the message is stamped at (and describes)
    double reportedBpm = 0.0;   // the tempo the host says, when not the tempo it plays at
    bool enabled = true;        // the lv2:enabled port
    double expectedBeats = 0.0;
    double expectedBpm = 120.0; // the pace of the host's timeline through the block
};

// A host's timeline (a tempo map and a meter map) and the blocks it plays through it.
class Timeline : public HostTimeline
{
public:
    Timeline (std::vector<Tempo> tempoMap, std::vector<Meter> meterMap)
        : HostTimeline{std::move (tempoMap), std::move (meterMap), ::sampleRate}
    {
    }

    struct Play
    {
        std::optional<double> expectedStart; // where the processor is expected in the first block
        bool reanchorAtNextBar = false;      // and on the timeline again from the next bar line
        double speed = 1.0;
        bool enabled = true;
        // The timeline's position at this frame, and on from it at the tempo: the same positions
        // in the plug-in's order of arithmetic (from where it took the host's place).
        std::optional<int64_t> fromFrame{};
    };

    static Play fromTimelineAt (int64_t frame)
    {
        Play how;
        how.fromFrame = frame;
        return how;
    }

    // Plays numBlocks from the transport's position. The plug-in is expected to follow the host's
    // timeline, or, given expectedStart, to be there in the first block and run on at the tempo;
    // with reanchorAtNextBar, it takes the host's timeline again from the first bar line it reaches.
    void play (int numBlocks) { play (numBlocks, Play()); }

    void play (int numBlocks, const Play& how)
    {
        std::optional<std::pair<int64_t, double>> anchor; // frame, beats
        if (how.expectedStart)
            anchor = std::make_pair (position, *how.expectedStart);
        if (how.fromFrame)
            anchor = std::make_pair (*how.fromFrame, beatsAt (*how.fromFrame));
        bool reanchor = how.reanchorAtNextBar;
        const int64_t startBar = barAt (beatsAt (position));
        for (int b = 0; b < numBlocks; ++b)
        {
            auto block = blockAt (position, true);
            block.speed = how.speed;
            block.expectedBpm = block.bpm * how.speed;
            block.enabled = how.enabled;
            if (reanchor && block.bar > startBar)
            {
                anchor = std::make_pair (position, startOfBar (block.bar));
                reanchor = false;
            }
            if (anchor)
                block.expectedBeats = anchor->second + beatsIn (position - anchor->first, block.bpm, sampleRate);
            blocks.push_back (block);
            position += (int64_t) std::llround (blockSamples * how.speed);
        }
    }

    void locate (int64_t frame) { position = frame; }
    int64_t here() const { return position; }

    int blockSamples = blockSize;

    void stop (int numBlocks)
    {
        for (int b = 0; b < numBlocks; ++b)
            blocks.push_back (blockAt (position, false));
    }

    std::vector<HostBlock> blocks;

private:
    HostBlock blockAt (int64_t frame, bool rolling) const
    {
        HostBlock block;
        block.numSamples = blockSamples;
        block.frame = frame;
        block.rolling = rolling;
        block.bpm = bpmAt (frame);
        block.expectedBpm = block.bpm;
        const double beats = beatsAt (frame);
        block.bar = barAt (beats);
        const auto& meter = meterOf (block.bar);
        block.beatsPerBar = meter.beatsPerBar;
        block.beatUnit = meter.beatUnit;
        block.barBeat = (beats - startOfBar (block.bar)) * meter.beatUnit / 4.0;
        block.expectedBeats = beats;
        return block;
    }

    int64_t position = 0;
};

// The script for morvek-lv2-scripted-host: every block carries the transport as Ardour sends it,
// unless the case has the host stay quiet.
std::string scriptFor (const std::vector<HostBlock>& blocks)
{
    std::ostringstream script;
    script.precision (17);
    bool enabled = true;
    for (const auto& b : blocks)
    {
        if (b.enabled != enabled)
            script << "enabled " << (b.enabled ? 1 : 0) << "\n";
        enabled = b.enabled;
        script << "block " << b.numSamples;
        if (b.sendsTime)
        {
            script << " time " << b.frame << " " << (b.rolling ? b.speed : 0.0) << " " << b.bar << " " << b.barBeat
                   << " " << b.beatUnit << " " << b.beatsPerBar << " " << (b.reportedBpm > 0 ? b.reportedBpm : b.bpm);
            if (b.beat)
                script << " beat " << *b.beat;
            if (b.stampedAt > 0)
                script << " at " << b.stampedAt;
        }
        script << "\n";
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
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    for (const auto& b : blocks)
    {
        buffer.setSize (2, b.numSamples, false, false, true);
        head.info = {};
        head.info.setIsPlaying (b.rolling);
        head.info.setBpm (b.expectedBpm);
        head.info.setPpqPosition (b.expectedBeats);
        head.info.setTimeInSamples (b.frame);
        if (b.enabled)
            processor.processBlock (buffer, midi);
        else
            processor.processBlockBypassed (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + b.numSamples);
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

HostRun runScriptedHost (const TemporaryFolder& folder, const std::string& script, int maxBlock = blockSize)
{
    const auto scriptPath = folder.file ("host-script.txt");
    std::ofstream (scriptPath) << script;
    const auto rawPath = folder.file ("output.raw");
    const auto patchPath = folder.file ("patch.log");
    const auto result =
        runCommand ({MORVEK_LV2_SCRIPTED_HOST_PATH, MORVEK_LV2_BUNDLE_PATH, MORVEK_LV2_URI,
                     std::to_string ((int) sampleRate), std::to_string (maxBlock), scriptPath, rawPath, patchPath});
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

// Where sounds begin, as findSounds hears them.
std::vector<size_t> onsetsOf (const std::vector<float>& samples)
{
    std::vector<size_t> onsets;
    for (const auto& sound : findSounds (samples, 0.003f, 240))
        onsets.push_back (sound.start);
    return onsets;
}

// How many of the onsets of `wanted` in [from, to) have one in `heard` within tolerance samples.
size_t onsetsMatched (const std::vector<size_t>& wanted, const std::vector<size_t>& heard, size_t from, size_t to,
                      double tolerance)
{
    size_t matched = 0;
    for (const auto onset : wanted)
        if (onset >= from && onset < to)
            matched += std::any_of (heard.begin(), heard.end(),
                                    [&] (size_t h) { return std::abs ((double) h - (double) onset) <= tolerance; })
                           ? 1u
                           : 0u;
    return matched;
}

// The first of each run of onsets closer together than minGap.
std::vector<size_t> stepStarts (const std::vector<size_t>& onsets, size_t minGap)
{
    std::vector<size_t> starts;
    for (const auto onset : onsets)
        if (starts.empty() || onset - starts.back() >= minGap)
            starts.push_back (onset);
    return starts;
}

const std::vector<Timeline::Meter> fourThreeSeven{{0, 4, 4}, {2, 3, 4}, {4, 7, 8}};

// The host sends the sample it describes, stamped at that sample of the block.
void stampAt (HostBlock& block, int offset, bool sends)
{
    block.sendsTime = sends;
    if (!sends || offset == 0)
        return;
    block.stampedAt = offset;
    const double beatsPerFrame = block.bpm / (60.0 * sampleRate);
    block.frame += offset;
    block.barBeat += offset * beatsPerFrame * block.beatUnit / 4.0;
}

// A host that counts whole beats: a message only when its bar or beat changes, its time:beat the
// beat in the bar counted from 1, and its barBeat the song's beat at the bar line.
void countingWholeBeats (std::vector<HostBlock>& blocks, const HostTimeline& timeline)
{
    std::optional<std::pair<int64_t, int>> lastBeat;
    bool lastRolling = false;
    for (auto& b : blocks)
    {
        const int beatInBar = (int) std::floor (b.barBeat + 1e-9);
        b.sendsTime = !lastBeat || *lastBeat != std::make_pair (b.bar, beatInBar) || b.rolling != lastRolling;
        lastBeat = std::make_pair (b.bar, beatInBar);
        lastRolling = b.rolling;
        b.beat = beatInBar + 1.0;
        b.barBeat = timeline.startOfBar (b.bar) * b.beatUnit / 4.0;
    }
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
             Timeline t ({{0, 120.0}}, {{0, 4, 4}});
             t.play (450);                     // from the start, over two bars
             t.locate (t.frameOfBar (5.3125)); // mid-bar, mid-sixteenth
             t.play (250);
             t.stop (150); // the release after the stop
             return t;
         }},
        {"tempo change: runs on through it; relocations land where the host's bar and beat say",
         []
         {
             Timeline t ({{0, 120.0}, {4 * 96000, 160.0}}, {{0, 4, 4}}); // 160 bpm from bar 4
             t.play (1100);                                              // through the change, into bar 6
             // Past the tempo change, where the sample at one tempo from 0 is not the position.
             t.locate (t.frameOfBar (8.0));
             t.play (200, Timeline::fromTimelineAt (t.here()));
             t.locate (t.frameOfBar (6.5));
             t.play (300, Timeline::fromTimelineAt (t.frameOfBar (6.0)));
             t.stop (150);
             return t;
         }},
        {"meters 4/4, 3/4, 7/8 at one tempo: the host's own position, played and relocated",
         []
         {
             Timeline t ({{0, 120.0}}, fourThreeSeven);
             t.play (1000);                  // through both meter changes, into bar 5
             t.locate (t.frameOfBar (8.25)); // into a 7/8 bar never played
             t.play (300);
             t.locate (t.frameOfBar (2.5)); // back into the 3/4 bars
             t.play (200);
             t.stop (150);
             return t;
         }},
        {"tempo and meter changes, then a relocation into a bar never played",
         []
         {
             Timeline t ({{0, 120.0}, {192000, 150.0}}, fourThreeSeven); // 150 bpm from bar 2
             t.play (1000);                                              // into bar 6
             t.locate (t.frameOfBar (9.5));                              // 33.25 beats, never played
             t.play (300, Timeline::fromTimelineAt (t.frameOfBar (9.0)));
             t.stop (150);
             return t;
         }},
        {"a message once a beat, the beat in the bar counted from 1 and the bar line's song beat as barBeat, "
         "256-frame periods: through a meter change, relocated mid-beat",
         []
         {
             Timeline t ({{0, 120.0}}, {{0, 4, 4}, {2, 3, 4}});
             t.blockSamples = 256;
             t.play (1200); // into bar 4
             t.locate (t.frameOfBar (6.3));
             t.play (600);
             t.stop (100);
             countingWholeBeats (t.blocks, t);
             return t;
         }},
        {"a tempo change before play starts, played from a bar line",
         []
         {
             Timeline t ({{0, 120.0}, {192000, 150.0}}, {{0, 4, 4}}); // 150 bpm from bar 2
             t.locate (t.frameOfBar (3.0));
             t.play (600, Timeline::fromTimelineAt (t.here()));
             t.stop (100);
             return t;
         }},
        {"a tempo change before play starts, played from mid-bar; one message, then only frames",
         []
         {
             Timeline t ({{0, 120.0}, {192000, 150.0}}, {{0, 4, 4}});
             t.locate (t.frameOfBar (3.3));
             t.play (600, Timeline::fromTimelineAt (t.frameOfBar (3.0)));
             for (auto& b : t.blocks)
                 b.sendsTime = &b == &t.blocks.front();
             return t;
         }},
        {"a meter change before play starts at one tempo: the host's bar lines, with the meter it reports",
         []
         {
             Timeline t ({{0, 120.0}}, {{0, 4, 4}, {2, 3, 4}});
             t.locate (t.frameOfBar (4.0)); // 14 beats in, where 3/4 from the start would put 12
             t.play (600, {12.0});
             t.stop (100);
             return t;
         }},
        {"shuttle at 3x and 4x straight after a tempo change, and back",
         []
         {
             Timeline t ({{0, 120.0}, {192000, 150.0}}, fourThreeSeven);
             t.play (401); // the first block at 150 bpm
             t.play (100, {std::nullopt, false, 3.0});
             t.play (80, {std::nullopt, false, 4.0});
             t.play (300);
             t.stop (100);
             return t;
         }},
        {"a position stamped mid-block, then a quiet host",
         []
         {
             Timeline t ({{0, 140.0}}, {{0, 4, 4}});
             t.play (700);
             for (size_t i = 0; i < t.blocks.size(); ++i)
                 stampAt (t.blocks[i], i == 0 ? 200 : 0, i == 0);
             return t;
         }},
        {"bypassed through lv2:enabled in a host that sends the transport only when it changes",
         []
         {
             Timeline t ({{0, 120.0}}, {{0, 4, 4}});
             t.play (300);
             t.play (157, {std::nullopt, false, 1.0, false}); // bypassed across two bar lines
             t.play (300);
             // The host says where its transport is once, when it starts, and nothing after.
             for (auto& b : t.blocks)
                 b.sendsTime = &b == &t.blocks.front();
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

// Varispeed after a tempo change: the host's frames move at 0.9 of the samples played, so no
// block starts where the last ended. The pattern moves on with the frames: its notes start within
// a sixteenth of where the host's timeline has them.
TEST (Lv2Transport, FollowsTheHostsFramesAtVarispeed)
{
    Timeline t ({{0, 120.0}, {192000, 150.0}}, fourThreeSeven);
    t.play (600);
    const size_t varispeedFrom = t.blocks.size() * blockSize;
    t.play (500, {std::nullopt, false, 0.9}); // five seconds
    const size_t varispeedTo = t.blocks.size() * blockSize;
    t.play (300);
    t.stop (150);

    TemporaryFolder folder ("morvek-lv2-varispeed");
    const auto host = runScriptedHost (folder, scriptFor (t.blocks));
    ASSERT_TRUE (host.failure.empty()) << host.failure;
    const auto reference = renderReference (t.blocks);

    const auto wanted = onsetsOf (reference);
    const auto heard = onsetsOf (host.samples);
    const double sixteenth = 60.0 * sampleRate / (150.0 * 0.9 * 4.0);
    const auto inWindow = (size_t) std::count_if (
        wanted.begin(), wanted.end(), [&] (size_t onset) { return onset >= varispeedFrom && onset < varispeedTo; });
    ASSERT_GE (inWindow, 20u) << "the pattern plays through the varispeed";
    EXPECT_EQ (onsetsMatched (wanted, heard, varispeedFrom, varispeedTo, sixteenth), inWindow)
        << "notes of the timeline not played within a sixteenth";
    EXPECT_EQ (onsetsMatched (heard, wanted, varispeedFrom, varispeedTo, sixteenth),
               (size_t) std::count_if (heard.begin(), heard.end(),
                                       [&] (size_t onset) { return onset >= varispeedFrom && onset < varispeedTo; }))
        << "notes played that the timeline does not have";
    // Back at speed 1, on the timeline to the sample again (a note's onset is heard a few samples
    // either side of it with the level around it).
    const size_t settled = varispeedTo + 2 * blockSize, end = (t.blocks.size() - 150) * blockSize;
    const auto after = (size_t) std::count_if (wanted.begin(), wanted.end(),
                                               [&] (size_t onset) { return onset >= settled && onset < end; });
    ASSERT_GE (after, 5u);
    EXPECT_EQ (onsetsMatched (wanted, heard, settled, end, 16.0), after);
}

// Tempo ramps, 150 falling to 100 bpm and 100 rising to 150 over eight bars: a host that reports
// the ramp's starting tempo throughout (its bars and beats in the bar show the tempo moving), and
// one that reports each block's own tempo.
TEST (Lv2Transport, FollowsTempoRampsAsHostsReportThem)
{
    for (const auto& c : morvektest::tempoRamps)
    {
        SCOPED_TRACE (c.name);
        Timeline t (c.tempoMap (blockSize, sampleRate), {{0, 4, 4}});
        t.play (200 + c.numBlocks (blockSize, sampleRate) + 200);
        t.stop (100);
        for (auto& b : t.blocks)
            if (b.rolling)
                b.reportedBpm = c.reportedBpm (b.frame, b.bpm, blockSize, sampleRate);

        TemporaryFolder folder ("morvek-lv2-ramp");
        const auto host = runScriptedHost (folder, scriptFor (t.blocks));
        ASSERT_TRUE (host.failure.empty()) << host.failure;
        const auto reference = renderReference (t.blocks);
        // A slide or an accent can make the level dip and rise again within a note: onsets closer
        // than a third of the fastest sixteenth are one step's.
        const auto minGap = (size_t) (60.0 * sampleRate / (std::max (c.fromBpm, c.toBpm) * 4.0) / 3.0);
        const auto wanted = stepStarts (onsetsOf (reference), minGap);
        const auto heard = stepStarts (onsetsOf (host.samples), minGap);

        // Reported block by block, the ramp is followed to the sample (a note's onset is heard a
        // few samples either side of it with the level around it). Reported by its starting tempo,
        // each sixteenth begins within a few samples too (HostBeatTracker.FollowsTempoRamps-
        // SixteenthBySixteenth counts them), but the pace then comes from the host's places a block
        // late, and the tail of a quiet note can cross the onset threshold once more or once less:
        // by ear, every note is held to its sixteenth.
        const double tolerance =
            c.reportsStartingTempo ? 60.0 * sampleRate / (std::min (c.fromBpm, c.toBpm) * 4.0) : 16.0;
        const size_t to = (t.blocks.size() - 100) * blockSize;
        const auto inWindow = [&] (const std::vector<size_t>& onsets)
        { return (size_t) std::count_if (onsets.begin(), onsets.end(), [&] (size_t o) { return o < to; }); };
        ASSERT_GE (inWindow (wanted), 100u);
        if (!c.reportsStartingTempo)
        {
            EXPECT_EQ (inWindow (heard), inWindow (wanted)) << "steps missing or sounding twice";
        }
        EXPECT_EQ (onsetsMatched (wanted, heard, 0, to, tolerance), inWindow (wanted))
            << "notes of the timeline not played within " << tolerance << " samples";
        EXPECT_EQ (onsetsMatched (heard, wanted, 0, to, tolerance), inWindow (heard))
            << "notes played that the timeline does not have";
    }
}

namespace
{
// A host that counts its place in ticks of 1/ticksPerQuarter quarter note and truncates to them,
// though its frame and tempo are exact.
void truncatingTo (std::vector<HostBlock>& blocks, double ticksPerQuarter)
{
    for (auto& b : blocks)
    {
        const double quarterNotes = b.barBeat * 4.0 / b.beatUnit;
        b.barBeat = std::floor (quarterNotes * ticksPerQuarter) / ticksPerQuarter * b.beatUnit / 4.0;
    }
}

// A JACK transport running lead frames ahead of the host's playhead: in the first period of each
// beat the host's message describes JACK's frame, not what it plays.
void aheadOnceABeat (std::vector<HostBlock>& blocks, const HostTimeline& timeline, int64_t lead)
{
    for (size_t i = 1; i < blocks.size(); ++i)
    {
        auto& b = blocks[i];
        const bool relocated = blocks[i - 1].frame + blocks[i - 1].numSamples != b.frame;
        const double beats = timeline.beatsAt (b.frame);
        const bool beatBegins = std::floor (timeline.beatsAt (b.frame + b.numSamples - 1)) > std::floor (beats) ||
                                std::abs (beats - std::round (beats)) < 1e-9;
        if (!b.rolling || relocated || !beatBegins)
            continue;
        const double ahead = timeline.beatsAt (b.frame + lead);
        b.frame += lead;
        b.bar = timeline.barAt (ahead);
        b.barBeat = (ahead - timeline.startOfBar (b.bar)) * b.beatUnit / 4.0;
    }
}

// What a host plays, in blocks of its own, with what the processor given the true song position
// plays: the reference may cut a block where the host's transport starts or jumps inside one.
struct HostAndReference
{
    std::vector<HostBlock> host, reference;
};
} // namespace

// Hosts whose messages are off in ways real ones are: a place truncated to coarse ticks, a JACK
// transport that runs ahead of the playhead once a beat, a start or a loop jump stamped inside a
// block. Each plays its notes where the processor given the true song position plays them.
TEST (Lv2Transport, FollowsHostsThatTruncateRunAheadOrStartInsideABlock)
{
    struct Case
    {
        const char* name;
        std::function<HostAndReference()> make;
    };
    std::vector<Case> cases = {
        {"truncated to 1/384 quarter every 1024-sample period, steady tempo",
         [&]
         {
             Timeline t ({{0, 120.0}}, {{0, 4, 4}});
             t.blockSamples = 1024;
             t.play (400);
             t.stop (50);
             truncatingTo (t.blocks, 384.0);
             return HostAndReference{t.blocks, t.blocks};
         }},
        {"truncated to 1/384 quarter, through a tempo change and a relocation",
         [&]
         {
             Timeline t ({{0, 120.0}, {100 * 1024, 150.0}}, {{0, 4, 4}});
             t.blockSamples = 1024;
             t.play (300);
             t.locate (t.here() + 777 * 1024 + 333);
             t.play (200, Timeline::fromTimelineAt (t.here()));
             t.stop (50);
             truncatingTo (t.blocks, 384.0);
             return HostAndReference{t.blocks, t.blocks};
         }},
    };
    for (const int64_t lead : {256, 512, 1024})
        cases.push_back ({"JACK's transport ahead of the playhead once a beat, from a start and after a relocation",
                          [lead]
                          {
                              Timeline t ({{0, 120.0}}, {{0, 4, 4}});
                              t.blockSamples = 256;
                              t.play (900);
                              t.locate (t.frameOfBar (9.3));
                              t.play (900);
                              t.stop (50);
                              auto host = t.blocks;
                              aheadOnceABeat (host, t, lead);
                              return HostAndReference{host, t.blocks};
                          }});
    // The host's blocks from a message stamped at sample 100 that describes frame `to` (bar 0),
    // then on from there; the reference cut at the stamp, playing from `to` after it.
    constexpr int stamp = 100;
    const auto fromStampedStart = [] (HostAndReference& blocks, int numBlocks)
    {
        Timeline after ({{0, 120.0}}, {{0, 4, 4}});
        after.play (numBlocks);
        auto first = after.blocks.front();
        first.stampedAt = stamp;
        blocks.host.push_back (first);
        Timeline onward ({{0, 120.0}}, {{0, 4, 4}});
        onward.locate (blockSize - stamp);
        onward.play (numBlocks - 1);
        blocks.host.insert (blocks.host.end(), onward.blocks.begin(), onward.blocks.end());
        for (size_t i = 0; i < after.blocks.size(); ++i)
        {
            auto r = after.blocks[i];
            r.numSamples = i + 1 == after.blocks.size() ? blockSize - stamp : blockSize;
            blocks.reference.push_back (r);
        }
    };
    cases.push_back ({"a start stamped at sample 100 of a block, after the host said it stopped", [&]
                      {
                          Timeline t ({{0, 120.0}}, {{0, 4, 4}});
                          t.stop (3);
                          HostAndReference blocks{t.blocks, t.blocks};
                          auto stopped = t.blocks.back();
                          stopped.numSamples = stamp;
                          blocks.reference.push_back (stopped);
                          fromStampedStart (blocks, 300);
                          return blocks;
                      }});
    cases.push_back ({"a loop jump back to bar 0 stamped at sample 100 of a block", [&]
                      {
                          Timeline t ({{0, 120.0}}, {{0, 4, 4}});
                          t.play (407); // then 100 samples to the loop's end, in bar 2
                          HostAndReference blocks{t.blocks, t.blocks};
                          HostBlock end = t.blocks.back();
                          end.frame += blockSize;
                          end.expectedBeats = t.beatsAt (end.frame);
                          end.numSamples = stamp;
                          blocks.reference.push_back (end);
                          fromStampedStart (blocks, 300);
                          return blocks;
                      }});

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TemporaryFolder folder ("morvek-lv2-hostile");
        const auto blocks = c.make();
        int maxBlock = 0;
        for (const auto& b : blocks.host)
            maxBlock = std::max (maxBlock, b.numSamples);
        const auto host = runScriptedHost (folder, scriptFor (blocks.host), maxBlock);
        ASSERT_TRUE (host.failure.empty()) << host.failure;
        const auto reference = renderReference (blocks.reference);
        ASSERT_EQ (host.samples.size(), reference.size());

        const auto wanted = onsetsOf (reference);
        const auto heard = onsetsOf (host.samples);
        ASSERT_GE (wanted.size(), 10u) << "the pattern plays";
        const size_t end = reference.size();
        // Steps start within two samples of their place (HostBeatTracker.AHostThatTruncatesToCoarse-
        // TicksIsFollowedByItsFrames counts them); a note's onset is heard a few samples either
        // side of its start with the level and the oscillator's phase around it.
        constexpr double within = 4.0;
        const auto firstUnmatched = [&] (const std::vector<size_t>& a, const std::vector<size_t>& b)
        {
            for (const auto onset : a)
                if (onsetsMatched ({onset}, b, 0, end, within) == 0)
                    return (int64_t) onset;
            return int64_t (-1);
        };
        EXPECT_EQ (onsetsMatched (wanted, heard, 0, end, within), wanted.size())
            << "notes of the timeline not played within " << within << " samples, the first at "
            << firstUnmatched (wanted, heard);
        EXPECT_EQ (onsetsMatched (heard, wanted, 0, end, within), heard.size())
            << "notes played that the timeline does not have, the first at " << firstUnmatched (heard, wanted);
    }
}

// Sequences no host should send, with sizes that would have a reader walk past the buffer or round
// in a circle: the block runs, neither the entry nor the wrapper behind it reads the sequence, and
// the pattern plays as if that block had carried no message.
TEST (Lv2Transport, MalformedSequencesAreReadByNobody)
{
    Timeline t ({{0, 120.0}}, {{0, 4, 4}});
    t.play (200);
    t.stop (20);
    std::ostringstream quietInThoseBlocks, malformedInThoseBlocks;
    const auto normal = scriptFor (t.blocks);
    std::istringstream lines (normal);
    const char* kinds[] = {"event-size", "property-size", "long-short"};
    int index = 0;
    for (std::string line; std::getline (lines, line); ++index)
    {
        if (index >= 50 && index < 50 + 3 * 20 && index % 20 == 0)
        {
            quietInThoseBlocks << "block " << blockSize << "\n";
            malformedInThoseBlocks << "block " << blockSize << " malformed " << kinds[(index - 50) / 20] << "\n";
            continue;
        }
        quietInThoseBlocks << line << "\n";
        malformedInThoseBlocks << line << "\n";
    }

    TemporaryFolder folder ("morvek-lv2-malformed");
    const auto malformed = runScriptedHost (folder, malformedInThoseBlocks.str());
    ASSERT_TRUE (malformed.failure.empty()) << malformed.failure;
    const auto quiet = runScriptedHost (folder, quietInThoseBlocks.str());
    ASSERT_TRUE (quiet.failure.empty()) << quiet.failure;
    ASSERT_GT (peakOf (quiet.samples), 0.05f);
    const auto difference = firstDifference (malformed.samples, quiet.samples);
    EXPECT_FALSE (difference.has_value()) << "first difference at sample " << *difference;
}

namespace
{
// The pattern as the processor plays it from a host transport started at sample 0.
std::vector<float> renderPatternFromTheStart (double bpm, int numSamples)
{
    std::vector<HostBlock> blocks;
    for (int64_t frame = 0; frame < numSamples; frame += blockSize)
    {
        HostBlock block;
        block.frame = frame;
        block.rolling = true;
        block.bpm = block.expectedBpm = bpm;
        block.expectedBeats = HostTimeline::beatsIn (frame, bpm, sampleRate);
        blocks.push_back (block);
    }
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

// A host that loads a state into the plug-in and frees it at once, again and again: the values
// the state load has the plug-in announce are still going out when it is freed.
TEST (Lv2Teardown, FreedRightAfterAStateLoadHundredsOfTimes)
{
    std::string script;
    for (int instance = 0; instance < 300; ++instance)
    {
        script += "block 480\nblock 480\nblock 480\n";
        script += "preset " + std::string (MORVEK_LV2_URI) + "/patterns/glass-siren\n";
        script += "block 480\n";
        if (instance % 3 == 1)
            script += "sleep 1\n";
        script += "reload\n";
    }
    TemporaryFolder folder ("morvek-lv2-teardown");
    const auto host = runScriptedHost (folder, script);
    EXPECT_TRUE (host.failure.empty()) << host.failure;
    EXPECT_EQ (host.samples.size(), 300u * 4u * 480u);
}
