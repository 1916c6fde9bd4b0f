// Builds the factory pattern library from its readable sources (patterns/*.xml, one complete
// state each) into the files each way of loading a state takes:
//   - <states>/<name>.state: the binary block the app's "Load a saved state..." and
//     morvek-render --state read, exactly as the app's "Save current state..." writes it;
//   - <vst3>/Morvek Audio/Morvek/<Label>.vstpreset: VST3 preset files, in the folder layout VST3
//     hosts search (vendor, then product);
//   - presets/<name>.ttl in the LV2 bundle, listed in the bundle's manifest.ttl.
// Run at build time; any source that is not a complete, exact state stops the build.

#include "PatternNames.h"
#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdio>
#include <iostream>

namespace
{
const juce::String lv2PluginUri (JucePlugin_LV2URI);
const juce::String lv2PresetUriPrefix = lv2PluginUri + "/patterns/";

// The key JUCE's LV2 wrapper stores and restores the whole state under, as its own
// base64-encoded text (lv2 state:state); a preset carrying it loads like a saved session.
const juce::String lv2StateKey = lv2PluginUri + ":StateString";

// Everything this program appends to the bundle's manifest follows this line. JUCE rewrites the
// manifest whenever the plug-in is linked, so the section is replaced, never repeated.
const char* const manifestMarker = "# Factory patterns, written by morvek-pattern-library";

const char* const vst3Vendor = "Morvek Audio";
const char* const vst3Product = "Morvek";

[[noreturn]] void fail (const juce::String& message)
{
    std::cerr << "morvek-pattern-library: " << message << std::endl;
    std::exit (1);
}

// The one-line description each source carries as the comment before its root element.
juce::String descriptionOf (const juce::String& xmlText)
{
    return xmlText.fromFirstOccurrenceOf ("<!--", false, false).upToFirstOccurrenceOf ("-->", false, false).trim();
}

// Loads a source into a new processor and returns the state block the processor then saves.
// Every parameter must be given once, and hold exactly what was written.
juce::MemoryBlock canonicalState (const juce::File& source)
{
    const auto xml = juce::parseXML (source);
    if (xml == nullptr || !xml->hasTagName ("GrevlinState"))
        fail (source.getFullPathName() + " is not a GrevlinState document");

    MorvekProcessor processor;
    juce::StringArray seen;
    for (const auto* element : xml->getChildIterator())
    {
        const auto id = element->getStringAttribute ("id");
        auto* parameter = processor.apvts.getParameter (id);
        if (!element->hasTagName ("PARAM") || parameter == nullptr || seen.contains (id) ||
            !element->hasAttribute ("value"))
            fail (source.getFullPathName() + ": unexpected or repeated entry " +
                  element->toString (juce::XmlElement::TextFormat().singleLine()));
        seen.add (id);
    }
    if (seen.size() != processor.getParameters().size())
        fail (source.getFullPathName() + " gives " + juce::String (seen.size()) + " parameters, not all " +
              juce::String (processor.getParameters().size()));

    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*xml, block);
    processor.setStateInformation (block.getData(), (int) block.getSize());

    for (const auto* element : xml->getChildIterator())
    {
        const auto id = element->getStringAttribute ("id");
        const auto written = (float) element->getDoubleAttribute ("value");
        const float held = processor.apvts.getRawParameterValue (id)->load();
        // Snapping to a parameter's step may move the last bits of a float; a library value must
        // be in range and on a step, which moves it by more.
        const auto& range = processor.apvts.getParameter (id)->getNormalisableRange();
        constexpr float roundingShareOfRange = 1.0e-6f;
        if (std::abs (held - written) > roundingShareOfRange * (range.end - range.start))
            fail (source.getFullPathName() + ": " + id + "=" + element->getStringAttribute ("value") + " is taken as " +
                  juce::String (held));
    }

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    return saved;
}

void writeFile (const juce::File& file, const void* data, size_t size)
{
    if (!file.getParentDirectory().createDirectory() || !file.replaceWithData (data, size))
        fail ("cannot write " + file.getFullPathName());
}

void writeText (const juce::File& file, const juce::String& text)
{
    writeFile (file, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

//==============================================================================
// A .vstpreset: header ("VST3", format version 1, the component's class ID as 32 hex digits, the
// offset of the chunk list), the component state, then the chunk list naming it. JUCE's VST3
// component takes its state block as it comes.
juce::MemoryBlock vst3Preset (const juce::MemoryBlock& state)
{
    // The class ID JUCE's VST3 wrapper gives the component of a plug-in with these codes.
    char classId[33];
    std::snprintf (classId, sizeof (classId), "%08X%08X%08X%08X", 0xABCDEF01u, 0x9182FAEBu,
                   (unsigned) JucePlugin_ManufacturerCode, (unsigned) JucePlugin_PluginCode);

    constexpr int formatVersion = 1;
    constexpr juce::int64 headerSize = 4 + 4 + 32 + 8;

    juce::MemoryOutputStream out;
    out.write ("VST3", 4);
    out.writeInt (formatVersion);
    out.write (classId, 32);
    out.writeInt64 (headerSize + (juce::int64) state.getSize());
    out.write (state.getData(), state.getSize());

    out.write ("List", 4);
    out.writeInt (1);
    out.write ("Comp", 4);
    out.writeInt64 (headerSize);
    out.writeInt64 ((juce::int64) state.getSize());
    return out.getMemoryBlock();
}

//==============================================================================
juce::String turtleString (const juce::String& text)
{
    return "\"" + text.replace ("\\", "\\\\").replace ("\"", "\\\"") + "\"";
}

juce::String lv2PresetTurtle (const juce::String& name, const juce::String& description, const juce::MemoryBlock& state)
{
    juce::String ttl;
    ttl << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
        << "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
        << "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
        << "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n"
        << "<" << lv2PresetUriPrefix << name << ">\n"
        << "\ta pset:Preset ;\n"
        << "\tlv2:appliesTo <" << lv2PluginUri << "> ;\n"
        << "\trdfs:label " << turtleString (labelOf (name)) << " ;\n"
        << "\trdfs:comment " << turtleString (description) << " ;\n"
        << "\tstate:state [\n"
        << "\t\t<" << lv2StateKey << "> " << turtleString (state.toBase64Encoding()) << "\n"
        << "\t] .\n";
    return ttl;
}

juce::String lv2ManifestEntry (const juce::String& name)
{
    juce::String ttl;
    ttl << "<" << lv2PresetUriPrefix << name << ">\n"
        << "\ta <http://lv2plug.in/ns/ext/presets#Preset> ;\n"
        << "\t<http://lv2plug.in/ns/lv2core#appliesTo> <" << lv2PluginUri << "> ;\n"
        << "\t<http://www.w3.org/2000/01/rdf-schema#label> " << turtleString (labelOf (name)) << " ;\n"
        << "\t<http://www.w3.org/2000/01/rdf-schema#seeAlso> <presets/" << name << ".ttl> .\n\n";
    return ttl;
}

struct Folders
{
    juce::File patterns, states, vst3, lv2Bundle;
};

Folders parseArguments (int argc, char* argv[])
{
    Folders folders;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const juce::String option (argv[i]);
        const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[i + 1]);
        if (option == "--patterns")
            folders.patterns = folder;
        else if (option == "--states")
            folders.states = folder;
        else if (option == "--vst3")
            folders.vst3 = folder;
        else if (option == "--lv2-bundle")
            folders.lv2Bundle = folder;
        else
            fail ("unknown option " + option);
    }
    if (folders.patterns == juce::File() || folders.states == juce::File() || folders.vst3 == juce::File() ||
        folders.lv2Bundle == juce::File())
        fail ("usage: morvek-pattern-library --patterns DIR --states DIR --vst3 DIR --lv2-bundle Morvek.lv2");
    return folders;
}
} // namespace

int main (int argc, char* argv[])
{
    // The parameter store runs timers and listeners that expect a message manager.
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    const auto folders = parseArguments (argc, argv);

    auto sources = folders.patterns.findChildFiles (juce::File::findFiles, false, "*.xml");
    sources.sort();
    if (sources.isEmpty())
        fail ("no patterns in " + folders.patterns.getFullPathName());

    const auto manifest = folders.lv2Bundle.getChildFile ("manifest.ttl");
    auto manifestText = manifest.loadFileAsString();
    if (!manifestText.contains ("a lv2:Plugin"))
        fail (manifest.getFullPathName() + " is not the plug-in's manifest (build Morvek_LV2 first)");
    manifestText =
        manifestText.upToFirstOccurrenceOf (manifestMarker, false, false).trimEnd() + "\n\n" + manifestMarker + "\n\n";

    // Outputs of sources since removed would linger in the build tree and be installed.
    folders.states.deleteRecursively();
    folders.vst3.deleteRecursively();
    folders.lv2Bundle.getChildFile ("presets").deleteRecursively();

    const auto vst3Folder = folders.vst3.getChildFile (vst3Vendor).getChildFile (vst3Product);
    for (const auto& source : sources)
    {
        const auto name = source.getFileNameWithoutExtension();
        const auto state = canonicalState (source);

        writeFile (folders.states.getChildFile (name + ".state"), state.getData(), state.getSize());

        const auto preset = vst3Preset (state);
        writeFile (vst3Folder.getChildFile (labelOf (name) + ".vstpreset"), preset.getData(), preset.getSize());

        writeText (folders.lv2Bundle.getChildFile ("presets").getChildFile (name + ".ttl"),
                   lv2PresetTurtle (name, descriptionOf (source.loadFileAsString()), state));
        manifestText << lv2ManifestEntry (name);
    }

    writeText (manifest, manifestText);
    std::cout << "Built " << sources.size() << " factory patterns" << std::endl;
    return 0;
}
