#pragma once

#include "host/Lv2BlockTransport.h"
#include "notes/MidiNoteInput.h"
#include "notes/NoteEvents.h"
#include "host/ParameterAnnouncer.h"
#include "Parameters.h"
#include "notes/PatternSequencer.h"
#include "sound/SynthEngine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

// The plug-in: JUCE's side of the instrument. Each block it reads the parameters once, lets the
// note source of the mode (the pattern sequencer or the MIDI input) turn the block into note
// events, and has the engine render the samples between them.
class MorvekProcessor : public juce::AudioProcessor
{
public:
    MorvekProcessor();
    ~MorvekProcessor() override;

    const juce::String getName() const override { return "Morvek"; }

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    // Bypassed: JUCE's silence, with the pattern's place on the host's timeline kept up to date.
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlockBypassed;
    double getTailLengthSeconds() const override { return tailSeconds; }

    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // Between two of the announcer's batches, which reach the listeners without JUCE's lock.
    void addListener (juce::AudioProcessorListener* listener) override;
    void removeListener (juce::AudioProcessorListener* listener) override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

    static constexpr int numSteps = numPatternSteps;
    static constexpr int latencySamples = SynthEngine::latencySamples;
    static constexpr int oversampling = SynthEngine::oversampling;
    static constexpr double tailSeconds = 0.5;

    juce::AudioProcessorValueTreeState apvts;
    // The pattern step now sounding, -1 when none; published at the end of every block in which
    // the pattern runs, for the editor.
    std::atomic<int> playingStep{-1};

    // Renders with the straightforward per-sample engine instead of the fast one. Both give the
    // same samples; the slow one is kept to prove it.
    void useReferenceEngine (bool shouldUse) noexcept { referenceEngine = shouldUse; }

private:
    friend struct MorvekProcessorTestAccess;

    std::optional<HostTransport> readHostTransport() const;

    ParameterValues parameters;
    SynthEngine engine;
    PatternSequencer sequencer;
    MidiNoteInput midiInput;
    NoteEventQueue noteEvents;
    double sampleRate = 44100.0;
    bool referenceEngine = false;

    // Where the LV2 entry posts what the host's messages say, in an LV2 host that offered one.
    const Lv2BlockTransport::Mailbox* const lv2Mailbox = Lv2BlockTransport::takeOffered();

    // Only where the wrapper needs it: elsewhere a re-sent value would reach the host as an edit.
    std::unique_ptr<ParameterAnnouncer> announcer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MorvekProcessor)
};
