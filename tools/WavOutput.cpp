/*
 * Writes a WAV stream in one forward pass, so the destination need not be seekable. fileBytes lets
 * a caller check beforehand that the whole file fits the 32-bit RIFF size fields. The constructor
 * then writes the complete header from the announced frame count. write appends frames as
 * little-endian integer or float bytes through a reused scratch buffer, and finish confirms the
 * frame count matches the header and adds the pad byte.
 */
#include "WavOutput.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
constexpr int formatPcm = 1;
constexpr int formatIeeeFloat = 3;

// PCM uses the plain 16-byte format chunk. Float adds the cbSize field (18 bytes) and a "fact"
// chunk with the frame count: the header float WAV readers expect.
constexpr juce::uint32 pcmFormatChunkBytes = 16;
constexpr juce::uint32 floatFormatChunkBytes = 18;
constexpr juce::uint32 factChunkBytes = 4;
constexpr juce::uint32 chunkHeaderBytes = 8;
constexpr juce::uint32 waveTagBytes = 4;

juce::uint32 headerBytes (const WavFormat& format)
{
    const auto formatChunk = chunkHeaderBytes + (format.isFloat() ? floatFormatChunkBytes : pcmFormatChunkBytes);
    const auto factChunk = format.isFloat() ? chunkHeaderBytes + factChunkBytes : 0u;
    // RIFF header, "WAVE" tag, format chunk, optional fact chunk, data chunk header: 8+4+24+0+8 =
    // 44 bytes for PCM, 8+4+26+12+8 = 58 for float.
    return chunkHeaderBytes + waveTagBytes + formatChunk + factChunk + chunkHeaderBytes;
}

// The same integer JUCE's writer makes of a float sample before keeping its top bits.
int fullScaleInteger (float sample)
{
    const double value = sample;
    if (value <= -1.0)
        return std::numeric_limits<int>::min();
    if (value >= 1.0)
        return std::numeric_limits<int>::max();
    // Scales to the int range, e.g. 0.5 gives 1073741824, which a 24-bit file shifts right by 8 to
    // 4194304.
    return juce::roundToInt (std::numeric_limits<int>::max() * value);
}

void putLittleEndian (char* destination, juce::uint32 value, int numBytes)
{
    for (int i = 0; i < numBytes; ++i)
        destination[i] = (char) ((value >> (8 * i)) & 0xff);
}
} // namespace

std::optional<juce::uint64> WavStreamWriter::fileBytes (const WavFormat& format, juce::int64 numFrames)
{
    const auto dataBytes = (juce::uint64) numFrames * (juce::uint64) format.bytesPerFrame();
    // A data chunk of odd length is followed by one pad byte, e.g. mono 24-bit with 3 frames is 9
    // data bytes plus 1.
    const auto total = headerBytes (format) + dataBytes + (dataBytes & 1);
    // The RIFF size field counts everything after its own 8 bytes.
    if (total - chunkHeaderBytes > std::numeric_limits<juce::uint32>::max())
        return std::nullopt;
    return total;
}

WavStreamWriter::WavStreamWriter (juce::OutputStream& destination, const WavFormat& wavFormat, juce::int64 numFrames)
    : stream (destination)
    , format (wavFormat)
    , announcedFrames (numFrames)
{
    // The 32-bit cast holds only for counts fileBytes accepted.
    const auto dataBytes = (juce::uint32) (numFrames * format.bytesPerFrame());
    const auto total = headerBytes (format) + dataBytes + (dataBytes & 1);

    stream.write ("RIFF", 4);
    stream.writeInt ((int) (total - chunkHeaderBytes));
    stream.write ("WAVE", 4);

    stream.write ("fmt ", 4);
    stream.writeInt ((int) (format.isFloat() ? floatFormatChunkBytes : pcmFormatChunkBytes));
    stream.writeShort ((short) (format.isFloat() ? formatIeeeFloat : formatPcm));
    stream.writeShort ((short) format.numChannels);
    stream.writeInt (format.sampleRate);
    // Byte rate, e.g. 48000 × 6 = 288000 for stereo 24-bit.
    stream.writeInt (format.sampleRate * format.bytesPerFrame());
    stream.writeShort ((short) format.bytesPerFrame());
    stream.writeShort ((short) format.bitsPerSample);
    if (format.isFloat())
    {
        stream.writeShort (0); // no extension
        stream.write ("fact", 4);
        stream.writeInt ((int) factChunkBytes);
        stream.writeInt ((int) numFrames);
    }

    stream.write ("data", 4);
    stream.writeInt ((int) dataBytes);
}

bool WavStreamWriter::write (const juce::AudioBuffer<float>& buffer, int start, int count)
{
    const int bytesPerSample = format.bitsPerSample / 8;
    // Resized per call to exactly one block's bytes, so all of it is sent in a single stream
    // write.
    scratch.resize ((size_t) (count * format.bytesPerFrame()));
    char* out = scratch.data();

    for (int i = start; i < start + count; ++i)
    {
        for (int channel = 0; channel < format.numChannels; ++channel)
        {
            const float sample = buffer.getSample (channel, i);
            if (format.isFloat())
            {
                juce::uint32 bits;
                // Copies the float's bit pattern so it goes out low byte first whatever the host's
                // byte order.
                std::memcpy (&bits, &sample, sizeof (bits));
                putLittleEndian (out, bits, bytesPerSample);
            }
            else
            {
                // Arithmetic shift: the top 16 or 24 bits, as JUCE's converters keep them.
                const int value = fullScaleInteger (sample) >> (32 - format.bitsPerSample);
                // Only the low bytes are kept, so a negative value's two's-complement sign bits
                // land in the last byte written.
                putLittleEndian (out, (juce::uint32) value, bytesPerSample);
            }
            out += bytesPerSample;
        }
    }

    writtenFrames += count;
    return stream.write (scratch.data(), scratch.size());
}

bool WavStreamWriter::finish()
{
    // A count mismatch means the header's sizes are wrong, so no pad byte is written.
    if (writtenFrames != announcedFrames)
        return false;
    const auto dataBytes = (juce::uint64) writtenFrames * (juce::uint64) format.bytesPerFrame();
    // The pad byte is written only when the data length is odd.
    return (dataBytes & 1) == 0 || stream.writeByte (0);
}
