#pragma once

#include "AudioAnalysis.h"
#include "ChildProcess.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

// A hosted plug-in against morvek-render, run as a separate process: both play the same MIDI
// events in the same blocks, and their samples must agree bit for bit.
namespace morvekhosts
{
struct TimedMessage
{
    juce::int64 sample;
    juce::MidiMessage message;
};

// Every event of the file's first track on the sample morvek-render puts it: the file's time in
// seconds, rounded. Meta events are left out.
std::vector<TimedMessage> timedEvents (const juce::MidiFile& file, double sampleRate);

// morvek-render's tail after a MIDI file's last event.
constexpr double tailSeconds = 0.5;

// A render's length in samples: with MIDI events, until the last one plus the tail; otherwise a
// pattern render of the given seconds.
juce::int64 framesOf (double sampleRate, double seconds, const std::vector<TimedMessage>& events);

// morvek-render in blocks of the hosted plug-in's size, as 32-bit float stereo from its first
// sample (--keep-latency), so that its output lines up with the host's.
std::vector<std::string> referenceCommand (double sampleRate, int blockSize);

// Writes the file to path and adds it to the command as --midi; false, with failure saying why,
// when it cannot be written.
bool addMidiFile (std::vector<std::string>& command, const juce::MidiFile& file, const std::string& path,
                  std::string& failure);

// Runs the command into a WAV file in the folder and reads it. A warning fails it too: it means a
// value was not taken as given, so the reference would not be the render the test describes.
std::optional<Recording> runReference (std::vector<std::string> command, const TemporaryFolder& folder,
                                       std::string& failure);

// The plug-in, prepared here, played in blocks of blockSize from its first sample as morvek-render
// plays the processor: each event at its sample in the block that holds it. atBlockStart, if
// given, runs before each block with the block's first sample (a host moves automation there).
juce::AudioBuffer<float> renderHosted (juce::AudioPluginInstance& plugin, double sampleRate, int blockSize, int frames,
                                       const std::vector<TimedMessage>& events,
                                       const std::function<void (int start)>& atBlockStart = {});

// Samples are compared as bits: -0 and +0, or two NaNs, would count as different. A silent
// reference fails, as it would compare nothing.
void expectBitIdentical (const juce::AudioBuffer<float>& hosted, const Recording& reference);
} // namespace morvekhosts
