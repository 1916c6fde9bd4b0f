/*
 * Tests how the processor, with mode set to 1, turns MIDI into its voice: a legato note stack,
 * accents from velocity 100 up, all-notes-off controllers, and events acting at their sample
 * within a block. MidiFixture queues events with chained calls, and run() plays them as one block
 * and clears them, so each is heard once. Results are read from the voice and held notes through
 * the test access class; one test drives MidiNoteInput and NoteEventQueue directly.
 */
#include "ExactCompare.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

using namespace morvektest;
using Inspect = MorvekProcessorTestAccess;

namespace
{
struct MidiFixture
{
    std::unique_ptr<MorvekProcessor> p = makeProcessor (48000.0);
    juce::AudioBuffer<float> buffer{1, 64};
    juce::MidiBuffer midi;

    MidiFixture() { setParam (*p, "mode", 1.0f); }

    // Position is a sample offset into the next run's block; tests also pass negative ones and
    // ones past its end.
    MidiFixture& on (int note, int velocity = 64, int position = 0, int channel = 1)
    {
        midi.addEvent (juce::MidiMessage::noteOn (channel, note, (juce::uint8) velocity), position);
        return *this;
    }
    MidiFixture& off (int note, int position = 0, int channel = 1)
    {
        midi.addEvent (juce::MidiMessage::noteOff (channel, note), position);
        return *this;
    }
    MidiFixture& controller (int number, int channel, int position = 0)
    {
        midi.addEvent (juce::MidiMessage::controllerEvent (channel, number, 0), position);
        return *this;
    }
    void run (int numSamples = 64)
    {
        // Resizing lets one block cover long spans: run (48000) is one second at 48 kHz.
        buffer.setSize (1, numSamples, false, false, true);
        p->processBlock (buffer, midi);
        midi.clear();
    }
    const Voice& voice() { return Inspect::voice (*p); }
};
} // namespace

TEST (Midi, LegatoHoldPressReleaseRelease)
{
    MidiFixture f;
    f.on (60).run (2000);
    EXPECT_TRUE (f.voice().gateOn);
    EXPECT_EQ (f.voice().pitch, 60.0f);
    // After 2000 samples the attack is over and the filter envelope falling, so a lower value
    // later means no restart.
    const float envelopeAfterFirst = f.voice().filterEnv;
    EXPECT_FALSE (f.voice().attacking);

    f.on (64, 120).run (1);
    EXPECT_EQ (f.voice().targetPitch, 64.0f);
    // One sample into a glide from 60 towards 64, the pitch has hardly moved.
    EXPECT_LT (f.voice().pitch, 61.0f) << "glides in, no jump";
    EXPECT_TRUE (f.voice().accentOn);
    EXPECT_FALSE (f.voice().attacking) << "no new attack";
    EXPECT_LT (f.voice().filterEnv, envelopeAfterFirst) << "no filter envelope restart";
    // Velocity 120 sets accentOn, yet a tied note leaves the accent charge at zero.
    EXPECT_EQ (f.voice().accentCharge, 0.0f) << "legato notes do not charge the accent";

    f.run (48000);
    EXPECT_EQ (f.voice().pitch, 64.0f) << "the glide arrives";

    // Releasing the top note falls back to the still-held 60, unaccented, with the gate still
    // open.
    f.off (64).run (1);
    EXPECT_EQ (f.voice().targetPitch, 60.0f);
    EXPECT_FALSE (f.voice().accentOn) << "the return is never accented";
    EXPECT_TRUE (f.voice().gateOn);

    f.off (60).run (1);
    EXPECT_FALSE (f.voice().gateOn);
    EXPECT_TRUE (Inspect::heldNotes (*f.p).empty());
}

TEST (Midi, VelocityHundredAccents)
{
    // 99 and 1 fall below the threshold, 100 and 127 reach it; a fresh fixture each time means no
    // note is tied to an earlier one.
    for (auto [velocity, accented] :
         {std::pair{99, false}, std::pair{100, true}, std::pair{127, true}, std::pair{1, false}})
    {
        MidiFixture f;
        f.on (50, velocity).run (1);
        EXPECT_EQ (f.voice().accentOn, accented) << velocity;
        EXPECT_EQ (f.voice().accentCharge > 0.0f, accented) << velocity;
    }
}

TEST (Midi, ReleasingAnOlderNoteChangesNothing)
{
    MidiFixture f;
    f.on (60).on (64).run (100);
    // The newest held note sets the pitch, so dropping 60 from under 64 changes nothing.
    f.off (60).run (1);
    EXPECT_EQ (f.voice().targetPitch, 64.0f);
    EXPECT_TRUE (f.voice().gateOn);
    EXPECT_EQ (Inspect::heldNotes (*f.p), std::vector<int>{64});
}

TEST (Midi, RepeatedNoteOnIsLegatoOnItself)
{
    MidiFixture f;
    f.on (60).run (2000);
    const float envelope = f.voice().filterEnv;
    f.on (60).run (1);
    EXPECT_LT (f.voice().filterEnv, envelope);
    EXPECT_EQ (Inspect::heldNotes (*f.p), std::vector<int>{60});
}

TEST (Midi, AllNotesOffOnAnyChannel)
{
    // Controllers 123 and 120 each clear notes held on channels 3 and 5 although sent on channel
    // 9.
    for (int number : {123, 120})
    {
        MidiFixture f;
        f.on (60, 64, 0, 3).on (62, 64, 0, 5).run (100);
        f.controller (number, 9).run (1);
        EXPECT_FALSE (f.voice().gateOn) << number;
        EXPECT_TRUE (Inspect::heldNotes (*f.p).empty());
    }
    MidiFixture f;
    f.on (60).run (100);
    f.controller (64, 1).run (1);
    EXPECT_TRUE (f.voice().gateOn) << "other controllers are ignored";
}

TEST (Midi, NoteOffWithNothingHeldClosesTheGate)
{
    MidiNoteInput input;
    NoteEventQueue events;
    events.beginBlock (true);
    // Status 0x80 is a note-off on channel 1; with nothing held it still queues a release at
    // sample 5.
    const juce::uint8 noteOff[] = {0x80, 70, 0};
    input.handle (noteOff, 3, 5, events);
    ASSERT_EQ (events.size(), 1);
    EXPECT_EQ (events.begin()->kind, NoteEvent::Kind::release);
    EXPECT_EQ (events.begin()->sample, 5);
    EXPECT_FALSE (events.gateIsOpen());
}

TEST (Midi, EventsTakeEffectAtTheirSample)
{
    auto firstSound = [] (MidiFixture& f)
    {
        for (int i = 0; i < f.buffer.getNumSamples(); ++i)
            if (!exactlyEqual (f.buffer.getSample (0, i), 0.0f))
                return i;
        return -1;
    };

    MidiFixture atFive;
    atFive.on (48, 64, 5).run (64);
    EXPECT_EQ (firstSound (atFive), 5);

    MidiFixture beforeStart;
    // An event before the block acts at sample 0; those at or past its end (64 and 200) are
    // dropped, not carried into the next block.
    beforeStart.on (48, 64, -1).run (64);
    EXPECT_EQ (firstSound (beforeStart), 0);

    MidiFixture beyond;
    beyond.on (48, 64, 64).on (50, 64, 200).run (64);
    EXPECT_EQ (firstSound (beyond), -1);
    EXPECT_TRUE (Inspect::heldNotes (*beyond.p).empty());
    beyond.run (64);
    EXPECT_EQ (firstSound (beyond), -1) << "never handled later either";

    // Two events at one position act in buffer order before that sample.
    MidiFixture pair;
    // Both at sample 7, in order: 48, then 55 at velocity 110, so 55 is the accented target; run
    // (8) makes sample 7 the block's last.
    pair.on (48, 64, 7).on (55, 110, 7).run (8);
    EXPECT_EQ (Inspect::heldNotes (*pair.p), (std::vector<int>{48, 55}));
    EXPECT_EQ (pair.voice().targetPitch, 55.0f);
    EXPECT_TRUE (pair.voice().accentOn);
}

TEST (Midi, SequencerModeIgnoresMidiAndTheModeSwitchLeavesTheGate)
{
    MidiFixture f;
    f.on (60).run (10);
    // In mode 0 the note-off is not read, so 60 stays held and the gate open.
    setParam (*f.p, "mode", 0.0f);
    f.off (60).run (10);
    EXPECT_TRUE (f.voice().gateOn) << "note-offs are not read while the pattern is stopped";
    EXPECT_EQ (Inspect::heldNotes (*f.p), std::vector<int>{60});
}

TEST (Midi, AnyByteStreamIsSafe)
{
    MidiFixture f;
    juce::Random random (42);
    for (int blockIndex = 0; blockIndex < 300; ++blockIndex)
    {
        for (int e = 0; e < 40; ++e)
        {
            // Status bytes 0x80 to 0xFF with random data, one or two bytes long, at positions -8
            // to 71, so some fall outside the 64-sample block.
            juce::uint8 bytes[3] = {(juce::uint8) (0x80 | random.nextInt (0x80)), (juce::uint8) random.nextInt (256),
                                    (juce::uint8) random.nextInt (256)};
            f.midi.addEvent (bytes, 1 + random.nextInt (2), random.nextInt (80) - 8);
        }
        f.run (64);
        ASSERT_LE (Inspect::heldNotes (*f.p).size(), 128u);
        for (int i = 0; i < 64; ++i)
            ASSERT_TRUE (std::isfinite (f.buffer.getSample (0, i)));
    }
    // All 128 note numbers held at once fill the stack; controller 123 on channel 16 still closes
    // the gate.
    for (int note = 0; note < 128; ++note)
        f.on (note);
    f.run (64);
    EXPECT_EQ (Inspect::heldNotes (*f.p).size(), 128u);
    f.controller (123, 16).run (64);
    EXPECT_FALSE (f.voice().gateOn);
}
