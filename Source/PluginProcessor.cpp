#include "PluginProcessor.h"

#include "PluginEditor.h"
#include "state/SavedState.h"

#include <cmath>

juce::AudioProcessorValueTreeState::ParameterLayout MorvekProcessor::createLayout()
{
    return createParameterLayout();
}

MorvekProcessor::MorvekProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , apvts (*this, nullptr, SavedState::type, createLayout())
    , parameters (apvts)
{
    if (wrapperType == wrapperType_LV2)
    {
        announcer = std::make_unique<ParameterAnnouncer> (*this);
        announcer->announceAll();
    }
}

MorvekProcessor::~MorvekProcessor()
{
    // Its thread reads the parameters: it must have finished before anything else goes.
    announcer.reset();
}

bool MorvekProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    return output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo();
}

void MorvekProcessor::prepareToPlay (double newSampleRate, int)
{
    // A host that reports no usable rate keeps the engine at the one it had.
    if (std::isfinite (newSampleRate) && newSampleRate > 0.0)
        sampleRate = newSampleRate;

    engine.prepare (sampleRate, parameters.cutoff(), parameters.reso(), parameters.envmod());
    sequencer.prepare (sampleRate);
    midiInput.reset();
    setLatencySamples (latencySamples);
}

std::optional<HostTransport> MorvekProcessor::readHostTransport() const
{
    // In an LV2 host, its own messages as read in front of the wrapper, which drops part of them.
    if (lv2Mailbox != nullptr)
        if (const auto* posted = lv2Mailbox->posted())
            return *posted;

    constexpr double quarterNotesPerWholeNote = 4.0;
    auto* head = getPlayHead();
    if (head == nullptr)
        return std::nullopt;

    const auto position = head->getPosition();
    if (!position)
        return std::nullopt;

    HostTransport transport;
    if (const auto bpm = position->getBpm())
        transport.bpm = *bpm;
    if (const auto ppq = position->getPpqPosition())
        transport.ppqPosition = *ppq;
    if (const auto sample = position->getTimeInSamples())
        transport.timeInSamples = *sample;
    if (const auto bar = position->getBarCount())
        transport.barCount = *bar;
    if (const auto signature = position->getTimeSignature(); signature && signature->denominator > 0)
        transport.quarterNotesPerBar = signature->numerator * quarterNotesPerWholeNote / signature->denominator;
    transport.isPlaying = position->getIsPlaying();
    return transport;
}

void MorvekProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    juce::ScopedNoDenormals noDenormals;
    buffer.clear();

    const int numSamples = buffer.getNumSamples();
    if (buffer.getNumChannels() == 0)
        return;

    const auto settings = parameters.read();
    engine.beginBlock (settings.sound, settings.cutoff, settings.reso, settings.envmod);

    noteEvents.beginBlock (engine.gateIsOpen());
    const bool patternRuns =
        sequencer.beginBlock (settings.pattern, settings.sequencerMode, readHostTransport(), numSamples, noteEvents);
    if (sequencer.justStopped())
        playingStep.store (-1);

    // Note events and samples in turns, as many events at a time as the queue holds. A block
    // without samples still goes round once, to apply the release of a pattern that stopped.
    auto nextMidi = midiMessages.cbegin();
    float* out = buffer.getWritePointer (0);
    int done = 0;
    do
    {
        int reached = numSamples;
        if (patternRuns)
            reached = sequencer.queueEvents (settings.pattern, done, numSamples, noteEvents);
        else if (!settings.sequencerMode)
            reached = midiInput.queueEvents (nextMidi, midiMessages.cend(), done, numSamples, noteEvents);

        engine.render (out, done, reached, noteEvents, referenceEngine);
        noteEvents.clearApplied();
        done = reached;
    } while (done < numSamples);

    if (patternRuns)
        playingStep.store (sequencer.currentStep());

    for (int channel = 1; channel < buffer.getNumChannels(); ++channel)
        buffer.copyFrom (channel, 0, buffer, 0, 0, numSamples);

    // The announcer must know that a block carried its last batch to the host.
    if (announcer != nullptr)
        announcer->blockProcessed();
}

void MorvekProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // JUCE's bypass, without its assertion against a plug-in with latency: no inputs, so silence.
    buffer.clear();
    if (announcer != nullptr)
        announcer->blockProcessed();
    // A host that sends its transport only when it changes says nothing when the plug-in comes
    // back: the position must have kept moving meanwhile.
    sequencer.followHost (readHostTransport(), parameters.tempoBpm(), buffer.getNumSamples());
}

void MorvekProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    SavedState::write (apvts, destData);
}

void MorvekProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (auto tree = SavedState::read (data, sizeInBytes, *this); tree.isValid())
    {
        apvts.replaceState (tree);
        if (announcer != nullptr)
            announcer->announceAll();
    }
}

void MorvekProcessor::addListener (juce::AudioProcessorListener* listener)
{
    // Adding may move the list a batch is walking.
    const auto batches = announcer != nullptr ? announcer->holdBatches() : std::unique_lock<std::recursive_mutex>();
    juce::AudioProcessor::addListener (listener);
}

void MorvekProcessor::removeListener (juce::AudioProcessorListener* listener)
{
    // The LV2 wrapper's parameter store removes itself as it is destroyed, before the processor: a
    // batch in flight must not call it after this returns.
    const auto batches = announcer != nullptr ? announcer->holdBatches() : std::unique_lock<std::recursive_mutex>();
    juce::AudioProcessor::removeListener (listener);
}

juce::AudioProcessorEditor* MorvekProcessor::createEditor()
{
    return new MorvekEditor (*this);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new MorvekProcessor();
}
