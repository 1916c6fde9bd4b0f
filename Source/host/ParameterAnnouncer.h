#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

// Tells the host every parameter's value, a few at a time, for a wrapper that never does so by
// itself. The LV2 wrapper answers no request for the values (patch:Get), so a host's generic
// controls show nothing true until a value changes; and it reports changed values only as far as
// one block's output holds. Each announcement re-sends a parameter's current value to the
// processor's listeners, which is how the wrapper learns of a change; a batch waits until the audio
// thread has run a block since the last, so every batch gets a block's output of its own.
//
// The batches go out from a thread of the announcer's own that runs only while there is something
// to send: after the plug-in starts and after each state load, and sleeps while it waits for a
// block. A host may free the plug-in from any thread at any moment, so the destructor stops that
// thread and waits for it; nothing of the announcer or the processor is touched after that.
class ParameterAnnouncer
{
public:
    explicit ParameterAnnouncer (juce::AudioProcessor& processor);
    ~ParameterAnnouncer();

    // Announces every parameter, from the first. Not from the audio thread: it may start a thread.
    void announceAll();

    // From the audio thread, after each block, bypassed or not: the block carried the last batch.
    // Takes no lock and does not allocate; wakes the announcer (a semaphore post) when it sleeps.
    void blockProcessed() noexcept;

    // Held while the processor's listeners change. JUCE's parameters call those listeners without
    // the processor's lock, so a listener may come or go only between two batches: once this is
    // held, no batch is in flight and none starts until it is released.
    [[nodiscard]] std::unique_lock<std::recursive_mutex> holdBatches() { return std::unique_lock (sending); }

    // Whether an announcement is under way (for tests).
    bool isAnnouncing() const noexcept;

    // Parameters a block's output carries: well inside a small host buffer (a value is about 80 bytes).
    static constexpr int parametersPerBlock = 16;

private:
    void announce();
    void sleepUntilWoken (std::unique_lock<std::mutex>& lock, uint32_t blockOfLastBatch);
    void stopAndWait();

    juce::AudioProcessor& processor;

    std::atomic<uint32_t> blocks{0};
    std::atomic<bool> sleeping{false};
    sem_t wakeUp;

    // Recursive: a listener may remove itself from within the call a batch makes to it.
    std::recursive_mutex sending;

    mutable std::mutex mutex;
    bool stopping = false;   // guarded by mutex
    bool restart = false;    // guarded by mutex
    bool announcing = false; // guarded by mutex
    std::thread announcer;

    JUCE_DECLARE_NON_COPYABLE (ParameterAnnouncer)
};
