// The LV2 bundle as a host reads it through lilv: what its generic controls are offered.

#include "host/Lv2PositionMessage.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/patch/patch.h>
#include <lv2/time/time.h>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
// The predicates a scale point's value and label are read through, written out in full as URIs.
constexpr const char* rdfValue = "http://www.w3.org/1999/02/22-rdf-syntax-ns#value";
constexpr const char* rdfsLabel = "http://www.w3.org/2000/01/rdf-schema#label";

// Deleter that lets a Node free its lilv node when it leaves scope, however the block is left.
struct NodeFree
{
    void operator() (LilvNode* node) const { lilv_node_free (node); }
};
using Node = std::unique_ptr<LilvNode, NodeFree>;

struct NodesFree
{
    void operator() (LilvNodes* nodes) const { lilv_nodes_free (nodes); }
};
using Nodes = std::unique_ptr<LilvNodes, NodesFree>;

// A scale point's value by its label, for each parameter that has scale points, by its URI.
struct Enumeration
{
    // Stay NAN when the bundle declares no minimum or maximum. NAN makes the range checks in the
    // first test fail rather than pass against a zero default.
    float minimum = 0.0f, maximum = 0.0f;
    std::map<std::string, float> valueOfLabel;
};

// Asks lilv for every object of patch:writable on the plug-in, skips those with no scale point,
// and reads each remaining one's minimum, maximum and labelled points into a map keyed by
// parameter URI. Two points with the same label collapse into one entry, the later value winning.
std::map<std::string, Enumeration> enumerationsOf (LilvWorld* world, const std::string& pluginUri)
{
    const Node plugin (lilv_new_uri (world, pluginUri.c_str()));
    const Node writable (lilv_new_uri (world, LV2_PATCH__writable));
    const Node scalePoint (lilv_new_uri (world, LV2_CORE__scalePoint));
    const Node minimum (lilv_new_uri (world, LV2_CORE__minimum));
    const Node maximum (lilv_new_uri (world, LV2_CORE__maximum));
    const Node value (lilv_new_uri (world, rdfValue));
    const Node label (lilv_new_uri (world, rdfsLabel));

    std::map<std::string, Enumeration> found;
    // A null object asks for every object of the plug-in's patch:writable statements, that is,
    // every writable parameter.
    const Nodes parameters (lilv_world_find_nodes (world, plugin.get(), writable.get(), nullptr));
    LILV_FOREACH (nodes, i, parameters.get())
    {
        const LilvNode* parameter = lilv_nodes_get (parameters.get(), i);
        const Nodes points (lilv_world_find_nodes (world, parameter, scalePoint.get(), nullptr));
        // Parameters without scale points are continuous controls and are left out, so the result
        // holds only the enumerated ones.
        if (lilv_nodes_size (points.get()) == 0)
            continue;

        Enumeration enumeration;
        const Node low (lilv_world_get (world, parameter, minimum.get(), nullptr));
        const Node high (lilv_world_get (world, parameter, maximum.get(), nullptr));
        enumeration.minimum = low ? lilv_node_as_float (low.get()) : NAN;
        enumeration.maximum = high ? lilv_node_as_float (high.get()) : NAN;
        LILV_FOREACH (nodes, p, points.get())
        {
            const LilvNode* point = lilv_nodes_get (points.get(), p);
            const Node pointValue (lilv_world_get (world, point, value.get(), nullptr));
            const Node pointLabel (lilv_world_get (world, point, label.get(), nullptr));
            // A point lacking either its value or its label is dropped, so it does not count
            // towards the number of choices.
            if (pointValue && pointLabel)
                enumeration.valueOfLabel[lilv_node_as_string (pointLabel.get())] =
                    lilv_node_as_float (pointValue.get());
        }
        // Keyed by the parameter's full URI, which is why the second test looks them up as the
        // plug-in URI, a colon and the id.
        found[lilv_node_as_uri (parameter)] = enumeration;
    }
    return found;
}
} // namespace

// A host's generic control sends a scale point's value as the parameter's value, in the range the
// bundle declares, so each point must be its choice's index there.
TEST (Lv2Bundle, EveryScalePointIsItsChoiceInTheParameterRange)
{
    // The inner block destroys every Node made in the world before lilv_world_free runs on it.
    std::map<std::string, Enumeration> enumerations;
    {
        LilvWorld* world = lilv_world_new();
        {
            const std::string bundle = std::string (MORVEK_LV2_BUNDLE_PATH) + "/";
            const Node bundleNode (lilv_new_file_uri (world, nullptr, bundle.c_str()));
            lilv_world_load_bundle (world, bundleNode.get());
            const Node pluginNode (lilv_new_uri (world, MORVEK_LV2_URI));
            // Loads the files the plug-in's description points to as well as the manifest, where
            // the parameters and their scale points are declared.
            lilv_world_load_resource (world, pluginNode.get());
            enumerations = enumerationsOf (world, MORVEK_LV2_URI);
        }
        lilv_world_free (world);
    }

    // The wave and mode switches, "run", and five choices for each of the sixteen steps.
    EXPECT_EQ (enumerations.size(), 3u + 16u * 5u);
    for (const auto& [uri, enumeration] : enumerations)
    {
        SCOPED_TRACE (uri);
        const auto count = enumeration.valueOfLabel.size();
        // For example, a step's note with thirteen labels, C to C', must span 0 to 12: 12 - 0 + 1
        // = 13.
        EXPECT_EQ (enumeration.maximum - enumeration.minimum + 1.0f, (float) count) << "one point for each choice";
        std::map<float, std::string> labelOfValue;
        for (const auto& [label, value] : enumeration.valueOfLabel)
        {
            // Values must be whole numbers, since each is a choice index.
            EXPECT_EQ (value, std::round (value)) << label;
            EXPECT_GE (value, enumeration.minimum) << label;
            EXPECT_LE (value, enumeration.maximum) << label;
            labelOfValue[value] = label;
        }
        // If two labels share a value, this map ends up with fewer entries than there are points.
        EXPECT_EQ (labelOfValue.size(), count) << "each point a value of its own";
    }

    // Choices as the panel names them, at their indices.
    const std::string prefix = std::string (MORVEK_LV2_URI) + ":";
    // A sample of known choices, including the ends of ranges: C' at 12 is the top of a note's
    // thirteen points, and Up at 2 is the top of an octave's three.
    const struct
    {
        const char* id;
        const char* label;
        float value;
    } choices[] = {
        {"s0_note", "C", 0.0f},    {"s0_note", "C#", 1.0f},  {"s5_note", "F#", 6.0f},
        {"s15_note", "C'", 12.0f}, {"s0_oct", "Down", 0.0f}, {"s0_oct", "Mid", 1.0f},
        {"s9_oct", "Up", 2.0f},    {"wave", "Square", 1.0f}, {"mode", "MIDI", 1.0f},
    };
    // ASSERT ends the test at the first parameter or label that is not found, since the lookups
    // after it would dereference end().
    for (const auto& choice : choices)
    {
        const auto parameter = enumerations.find (prefix + choice.id);
        ASSERT_NE (parameter, enumerations.end()) << choice.id;
        const auto point = parameter->second.valueOfLabel.find (choice.label);
        ASSERT_NE (point, parameter->second.valueOfLabel.end()) << choice.id << " " << choice.label;
        EXPECT_EQ (point->second, choice.value) << choice.id << " " << choice.label;
    }
}

// The plug-in's own LV2 entry reads the host's time messages from the port it takes for the atom
// input: the bundle must declare that port so, and as taking time:Position.
TEST (Lv2Bundle, TheAtomInputIsThePortTheEntryReadsTimeFrom)
{
    LilvWorld* world = lilv_world_new();
    {
        const std::string bundle = std::string (MORVEK_LV2_BUNDLE_PATH) + "/";
        const Node bundleNode (lilv_new_file_uri (world, nullptr, bundle.c_str()));
        lilv_world_load_bundle (world, bundleNode.get());
        const Node pluginNode (lilv_new_uri (world, MORVEK_LV2_URI));
        const LilvPlugin* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), pluginNode.get());
        ASSERT_NE (plugin, nullptr);
        const Node atomPort (lilv_new_uri (world, LV2_ATOM__AtomPort));
        const Node input (lilv_new_uri (world, LV2_CORE__InputPort));
        const Node position (lilv_new_uri (world, LV2_TIME__Position));
        std::vector<uint32_t> atomInputs;
        // Walks every port by index. Any port that is both an atom port and an input is recorded,
        // and must list time:Position among the events it supports.
        for (uint32_t i = 0; i < lilv_plugin_get_num_ports (plugin); ++i)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index (plugin, i);
            if (lilv_port_is_a (plugin, port, atomPort.get()) && lilv_port_is_a (plugin, port, input.get()))
            {
                atomInputs.push_back (i);
                EXPECT_TRUE (lilv_port_supports_event (plugin, port, position.get())) << "port " << i;
            }
        }
        // Exactly one atom input is expected, and it must be at the index the plug-in's entry
        // reads time messages from.
        EXPECT_EQ (atomInputs, std::vector<uint32_t>{lv2AtomInputPort});
    }
    lilv_world_free (world);
}
