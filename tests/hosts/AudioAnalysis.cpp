/*
 * Reads WAV recordings into one float vector per channel and analyses them: peak level, division
 * into sounds separated by silence, and pitch estimation by normalised autocorrelation, converted
 * to a MIDI note number. findSounds scales its threshold by peakOf, and estimateFundamental works
 * on whatever sample range the caller picks, such as one taken from a Sound. The functions keep no
 * state between calls.
 */
#include "AudioAnalysis.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>

namespace morvekhosts
{
std::optional<Recording> readWavFile (const std::string& path)
{
    juce::WavAudioFormat wav;
    auto stream = juce::File (path).createInputStream();
    if (stream == nullptr)
        return std::nullopt;

    // release() hands the stream to the reader, and the true argument lets JUCE delete it if
    // opening fails, so the stream is freed on both paths.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (stream.release(), true));
    if (reader == nullptr)
        return std::nullopt;

    const auto frames = (int) reader->lengthInSamples;
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, frames);
    if (!reader->read (&buffer, 0, frames, 0, true, true))
        return std::nullopt;

    Recording recording;
    recording.sampleRate = reader->sampleRate;
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        recording.channels.emplace_back (buffer.getReadPointer (channel), buffer.getReadPointer (channel) + frames);
    return recording;
}

float peakOf (const std::vector<float>& samples)
{
    float peak = 0.0f;
    for (float x : samples)
        peak = std::max (peak, std::abs (x));
    return peak;
}

std::vector<Sound> findSounds (const std::vector<float>& samples, float relativeThreshold, size_t minimumGap)
{
    // The threshold follows the loudest sample, e.g. 0.01 with a peak of 0.5 gives 0.005; an
    // all-silent input has threshold 0, no sample exceeds it and the result is empty.
    const float threshold = relativeThreshold * peakOf (samples);
    std::vector<Sound> sounds;
    for (size_t i = 0; i < samples.size(); ++i)
    {
        if (std::abs (samples[i]) <= threshold)
            continue;
        // The gap is measured from the previous sound's exclusive end: with minimumGap 100 and end
        // 1000, a loud sample at 1050 extends the sound to 1051, one at 1100 starts a new sound.
        if (!sounds.empty() && i - sounds.back().end < minimumGap)
            sounds.back().end = i + 1;
        else
            sounds.push_back ({i, i + 1});
    }

    // A sound already playing when the recording began, or still playing when it ended.
    for (auto& sound : sounds)
    {
        sound.cutAtStart = sound.start < minimumGap;
        // With 48000 samples and a gap of 100, a sound ending at 47950 gives 48050, which exceeds
        // 48000, so it counts as cut.
        sound.cutAtEnd = sound.end + minimumGap > samples.size();
    }
    return sounds;
}

std::optional<double> estimateFundamental (const std::vector<float>& samples, size_t start, size_t length,
                                           double sampleRate, double minHz, double maxHz)
{
    // At 48000 Hz with 50 to 1000 Hz, the lags run from 48 to 960.
    const auto minLag = (size_t) std::floor (sampleRate / maxHz);
    const auto maxLag = (size_t) std::ceil (sampleRate / minHz);
    // The window needs maxLag + 1 samples after it; minLag of at least 2 keeps minLag - 1 above
    // lag 0, which would always correlate perfectly, and keeps it from wrapping below zero.
    if (start + length + maxLag + 1 > samples.size() || minLag < 2)
        return std::nullopt;

    const float* x = samples.data() + start;
    std::vector<double> correlation (maxLag + 2, 0.0);
    // One lag on each side of the range is computed so the neighbour tests and the parabola below
    // have values.
    for (size_t lag = minLag - 1; lag <= maxLag + 1; ++lag)
    {
        double cross = 0.0, energyA = 0.0, energyB = 0.0;
        for (size_t n = 0; n < length; ++n)
        {
            cross += (double) x[n] * x[n + lag];
            energyA += (double) x[n] * x[n];
            energyB += (double) x[n + lag] * x[n + lag];
        }
        // A stretch with no energy gives 0 rather than dividing by zero; identical shapes give 1.
        correlation[lag] = energyA > 0.0 && energyB > 0.0 ? cross / std::sqrt (energyA * energyB) : 0.0;
    }

    const double best =
        *std::max_element (correlation.begin() + (long) minLag, correlation.begin() + (long) maxLag + 1);
    if (best < 0.8)
        return std::nullopt;

    // The shortest lag that is nearly as periodic as the best one: the period, not a multiple of it.
    for (size_t lag = minLag; lag <= maxLag; ++lag)
    {
        const double here = correlation[lag];
        // Only local maxima within 5% of the best are taken, the shortest first: with 0.99 at lag
        // 200 and 0.97 at lag 100, lag 100 is the period.
        if (here < 0.95 * best || here < correlation[lag - 1] || here < correlation[lag + 1])
            continue;

        // A parabola through the peak and its neighbours places it between samples; a flat top
        // (no downward bend, as the peak is at least its neighbours) stays on the sample.
        const double before = correlation[lag - 1], after = correlation[lag + 1];
        const double curvature = before - 2.0 * here + after;
        // For 0.9, 1.0 and 0.96 the curvature is -0.14 and the offset 0.214, so lag 100 at 48000
        // Hz gives 48000 / 100.214, about 479 Hz.
        const double offset = curvature < 0.0 ? 0.5 * (before - after) / curvature : 0.0;
        return sampleRate / ((double) lag + offset);
    }
    return std::nullopt;
}

double midiNoteOfFrequency (double hz)
{
    // 440 Hz gives 69, 880 Hz gives 81.
    return 69.0 + 12.0 * std::log2 (hz / 440.0);
}
} // namespace morvekhosts
