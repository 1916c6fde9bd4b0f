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
