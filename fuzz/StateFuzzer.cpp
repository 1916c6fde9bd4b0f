// Feeds any byte string to setStateInformation.
//
// Input: the first byte chooses how the rest is used. Even: the rest is the block as a host would
// hand it over, header and all. Odd: the rest is XML text, wrapped in a correct header, so that
// mutations explore the document rather than mostly breaking the length field.
//
// Invariants: no crash and no sanitizer report; a block the processor cannot use (one that does
// not unpack to a "GrevlinState" root) leaves all 96 parameter values exactly as they were; after
// an accepted block every value is finite and in range, the engine renders finite, bounded
// output, and saving then loading into another processor reproduces every value.

#include "FuzzSupport.h"

using namespace morvekfuzz;

namespace
{
// Every parameter away from its default, so that a rejected block which resets anything shows.
void setNonDefaultValues (MorvekProcessor& p)
{
    const auto& parameters = p.getParameters();
    for (int i = 0; i < parameters.size(); ++i)
    {
        auto* parameter = parameters[i];
        const float value = (float) ((i * 37 + 11) % 97) / 96.0f;
        parameter->setValueNotifyingHost (value == parameter->getDefaultValue() ? 1.0f - value : value);
    }
}

juce::MemoryBlock wrapAsStateBlock (const uint8_t* text, size_t size)
{
    // The layout copyXmlToBinary writes: magic, text length + 1, the text, a zero byte.
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) size + 1);
    out.write (text, size);
    out.writeByte (0);
    return out.getMemoryBlock();
}

void checkAcceptedState (MorvekProcessor& p)
{
    for (auto* parameter : p.getParameters())
    {
        const float value = parameter->getValue();
        check (std::isfinite (value) && value >= 0.0f && value <= 1.0f, "a loaded parameter is outside 0..1");
    }

    // Whatever the state holds must be playable: run its pattern from a host transport.
    FuzzPlayHead head;
    juce::AudioPlayHead::PositionInfo position;
    position.setBpm (120.0);
    position.setPpqPosition (0.0);
    position.setIsPlaying (true);
    head.position = position;
    p.setPlayHead (&head);
    p.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
    p.setPlayHead (nullptr);
    checkOutput (buffer);
    checkPlayingStep (p);

    // Nothing of an accepted state is lost when it is saved again.
    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    MorvekProcessor reloaded;
    reloaded.setStateInformation (saved.getData(), (int) saved.getSize());
    // Compared as the engine reads them: a host may leave a switch at 0.7, which saves as "on".
    for (auto* parameter : p.getParameters())
    {
        const auto id = dynamic_cast<juce::RangedAudioParameter&> (*parameter).getParameterID();
        const float kept = p.apvts.getRawParameterValue (id)->load();
        const float reread = reloaded.apvts.getRawParameterValue (id)->load();
        if (std::memcmp (&kept, &reread, sizeof (float)) != 0)
        {
            std::fprintf (stderr, "%s: %.9g saved, %.9g reloaded\n", id.toRawUTF8(), kept, reread);
            fail ("a saved state does not reload to the same values");
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    initialiseJuce();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0 || size > (size_t) std::numeric_limits<int>::max() / 2)
        return -1;

    juce::MemoryBlock block;
    if ((data[0] & 1) != 0)
        block = wrapAsStateBlock (data + 1, size - 1);
    else
        block.append (data + 1, size - 1);

    // A new processor for every input, so that a finding reproduces from its input alone.
    MorvekProcessor processor;
    setNonDefaultValues (processor);
    const auto before = normalisedValues (processor);

    processor.setStateInformation (block.getData(), (int) block.getSize());

    if (sameValues (normalisedValues (processor), before))
        return 0;

    // Something changed, so the block must be one the processor can use. Parsing it here is safe:
    // the processor has just parsed it.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    check (xml != nullptr && xml->getTagName().equalsIgnoreCase ("GrevlinState"),
           "a rejected state changed a parameter");

    checkAcceptedState (processor);
    return 0;
}
