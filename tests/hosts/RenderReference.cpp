/*
 * Helpers that check a plug-in hosted in-process against the morvek-render command. MIDI events
 * are turned into sample positions, and those positions set how many frames to render. The command
 * line is built and the MIDI file is written for it to read. The command runs into a temporary WAV
 * file, which is then read back. renderHosted feeds the same events to the plug-in block by block,
 * and expectBitIdentical compares the two outputs bit for bit.
 */
#include "RenderReference.h"

#include "ArtefactPaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace morvekhosts
{
std::vector<TimedMessage> timedEvents (const juce::MidiFile& file, double sampleRate)
{
    // The copy is needed because the conversion rewrites timestamps in place, and the caller's
    // file keeps its ticks.
    auto copy = file;
    copy.convertTimestampTicksToSeconds();
    std::vector<TimedMessage> events;
    // Only track 0 is read, and meta events are dropped; at 48000 Hz, an event at 0.5 s lands on
    // sample 24000.
    for (const auto* holder : *copy.getTrack (0))
        if (!holder->message.isMetaEvent())
            events.push_back (
                {(juce::int64) std::llround (holder->message.getTimeStamp() * sampleRate), holder->message});
    return events;
}

juce::int64 framesOf (double sampleRate, double seconds, const std::vector<TimedMessage>& events)
{
    // With no events the given seconds decide the length; otherwise they are ignored and the
    // length runs from the last event plus tailSeconds.
    if (events.empty())
        return std::llround (seconds * sampleRate);
    return events.back().sample + std::llround (tailSeconds * sampleRate);
}

std::vector<std::string> referenceCommand (double sampleRate, int blockSize)
{
    return {renderPath(),
            "--rate",
            std::to_string ((int) sampleRate),
            "--block",
            std::to_string (blockSize),
            "--bits",
            "32",
            "--channels",
            "2",
            "--keep-latency"};
}

bool addMidiFile (std::vector<std::string>& command, const juce::MidiFile& file, const std::string& path,
                  std::string& failure)
{
    juce::FileOutputStream stream{juce::File (path)};
    if (!stream.openedOk() || !file.writeTo (stream))
    {
        failure = "cannot write " + path;
        return false;
    }
    stream.flush();
    command.push_back ("--midi");
    command.push_back (path);
    return true;
}

std::optional<Recording> runReference (std::vector<std::string> command, const TemporaryFolder& folder,
                                       std::string& failure)
{
    const auto output = folder.file ("reference.wav");
    command.push_back ("-o");
    command.push_back (output);
    const auto result = runCommand (command, {}, 60s);
    // Output containing "warning:" counts as failure even when the exit status is 0.
    if (result.exitStatus != 0 || result.output.find ("warning:") != std::string::npos)
    {
        failure = "morvek-render (status " + std::to_string (result.exitStatus) + "): " + result.output;
        return std::nullopt;
    }
    return readWavFile (output);
}

juce::AudioBuffer<float> renderHosted (juce::AudioPluginInstance& plugin, double sampleRate, int blockSize, int frames,
                                       const std::vector<TimedMessage>& events,
                                       const std::function<void (int start)>& atBlockStart)
{
    plugin.setNonRealtime (true);
    plugin.prepareToPlay (sampleRate, blockSize);

    // The block holds the inputs too, should the plug-in have any; only the outputs are kept.
    const int channels = std::max (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
    juce::AudioBuffer<float> output (plugin.getTotalNumOutputChannels(), frames);
    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer midi;
    size_t next = 0;
    for (int start = 0; start < frames; start += blockSize)
    {
        // The last block may be short: with 1000 frames and blocks of 256, starts are 0, 256, 512
        // and 768, the last 232 long.
        const int length = std::min (blockSize, frames - start);
        // Clearing matters because processBlock writes in place, so the previous block's audio
        // would otherwise leak into this one.
        block.setSize (channels, length, false, false, true);
        block.clear();
        midi.clear();
        // next carries across blocks, so events must be sorted by sample; an event at 300 with
        // 256-sample blocks goes in the second block at offset 44.
        for (; next < events.size() && events[next].sample < start + length; ++next)
            midi.addEvent (events[next].message, (int) (events[next].sample - start));

        if (atBlockStart)
            atBlockStart (start);
        plugin.processBlock (block, midi);
        for (int channel = 0; channel < output.getNumChannels(); ++channel)
            output.copyFrom (channel, start, block, channel, 0, length);
    }
    plugin.releaseResources();
    return output;
}

void expectBitIdentical (const juce::AudioBuffer<float>& hosted, const Recording& reference)
{
    ASSERT_EQ ((size_t) hosted.getNumChannels(), reference.channels.size());
    ASSERT_EQ ((size_t) hosted.getNumSamples(), reference.length());
    // Only channel 0 is checked for silence.
    ASSERT_GT (peakOf (reference.channels[0]), 0.01f) << "the reference is silent: nothing would be compared";

    for (int channel = 0; channel < hosted.getNumChannels(); ++channel)
    {
        const float* h = hosted.getReadPointer (channel);
        const auto& r = reference.channels[(size_t) channel];
        size_t differing = 0, first = r.size();
        for (size_t i = 0; i < r.size(); ++i)
            if (std::memcmp (&r[i], &h[i], sizeof (float)) != 0 && differing++ == 0)
                first = i;
        if (differing > 0)
            ADD_FAILURE() << "channel " << channel << ": " << differing << " of " << r.size()
                          << " samples differ, the first at " << first << " (" << h[first] << " hosted, " << r[first]
                          << " from morvek-render)";
    }
}
} // namespace morvekhosts
