// Drives one processor with a stream of host actions: blocks of 0 to 8192 samples, MIDI events,
// parameter changes, play-head positions and new sample rates.
//
// Input, read front to back (fuzz/make-seeds.py writes seeds in this encoding):
//   byte                 initial sample rate, an index into sampleRates
//   then commands, each an opcode byte (taken modulo 5) and its operands:
//   0 parameter          index byte (mod 96), value byte: 0..250 is value/250, above that a
//                        value a host should not send (-0.5, 1.5, NaN, +inf, -inf)
//   1 play head          flags byte: 1 position present, 2 has tempo, 4 has ppq position,
//                        8 playing, 16 no play head at all, 32 sample position, bar and time
//                        signature, 64 an LV2 host from now on (its message, if flag 1, is
//                        handed to the processor as the LV2 entry point hands it, for the next
//                        block only); then a tempo and a ppq position, each a byte choosing a
//                        special value, or 0xFF and 8 bytes of a double; with flag 32, a byte
//                        choosing a sample position, a bar byte (a bar from -128 to 119, or
//                        120 to 127: one of the far bars below) and two time signature bytes;
//                        with flags 64 and 1, the LV2 message: a stamp offset (2 bytes, mod
//                        8200), a speed (as a tempo), a barBeat and a beat (as ppq positions;
//                        beat absent when its byte is even), a beat unit byte and a beats-per-bar
//                        (as a tempo); frame, bar and tempo are those above
//   2 MIDI event         sample position (2 bytes, mod 8200), length byte (1..4), the bytes
//   3 block              sample count (2 bytes, mod 8193), channel count byte (mod 3)
//   4 prepare            sample rate byte: an index into sampleRates, or 0xFF and 2 bytes
//                        spread over 8 to 384 kHz
//
// Invariants: no crash and no sanitizer report; every output sample finite and below 64 in
// magnitude; all channels identical; playingStep always -1..15.

#include "FuzzSupport.h"
#include "host/Lv2BlockTransport.h"
#include "host/Lv2PositionMessage.h"

#include <algorithm>
#include <iterator>
#include <optional>

using namespace morvekfuzz;

namespace
{
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Real rates, then ones a host should never report (the engine must keep the rate it had).
constexpr double sampleRates[] = {44100.0,  48000.0, 96000.0,  8000.0, 22050.0, 192000.0,
                                  384000.0, 0.0,     -44100.0, nan,    inf};
constexpr double tempos[] = {120.0,
                             60.0,
                             200.0,
                             0.0,
                             -0.0,
                             -120.0,
                             nan,
                             inf,
                             -inf,
                             1.0e-300,
                             std::numeric_limits<double>::denorm_min(),
                             1.0e6,
                             1.0e300,
                             std::numeric_limits<double>::max(),
                             999.0,
                             0.001};
constexpr double positions[] = {0.0,
                                -0.25,
                                -1.0e18,
                                1.0e18,
                                nan,
                                inf,
                                -inf,
                                1.0e12,
                                1.0e12 - 1.0,
                                -1.0e12 + 1.0,
                                2.3e18,
                                std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::lowest(),
                                3.999999,
                                1.0e-300};
constexpr int64_t samplePositions[] = {0,
                                       480,
                                       -24000,
                                       96000,
                                       int64_t (1) << 40,
                                       (int64_t (1) << 53) + 1,
                                       std::numeric_limits<int64_t>::max(),
                                       std::numeric_limits<int64_t>::min(),
                                       std::numeric_limits<int64_t>::max() - 100};
// Bars as far out as 64 bits go: the bars between two of them overflow 64-bit arithmetic.
constexpr int64_t farBars[] = {std::numeric_limits<int64_t>::max(),
                               std::numeric_limits<int64_t>::min(),
                               std::numeric_limits<int64_t>::max() - 1,
                               std::numeric_limits<int64_t>::min() + 1,
                               int64_t (1) << 62,
                               -(int64_t (1) << 62),
                               (int64_t (1) << 53) + 1,
                               -(int64_t (1) << 53) - 1};
constexpr int firstFarBarCode = 120;
static_assert (firstFarBarCode + std::size (farBars) == 128);

constexpr float oddParameterValues[] = {-0.5f, 1.5f, std::numeric_limits<float>::quiet_NaN(),
                                        std::numeric_limits<float>::infinity(),
                                        -std::numeric_limits<float>::infinity()};

// Every input's cost is bounded, so the fuzzer keeps a useful rate.
constexpr int maxSamplesPerInput = 1 << 15;

class ByteReader
{
public:
    ByteReader (const uint8_t* d, size_t n)
        : data (d)
        , size (n)
    {
    }

    bool empty() const { return pos >= size; }
    // Past the end every read is zero: a truncated command still does something definite.
    uint8_t byte() { return pos < size ? data[pos++] : 0; }
    int twoBytes() { return byte() | (byte() << 8); }

    double rawDouble()
    {
        uint8_t bytes[8];
        for (auto& b : bytes)
            b = byte();
        double value;
        std::memcpy (&value, bytes, sizeof (value));
        return value;
    }

    template <size_t N>
    double special (const double (&table)[N])
    {
        const uint8_t choice = byte();
        return choice == 0xFF ? rawDouble() : table[choice % N];
    }

private:
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
};

void setParameter (MorvekProcessor& p, ByteReader& in)
{
    auto* parameter = p.getParameters()[in.byte() % p.getParameters().size()];
    const uint8_t code = in.byte();
    const float value = code <= 250 ? (float) code / 250.0f : oddParameterValues[code - 251];
    parameter->setValueNotifyingHost (value);
}

// An LV2 host's time message for the next block, once the stream has made the host an LV2 one.
struct Lv2Host
{
    bool active = false;
    std::optional<Lv2PositionMessage> message;
};

void movePlayHead (MorvekProcessor& p, FuzzPlayHead& head, Lv2Host& lv2, ByteReader& in)
{
    const uint8_t flags = in.byte();
    const double bpm = in.special (tempos);
    const double ppq = in.special (positions);
    if ((flags & 64) != 0)
    {
        lv2.active = true;
        lv2.message.reset();
        if ((flags & 1) == 0)
            return;
        Lv2PositionMessage m;
        m.offset = in.twoBytes() % 8200;
        m.speed = in.special (tempos);
        m.barBeat = in.special (positions);
        const uint8_t beatCode = in.byte();
        const double beat = in.special (positions);
        if (beatCode % 2 == 1)
            m.beat = beat;
        m.beatUnit = in.byte() % 20;
        m.beatsPerBar = in.special (tempos);
        m.beatsPerMinute = bpm;
        m.frame = samplePositions[in.byte() % std::size (samplePositions)];
        const auto bar = (int8_t) in.byte();
        m.bar = bar >= firstFarBarCode ? farBars[bar - firstFarBarCode] : bar;
        lv2.message = m;
        return;
    }

    p.setPlayHead ((flags & 16) != 0 ? nullptr : &head);
    if ((flags & 1) == 0)
    {
        head.position = {};
        return;
    }

    juce::AudioPlayHead::PositionInfo position;
    if ((flags & 2) != 0)
        position.setBpm (bpm);
    if ((flags & 4) != 0)
        position.setPpqPosition (ppq);
    position.setIsPlaying ((flags & 8) != 0);
    if ((flags & 32) != 0)
    {
        position.setTimeInSamples (samplePositions[in.byte() % std::size (samplePositions)]);
        const auto bar = (int8_t) in.byte();
        position.setBarCount (bar >= firstFarBarCode ? farBars[bar - firstFarBarCode] : bar);
        const int numerator = in.byte() % 20;
        const int denominator = in.byte() % 20;
        position.setTimeSignature (juce::AudioPlayHead::TimeSignature{numerator, denominator});
    }
    head.position = position;
}

void addMidiEvent (juce::MidiBuffer& midi, ByteReader& in)
{
    const int samplePosition = in.twoBytes() % 8200;
    const int length = 1 + in.byte() % 4;
    uint8_t bytes[4];
    for (int i = 0; i < length; ++i)
        bytes[i] = in.byte();
    midi.addEvent (bytes, length, samplePosition);
}

void prepare (MorvekProcessor& p, double rate)
{
    p.setRateAndBufferSizeDetails (rate, 512);
    p.prepareToPlay (rate, 512);
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    initialiseJuce();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    ByteReader in (data, size);

    // A new processor for every input, so that a finding reproduces from its input alone.
    // Offered the mailbox the LV2 entry posts into, as an LV2 instance's processor is.
    Lv2BlockTransport::Mailbox lv2Mailbox;
    const auto owned = [&lv2Mailbox]
    {
        const Lv2BlockTransport::Offer offer (lv2Mailbox);
        return std::make_unique<MorvekProcessor>();
    }();
    MorvekProcessor& processor = *owned;
    FuzzPlayHead head;
    Lv2Host lv2;
    prepare (processor, sampleRates[in.byte() % std::size (sampleRates)]);

    juce::AudioBuffer<float> buffer (2, 8192);
    juce::MidiBuffer midi;
    int samplesLeft = maxSamplesPerInput;

    while (!in.empty() && samplesLeft > 0)
    {
        switch (in.byte() % 5)
        {
            case 0:
                setParameter (processor, in);
                break;
            case 1:
                movePlayHead (processor, head, lv2, in);
                break;
            case 2:
                addMidiEvent (midi, in);
                break;
            case 3:
            {
                const int numSamples = std::min (in.twoBytes() % 8193, samplesLeft);
                const int numChannels = in.byte() % 3;
                buffer.setSize (numChannels, numSamples, false, false, true);
                {
                    std::optional<Lv2BlockTransport::Posting> posting;
                    if (lv2.active)
                        posting.emplace (lv2Mailbox,
                                         lv2.message ? std::optional (transportFrom (*lv2.message)) : std::nullopt);
                    lv2.message.reset();
                    processor.processBlock (buffer, midi);
                }
                checkOutput (buffer);
                checkPlayingStep (processor);
                midi.clear();
                samplesLeft -= std::max (numSamples, 1);
                break;
            }
            default:
            {
                const uint8_t choice = in.byte();
                prepare (processor, choice == 0xFF ? 8000.0 + 376000.0 * in.twoBytes() / 65535.0
                                                   : sampleRates[choice % std::size (sampleRates)]);
                break;
            }
        }
    }

    processor.setPlayHead (nullptr);
    return 0;
}
