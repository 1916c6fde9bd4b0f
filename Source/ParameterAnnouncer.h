#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <optional>

// Tells the host every parameter's value, a few at a time, for a wrapper that never does so by
// itself. The LV2 wrapper answers no request for the values (patch:Get), so a host's generic
// controls show nothing true until a value changes; and it reports changed values only as far as
// one block's output holds. Each announcement re-sends a parameter's current value to the
// processor's listeners, which is how the wrapper learns of a change, on the message thread; a
// batch waits until the audio thread has run a block since the last, so every batch gets a block's
// output of its own.
class ParameterAnnouncer : private juce::Timer
{
public:
    ParameterAnnouncer (juce::AudioProcessor& processor, const std::atomic<uint32_t>& blocksProcessed);
    ~ParameterAnnouncer() override;

    // Announces every parameter, from the first, from the next timer tick on. Any thread.
    void announceAll() noexcept { restartRequested.store (true); }

    // Parameters a block's output carries: well inside a small host buffer (a value is about 80 bytes).
    static constexpr int parametersPerBlock = 16;

private:
    void timerCallback() override;

    juce::AudioProcessor& processor;
    const std::atomic<uint32_t>& blocks;
    std::atomic<bool> restartRequested{false};
    int nextParameter = 0; // message thread only, like the rest below
    int numParameters = 0;
    std::optional<uint32_t> blockOfLastBatch;
};
