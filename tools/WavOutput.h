// A WAV file written front to back, its length known before the first sample, so that it can go
// to a pipe or a device as well as to a file.

#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>
#include <vector>

struct WavFormat
{
    int sampleRate = 48000;
    int numChannels = 2;
    int bitsPerSample = 24; // 16 or 24: integer PCM; 32: IEEE float

    bool isFloat() const { return bitsPerSample == 32; }
    int bytesPerFrame() const { return numChannels * bitsPerSample / 8; }
};

class WavStreamWriter
{
public:
    // The whole file's size for numFrames, or nothing when it is beyond the 4 GB a WAV file's
    // 32-bit sizes can describe.
    static std::optional<juce::uint64> fileBytes (const WavFormat& format, juce::int64 numFrames);

    // Writes the header for exactly numFrames frames (which fileBytes accepted).
    WavStreamWriter (juce::OutputStream& destination, const WavFormat& format, juce::int64 numFrames);

    // Appends count frames of buffer's channels, starting at start. Integer formats quantise as
    // JUCE's WAV writer does and clip at full scale. False when the stream refuses the bytes.
    bool write (const juce::AudioBuffer<float>& buffer, int start, int count);

    // Writes the pad byte an odd-sized data chunk needs; false when the frames written differ
    // from the count the header announced, or the stream refuses the byte.
    bool finish();

private:
    juce::OutputStream& stream;
    WavFormat format;
    juce::int64 announcedFrames;
    juce::int64 writtenFrames = 0;
    std::vector<char> scratch;
};
