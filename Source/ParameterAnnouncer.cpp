#include "ParameterAnnouncer.h"

#include <algorithm>
#include <chrono>

namespace
{
// How often a waiting batch looks whether a block has carried the last: a whole announcement
// takes a fraction of a second at any block size.
constexpr auto batchPoll = std::chrono::milliseconds (10);
} // namespace

ParameterAnnouncer::ParameterAnnouncer (juce::AudioProcessor& processorToAnnounce,
                                        const std::atomic<uint32_t>& blocksProcessed)
    : processor (processorToAnnounce)
    , blocks (blocksProcessed)
{
}

ParameterAnnouncer::~ParameterAnnouncer()
{
    stopAndWait();
}

void ParameterAnnouncer::stopAndWait()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        stopping = true;
    }
    wake.notify_all();
    if (announcer.joinable())
        announcer.join();
}

bool ParameterAnnouncer::isAnnouncing() const noexcept
{
    const std::lock_guard<std::mutex> lock (mutex);
    return announcing;
}

void ParameterAnnouncer::announceAll()
{
    std::unique_lock<std::mutex> lock (mutex);
    if (stopping)
        return;
    if (announcing)
    {
        restart = true;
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

void ParameterAnnouncer::announce()
{
    const auto& parameters = processor.getParameters();
    const int numParameters = parameters.size();
    int next = 0;
    // The first batch waits for a block too: by then the wrapper listens, and the block after it
    // carries the batch.
    uint32_t blockOfLastBatch = blocks.load();

    std::unique_lock<std::mutex> lock (mutex);
    while (!stopping)
    {
        if (restart)
        {
            restart = false;
            next = 0;
            blockOfLastBatch = blocks.load();
        }
        if (next >= numParameters)
            break;

        // The last batch may still be waiting for a block to carry it.
        const auto block = blocks.load();
        if (block != blockOfLastBatch)
        {
            // Held while sending, so that the destructor cannot pass while a batch is half sent.
            const int end = std::min (next + parametersPerBlock, numParameters);
            for (; next < end; ++next)
            {
                auto* parameter = parameters[next];
                parameter->sendValueChangedMessageToListeners (parameter->getValue());
            }
            blockOfLastBatch = block;
        }
        wake.wait_for (lock, batchPoll, [this] { return stopping; });
    }
    announcing = false;
}
