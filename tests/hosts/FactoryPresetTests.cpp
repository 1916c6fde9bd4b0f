// The factory patterns as the built plug-ins offer them: the LV2 bundle's presets, loaded through
// JUCE's LV2 hosting (lilv underneath, as a host's preset menu loads them), and the VST3 preset
// files, loaded through JUCE's VST3 hosting. Each must leave the plug-in holding exactly the
// parameter values of the pattern's state file.

#include "ArtefactPaths.h"
#include "ExpectedParameters.h"
#include "PatternNames.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace morvekhosts;

namespace
{
using PlainValues = std::map<juce::String, float>; // by parameter ID

// The built state files by preset label, each as its parameters' plain values.
std::map<juce::String, PlainValues> libraryStates()
{
    std::map<juce::String, PlainValues> states;
    for (const auto& file : juce::File (artefactPath ("MORVEK_PATTERN_STATES", MORVEK_PATTERN_STATES_DIR))
                                .findChildFiles (juce::File::findFiles, false, "*.state"))
    {
        juce::MemoryBlock block;
        file.loadFileAsData (block);
        auto& values = states[labelOf (file.getFileNameWithoutExtension())];
        if (const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize()))
            for (const auto* param : xml->getChildWithTagNameIterator ("PARAM"))
                values[param->getStringAttribute ("id")] = (float) param->getDoubleAttribute ("value");
    }
    return states;
}

std::unique_ptr<juce::AudioPluginInstance> instantiate (juce::AudioPluginFormat& format, const juce::String& identifier)
{
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, identifier);
    if (types.size() != 1)
        return nullptr;
    juce::String error;
    return format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
}

// A few blocks, as a host plays on after loading a preset.
void play (juce::AudioPluginInstance& plugin)
{
    plugin.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> block (std::max (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels()),
                                    512);
    juce::MidiBuffer midi;
    for (int i = 0; i < 4; ++i)
        plugin.processBlock (block, midi);
    plugin.releaseResources();
}

// Compares every parameter a VST3 host shows, by index and normalised as the plug-in does, with
// the state file.
void expectHolds (juce::AudioPluginInstance& plugin, const PlainValues& state)
{
    const auto expected = expectedParameters();
    ASSERT_EQ (state.size(), expected.size()) << "the state file holds every parameter";
    const auto& parameters = plugin.getParameters();
    ASSERT_GE ((size_t) parameters.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        const auto& e = expected[i];
        ASSERT_EQ (parameters[(int) i]->getName (64), e.name);
        const float plain = state.at (e.id);
        EXPECT_NEAR (parameters[(int) i]->getValue(), e.range.convertTo0to1 (plain), 1.0e-6)
            << e.id << " should be " << plain;
    }
}

// The plug-in's own state as an LV2 host saves it: the state block JUCE's LV2 wrapper stores as
// base64 text under its StateString key, inside the Turtle the host writes.
PlainValues pluginStateSavedByLv2Host (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock saved;
    plugin.getStateInformation (saved);
    const auto text = saved.toString()
                          .fromFirstOccurrenceOf (":StateString> \"", false, false)
                          .upToFirstOccurrenceOf ("\"", false, false);

    juce::MemoryBlock block;
    block.fromBase64Encoding (text);
    PlainValues values;
    if (const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize()))
        for (const auto* param : xml->getChildWithTagNameIterator ("PARAM"))
            values[param->getStringAttribute ("id")] = (float) param->getDoubleAttribute ("value");
    return values;
}

// JUCE's LV2 wrapper reports a whole new state to the host's parameter list only as far as one
// block's event output holds, so the plug-in's own saved state is what is compared here.
TEST (FactoryPresets, EachLv2PresetLoadsItsPatternsState)
{
    const auto states = libraryStates();
    ASSERT_GE (states.size(), 16u) << "build the MorvekPatterns target";

    juce::LV2PluginFormat lv2;
    lv2.searchPathsForPlugins (
        juce::FileSearchPath (juce::File (lv2BundlePath()).getParentDirectory().getFullPathName()), true, false);
    auto plugin = instantiate (lv2, MORVEK_LV2_URI);
    ASSERT_NE (plugin, nullptr);

    std::set<juce::String> loaded;
    for (int program = 0; program < plugin->getNumPrograms(); ++program)
    {
        const auto name = plugin->getProgramName (program);
        const auto state = states.find (name);
        if (state == states.end())
            continue; // JUCE's own "Default" program
        SCOPED_TRACE (name.toStdString());

        plugin->setCurrentProgram (program);
        play (*plugin);
        EXPECT_EQ (pluginStateSavedByLv2Host (*plugin), state->second);
        loaded.insert (name);
    }
    EXPECT_EQ (loaded.size(), states.size()) << "every pattern is a preset of the bundle";
}

// What a VST3 host does with a .vstpreset file: checks its class ID and hands its component state
// to the plug-in.
bool loadVst3Preset (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& presetFile)
{
    struct Loader : juce::ExtensionsVisitor
    {
        const juce::MemoryBlock& bytes;
        bool loaded = false;

        explicit Loader (const juce::MemoryBlock& b)
            : bytes (b)
        {
        }

        void visitVST3Client (const VST3Client& client) override { loaded = client.setPreset (bytes); }
    } loader (presetFile);
    plugin.getExtensions (loader);
    return loader.loaded;
}

TEST (FactoryPresets, EachVst3PresetFileLoadsItsPatternsState)
{
    const auto states = libraryStates();
    ASSERT_GE (states.size(), 16u) << "build the MorvekPatterns target";

    juce::VST3PluginFormat vst3;
    auto plugin = instantiate (vst3, vst3BundlePath());
    ASSERT_NE (plugin, nullptr);

    // The layout VST3 hosts search under their preset folders: vendor, then product.
    const auto folder = juce::File (artefactPath ("MORVEK_PATTERN_VST3_PRESETS", MORVEK_PATTERN_VST3_DIR))
                            .getChildFile ("Morvek Audio")
                            .getChildFile ("Morvek");
    const auto presets = folder.findChildFiles (juce::File::findFiles, false, "*.vstpreset");
    EXPECT_EQ ((size_t) presets.size(), states.size());

    for (const auto& preset : presets)
    {
        SCOPED_TRACE (preset.getFileName().toStdString());
        const auto state = states.find (preset.getFileNameWithoutExtension());
        ASSERT_NE (state, states.end());

        // Another preset first, so that nothing passes by having been there already.
        const auto& other = preset == presets.getFirst() ? presets.getLast() : presets.getFirst();
        juce::MemoryBlock otherBytes, bytes;
        ASSERT_TRUE (other.loadFileAsData (otherBytes) && preset.loadFileAsData (bytes));
        ASSERT_TRUE (loadVst3Preset (*plugin, otherBytes));
        ASSERT_TRUE (loadVst3Preset (*plugin, bytes));
        expectHolds (*plugin, state->second);
    }
}
} // namespace
