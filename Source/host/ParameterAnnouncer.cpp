#include "host/ParameterAnnouncer.h"

#include <algorithm>
#include <cerrno>

ParameterAnnouncer::ParameterAnnouncer (juce::AudioProcessor& processorToAnnounce)
    : processor (processorToAnnounce)
{
    sem_init (&wakeUp, 0, 0);
}

ParameterAnnouncer::~ParameterAnnouncer()
{
    stopAndWait();
    sem_destroy (&wakeUp);
}

void ParameterAnnouncer::stopAndWait()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        stopping = true;
    }
    sem_post (&wakeUp);
    if (announcer.joinable())
        announcer.join();
}

bool ParameterAnnouncer::isAnnouncing() const noexcept
{
    const std::lock_guard<std::mutex> lock (mutex);
    return announcing;
}

void ParameterAnnouncer::blockProcessed() noexcept
{
    // Released, so that the announcer that sees the count also sees the listeners the host added before.
    blocks.fetch_add (1, std::memory_order_release);
    // Paired with the fence in sleepUntilWoken: either the announcer sees this block, or this sees
    // it asleep and wakes it. The exchange posts once for each sleep.
    std::atomic_thread_fence (std::memory_order_seq_cst);
    if (sleeping.load (std::memory_order_relaxed) && sleeping.exchange (false))
        sem_post (&wakeUp);
}

void ParameterAnnouncer::announceAll()
{
    std::unique_lock<std::mutex> lock (mutex);
    if (stopping)
        return;
    if (announcing)
    {
        restart = true;
        lock.unlock();
        sem_post (&wakeUp);
        return;
    }

    // The last announcement's thread has finished or is finishing; it takes the lock no more.
    lock.unlock();
    if (announcer.joinable())
        announcer.join();
    lock.lock();
    if (stopping)
        return;
    announcing = true;
    restart = false;
    announcer = std::thread ([this] { announce(); });
}

void ParameterAnnouncer::sleepUntilWoken (std::unique_lock<std::mutex>& lock, uint32_t blockOfLastBatch)
{
    sleeping.store (true, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_seq_cst);
    if (blocks.load (std::memory_order_acquire) != blockOfLastBatch || stopping || restart)
        return;

    // A post left over from an earlier sleep only makes the loop look once more.
    lock.unlock();
    while (sem_wait (&wakeUp) != 0 && errno == EINTR)
    {
    }
    lock.lock();
}

void ParameterAnnouncer::announce()
{
    const auto& parameters = processor.getParameters();
    const int numParameters = parameters.size();
    int next = 0;
    // The first batch waits for a block too: by then the wrapper listens, and the block after it
    // carries the batch.
    uint32_t blockOfLastBatch = blocks.load (std::memory_order_acquire);

    std::unique_lock<std::mutex> lock (mutex);
    while (!stopping)
    {
        if (restart)
        {
            restart = false;
            next = 0;
            blockOfLastBatch = blocks.load (std::memory_order_acquire);
        }
        if (next >= numParameters)
            break;

        // The last batch may still be waiting for a block to carry it.
        const auto block = blocks.load (std::memory_order_acquire);
        if (block == blockOfLastBatch)
        {
            sleepUntilWoken (lock, blockOfLastBatch);
            continue;
        }

        // The lock is held while sending, so that the destructor cannot pass while a batch is half
        // sent; and the batch is held against listeners coming and going.
        const auto batch = holdBatches();
        const int end = std::min (next + parametersPerBlock, numParameters);
        for (; next < end; ++next)
        {
            auto* parameter = parameters[next];
            parameter->sendValueChangedMessageToListeners (parameter->getValue());
        }
        blockOfLastBatch = block;
    }
    announcing = false;
}
