#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace morvekhosts
{
struct Recording
{
    double sampleRate = 0.0;
    std::vector<std::vector<float>> channels;

    size_t length() const { return channels.empty() ? 0 : channels[0].size(); }
};

// Any WAV file JUCE reads (jack_capture's and morvek-render's float files included).
std::optional<Recording> readWavFile (const std::string& path);

float peakOf (const std::vector<float>& samples);

// A stretch of sound between silences, possibly cut by the start or the end of the recording.
struct Sound
{
    size_t start = 0, end = 0;
    bool cutAtStart = false, cutAtEnd = false;

    bool isWhole() const { return !cutAtStart && !cutAtEnd; }
};

// Sounds in a recording: runs of samples louder than relativeThreshold of the peak, where quieter
// stretches shorter than minimumGap samples (a waveform's zero crossings) do not split a sound.
// With the engine's silence between notes, a low threshold finds a note's first sample.
std::vector<Sound> findSounds (const std::vector<float>& samples, float relativeThreshold, size_t minimumGap);

// The fundamental frequency of samples [start, start + length) from the first strong peak of
// their normalised autocorrelation, or nothing if no lag between minHz and maxHz is periodic.
std::optional<double> estimateFundamental (const std::vector<float>& samples, size_t start, size_t length,
                                           double sampleRate, double minHz, double maxHz);

double midiNoteOfFrequency (double hz);
} // namespace morvekhosts
