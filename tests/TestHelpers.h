/*
 * Gives tests a read-only view of a processor's internals and helpers that drive it. makeProcessor
 * builds and prepares a processor at a given rate and block size. render then calls processBlock
 * on it repeatedly, collecting channel 0. setParam and rawParam write and read parameters through
 * the processor's apvts, and TestPlayHead supplies whatever host position a test sets.
 */
#pragma once

#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>
#include <vector>

// The one way tests look inside a processor: the state of its pieces, read only.
struct MorvekProcessorTestAccess
{
    static const SynthEngine& engine (const MorvekProcessor& p) { return p.engine; }
    static const Voice& voice (const MorvekProcessor& p) { return p.engine.voiceState(); }
    static const PatternSequencer& sequencer (const MorvekProcessor& p) { return p.sequencer; }
    static double internalBeats (const MorvekProcessor& p) { return p.sequencer.clock().internalPosition(); }

    // Copies the held notes in the order the MIDI input reports them.
    static std::vector<int> heldNotes (const MorvekProcessor& p)
    {
        std::vector<int> notes;
        for (int i = 0; i < p.midiInput.numHeldNotes(); ++i)
            notes.push_back (p.midiInput.heldNote (i));
        return notes;
    }
};

namespace morvektest
{
inline void setParam (MorvekProcessor& p, const juce::String& id, float plainValue)
{
    // setPlainValue returns false for an id the store lacks; the jassert stops debug runs there,
    // and maybe_unused keeps release builds quiet.
    [[maybe_unused]] const bool known = setPlainValue (p.apvts, id, plainValue);
    jassert (known);
}

inline float rawParam (MorvekProcessor& p, const juce::String& id)
{
    // The id must exist: the returned pointer is dereferenced unchecked.
    return p.apvts.getRawParameterValue (id)->load();
}

// A play head whose position the test sets and advances.
struct TestPlayHead : juce::AudioPlayHead
{
    std::optional<PositionInfo> info;

    juce::Optional<PositionInfo> getPosition() const override
    {
        // With info unset the play head reports no position, like a host without transport.
        if (info)
            return *info;
        return {};
    }

    void set (double bpm, double ppq, bool playing)
    {
        PositionInfo p;
        p.setBpm (bpm);
        p.setPpqPosition (ppq);
        p.setIsPlaying (playing);
        info = p;
    }
};

// Renders numSamples of channel 0 in blocks of blockSize, with an optional MIDI buffer per block.
inline std::vector<float> render (MorvekProcessor& p, int numSamples, int blockSize = 512, int numChannels = 1)
{
    std::vector<float> out;
    out.reserve ((size_t) numSamples);
    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    juce::MidiBuffer midi;
    for (int done = 0; done < numSamples;)
    {
        // The last block takes the remainder: 1000 samples in blocks of 512 render as 512 then
        // 488.
        const int n = std::min (blockSize, numSamples - done);
        // Neither keeps nor clears the old samples, and avoids reallocating.
        buffer.setSize (numChannels, n, false, false, true);
        p.processBlock (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
        done += n;
    }
    return out;
}

inline std::unique_ptr<MorvekProcessor> makeProcessor (double sampleRate = 48000.0, int blockSize = 512)
{
    auto p = std::make_unique<MorvekProcessor>();
    // The rate and block size are set before prepareToPlay so the processor reports them while it
    // prepares.
    p->setRateAndBufferSizeDetails (sampleRate, blockSize);
    p->prepareToPlay (sampleRate, blockSize);
    return p;
}
} // namespace morvektest
