// morvek-pattern: moves the Morvek pattern to and from Standard MIDI Files, and shows a pattern
// as a grid, with no audio device or display.

#include "CommandLine.h"
#include "InputFiles.h"
#include "ParameterVocabulary.h"
#include "PatternMidi.h"
#include "SafeOutputFile.h"
#include "StateFiles.h"
#include "ToolMessages.h"

#include <iostream>
#include <map>

using namespace morvektool;

namespace
{
// A bar is 16 sixteenths for --bars and for the default length of an export.
constexpr int sixteenthsPerBar = 16;
constexpr int defaultBars = 1;
// Caps --bars, and times sixteenthsPerBar caps --loops at 16000 passes.
constexpr int mostBars = 1000;

// Printed for -h or --help, given either before the command or after it.
const char* const usageText =
    R"(morvek-pattern moves the Morvek pattern to and from MIDI files, and shows it as a grid.

Usage:
  morvek-pattern export [--state FILE] [--set ID=VALUE]... [--bars N | --loops N] -o OUT.mid
  morvek-pattern import --midi IN.mid [--track N] [--channel N] [--state FILE] [--set ID=VALUE]... -o OUT.state
  morvek-pattern show [--state FILE | --midi FILE.mid] [--set ID=VALUE]...
  morvek-pattern --help | --version

export   writes the pattern, played from step 1, as a one-track MIDI file at its tempo: one note
         per gated step at the pitch the sequencer plays (transpose included), accents at
         velocity 120 and plain steps at 80 (MIDI mode accents from 100), plain notes released
         at the half step, sliding notes overlapping the next one, rests as silence.
           --bars N    N bars of 16 sixteenths (default 1)
           --loops N   N passes through the pattern's length instead (--loops 1 for a clip that
                       imports back as the same pattern)
import   quantises a monophonic clip into the 16 steps and writes a state file the app's
         "Load a saved state..." and morvek-render --state read. The sound comes from --state
         (the default sound without it) and --set; the steps, "length" and "tempo" from the clip.
           --track N   the 1-based track to read (default: the first track with notes)
           --channel N the MIDI channel 1 to 16 to read (default: the first with notes)
show     prints the steps as 16 columns: from a state (the default pattern without one), or the
         pattern a MIDI file would import as.

Options:
  --state FILE       the app's "Save current state..." file or the same document as plain XML
  --set ID=VALUE     set a parameter as morvek-render does (--set s0_note=D# --set tempo=135);
                     repeatable
  -o, --output FILE  the file export and import write, whole or not at all: a MIDI file for
                     export, a state file for import
  -h, --help         print this help (also after a command)
  --version          print the version

Exit status: 0 done, 1 bad command line, 2 unusable input file, 3 output not written.
)";

// Every option any command takes; parseCommandLine checks only these names, and interpretOptions
// then refuses the ones the chosen command does not take. Only --output has a short form.
const std::vector<OptionSpec> optionSpecs{
    {"--output", "-o", true},  {"--state", nullptr, true}, {"--set", nullptr, true},   {"--midi", nullptr, true},
    {"--bars", nullptr, true}, {"--loops", nullptr, true}, {"--track", nullptr, true}, {"--channel", nullptr, true},
};

// The options for one command: an empty output, a default juce::File or an unset optional means
// the option was not given.
struct Options
{
    juce::String command;
    juce::String output;
    juce::File stateFile, midiFile;
    juce::StringArray settings;
    std::optional<int> bars, loops, track, channel;
};

// Which options each sub-command takes.
const std::map<juce::String, juce::StringArray> optionsOfCommand{
    {"export", {"--output", "--state", "--set", "--bars", "--loops"}},
    {"import", {"--output", "--state", "--set", "--midi", "--track", "--channel"}},
    {"show", {"--state", "--set", "--midi"}},
};

// Options are taken in the order given: a repeated --set adds another assignment, while any other
// repeated option keeps its last value. Checks that involve more than one option come after the
// loop, so their order on the line does not matter.
Options interpretOptions (const juce::String& command, const CommandLine& line)
{
    Options options;
    options.command = command;
    // at() always finds the command here, because run refuses an unknown one before calling this.
    const auto& allowed = optionsOfCommand.at (command);
    for (const auto& given : line.options)
    {
        if (!allowed.contains (given.name))
            fail (given.name + " does not apply to " + command + " (--help lists the options)", badCommandLine);

        if (given.name == "--output")
            options.output = given.value;
        else if (given.name == "--state")
            options.stateFile = fileFromArgument (given.value);
        else if (given.name == "--midi")
            options.midiFile = fileFromArgument (given.value);
        else if (given.name == "--set")
            options.settings.add (given.value);
        else if (given.name == "--bars")
            options.bars = parseWholeNumber ("--bars", given.value, 1, mostBars);
        else if (given.name == "--loops")
            options.loops = parseWholeNumber ("--loops", given.value, 1, mostBars * sixteenthsPerBar);
        else if (given.name == "--track")
            options.track = parseWholeNumber ("--track", given.value, 1, 65535);
        else if (given.name == "--channel")
            options.channel = parseWholeNumber ("--channel", given.value, 1, 16);
    }

    // show writes nothing, so only export and import need -o.
    if (command != "show" && options.output.isEmpty())
        fail ("no output file: give -o " + juce::String (command == "export" ? "OUT.mid" : "OUT.state"),
              badCommandLine);
    if (options.bars && options.loops)
        fail ("give either --bars or --loops, not both", badCommandLine);
    if (command == "import" && options.midiFile == juce::File())
        fail ("no MIDI file to import: give --midi IN.mid", badCommandLine);
    // show with --midi shows the pattern the clip alone imports as, so a state or --set given
    // alongside it would change nothing and is refused.
    if (command == "show" && options.midiFile != juce::File() &&
        (options.stateFile != juce::File() || !options.settings.isEmpty()))
        fail ("show takes either --midi or a state with --set, not both", badCommandLine);
    return options;
}

//==============================================================================
// A processor holding --state and the --set values, as morvek-render starts from them.
void loadSound (MorvekProcessor& processor, const Options& options)
{
    // The state loads first, so each --set overrides it, and later --set values override earlier
    // ones.
    if (options.stateFile != juce::File())
        loadStateFile (processor, options.stateFile);
    for (const auto& assignment : options.settings)
        applySetting (processor, assignment);
}

juce::MidiFile readMidiFile (const juce::File& file)
{
    const auto bytes = readInputFile (file, "MIDI file", maxMidiFileBytes);
    juce::MemoryInputStream stream (bytes, false);
    juce::MidiFile midi;
    int fileType = 0;
    // Note-offs are not invented: a note struck again while held is legato on itself, a slide.
    if (!midi.readFrom (stream, false, &fileType))
        fail (quotedPath (file.getFullPathName()) + " is not a Standard MIDI File", unusableInput);
    // readFrom accepts a type 2 file, so it is refused here by the type it reports.
    if (fileType == 2)
        fail (quotedPath (file.getFullPathName()) +
                  " is a type 2 MIDI file (independent sequences); only types 0 and 1 hold a clip",
              unusableInput);
    return midi;
}

// An unset track or channel passes through as unset, and importPattern picks the first with notes.
// Warnings are printed and the import goes on; only a missing pattern fails.
morvekpattern::Pattern importClip (const Options& options, int transpose)
{
    const auto midi = readMidiFile (options.midiFile);
    const auto result = morvekpattern::importPattern (midi, {options.track, options.channel, transpose});
    if (!result.pattern)
        fail ("cannot import " + quotedPath (options.midiFile.getFullPathName()) + ": " + result.error, unusableInput);
    for (const auto& warning : result.warnings)
        warn (warning);
    return *result.pattern;
}

//==============================================================================
void exportPattern (const Options& options)
{
    // Nothing reaches the output until open() and commit(), after the pattern is built, so the
    // file is written whole or not at all, as the usage says.
    SafeOutputFile output (options.output);

    MorvekProcessor processor;
    loadSound (processor, options);
    const auto pattern = morvekpattern::readPattern (processor.apvts);

    // --bars and --loops never both arrive here. For example, --loops 2 on a 12-step pattern gives
    // 24 sixteenths, and neither option gives 1 bar, so 16.
    const int sixteenths =
        options.loops ? *options.loops * pattern.length : options.bars.value_or (defaultBars) * sixteenthsPerBar;
    const auto file = morvekpattern::exportPattern (pattern, sixteenths);

    juce::MemoryOutputStream bytes;
    // The MIDI file is built in memory first, so the output receives it with a single write.
    file.writeTo (bytes, 0);
    output.open().write (bytes.getData(), bytes.getDataSize());
    output.commit();
    std::cout << "Exported " << sixteenths << " sixteenths at " << juce::String (pattern.tempo, 1)
              << " bpm: " << output.displayName() << std::endl;
}

void importPattern (const Options& options)
{
    SafeOutputFile output (options.output);

    MorvekProcessor processor;
    loadSound (processor, options);
    // The transpose comes from the loaded sound, so an imported clip lands on the pitches it would
    // play at that setting; show passes 0 instead.
    const int transpose = (int) processor.apvts.getRawParameterValue ("transpose")->load();
    const auto pattern = importClip (options, transpose);
    // Only the steps, length and tempo come from the clip; the rest of the sound loaded above is
    // kept in the state written out.
    morvekpattern::writePattern (processor.apvts, pattern);

    juce::MemoryBlock state;
    processor.getStateInformation (state);
    output.open().write (state.getData(), state.getSize());
    output.commit();
    std::cout << "Imported " << pattern.length << " steps at " << juce::String (pattern.tempo, 1)
              << " bpm: " << output.displayName() << std::endl;
}

void showPattern (const Options& options)
{
    MorvekProcessor processor;
    morvekpattern::Pattern pattern;
    // A clip is imported without the processor's sound, so it uses transpose 0; the processor is
    // only read in the other branch.
    if (options.midiFile != juce::File())
    {
        pattern = importClip (options, 0);
    }
    else
    {
        loadSound (processor, options);
        pattern = morvekpattern::readPattern (processor.apvts);
    }
    // The flush stands in for the endl the other commands end with.
    std::cout << morvekpattern::describePattern (pattern) << std::flush;
}

int printVersion()
{
    std::cout << "morvek-pattern " JucePlugin_VersionString << std::endl;
    return 0;
}

int run (const juce::StringArray& arguments)
{
    if (arguments.isEmpty())
        fail ("no command: use export, import or show (--help explains them)", badCommandLine);
    // Help and version before the command are handled here; after it, parseCommandLine finds them.
    if (arguments[0] == "-h" || arguments[0] == "--help")
    {
        std::cout << usageText;
        return 0;
    }
    if (arguments[0] == "--version")
        return printVersion();

    const auto command = arguments[0];
    if (optionsOfCommand.count (command) == 0)
        fail ("unknown command " + quoted (command) + ": use export, import or show (--help explains them)",
              badCommandLine);

    // The command word is removed so that parseCommandLine does not report it as an unknown
    // argument.
    juce::StringArray rest (arguments);
    rest.remove (0);
    const auto line = parseCommandLine (rest, optionSpecs);
    // Help after the command prints the usage without checking whether the options suit that
    // command.
    if (line.wantsHelp)
    {
        std::cout << usageText;
        return 0;
    }
    if (line.wantsVersion)
        return printVersion();

    const auto options = interpretOptions (command, line);
    if (command == "export")
        exportPattern (options);
    else if (command == "import")
        importPattern (options);
    else
        showPattern (options);
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    return runToolMain (argc, argv, run);
}
