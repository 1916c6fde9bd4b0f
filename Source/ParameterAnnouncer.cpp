#include "ParameterAnnouncer.h"

namespace
{
// Often enough that a whole announcement takes a fraction of a second at any block size.
constexpr int tickMilliseconds = 10;
} // namespace

ParameterAnnouncer::ParameterAnnouncer (juce::AudioProcessor& processorToAnnounce,
                                        const std::atomic<uint32_t>& blocksProcessed)
    : processor (processorToAnnounce)
    , blocks (blocksProcessed)
{
    startTimer (tickMilliseconds);
}

ParameterAnnouncer::~ParameterAnnouncer()
{
    stopTimer();
}

void ParameterAnnouncer::timerCallback()
{
    const auto& parameters = processor.getParameters();
    if (restartRequested.exchange (false))
    {
        nextParameter = 0;
        numParameters = parameters.size();
    }
    if (nextParameter >= numParameters)
        return;

    // The last batch may still be waiting for a block to carry it.
    const auto block = blocks.load();
    if (blockOfLastBatch && *blockOfLastBatch == block)
        return;

    const int end = std::min (nextParameter + parametersPerBlock, numParameters);
    for (; nextParameter < end; ++nextParameter)
    {
        auto* parameter = parameters[nextParameter];
        parameter->sendValueChangedMessageToListeners (parameter->getValue());
    }
    blockOfLastBatch = block;
}
