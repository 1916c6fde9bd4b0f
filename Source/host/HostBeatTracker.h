#pragma once

#include "host/HostMeterMap.h"

#include <array>
#include <cstdint>
#include <optional>

// What the host's play head says about its transport for one block.
struct HostTransport
{
    std::optional<double> bpm;
    std::optional<double> ppqPosition;
    std::optional<int64_t> timeInSamples;     // the timeline's sample at the block's first sample
    std::optional<int64_t> barCount;          // the bar that sample is in, counting from 0
    std::optional<double> quarterNotesPerBar; // from the time signature
    bool isPlaying = false;

    // What an LV2 host's own time messages add; the plug-in wrappers give none of it.
    // Where in the bar the host says it is, in quarter notes from the bar line: somewhere from
    // beatsIntoBar to beatsIntoBar + beatsIntoBarSpan (a span of 0 is an exact position; a host
    // that counts whole beats gives a span of one beat).
    std::optional<double> beatsIntoBar;
    double beatsIntoBarSpan = 0.0;
    std::optional<double> barStartBeats; // the bar line's position, where the host says it
    std::optional<double> speed;         // the host's transport speed (1: normal play)
    int describedSample = 0;             // the block sample the frame, bar and beats describe
    bool fromLv2Messages = false;        // read from an LV2 host's own time:Position

    // Worked out by HostBeatTracker where a host starts or jumps at a sample inside the block: the
    // position above holds from newLineFrom on; before it the transport played on from
    // playedOnBeats at playedOnBpm, as in the last block, or, with none, did not play.
    int newLineFrom = 0;
    std::optional<double> playedOnBeats;
    double playedOnBpm = 0.0;
};

// Works out a beat position for hosts that play without giving one, so that the pattern still
// follows their timeline. LV2 hosts describe their transport by sample, speed, tempo, bar and beat
// in the bar, and many send it only when it changes (some once a beat), which reaches the
// processor as a block with no position at all.
//
// - A host that gives a beat position gets it used as it is, worked back to the block's first sample
//   when the host stamped it later. Only where the positions it gives block after block show
//   that its tempo is not its pace (a tempo ramp reported as its starting tempo) does the pace
//   they show replace its tempo, and a position a little behind the last block's end never
//   takes the pattern back over a sixteenth already played.
// - A host that plays at a known sample but gives no beat position: the position is the timeline's
//   sample at the tempo (the host's, else "tempo"), as if that tempo had held from sample 0. At a
//   constant tempo this is exactly the host's own beat position, whatever its meters.
// - While the host plays on from where the last block ended, the position runs on continuously at
//   the host's tempo and speed (the speed it says, else the one its frames show), and a tempo
//   change carries it on at the new tempo from that block. A block that starts near where the last
//   ended (varispeed, shuttle), or anywhere already played at the tempo in force, stays on that
//   line. A block with no position at all plays on as the last block did.
// - Bars: every bar the host reports is learned with its length (HostMeterMap), so a bar's start
//   is the sum of the bars before it as the host reported them, unless the host says where its
//   bar line is.
// - A host that says where in the bar it is: the position must lie there (within a sample, or in
//   the beat the host names when it counts whole beats). When it does not, it moves to the host's
//   place: after a relocation, a tempo change it never saw, or a tempo ramp the host reports only
//   through its bars. Moving back by less than a block never crosses back over a sixteenth
//   already played, so no step sounds twice, and when the host gives exact places block after
//   block, and two distances in a row agree, that distance sets the pace from then on, until the
//   host's tempo changes. A host that counts its place in coarse ticks (the places it gives all
//   lie on one grid) keeps the position its frames give anywhere within a tick of its place.
// - A host that says it plays at normal speed, sends a message every block, and once names a
//   frame a little ahead of where its frames ran on has its transport running ahead of what it
//   plays (a JACK transport ahead of the host's playhead): the line it played on holds for that
//   block; if its next message goes on from the new frame, it really moved, and is followed.
// - A start or a jump the host stamps inside a block takes effect at the stamp: before it the
//   pattern plays on as it was, or not at all after a stop. A host never heard before whose first
//   message lies inside a block is taken as rolling since the block began (unless that would be
//   before its timeline's start).
//   So the position is exact where the bar lines are known: one tempo with any meters this
//   instance has learned or from sample 0; any tempo history with the meters it has learned; a
//   host that says where its bar lines are. Where meters changed in bars it never played and the
//   tempo changed too, the two cannot be told apart from what the host sends (a 6/4 bar at one
//   tempo and a 4/4 bar at a slower one report alike): the position is on the host's bar lines
//   and beats, taking the meter it reports for those bars.
// - A host that reports bars but not where in the bar it is: once its tempo has changed, the
//   position must lie in the bar the host reports, and in the block where a new bar begins, that
//   bar's line must lie since the last block's start; when it does not, it moves to the start of
//   the reported bar.
// - A host that reports playing with neither beat position nor sample position is left as it is:
//   the pattern does not follow it, and "run" decides whether the internal clock plays.
class HostBeatTracker
{
public:
    void prepare (double newSampleRate) noexcept
    {
        sampleRate = newSampleRate;
        following = false;
        tempoHasChanged = false;
        lastBpm.reset();
        lastHostBeats.reset();
        lastMeasuredPace.reset();
        pacedByHost = false;
        heldAhead = false;
        aheadHeldBy.reset();
        heardStopped = false;
        lastBlockHadMessage = false;
        ticks = {};
        framesLine = {};
        window = {};
        meters.clear();
        beatHost = {};
    }

    // The host's transport for a block of numSamples, with a beat position filled in where one can
    // be worked out. tempoBpm is the "tempo" parameter, used when the host gives no usable tempo.
    // The bpm returned is the pace of the host's timeline through the block (its tempo times its
    // speed).
    std::optional<HostTransport> complete (const std::optional<HostTransport>& host, double tempoBpm,
                                           int numSamples) noexcept;

    // Whether a host's tempo can drive the clock: not none, zero, negative, NaN, or so fast that
    // the sixteenth counter would overflow within a session.
    static bool usableTempo (const std::optional<double>& bpm) noexcept
    {
        // Below this a host's tempo is no tempo: a sixteenth would last for hours and the frame
        // arithmetic at its pace would overflow.
        constexpr double minHostBpm = 1.0;
        constexpr double maxHostBpm = 1.0e5;
        return bpm && *bpm >= minHostBpm && *bpm < maxHostBpm;
    }

    // Sample positions beyond any real session (three centuries at 1 MHz), whose arithmetic here
    // would overflow: a host that sends one is taken as giving no sample position.
    static constexpr int64_t maxFollowedSample = int64_t (1) << 53;

private:
    HostTransport followFromSamples (HostTransport transport, double tempoBpm, int numSamples) noexcept;
    HostTransport followBeatPositions (HostTransport transport, double tempoBpm, int numSamples) noexcept;
    HostTransport playOn (double tempoBpm, int numSamples) noexcept;
    bool runsAheadOfWhatItPlays (const HostTransport& host, int numSamples) const noexcept;
    // The pace the host's places show over the last block, once two such paces in a row agree.
    std::optional<double> agreedPace (std::optional<double> measured, double tolerance, int64_t frames) noexcept;
    double beatsAt (int64_t frame) const noexcept;
    // The line the position follows from here: beats at frame, then on at bpm.
    void anchorAt (int64_t frame, double beats, double bpm) noexcept;
    void keepOnTheHostsBars (const HostTransport& transport, bool barJustBegan, double& beats, int64_t frame,
                             double bpm) noexcept;
    // Moves the position to where the host says it is in the bar, when it is elsewhere; returns
    // the pace the block then plays at.
    double keepOnTheHostsBeat (const HostTransport& transport, bool onTheLine, double& beats, int64_t frame,
                               double bpm) noexcept;

    double sampleRate = 44100.0;

    // The last block whose position was worked out here, and where the next is expected.
    bool following = false;
    int64_t lastFrame = 0;
    int lastNumSamples = 0;
    int64_t nextFrame = 0;
    double lastBeats = 0.0;
    double lastPace = 120.0; // the bpm of the timeline through the last block
    double speed = 1.0;      // timeline frames per sample, as the host said or its frames showed
    std::optional<int64_t> lastBar;
    std::optional<double> lastHostBpm;
    std::optional<double> lastBpm; // the tempo of the last block followed, across stops
    bool tempoHasChanged = false;
    HostMeterMap meters;
    // The last exact place the host gave, with its frame: where it gives them block after block,
    // their distance is its pace.
    std::optional<double> lastHostBeats;
    int64_t lastHostFrame = 0;
    std::optional<double> lastMeasuredPace;
    // The host's places, not its tempo, set the pace: from a drift off them until its tempo changes.
    bool pacedByHost = false;
    // Ahead of the host's place, held at the start of a sixteenth already begun, by this much.
    std::optional<double> aheadHeldBy;
    // The last message named a frame ahead of what the host plays, and was held.
    bool heldAhead = false;
    bool lastBlockHadMessage = false;
    // The host has said its transport stopped: a start it then stamps inside a block starts there.
    bool heardStopped = false;

    // The grid the host's places in the bar lie on: for each tick size, how many places in a row
    // (off the beat) lay on it.
    struct TickGrid
    {
        std::array<int, 8> onGrid{};
        void observe (double quarterNotes) noexcept;
        double tick() const noexcept; // in quarter notes
    } ticks;

    // The timeline as the host's frames and tempos alone give it (from sample 0 at the tempo of a
    // start, on at each new tempo), whatever places the position was moved to since.
    struct Line
    {
        int64_t frame = 0;
        double beats = 0.0;
        double bpm = 120.0;
        double beatsAt (int64_t at, double rate) const noexcept
        {
            return beats + (double) (at - frame) * bpm / (60.0 * rate);
        }
    } framesLine;

    // Where a host counting in coarse ticks can be, from the places it gave: lo to hi at frame.
    struct TickWindow
    {
        bool valid = false;
        int64_t frame = 0;
        double bpm = 0.0, lo = 0.0, hi = 0.0;
    } window;

    // A host that gives its beat position: what the last block played.
    struct BeatHost
    {
        bool following = false;
        double startBeats = 0.0;
        double beatsPerSample = 0.0;
        int numSamples = 0;
        std::optional<int64_t> frame;
        double statedBpm = 0.0;
        std::optional<double> measuredPace;
        bool paced = false;
    } beatHost;

    // Beats = anchorBeats + (frame - anchorFrame) at anchorBpm, for frames from anchorFrame to
    // playedUntil: the part of the timeline known to be at that tempo.
    int64_t anchorFrame = 0;
    double anchorBeats = 0.0;
    double anchorBpm = 120.0;
    int64_t playedUntil = 0;
};
