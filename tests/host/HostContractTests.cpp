// What plug-in hosts and validators do to a processor, done here on purpose.

#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace morvektest;

namespace
{
bool isCleanSample (float s)
{
    // A sample is clean only when it is finite, not subnormal and below 64 in magnitude: 1e-40f
    // fails as subnormal, and 100.0f fails the bound.
    return std::isfinite (s) && std::fpclassify (s) != FP_SUBNORMAL && std::abs (s) < 64.0f;
}

// A fatal failure in this helper returns from the helper only; it reports the context, channel and
// index of the first bad sample.
void expectClean (const juce::AudioBuffer<float>& buffer, const juce::String& where)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            ASSERT_TRUE (isCleanSample (buffer.getSample (c, i))) << where << " channel " << c << " sample " << i;
}
} // namespace

TEST (HostContract, RatesAndBlockSizesIncludingABlockLargerThanPrepared)
{
    for (double rate : {8000.0, 44100.0, 48000.0, 96000.0, 384000.0})
        for (int prepared : {64, 256, 1024})
        {
            auto p = makeProcessor (rate, prepared);
            setParam (*p, "run", 1.0f);
            // The buffer is allocated at four times the prepared size, so the avoidReallocating
            // flag of setSize below always fits within this allocation.
            juce::AudioBuffer<float> buffer (2, 4 * prepared);
            juce::MidiBuffer midi;
            // For 64 prepared samples the blocks are 64, 32, 256 (more than prepareToPlay
            // announced) and 1.
            for (int blockSize : {prepared, prepared / 2, 4 * prepared, 1})
            {
                buffer.setSize (2, blockSize, false, false, true);
                // Twenty blocks run at each size, and only the output of the last one is checked.
                for (int b = 0; b < 20; ++b)
                    p->processBlock (buffer, midi);
                expectClean (buffer, juce::String (rate) + " Hz, block " + juce::String (blockSize));
            }
        }
}

TEST (HostContract, UnusableSampleRatesKeepTheEngineRunning)
{
    // Zero, negative, NaN and infinite rates must all fall back to exactly 44100 Hz.
    for (double rate : {0.0, -48000.0, std::nan (""), HUGE_VAL})
    {
        MorvekProcessor p;
        p.prepareToPlay (rate, 512);
        EXPECT_EQ (MorvekProcessorTestAccess::engine (p).sampleRateInUse(), 44100.0) << rate;
        setParam (p, "run", 1.0f);
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);
        expectClean (buffer, juce::String (rate));
        // A nonzero magnitude shows the engine still sounds, which silent output would also pass
        // expectClean without.
        EXPECT_GT (buffer.getMagnitude (0, 0, 512), 0.0f);
    }
}

TEST (HostContract, HostTempoThatCannotDriveAClockIsIgnored)
{
    // None of these tempi can drive the clock, so the tempo parameter's 120 must drive it instead.
    for (double bpm : {0.0, -120.0, std::nan (""), HUGE_VAL, 1.0e300})
    {
        auto p = makeProcessor (48000.0);
        TestPlayHead head;
        p->setPlayHead (&head);
        setParam (*p, "tempo", 120.0f);
        head.set (bpm, 0.0, true);
        juce::AudioBuffer<float> buffer (1, 6001);
        juce::MidiBuffer midi;
        p->processBlock (buffer, midi);
        EXPECT_EQ (p->playingStep.load(), 1) << "the tempo parameter keeps the clock going at " << bpm;
        expectClean (buffer, juce::String (bpm));
        // The head is destroyed before p at the end of each pass, so p must not keep a pointer to
        // it.
        p->setPlayHead (nullptr);
    }
}

TEST (HostContract, RandomAutomationEveryThirtyTwoSamples)
{
    auto p = makeProcessor (48000.0, 32);
    setParam (*p, "run", 1.0f);
    juce::Random random (11);
    auto& parameters = p->getParameters();
    juce::AudioBuffer<float> buffer (2, 32);
    juce::MidiBuffer midi;
    // 15000 blocks of 32 samples make ten seconds at 48 kHz; the fixed seed makes any failure
    // repeat.
    for (int b = 0; b < 48000 * 10 / 32; ++b)
    {
        for (int k = 0; k < 4; ++k)
            parameters[random.nextInt (parameters.size())]->setValueNotifyingHost (random.nextFloat());
        // Every 3000 blocks, i.e. every two seconds, mode is forced back to 0 amid the random
        // values.
        if (b % 3000 == 0)
            setParam (*p, "mode", 0.0f);
        p->processBlock (buffer, midi);
        expectClean (buffer, "block " + juce::String (b));
    }
}

TEST (HostContract, ParametersSetFromBothThreadsAtOnce)
{
    auto p = makeProcessor (48000.0, 256);
    setParam (*p, "run", 1.0f);
    // The audio thread alone writes this flag, and it is read only after join.
    std::atomic<bool> clean{true};
    std::atomic<bool> done{false};

    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, 256);
            juce::MidiBuffer midi;
            juce::Random random (5);
            auto* cutoff = p->apvts.getParameter ("cutoff");
            for (int b = 0; b < 2000; ++b)
            {
                // setValue changes the value without notifying the host, while the main thread
                // sets cutoff through setParam at the same time.
                cutoff->setValue (random.nextFloat()); // automation arriving on the audio thread
                p->processBlock (buffer, midi);
                for (int i = 0; i < 256; ++i)
                    if (!isCleanSample (buffer.getSample (0, i)))
                        clean = false;
            }
            done = true;
        });

    juce::Random random (6);
    // The main thread keeps writing until the audio thread finishes its 2000 blocks.
    while (!done)
    {
        setParam (*p, "reso", random.nextFloat());
        setParam (*p, "cutoff", random.nextFloat());
        // A random step from 0 to 15 gets a note from 0 to 12.
        setParam (*p, ParameterId::step (random.nextInt (16), "note"), (float) random.nextInt (13));
    }
    audio.join();
    EXPECT_TRUE (clean);
}

TEST (HostContract, EditorOpensAndClosesWhileAudioRuns)
{
    auto p = makeProcessor (48000.0, 256);
    setParam (*p, "run", 1.0f);
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, 256);
            juce::MidiBuffer midi;
            while (!stop)
            {
                p->processBlock (buffer, midi);
                ++blocks;
            }
        });

    for (int i = 0; i < 15; ++i)
    {
        // The unique_ptr deletes each editor at the end of its pass, so fifteen editors are opened
        // and closed while audio runs.
        std::unique_ptr<juce::AudioProcessorEditor> editor (p->createEditor());
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (editor->getWidth(), 1180);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }
    stop = true;
    audio.join();
    // A count above zero shows the audio thread ran while editors came and went.
    EXPECT_GT (blocks.load(), 0);
}

TEST (HostContract, BusesDisabledAndRestored)
{
    MorvekProcessor p;
    using Set = juce::AudioChannelSet;

    // Mono is accepted, 5.1 refused, disabling the only output refused, and stereo restored.
    EXPECT_TRUE (p.setChannelLayoutOfBus (false, 0, Set::mono()));
    EXPECT_EQ (p.getTotalNumOutputChannels(), 1);
    EXPECT_FALSE (p.setChannelLayoutOfBus (false, 0, Set::create5point1()));
    EXPECT_FALSE (p.getBus (false, 0)->enable (false)) << "the only output cannot be switched off";
    EXPECT_EQ (p.getTotalNumOutputChannels(), 1);
    EXPECT_TRUE (p.setChannelLayoutOfBus (false, 0, Set::stereo()));
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);

    p.prepareToPlay (48000.0, 512);
    setParam (p, "run", 1.0f);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
    EXPECT_GT (buffer.getMagnitude (1, 0, 512), 0.0f);
    // With stereo restored, both channels must carry identical output.
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ (buffer.getSample (0, i), buffer.getSample (1, i));
}
