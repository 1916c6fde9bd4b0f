// The LV2 bundle as the LV2 tools see it (lv2ls and lv2info from lilv), with LV2_PATH pointing at
// the bundle's folder (the build folder, or an installed lib/lv2); the standard LV2 bundles are
// added so that lilv can name the plug-in's class.

#include "ArtefactPaths.h"
#include "ChildProcess.h"
#include "ExpectedParameters.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <regex>
#include <set>

using namespace morvekhosts;

namespace
{
class Lv2Tools : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto missing = firstMissingProgram ({"lv2ls", "lv2info"});
        if (!missing.empty())
            GTEST_SKIP() << missing << " is not installed (scripts/setup.sh installs lilv-utils)";
        ASSERT_TRUE (juce::File (lv2BundlePath()).getChildFile ("manifest.ttl").existsAsFile())
            << "build the Morvek_LV2 target first";
    }

    CommandResult run (std::vector<std::string> command) const
    {
        return runCommand (command, {{"LV2_PATH", searchPath}}, 30s);
    }

    std::string searchPath =
        juce::File (lv2BundlePath()).getParentDirectory().getFullPathName().toStdString() + ":/usr/lib/lv2";
};

bool contains (const std::string& text, const std::string& part)
{
    return text.find (part) != std::string::npos;
}
} // namespace

TEST_F (Lv2Tools, Lv2lsFindsThePluginInTheBuildFolder)
{
    const auto result = run ({"lv2ls"});
    ASSERT_EQ (result.exitStatus, 0) << result.output;
    EXPECT_TRUE (contains (result.output, std::string (MORVEK_LV2_URI) + "\n")) << result.output;
}

TEST_F (Lv2Tools, Lv2infoDescribesAnInstrumentWithStereoOutputAndMidiInput)
{
    const auto result = run ({"lv2info", MORVEK_LV2_URI});
    ASSERT_EQ (result.exitStatus, 0) << result.output;
    const auto& info = result.output;
    EXPECT_TRUE (std::regex_search (info, std::regex (R"(Name:\s+Morvek\n)"))) << info;
    EXPECT_TRUE (std::regex_search (info, std::regex (R"(Class:\s+Instrument Plugin\n)"))) << info;
    EXPECT_TRUE (std::regex_search (info, std::regex (R"(Has latency:\s+yes)"))) << info;

    // Two audio outputs, no audio input, one atom (event) input, and the latency, free-wheeling and
    // enable controls a host drives.
    const std::regex port (R"(Port (\d+):\n\t\tType:\s+(\S+)\n\t\t\s+(\S+)\n\t\tSymbol:\s+(\S+))");
    std::map<std::string, std::set<std::string>> portTypes;
    for (auto it = std::sregex_iterator (info.begin(), info.end(), port); it != std::sregex_iterator(); ++it)
        portTypes[(*it)[4]] = {(*it)[2], (*it)[3]};

    const std::string lv2 = "http://lv2plug.in/ns/lv2core#";
    const std::string atomPort = "http://lv2plug.in/ns/ext/atom#AtomPort";
    const std::map<std::string, std::set<std::string>> expectedPorts{
        {"audio_out_1", {lv2 + "AudioPort", lv2 + "OutputPort"}},
        {"audio_out_2", {lv2 + "AudioPort", lv2 + "OutputPort"}},
        {"in", {atomPort, lv2 + "InputPort"}},
        {"out", {atomPort, lv2 + "OutputPort"}},
        {"latency", {lv2 + "ControlPort", lv2 + "OutputPort"}},
        {"freeWheeling", {lv2 + "ControlPort", lv2 + "InputPort"}},
        {"enabled", {lv2 + "ControlPort", lv2 + "InputPort"}},
    };
    EXPECT_EQ (portTypes, expectedPorts) << info;
}

// lv2info's Turtle description carries what its summary leaves out: what the event input accepts,
// and the parameters a host can set.
TEST_F (Lv2Tools, Lv2infoListsMidiInputAndEveryParameter)
{
    juce::TemporaryFile description (".ttl");
    const auto path = description.getFile().getFullPathName().toStdString();
    const auto result = run ({"lv2info", "-p", path, MORVEK_LV2_URI});
    ASSERT_EQ (result.exitStatus, 0) << result.output;
    const auto turtle = description.getFile().loadFileAsString().toStdString();

    const std::regex inputPort (R"(<http://lv2plug.in/ns/ext/atom#supports>([^;]*);[^\]]*lv2:symbol "in")");
    std::smatch supports;
    ASSERT_TRUE (std::regex_search (turtle, supports, inputPort)) << turtle;
    EXPECT_TRUE (contains (supports[1], "<http://lv2plug.in/ns/ext/midi#MidiEvent>")) << supports[1];

    const std::regex writableList (R"(<http://lv2plug.in/ns/ext/patch#writable>([^;]*);)");
    std::smatch writable;
    ASSERT_TRUE (std::regex_search (turtle, writable, writableList)) << turtle;
    const std::string list = writable[1];
    const std::regex property ("<" + std::string (MORVEK_LV2_URI) + ":([A-Za-z0-9_]+)>");
    std::set<std::string> ids;
    for (auto it = std::sregex_iterator (list.begin(), list.end(), property); it != std::sregex_iterator(); ++it)
        ids.insert ((*it)[1]);

    std::set<std::string> expectedIds;
    for (const auto& p : expectedParameters())
        expectedIds.insert (p.id.toStdString());
    EXPECT_EQ (ids, expectedIds);
}
