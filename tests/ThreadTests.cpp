// The processor's two threads at work together: the audio thread renders the running pattern
// while the message thread refreshes the editor and loads states. scripts/sanitize.sh runs this
// under ThreadSanitizer, which reports any unsynchronised access between them; in the normal
// suite it checks the outcome.

#include "PluginEditor.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

using namespace morvektest;

namespace
{
std::vector<StepColumn*> stepColumns (MorvekEditor& editor)
{
    std::vector<StepColumn*> columns;
    for (auto* child : editor.getChildren())
        if (auto* column = dynamic_cast<StepColumn*> (child))
            columns.push_back (column);
    return columns;
}

int litColumn (MorvekEditor& editor)
{
    int lit = -1;
    const auto columns = stepColumns (editor);
    for (int i = 0; i < (int) columns.size(); ++i)
        if (columns[(size_t) i]->isCurrent())
            lit = lit == -1 ? i : -2; // two lit columns would be a fault of their own
    return lit;
}

int activeColumns (MorvekEditor& editor)
{
    int active = 0;
    for (auto* column : stepColumns (editor))
        active += column->isActive() ? 1 : 0;
    return active;
}

juce::MemoryBlock stateWith (float tempo, int length, float cutoff)
{
    MorvekProcessor source;
    setParam (source, "run", 1.0f);
    setParam (source, "tempo", tempo);
    setParam (source, "length", (float) length);
    setParam (source, "cutoff", cutoff);
    juce::MemoryBlock block;
    source.getStateInformation (block);
    return block;
}
} // namespace

TEST (Threads, EditorRefreshAndStateLoadsWhileTheAudioThreadPlaysThePattern)
{
    auto processor = makeProcessor (48000.0, 256);
    setParam (*processor, "run", 1.0f);
    setParam (*processor, "tempo", 200.0f);
    // Declared after the processor, so the editor is deleted first.
    auto editor = std::make_unique<MorvekEditor> (*processor);

    // Alternating lengths show whether the editor's refresh follows each load.
    const juce::MemoryBlock states[] = {stateWith (200.0f, 16, 0.2f), stateWith (180.0f, 5, 0.9f)};

    std::atomic<bool> stop{false};
    std::atomic<int> blocksRendered{0};
    std::atomic<bool> outputClean{true};
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, 256);
            juce::MidiBuffer midi;
            while (!stop.load())
            {
                processor->processBlock (buffer, midi);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < buffer.getNumSamples(); ++i)
                        if (!std::isfinite (buffer.getSample (c, i)) || std::abs (buffer.getSample (c, i)) >= 64.0f)
                            outputClean = false;
                ++blocksRendered;
            }
        });

    // Until the refresh has seen the pattern move a few steps; a sanitizer slows both threads
    // alike, so the bound is generous.
    std::set<int> litSeen;
    int loads = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while ((loads < 100 || litSeen.size() < 3) && std::chrono::steady_clock::now() < deadline)
    {
        const auto& state = states[loads++ % 2];
        processor->setStateInformation (state.getData(), (int) state.getSize());
        editor->timerCallback();
        litSeen.insert (litColumn (*editor));
        // The editor's own timer, its attachments' updates and the parameter store's flush run too.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }

    stop = true;
    audio.join();

    EXPECT_TRUE (outputClean.load());
    EXPECT_GT (blocksRendered.load(), 0);
    EXPECT_EQ (litSeen.count (-2), 0u) << "never more than one column lit";
    EXPECT_GE (litSeen.size() - litSeen.count (-1), 3u) << "the refresh saw the pattern move";

    // Quiet now: the editor shows the step last published and the last state's length.
    const bool lastWasShort = (loads - 1) % 2 == 1;
    editor->timerCallback();
    EXPECT_EQ (litColumn (*editor), processor->playingStep.load());
    EXPECT_EQ (activeColumns (*editor), lastWasShort ? 5 : 16);
    EXPECT_EQ (rawParam (*processor, "length"), lastWasShort ? 5.0f : 16.0f);
}

namespace
{
// Stands in for a plug-in wrapper: counts the values the processor tells its listeners.
struct ValueCounter : juce::AudioProcessorListener
{
    std::atomic<int> values{0};
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++values; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
};

template <typename Condition>
bool waitFor (Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}
} // namespace

// A batch a block, each only after a block has run since the last, then nothing until a load.
TEST (ParameterAnnouncer, SendsEveryValueABatchABlockAndStopsUntilTheNextLoad)
{
    MorvekProcessor processor;
    ValueCounter counter;
    processor.addListener (&counter);
    const int all = processor.getParameters().size();
    {
        ParameterAnnouncer announcer (processor);
        for (int load = 1; load <= 2; ++load)
        {
            announcer.announceAll();
            EXPECT_TRUE (announcer.isAnnouncing());
            std::this_thread::sleep_for (std::chrono::milliseconds (40));
            EXPECT_EQ (counter.values.load(), (load - 1) * all) << "nothing before a block has run";
            for (int sent = 0; sent < all; sent += ParameterAnnouncer::parametersPerBlock)
            {
                announcer.blockProcessed();
                const int expected = (load - 1) * all + std::min (sent + ParameterAnnouncer::parametersPerBlock, all);
                ASSERT_TRUE (waitFor ([&] { return counter.values.load() == expected; }))
                    << counter.values.load() << " values, not " << expected;
                std::this_thread::sleep_for (std::chrono::milliseconds (25));
                ASSERT_EQ (counter.values.load(), expected) << "one batch a block";
            }
            EXPECT_TRUE (waitFor ([&] { return !announcer.isAnnouncing(); })) << "stops when all are sent";
        }
    }
    processor.removeListener (&counter);
}

// A host may free an LV2 instance right after loading a state into it, while the values go out.
// Under the sanitizers this shows any access to a freed processor or any unsynchronised one.
TEST (Threads, LV2InstancesFreedWhileTheyAnnounceTheirValues)
{
    const auto state = stateWith (133.0f, 7, 0.3f);
    ValueCounter counter;
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    for (int instance = 0; instance < 300; ++instance)
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_LV2);
        auto processor = std::make_unique<MorvekProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        processor->addListener (&counter);
        processor->prepareToPlay (48000.0, 256);
        for (int b = 0; b < 3; ++b)
            processor->processBlock (buffer, midi);
        processor->setStateInformation (state.getData(), (int) state.getSize());
        processor->processBlock (buffer, midi);
        // Freed at once or a moment later, mid-batch or between batches.
        std::this_thread::sleep_for (std::chrono::microseconds ((instance % 7) * 300));
        processor.reset();

        const int afterFree = counter.values.load();
        std::this_thread::sleep_for (std::chrono::microseconds (500));
        ASSERT_EQ (counter.values.load(), afterFree) << "a value announced after instance " << instance << " was freed";
    }
    EXPECT_GT (counter.values.load(), 0) << "the instances announced their values";
}

namespace
{
// What outlives the listeners of the test below: whether each was told a value after its removal.
struct RemovalWitness
{
    std::atomic<bool> removed{false};
    std::atomic<bool> armed{false};
    std::atomic<bool> inCall{false};
    std::atomic<int> callsAfterRemoval{0};
};

// Stands in for the LV2 wrapper's parameter store: it adds itself to the processor, removes itself
// in its destructor and is destroyed before the processor. Armed, its next call lasts a while,
// the way any call may when its thread is preempted, so that the removal falls inside it.
struct SelfRemovingListener : juce::AudioProcessorListener
{
    SelfRemovingListener (juce::AudioProcessor& p, RemovalWitness& w)
        : processor (p)
        , witness (w)
    {
        processor.addListener (this);
    }

    ~SelfRemovingListener() override
    {
        processor.removeListener (this);
        witness.removed = true;
    }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override
    {
        // From a local: once the call outlives the listener, its members are gone.
        auto& w = witness;
        if (w.removed)
            ++w.callsAfterRemoval;
        if (w.armed.exchange (false))
        {
            w.inCall = true;
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        if (w.removed)
            ++w.callsAfterRemoval;
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    juce::AudioProcessor& processor;
    RemovalWitness& witness;
};
} // namespace

// The LV2 wrapper destroys its parameter store, a processor listener, before the processor, while
// the announcer may be sending a batch to it. Removal must wait for the batch: a call into the
// removed listener would be a call into freed memory.
TEST (Threads, ALV2ListenerRemovedWhileABatchGoesOutIsNeverCalledAgain)
{
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    for (int instance = 0; instance < 300; ++instance)
    {
        RemovalWitness witness;
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_LV2);
        auto processor = std::make_unique<MorvekProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        auto listener = std::make_unique<SelfRemovingListener> (*processor, witness);
        processor->prepareToPlay (48000.0, 256);
        witness.armed = true;
        // Blocks until a batch is out: the announcer counts from when its thread starts.
        ASSERT_TRUE (waitFor (
            [&]
            {
                processor->processBlock (buffer, midi);
                return witness.inCall.load();
            }))
            << "instance " << instance << " announced nothing";
        listener.reset();
        processor.reset();
        ASSERT_EQ (witness.callsAfterRemoval.load(), 0) << "instance " << instance;
    }
}

// A host may load an instance bypassed and keep it so: its blocks still carry the values, and
// its output is silence, as JUCE's own bypass gives an instrument without inputs.
TEST (Threads, ALV2InstanceBypassedThroughoutAnnouncesEveryValue)
{
    ValueCounter counter;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_LV2);
    auto processor = std::make_unique<MorvekProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    processor->addListener (&counter);
    processor->prepareToPlay (48000.0, 256);
    const int all = processor->getParameters().size();

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 3);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (counter.values.load() < all && std::chrono::steady_clock::now() < deadline)
    {
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (channel), 0.5f, buffer.getNumSamples());
        processor->processBlockBypassed (buffer, midi);
        ASSERT_EQ (buffer.findMinMax (0, 0, 256), juce::Range<float>()) << "silence on the left";
        ASSERT_EQ (buffer.findMinMax (1, 0, 256), juce::Range<float>()) << "silence on the right";
        ASSERT_EQ (midi.getNumEvents(), 1) << "the MIDI passes as it came";
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    EXPECT_EQ (counter.values.load(), all);
    processor.reset();
}
