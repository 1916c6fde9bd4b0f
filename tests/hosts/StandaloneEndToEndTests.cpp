// The built standalone app against a real JACK server and X display, observed only from outside:
// its JACK ports, the audio a JACK client records from them, its window, and its settings file.

#include "AudioAnalysis.h"
#include "TestServers.h"
#include "WindowControl.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <thread>

using namespace morvekhosts;

namespace
{
constexpr int sampleRate = 48000;
constexpr double tempo = 150.0;
constexpr double sixteenthSeconds = 60.0 / tempo / 4.0;

// The panel's fixed size and the RUN toggle's place on it.
constexpr int editorWidth = 1180, editorHeight = 660;
constexpr int runButtonX = 42, runButtonY = 336, runButtonWidth = 95, runButtonHeight = 34;

using ParameterValues = std::map<juce::String, double>;

// Every step gated, none sliding or accented, all on one note of a square wave: every sixteenth
// starts a note that is loud from its first samples, so its start is found to the sample.
ParameterValues patternState (bool running)
{
    ParameterValues values{
        {"run", running ? 1.0 : 0.0},
        {"tempo", tempo},
        {"mode", 0.0},
        {"wave", 1.0},
        {"cutoff", 0.9},
        {"reso", 0.2},
        {"envmod", 0.25},
        {"decay", 0.5},
        {"transpose", 12.0},
        {"volume", -3.5},
        {"length", 16.0},
    };
    for (int step = 0; step < 16; ++step)
    {
        const auto prefix = "s" + juce::String (step) + "_";
        values[prefix + "note"] = 0.0;
        values[prefix + "oct"] = 1.0;
        values[prefix + "gate"] = 1.0;
        values[prefix + "acc"] = 0.0;
        values[prefix + "sld"] = 0.0;
    }
    return values;
}

juce::MemoryBlock stateBlock (const ParameterValues& values)
{
    juce::XmlElement root ("GrevlinState");
    for (const auto& [id, value] : values)
    {
        auto* param = root.createNewChildElement ("PARAM");
        param->setAttribute ("id", id);
        param->setAttribute ("value", value);
    }
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (root, block);
    return block;
}

juce::PropertiesFile::Options settingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Morvek";
    options.filenameSuffix = ".settings";
    return options;
}

// What the app keeps between runs: its state block (as JUCE's base-64 text) and the audio device.
void writeSettings (const juce::File& file, const ParameterValues& values)
{
    file.getParentDirectory().createDirectory();
    juce::PropertiesFile settings (file, settingsOptions());
    settings.setValue ("filterState", stateBlock (values).toBase64Encoding());

    // JACK, named explicitly: on a machine with sound cards the app would otherwise pick ALSA.
    juce::XmlElement device ("DEVICESETUP");
    device.setAttribute ("deviceType", "JACK");
    device.setAttribute ("audioOutputDeviceName", "system");
    device.setAttribute ("audioDeviceInChans", "0");
    device.setAttribute ("audioDeviceRate", sampleRate);
    settings.setValue ("audioSetup", &device);
    ASSERT_TRUE (settings.save());
}

std::optional<ParameterValues> readSavedState (const juce::File& file)
{
    juce::PropertiesFile settings (file, settingsOptions());
    juce::MemoryBlock block;
    if (!block.fromBase64Encoding (settings.getValue ("filterState")) || block.isEmpty())
        return std::nullopt;

    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    if (xml == nullptr || xml->getTagName() != "GrevlinState")
        return std::nullopt;

    ParameterValues values;
    for (const auto* param : xml->getChildWithTagNameIterator ("PARAM"))
        values[param->getStringAttribute ("id")] = param->getDoubleAttribute ("value");
    return values;
}

// Each saved value must be the one expected (within float precision) and all 96 must be there.
void expectSavedState (const std::optional<ParameterValues>& saved, const ParameterValues& expected)
{
    ASSERT_TRUE (saved.has_value()) << "no readable state in the settings file";
    EXPECT_EQ (saved->size(), 96u);
    for (const auto& [id, value] : expected)
    {
        const auto found = saved->find (id);
        ASSERT_NE (found, saved->end()) << id << " is missing from the saved state";
        EXPECT_NEAR (found->second, value, 1.0e-4) << id;
    }
}

// The first sample of every note the recording holds from its start; the engine is silent
// between notes, so the first sample above 0.3 % of the peak is where the note begins.
std::vector<size_t> noteStarts (const std::vector<float>& samples)
{
    std::vector<size_t> starts;
    for (const auto& sound : findSounds (samples, 0.003f, 240))
        if (!sound.cutAtStart)
            starts.push_back (sound.start);
    return starts;
}

void expectSixteenthsAtTheTempo (const Recording& recording, double seconds)
{
    ASSERT_FALSE (recording.channels.empty());
    const auto& samples = recording.channels[0];
    ASSERT_GT (peakOf (samples), 0.05f) << "the recording is silent";

    const auto starts = noteStarts (samples);
    // One note per sixteenth, less the one the recording may cut.
    EXPECT_GE ((double) starts.size(), seconds / sixteenthSeconds - 2.0);

    // The clock runs on the sample count, so notes start a sixteenth apart to within the few
    // samples a note's waveform takes to rise above the threshold. A wrong tempo, a wrong sample
    // rate, or a dropped, doubled or late block all move a note by far more than 1 ms.
    const double expected = sixteenthSeconds * sampleRate;
    std::ostringstream offBeat;
    for (size_t i = 1; i < starts.size(); ++i)
        if (std::abs ((double) (starts[i] - starts[i - 1]) - expected) > 0.001 * sampleRate)
            offBeat << " " << starts[i - 1] << "->" << starts[i];
    EXPECT_TRUE (offBeat.str().empty()) << "notes not a sixteenth (" << expected << " samples) apart:" << offBeat.str();
}

class StandaloneApp : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto missing = firstMissingProgram ({"jackd", "Xvfb", "jack_lsp", "jack_capture"});
        if (!missing.empty())
            GTEST_SKIP() << missing << " is not installed (scripts/setup.sh installs it)";
        ASSERT_TRUE (juce::File (MORVEK_STANDALONE_PATH).existsAsFile()) << "build the Morvek_Standalone target first";

        jack = std::make_unique<JackServer> (folder, sampleRate, 512);
        ASSERT_TRUE (jack->isReady()) << jack->logTail();
        display = std::make_unique<VirtualDisplay> (folder);
        ASSERT_TRUE (display->isReady()) << display->logTail();
        windows = std::make_unique<WindowControl> (display->name());
        ASSERT_TRUE (windows->isOpen());
        windows->createWindowManagerAtoms();
    }

    void TearDown() override
    {
        if (HasFailure() && app != nullptr)
            std::cerr << app->logTail() << std::endl;
        app.reset();
    }

    juce::File settingsFile() const { return juce::File (home).getChildFile (".config/Morvek.settings"); }

    void launchApp()
    {
        auto environment = jack->environment();
        environment.push_back ({"HOME", home});
        environment.push_back ({"DISPLAY", display->name()});
        app = std::make_unique<ChildProcess> (
            std::vector<std::string>{MORVEK_STANDALONE_PATH},
            LaunchOptions{environment, folder.file ("app-" + std::to_string (++launches) + ".log")});

        ASSERT_TRUE (jack->waitForPorts ({"Morvek:out_1", "Morvek:out_2"}, 30s))
            << "the app registered no JACK output ports";
        ASSERT_TRUE (waitUntil ([this] { return windows->findWindowOfProcess (app->pid()).has_value(); }, 30s))
            << "the app showed no window";
        // The window appears once the state is restored and playback started; give it a moment to settle.
        std::this_thread::sleep_for (500ms);
    }

    // Closes the window as a window manager does when the user closes it, which is when the
    // app saves its state.
    void quitApp()
    {
        const auto window = windows->findWindowOfProcess (app->pid());
        ASSERT_TRUE (window.has_value());
        windows->requestClose (*window);
        const auto status = app->waitForExit (20s);
        ASSERT_TRUE (status.has_value()) << "the app did not quit when its window was closed";
        EXPECT_EQ (*status, 0);
        app.reset();
    }

    void clickRunButton()
    {
        const auto window = windows->findWindowOfProcess (app->pid());
        ASSERT_TRUE (window.has_value());
        // The panel fills the bottom of the window inside an equal border on the sides and bottom.
        const int border = (window->width - editorWidth) / 2;
        const int editorTop = window->height - border - editorHeight;
        ASSERT_TRUE (windows->click (*window, border + runButtonX + runButtonWidth / 2,
                                     editorTop + runButtonY + runButtonHeight / 2))
            << "the X server has no XTEST extension";
        std::this_thread::sleep_for (300ms);
    }

    Recording record (double seconds)
    {
        std::string failure;
        const auto path = jack->record ({"Morvek:out_1", "Morvek:out_2"}, seconds,
                                        folder.file ("take-" + std::to_string (++takes) + ".wav"), failure);
        EXPECT_FALSE (path.empty()) << failure;
        auto recording = readWavFile (path);
        EXPECT_TRUE (recording.has_value() && recording->channels.size() == 2) << "unreadable recording " << path;
        if (!recording || recording->channels.size() != 2)
            return {};
        EXPECT_EQ (recording->sampleRate, sampleRate);
        EXPECT_NEAR ((double) recording->length(), seconds * sampleRate, 0.1 * sampleRate);
        return *recording;
    }

    TemporaryFolder folder{"morvek-standalone"};
    std::string home = folder.file ("home");
    std::unique_ptr<JackServer> jack;
    std::unique_ptr<VirtualDisplay> display;
    std::unique_ptr<WindowControl> windows;
    std::unique_ptr<ChildProcess> app;
    int launches = 0, takes = 0;
};
} // namespace

TEST_F (StandaloneApp, PlaysItsRunningPatternThroughJackAtTheTempo)
{
    ASSERT_NO_FATAL_FAILURE (writeSettings (settingsFile(), patternState (true)));
    ASSERT_NO_FATAL_FAILURE (launchApp());

    // A synth: two outputs and no inputs.
    const auto ports = jack->ports();
    EXPECT_EQ (
        std::count_if (ports.begin(), ports.end(), [] (const std::string& p) { return p.rfind ("Morvek:", 0) == 0; }),
        2)
        << "ports: " << ::testing::PrintToString (ports);

    const double seconds = 3.0;
    const auto recording = record (seconds);
    ASSERT_EQ (recording.channels.size(), 2u);
    EXPECT_TRUE (recording.channels[0] == recording.channels[1]) << "the two outputs differ";
    expectSixteenthsAtTheTempo (recording, seconds);

    ASSERT_NO_FATAL_FAILURE (quitApp());
}

// A state loaded at start, changed in the running app by a click, survives quitting and a restart.
TEST_F (StandaloneApp, KeepsAChangedStateAcrossQuitAndRestart)
{
    auto expected = patternState (false);
    ASSERT_NO_FATAL_FAILURE (writeSettings (settingsFile(), expected));
    ASSERT_NO_FATAL_FAILURE (launchApp());

    const auto stopped = record (1.0);
    ASSERT_FALSE (stopped.channels.empty());
    EXPECT_EQ (peakOf (stopped.channels[0]), 0.0f) << "the pattern plays although \"run\" is off";

    ASSERT_NO_FATAL_FAILURE (clickRunButton());
    expectSixteenthsAtTheTempo (record (2.0), 2.0);

    ASSERT_NO_FATAL_FAILURE (quitApp());
    expected["run"] = 1.0;
    expectSavedState (readSavedState (settingsFile()), expected);

    // Nothing is touched this time: the app must start playing from the saved state alone.
    ASSERT_NO_FATAL_FAILURE (launchApp());
    expectSixteenthsAtTheTempo (record (2.0), 2.0);
    ASSERT_NO_FATAL_FAILURE (quitApp());
    expectSavedState (readSavedState (settingsFile()), expected);
}
