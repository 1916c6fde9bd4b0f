/*
 * Checks that the processor's audio callback never allocates, frees or takes a lock, whatever the
 * host throws at it. `AudioThreadGuard::arm` and `disarm` bracket only the processing call and
 * return counts of allocations, deallocations and locks, and the first test checks that those
 * counts are real. Each `Scenario` runs `setUp` once and `beforeBlock` before every block, outside
 * the counted region. It can also bypass chosen blocks and, for LV2, post a transport message into
 * a mailbox inside the counted region. Every scenario is run with a fresh processor at four block
 * sizes, and each block's first channel must stay finite.
 */
#include "AudioThreadGuard.h"
#include "host/Lv2BlockTransport.h"
#include "host/Lv2PositionMessage.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <mutex>
#include <optional>

using namespace morvektest;

namespace
{
struct Scenario
{
    const char* name;
    std::function<void (MorvekProcessor&)> setUp;
    // Called before every block, outside the counted region: changes parameters, MIDI, play head.
    std::function<void (MorvekProcessor&, TestPlayHead&, juce::MidiBuffer&, int blockIndex)> beforeBlock;
    // Blocks the host plays with the plug-in bypassed.
    std::function<bool (int blockIndex)> bypassed = [] (int) { return false; };
    // For an LV2 host: the time message of each block (none: it sent none), read and handed to the
    // processor on the audio thread as the plug-in's LV2 entry does.
    std::function<std::optional<Lv2PositionMessage> (int blockIndex)> lv2Message{};
};

// Seeding with the block index makes each block's storm the same on every run. Positions run from
// -4 to blockSize + 3, so some events fall just outside the block.
void stormOfMidi (juce::MidiBuffer& midi, int blockIndex, int blockSize)
{
    juce::Random random (blockIndex);
    midi.clear();
    for (int e = 0; e < 600; ++e)
    {
        const int position = random.nextInt (blockSize + 8) - 4;
        switch (random.nextInt (5))
        {
            case 0:
                midi.addEvent (juce::MidiMessage::noteOn (1 + random.nextInt (16), random.nextInt (128),
                                                          (juce::uint8) random.nextInt (128)),
                               position);
                break;
            case 1:
                midi.addEvent (juce::MidiMessage::noteOff (1 + random.nextInt (16), random.nextInt (128)), position);
                break;
            case 2:
                midi.addEvent (
                    juce::MidiMessage::controllerEvent (1 + random.nextInt (16), random.nextBool() ? 123 : 120, 0),
                    position);
                break;
            case 3:
                midi.addEvent (juce::MidiMessage::pitchWheel (1, random.nextInt (16384)), position);
                break;
            default:
            {
                // A 300-byte SysEx message whose data bytes all stay below 128, as SysEx requires.
                juce::uint8 sysex[300];
                for (auto& b : sysex)
                    b = (juce::uint8) random.nextInt (128);
                midi.addEvent (juce::MidiMessage::createSysExMessage (sysex, (int) sizeof (sysex)), position);
            }
        }
    }
}

const std::vector<Scenario>& scenarios()
{
    // Built once on first call; the test iterates the same list for every block size.
    static const std::vector<Scenario> list = {
        {"pattern from the internal clock at the extremes",
         [] (MorvekProcessor& p)
         {
             setParam (p, "run", 1.0f);
             setParam (p, "tempo", 200.0f);
             setParam (p, "reso", 1.0f);
             setParam (p, "drive", 1.0f);
             setParam (p, "accent", 1.0f);
         },
         [] (MorvekProcessor& p, TestPlayHead&, juce::MidiBuffer&, int b)
         {
             // Cutoff and wave flip between their extremes every block, length cycles through 1 to
             // 16, volume drops to -36 dB every third block, and the clock stops on every seventh
             // block.
             setParam (p, "cutoff", (float) (b % 2));
             setParam (p, "length", (float) (1 + b % 16));
             setParam (p, "wave", (float) (b % 2));
             setParam (p, "volume", b % 3 == 0 ? -36.0f : 6.0f);
             setParam (p, "run", b % 7 == 6 ? 0.0f : 1.0f);
         }},
        {"host transport starting, stopping and jumping", [] (MorvekProcessor&) {},
         [] (MorvekProcessor&, TestPlayHead& head, juce::MidiBuffer&, int b)
         {
             const double positions[] = {0.0, -0.25, 1.0e9, 3.3, -7.9, std::nan (""), 1.0e300};
             const double tempos[] = {120.0, 0.0, std::nan (""), -5.0, 999.0};
             // The tempo table cycles every 5 blocks and the position table every 7, so the
             // pairings repeat only after 35 blocks. They include zero, negative, NaN and huge
             // values, and the transport stops on every fourth block.
             head.set (tempos[b % 5], positions[b % 7], b % 4 != 3);
         }},
        {"MIDI storm with mode switches", [] (MorvekProcessor& p) { setParam (p, "mode", 1.0f); },
         [] (MorvekProcessor& p, TestPlayHead&, juce::MidiBuffer& midi, int b)
         {
             stormOfMidi (midi, b, 512);
             setParam (p, "mode", b % 10 == 9 ? 0.0f : 1.0f);
             setParam (p, "run", (float) (b % 2));
         }},
        {"a host without beat positions: meters, tempo changes, varispeed, silence and bypass",
         [] (MorvekProcessor&) {},
         [] (MorvekProcessor&, TestPlayHead& head, juce::MidiBuffer&, int b)
         {
             const int numerators[] = {4, 3, 7, 5};
             juce::AudioPlayHead::PositionInfo info;
             info.setIsPlaying (true);
             info.setBpm (b < 80 ? 120.0 : 151.0);
             // The sample position advances by 461 or 512 per block index and leaps by 999999 on
             // blocks 0, 37, 74 and so on. The meter moves through 4/8, 3/8, 7/8 and 5/8 every 20
             // blocks.
             info.setTimeInSamples ((int64_t) b * (b % 11 < 5 ? 461 : 512) + (b % 37 == 0 ? 999999 : 0));
             info.setBarCount (b / 6);
             info.setTimeSignature (juce::AudioPlayHead::TimeSignature{numerators[(b / 20) % 4], 8});
             // Every fifth block the play head reports no position at all.
             head.info = b % 5 == 4 ? std::nullopt : std::optional (info);
         },
         [] (int b) { return b % 13 > 9; }},
        {"an LV2 host's own messages: either meaning of beat, mid-block stamps, ramps, shuttle, odd fields",
         [] (MorvekProcessor&) {},
         [] (MorvekProcessor&, TestPlayHead& head, juce::MidiBuffer&, int) { head.info = {}; },
         [] (int) { return false; },
         [] (int b) -> std::optional<Lv2PositionMessage>
         {
             // Every seventh block the host sends no message.
             if (b % 7 == 3)
                 return std::nullopt;
             Lv2PositionMessage m;
             m.offset = b % 5 == 0 ? 100 : 0;
             m.frame = (int64_t) b * 700 + (b % 41 == 0 ? 12345678 : 0);
             // The speed holds at 1, then 4, then 0.9, for 10 blocks each. The tempo falls
             // steadily, for example to 100.25 bpm at block 199.
             m.speed = b % 30 < 10 ? 1.0 : (b % 30 < 20 ? 4.0 : 0.9);
             m.bar = b / 8;
             m.beatUnit = b % 50 < 25 ? 4 : 8;
             m.beatsPerBar = b % 3 == 0 ? 7.0 : 4.0;
             m.beatsPerMinute = 150.0 - b / 4.0;
             // Even blocks give a fractional beat within the bar. Odd blocks give a whole beat
             // count from the start of the bar together with a separate beat field.
             if (b % 2 == 0)
                 m.barBeat = std::fmod (b * 0.37, 4.0);
             else
             {
                 m.barBeat = (double) (b / 8 * 4);
                 m.beat = 1.0 + b % 4;
             }
             // Every 23rd block carries a NaN bar beat, including block 0, where it replaces the
             // even-block value.
             if (b % 23 == 0)
                 m.barBeat = std::nan ("");
             return m;
         }},
    };
    return list;
}
} // namespace

TEST (AudioThread, GuardSeesAllocationsAndLocks)
{
    std::mutex mutex;
    AudioThreadGuard::arm();
    // Through volatile pointers, so the compiler cannot elide the pairs.
    int* volatile p = new int (3);
    delete p;
    void* volatile raw = std::malloc (17);
    std::free (raw);
    {
        std::lock_guard<std::mutex> lock (mutex);
    }
    juce::CriticalSection section;
    {
        const juce::ScopedLock lock (section);
    }
    const auto counts = AudioThreadGuard::disarm();
    // Exactly the `new`/`delete` and `malloc`/`free` pairs, and one lock each from `std::mutex`
    // and `juce::CriticalSection`.
    EXPECT_EQ (counts.allocations, 2);
    EXPECT_EQ (counts.deallocations, 2);
    EXPECT_EQ (counts.locks, 2);
}

TEST (AudioThread, ProcessBlockNeverAllocatesOrLocks)
{
    for (const auto& scenario : scenarios())
        for (int blockSize : {1, 64, 512, 8192})
        {
            Lv2BlockTransport::Mailbox lv2Mailbox; // posted into as the LV2 entry posts
            // The Offer lives only while `makeProcessor` runs, so the processor is built while the
            // mailbox is on offer.
            auto p = [&lv2Mailbox]
            {
                const Lv2BlockTransport::Offer offer (lv2Mailbox);
                return makeProcessor (48000.0, 512);
            }();
            TestPlayHead head;
            p->setPlayHead (&head);
            scenario.setUp (*p);

            // Allocated once at the largest size; `setSize` below passes `avoidReallocating`, so
            // shrinking it to each block size keeps the same memory.
            juce::AudioBuffer<float> buffer (2, 8192);
            juce::MidiBuffer midi;
            // Large blocks run 24 times rather than 200 to keep the test short.
            const int blocks = blockSize == 8192 ? 24 : 200;
            AudioThreadGuard::Counts total;
            for (int b = 0; b < blocks; ++b)
            {
                scenario.beforeBlock (*p, head, midi, b);
                buffer.setSize (2, blockSize, false, false, true);

                const bool bypassed = scenario.bypassed (b);
                // The message is built before arming so that constructing it is not counted.
                const auto lv2Message = scenario.lv2Message ? scenario.lv2Message (b) : std::nullopt;
                AudioThreadGuard::arm();
                {
                    // The Posting is made and destroyed inside the armed region, just as the LV2
                    // entry posts on the audio thread, so its cost is counted too.
                    std::optional<Lv2BlockTransport::Posting> lv2Posting;
                    if (scenario.lv2Message)
                        lv2Posting.emplace (lv2Mailbox,
                                            lv2Message ? std::optional (transportFrom (*lv2Message)) : std::nullopt);
                    if (bypassed)
                        p->processBlockBypassed (buffer, midi);
                    else
                        p->processBlock (buffer, midi);
                }
                const auto counts = AudioThreadGuard::disarm();

                total.allocations += counts.allocations;
                total.deallocations += counts.deallocations;
                total.locks += counts.locks;
                // Only channel 0 is checked for NaN or infinite samples.
                for (int i = 0; i < blockSize; ++i)
                    ASSERT_TRUE (std::isfinite (buffer.getSample (0, i))) << scenario.name;
            }
            EXPECT_EQ (total.allocations, 0) << scenario.name << ", blocks of " << blockSize;
            EXPECT_EQ (total.deallocations, 0) << scenario.name << ", blocks of " << blockSize;
            EXPECT_EQ (total.locks, 0) << scenario.name << ", blocks of " << blockSize;
            // Detached before `head` goes out of scope at the end of this iteration.
            p->setPlayHead (nullptr);
        }
}
