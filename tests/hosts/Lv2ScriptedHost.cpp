// A minimal LV2 host built on lilv, the library LV2 hosts are built on, that speaks to the plug-in
// the way a DAW does rather than the way JUCE's own hosting does: its transport messages carry
// the sample, speed, bar, beat in the bar, time signature and tempo, and never a beat position.
// It links no JUCE, so the plug-in's own copy is the only one in the process.
//
//   morvek-lv2-scripted-host BUNDLE_DIR PLUGIN_URI SAMPLE_RATE MAX_BLOCK SCRIPT OUTPUT.raw PATCH_LOG
//
// The script has one command a line:
//   block N                                   run N samples with no transport message
//   block N malformed KIND                    run N samples after a sequence no host should send
//                                             (event-size, property-size, long-short)
//   block N time FRAME SPEED BAR BARBEAT BEATUNIT BEATSPERBAR BPM [beat BEAT] [at OFFSET]
//                                             run N samples after a time:Position with these fields
//                                             (and time:beat), stamped at the block's sample OFFSET
//   preset URI                                restore a preset of the bundle, between blocks
//   enabled 0|1                               set the plug-in's lv2:enabled port (0: bypassed)
//   reload                                    free the plug-in and instantiate it again
//   sleep MS                                  wait, as a real-time host waits between blocks
// Channel 0 of every block is appended to OUTPUT.raw as 32-bit floats; every patch:Set the
// plug-in sends is written to PATCH_LOG as "BLOCK PROPERTY-URI VALUE". Exit status 0 on success.

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Room for every parameter's patch:Set at once, more than the plug-in asks for.
constexpr uint32_t atomBufferBytes = 64 * 1024;

class UridMap
{
public:
    LV2_URID map (const char* uri)
    {
        const auto found = ids.find (uri);
        if (found != ids.end())
            return found->second;
        uris.emplace_back (uri);
        ids.emplace (uri, (LV2_URID) uris.size());
        return (LV2_URID) uris.size();
    }

    const char* unmap (LV2_URID id) const { return id >= 1 && id <= uris.size() ? uris[id - 1].c_str() : nullptr; }

    static LV2_URID mapFunction (LV2_URID_Map_Handle handle, const char* uri)
    {
        return static_cast<UridMap*> (handle)->map (uri);
    }

    static const char* unmapFunction (LV2_URID_Unmap_Handle handle, LV2_URID id)
    {
        return static_cast<UridMap*> (handle)->unmap (id);
    }

private:
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> uris;
};

// An atom sequence buffer, aligned as LV2 requires.
struct AtomBuffer
{
    std::vector<uint64_t> storage = std::vector<uint64_t> (atomBufferBytes / sizeof (uint64_t));
    LV2_Atom_Sequence* sequence() { return reinterpret_cast<LV2_Atom_Sequence*> (storage.data()); }
};

// Writes a sequence whose sizes no host should send: "event-size" (an event's body runs past the
// sequence), "property-size" (a property's value would wrap the walk round), "long-short" (a Long
// with a 4-byte body). False for another kind.
bool writeMalformed (LV2_Atom_Sequence* sequence, const std::string& kind, UridMap& urids)
{
    auto* bytes = reinterpret_cast<uint8_t*> (sequence);
    const auto put32 = [&] (size_t at, uint32_t value) { std::memcpy (bytes + at, &value, 4); };
    const auto put64 = [&] (size_t at, int64_t value) { std::memcpy (bytes + at, &value, 8); };
    std::memset (bytes, 0, 128);
    // The sequence: its atom, then its body (unit, pad), then one event at byte 16.
    put32 (4, urids.map (LV2_ATOM__Sequence));
    put64 (16, 0); // the event's time
    if (kind == "event-size")
    {
        put32 (0, 8 + 16 + 8);
        put32 (24, 0xFFFFFFF9u);
        put32 (28, urids.map (LV2_ATOM__Object));
        return true;
    }
    if (kind != "property-size" && kind != "long-short")
        return false;
    // A time:Position object holding one property: the frame.
    put32 (0, 8 + 16 + 8 + 16 + 8);
    put32 (24, 8 + 16 + 8);
    put32 (28, urids.map (LV2_ATOM__Object));
    put32 (36, urids.map (LV2_TIME__Position));
    put32 (40, urids.map (LV2_TIME__frame));
    put32 (48, kind == "property-size" ? 0xFFFFFFF0u : 4u);
    put32 (52, urids.map (LV2_ATOM__Long));
    put64 (56, 0);
    return true;
}

int fail (const std::string& message)
{
    std::cerr << "morvek-lv2-scripted-host: " << message << "\n";
    return 1;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 8)
        return fail ("usage: BUNDLE_DIR PLUGIN_URI SAMPLE_RATE MAX_BLOCK SCRIPT OUTPUT.raw PATCH_LOG");

    const std::string bundle = std::string (argv[1]) + (std::string (argv[1]).back() == '/' ? "" : "/");
    const double sampleRate = std::stod (argv[3]);
    const int32_t maxBlock = std::stoi (argv[4]);
    std::ifstream script (argv[5]);
    std::ofstream output (argv[6], std::ios::binary);
    std::ofstream patchLog (argv[7]);
    patchLog.precision (9);
    if (!script || !output || !patchLog)
        return fail ("cannot open the script or the output files");

    UridMap urids;
    LV2_URID_Map mapFeatureData{&urids, UridMap::mapFunction};
    LV2_URID_Unmap unmapFeatureData{&urids, UridMap::unmapFunction};

    const int32_t minBlock = 1;
    const LV2_URID intType = urids.map (LV2_ATOM__Int);
    LV2_Options_Option options[] = {
        {LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), intType, &maxBlock},
        {LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), intType, &minBlock},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
    };

    LV2_Feature mapFeature{LV2_URID__map, &mapFeatureData};
    LV2_Feature unmapFeature{LV2_URID__unmap, &unmapFeatureData};
    LV2_Feature optionsFeature{LV2_OPTIONS__options, options};
    LV2_Feature boundedFeature{LV2_BUF_SIZE__boundedBlockLength, nullptr};
    const LV2_Feature* features[] = {&mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr};

    LilvWorld* world = lilv_world_new();
    LilvNode* bundleNode = lilv_new_file_uri (world, nullptr, bundle.c_str());
    lilv_world_load_bundle (world, bundleNode);
    LilvNode* pluginUri = lilv_new_uri (world, argv[2]);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), pluginUri);
    if (plugin == nullptr)
        return fail (std::string ("no plug-in ") + argv[2] + " in " + bundle);
    lilv_world_load_resource (world, pluginUri);

    // Ports by what they are, as a host finds them.
    LilvNode* audioClass = lilv_new_uri (world, LV2_CORE__AudioPort);
    LilvNode* atomClass = lilv_new_uri (world, LV2_ATOM__AtomPort);
    LilvNode* inputClass = lilv_new_uri (world, LV2_CORE__InputPort);
    LilvNode* controlClass = lilv_new_uri (world, LV2_CORE__ControlPort);
    LilvNode* enabledDesignation = lilv_new_uri (world, LV2_CORE_PREFIX "enabled");

    const uint32_t numPorts = lilv_plugin_get_num_ports (plugin);
    std::vector<std::vector<float>> audio;
    std::vector<float> controls (numPorts, 0.0f);
    AtomBuffer atomIn, atomOut;
    int firstAudioOutput = -1;
    int enabledPort = -1;
    for (uint32_t i = 0; i < numPorts; ++i)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (plugin, i);
        if (lilv_port_is_a (plugin, port, audioClass))
        {
            audio.emplace_back ((size_t) maxBlock, 0.0f);
            if (firstAudioOutput < 0)
                firstAudioOutput = (int) audio.size() - 1;
        }
        else if (lilv_port_is_a (plugin, port, controlClass))
        {
            LilvNode* defaultValue = nullptr;
            lilv_port_get_range (plugin, port, &defaultValue, nullptr, nullptr);
            if (defaultValue != nullptr)
                controls[i] = lilv_node_as_float (defaultValue);
            lilv_node_free (defaultValue);
        }
    }
    if (firstAudioOutput < 0)
        return fail ("the plug-in has no audio output");
    if (const LilvPort* port = lilv_plugin_get_port_by_designation (plugin, inputClass, enabledDesignation))
        enabledPort = (int) lilv_port_get_index (plugin, port);

    // Instantiates the plug-in, connects its ports and activates it, as a host does on loading it.
    const auto instantiate = [&]() -> LilvInstance*
    {
        LilvInstance* made = lilv_plugin_instantiate (plugin, sampleRate, features);
        if (made == nullptr)
            return nullptr;
        size_t audioIndex = 0;
        for (uint32_t i = 0; i < numPorts; ++i)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index (plugin, i);
            if (lilv_port_is_a (plugin, port, audioClass))
                lilv_instance_connect_port (made, i, audio[audioIndex++].data());
            else if (lilv_port_is_a (plugin, port, atomClass))
                lilv_instance_connect_port (
                    made, i, lilv_port_is_a (plugin, port, inputClass) ? atomIn.sequence() : atomOut.sequence());
            else if (lilv_port_is_a (plugin, port, controlClass))
                lilv_instance_connect_port (made, i, &controls[i]);
        }
        lilv_instance_activate (made);
        return made;
    };
    const auto release = [] (LilvInstance* instance)
    {
        lilv_instance_deactivate (instance);
        lilv_instance_free (instance);
    };

    LilvInstance* instance = instantiate();
    if (instance == nullptr)
        return fail ("the plug-in did not instantiate");

    const LV2_URID sequenceType = urids.map (LV2_ATOM__Sequence);
    const LV2_URID chunkType = urids.map (LV2_ATOM__Chunk);
    const LV2_URID patchSet = urids.map (LV2_PATCH__Set);
    const LV2_URID patchProperty = urids.map (LV2_PATCH__property);
    const LV2_URID patchValue = urids.map (LV2_PATCH__value);
    const LV2_URID floatType = urids.map (LV2_ATOM__Float);

    LV2_Atom_Forge forge;
    lv2_atom_forge_init (&forge, &mapFeatureData);

    std::string line;
    int blockNumber = 0;
    int lineNumber = 0;
    while (std::getline (script, line))
    {
        ++lineNumber;
        std::istringstream words (line);
        std::string command;
        if (!(words >> command) || command[0] == '#')
            continue;

        if (command == "sleep")
        {
            int milliseconds = 0;
            words >> milliseconds;
            std::this_thread::sleep_for (std::chrono::milliseconds (milliseconds));
            continue;
        }

        if (command == "reload")
        {
            release (instance);
            instance = instantiate();
            if (instance == nullptr)
                return fail ("line " + std::to_string (lineNumber) + ": the plug-in did not instantiate again");
            continue;
        }

        if (command == "enabled")
        {
            float enabled = 1.0f;
            if (enabledPort < 0 || !(words >> enabled))
                return fail ("line " + std::to_string (lineNumber) + ": no enabled port, or no value");
            controls[(size_t) enabledPort] = enabled;
            continue;
        }

        if (command == "preset")
        {
            std::string presetUri;
            words >> presetUri;
            LilvNode* presetNode = lilv_new_uri (world, presetUri.c_str());
            lilv_world_load_resource (world, presetNode);
            LilvState* state = lilv_state_new_from_world (world, &mapFeatureData, presetNode);
            lilv_node_free (presetNode);
            if (state == nullptr)
                return fail ("line " + std::to_string (lineNumber) + ": no preset " + presetUri);
            lilv_state_restore (state, instance, nullptr, nullptr, 0, features);
            lilv_state_free (state);
            continue;
        }

        int numSamples = 0;
        if (command != "block" || !(words >> numSamples) || numSamples < 1 || numSamples > maxBlock)
            return fail ("line " + std::to_string (lineNumber) + ": cannot read '" + line + "'");

        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (atomIn.sequence()), atomBufferBytes);
        LV2_Atom_Forge_Frame sequenceFrame;
        lv2_atom_forge_sequence_head (&forge, &sequenceFrame, 0);

        std::string keyword;
        if (words >> keyword && keyword == "malformed")
        {
            std::string kind;
            words >> kind;
            if (!writeMalformed (atomIn.sequence(), kind, urids))
                return fail ("line " + std::to_string (lineNumber) + ": no malformed sequence '" + kind + "'");
        }
        else if (!keyword.empty())
        {
            int64_t frame = 0, bar = 0;
            float speed = 0, barBeat = 0, beatsPerBar = 0, bpm = 0;
            int32_t beatUnit = 0;
            if (keyword != "time" || !(words >> frame >> speed >> bar >> barBeat >> beatUnit >> beatsPerBar >> bpm))
                return fail ("line " + std::to_string (lineNumber) + ": cannot read '" + line + "'");
            std::optional<double> beat;
            int64_t offset = 0;
            for (std::string option; words >> option;)
            {
                double value = 0;
                if (!(words >> value) || (option != "beat" && option != "at") ||
                    (option == "at" && (value < 0 || value >= numSamples)))
                    return fail ("line " + std::to_string (lineNumber) + ": cannot read '" + line + "'");
                if (option == "beat")
                    beat = value;
                else
                    offset = (int64_t) value;
            }

            lv2_atom_forge_frame_time (&forge, offset);
            LV2_Atom_Forge_Frame objectFrame;
            lv2_atom_forge_object (&forge, &objectFrame, 0, urids.map (LV2_TIME__Position));
            lv2_atom_forge_key (&forge, urids.map (LV2_TIME__frame));
            lv2_atom_forge_long (&forge, frame);
            lv2_atom_forge_key (&forge, urids.map (LV2_TIME__speed));
            lv2_atom_forge_float (&forge, speed);
            lv2_atom_forge_key (&forge, urids.map (LV2_TIME__bar));
            lv2_atom_forge_long (&forge, bar);
            if (beat)
            {
                lv2_atom_forge_key (&forge, urids.map (LV2_TIME__beat));
                lv2_atom_forge_double (&forge, *beat);
            }
            lv2_atom_forge_key (&forge, urids.map (LV2_TIME__barBeat));
            lv2_atom_forge_float (&forge, barBeat);
            lv2_atom_forge_key (&forge, urids.map (LV2_TIME__beatUnit));
            lv2_atom_forge_int (&forge, beatUnit);
            lv2_atom_forge_key (&forge, urids.map (LV2_TIME__beatsPerBar));
            lv2_atom_forge_float (&forge, beatsPerBar);
            lv2_atom_forge_key (&forge, urids.map (LV2_TIME__beatsPerMinute));
            lv2_atom_forge_float (&forge, bpm);
            lv2_atom_forge_pop (&forge, &objectFrame);
        }
        if (keyword != "malformed")
            lv2_atom_forge_pop (&forge, &sequenceFrame);

        // The output sequence is empty space for the plug-in to fill.
        atomOut.sequence()->atom.type = chunkType;
        atomOut.sequence()->atom.size = atomBufferBytes - sizeof (LV2_Atom);

        lilv_instance_run (instance, (uint32_t) numSamples);

        output.write (reinterpret_cast<const char*> (audio[(size_t) firstAudioOutput].data()),
                      (std::streamsize) (numSamples * sizeof (float)));

        if (atomOut.sequence()->atom.type == sequenceType)
        {
            LV2_ATOM_SEQUENCE_FOREACH (atomOut.sequence(), event)
            {
                const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
                if (!lv2_atom_forge_is_object_type (&forge, event->body.type) || object->body.otype != patchSet)
                    continue;
                const LV2_Atom* property = nullptr;
                const LV2_Atom* value = nullptr;
                lv2_atom_object_get (object, patchProperty, &property, patchValue, &value, 0);
                if (property == nullptr || value == nullptr || value->type != floatType)
                    continue;
                const auto* name = urids.unmap (reinterpret_cast<const LV2_Atom_URID*> (property)->body);
                patchLog << blockNumber << " " << (name != nullptr ? name : "?") << " "
                         << reinterpret_cast<const LV2_Atom_Float*> (value)->body << "\n";
            }
        }
        ++blockNumber;
    }

    release (instance);
    for (auto* node : {audioClass, atomClass, inputClass, controlClass, enabledDesignation, pluginUri, bundleNode})
        lilv_node_free (node);
    lilv_world_free (world);

    output.flush();
    patchLog.flush();
    return output && patchLog ? 0 : fail ("could not write the output files");
}
