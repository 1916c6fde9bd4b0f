// Drives the built morvek-pattern as a subprocess: one example of each command, and the inputs it
// must refuse with one line, an exit status and no output file.

#include "PluginProcessor.h"
#include "ScratchFolder.h"
#include "ToolProcess.h"

#include <gtest/gtest.h>

namespace
{

// Starts the built tool at MORVEK_PATTERN_PATH with the given arguments and hands back what
// `runTool` reports; the tests read its `exitCode` and its `output`.
RunResult runPattern (const juce::StringArray& arguments)
{
    return runTool (MORVEK_PATTERN_PATH, arguments);
}

// Resolves a factory pattern name against MORVEK_PATTERNS_DIR and returns the full path, without
// checking that the file exists.
juce::String factoryPattern (const char* name)
{
    return juce::File (MORVEK_PATTERNS_DIR).getChildFile (name).getFullPathName();
}

// Writes one track at 96 ticks to the quarter, with the MIDI file type chosen by the caller, so a
// test can produce a type 2 file that the tool must refuse.
void writeMidi (const juce::String& path, const juce::MidiMessageSequence& track, int fileType)
{
    juce::MidiFile file;
    file.setTicksPerQuarterNote (96);
    file.addTrack (track);
    // The stream is closed when the function returns, so the file is complete before any
    // subprocess reads it.
    juce::FileOutputStream out{juce::File (path)};
    file.writeTo (out, fileType);
}

TEST (PatternTool, ExportsImportsAndShowsAPattern)
{
    ScratchFolder scratch;
    const auto clip = scratch.path ("squelch.mid");
    const auto state = scratch.path ("squelch.state");

    // Exporting the factory pattern for two bars gives the clip that the import and show steps
    // below then read back.
    auto r = runPattern ({"export", "--state", factoryPattern ("rubber-squelch.xml"), "--bars", "2", "-o", clip});
    ASSERT_EQ (r.exitCode, 0) << r.output;
    juce::MidiFile midi;
    juce::FileInputStream in{juce::File (clip)};
    ASSERT_TRUE (midi.readFrom (in));
    // Two bars of sixteenths at 240 ticks each is 2 × 16 × 240 = 7680 ticks, so the track must end
    // exactly there.
    EXPECT_EQ (midi.getTrack (0)->getEndTime(), 2 * 16 * 240.0) << "two bars of sixteenths at 960 ticks to the quarter";

    // The default sound and pattern, with the clip's steps and tempo imported over them.
    r = runPattern ({"import", "--midi", clip, "--set", "cutoff=40%", "-o", state});
    ASSERT_EQ (r.exitCode, 0) << r.output;
    EXPECT_TRUE (r.output.contains ("first 16")) << "a two-bar clip keeps its first bar: " << r.output;

    // `show` prints the imported state as text: one line for tempo and length, then a grid of
    // steps numbered from 1.
    r = runPattern ({"show", "--state", state});
    ASSERT_EQ (r.exitCode, 0) << r.output;
    EXPECT_TRUE (r.output.contains ("tempo 128.0 bpm, length 16 steps")) << r.output;
    EXPECT_TRUE (r.output.contains ("step        1    2    3")) << r.output;

    // The app's loader takes the file as it is.
    juce::MemoryBlock block;
    ASSERT_TRUE (juce::File (state).loadFileAsData (block));
    // Loading the bytes through `setStateInformation`, as a host would, checks that the saved
    // state is one the processor itself accepts.
    MorvekProcessor processor;
    processor.setStateInformation (block.getData(), (int) block.getSize());
    // `--set cutoff=40%` must land as a raw parameter value of 0.4.
    EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue ("cutoff")->load(), 0.4f);
    // The third step's upper-octave C comes back spelled as the middle octave's C'.
    EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue ("s2_note")->load(), 12.0f);
    EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue ("s2_oct")->load(), 1.0f);

    // The render tool must also accept the imported state and render one bar of it to a WAV file.
    r = runTool (MORVEK_RENDER_PATH, {"--state", state, "--bars", "1", "-o", scratch.path ("squelch.wav")});
    EXPECT_EQ (r.exitCode, 0) << r.output;
}

// The help is the tool's reference (its man page and completion are checked against it): it names
// every option, and comes the same before or after a command.
TEST (PatternTool, HelpNamesEveryOptionAndVersionAnswersAnywhere)
{
    const auto help = runPattern ({"--help"});
    ASSERT_EQ (help.exitCode, 0) << help.output;
    // Each entry is matched as plain text, so the short and long forms of `-o` and `-h` must
    // appear together, written exactly as listed.
    for (const char* option : {"--state", "--set", "--midi", "--bars", "--loops", "--track", "--channel",
                               "-o, --output", "-h, --help", "--version"})
        EXPECT_TRUE (help.output.contains (option)) << option;
    // Help placed after a command and its options must print exactly the same text as help given
    // alone.
    EXPECT_EQ (runPattern ({"export", "-o", "x.mid", "--help"}).output, help.output);

    for (const juce::StringArray& arguments : {juce::StringArray{"--version"}, juce::StringArray{"show", "--version"}})
    {
        const auto version = runPattern (arguments);
        EXPECT_EQ (version.exitCode, 0) << version.output;
        // The expected line is built at compile time by joining the tool name with the plug-in's
        // version string.
        EXPECT_EQ (version.output.trim(), "morvek-pattern " JucePlugin_VersionString);
    }
}

TEST (PatternTool, RefusesBadInputWithOneLineAndNoOutput)
{
    ScratchFolder scratch;
    const auto notMidi = scratch.path ("text.mid");
    juce::File (notMidi).replaceWithText ("MThd? no, just text\n");
    const auto notState = scratch.path ("text.state");
    juce::File (notState).replaceWithText ("<Other/>\n");
    const auto emptyState = scratch.path ("empty.state");
    // An empty file must be refused in the same way as a file holding some other XML.
    ASSERT_TRUE (juce::File (emptyState).create());

    juce::MidiMessageSequence notes;
    // One note from tick 0 to tick 12 is enough for the one-track file to import; the same notes
    // written as type 2 must be refused for the file type alone.
    notes.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100), 0);
    notes.addEvent (juce::MidiMessage::noteOff (1, 36), 12);
    const auto typeTwo = scratch.path ("type2.mid");
    writeMidi (typeTwo, notes, 2);
    const auto oneTrack = scratch.path ("notes.mid");
    writeMidi (oneTrack, notes, 1);
    juce::MidiMessageSequence controllersOnly;
    // Only a controller event, so the file is valid MIDI but holds no notes.
    controllersOnly.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), 0);
    const auto noNotes = scratch.path ("empty.mid");
    writeMidi (noNotes, controllersOnly, 1);

    const auto output = scratch.path ("out.file");
    struct Refusal
    {
        const char* name;
        juce::StringArray arguments;
        int exitCode;
        const char* message;
    };
    // Exit status 1 is expected for command-line misuse, 2 for input files that cannot be read as
    // MIDI or as a saved state, and 3 for output that cannot be written. An empty expected message
    // matches any line. The bidi literal is split after the escape because a hex escape would
    // otherwise go on to swallow the `a` that follows.
    const std::vector<Refusal> refusals{
        {"missing MIDI file", {"import", "--midi", scratch.path ("none.mid"), "-o", output}, 2, "does not exist"},
        {"not a MIDI file", {"import", "--midi", notMidi, "-o", output}, 2, "is not a Standard MIDI File"},
        {"type 2 file", {"import", "--midi", typeTwo, "-o", output}, 2, "type 2"},
        {"clip with no notes", {"import", "--midi", noNotes, "-o", output}, 2, "holds no notes"},
        {"track that is not there", {"import", "--midi", oneTrack, "--track", "3", "-o", output}, 2, "no track 3"},
        {"state that is not one", {"export", "--state", notState, "-o", output}, 2, "is not a saved Morvek state"},
        {"empty state", {"export", "--state", emptyState, "-o", output}, 2, "is not a saved Morvek state"},
        {"unwritable export", {"export", "-o", scratch.path ("no/such/folder.mid")}, 3, "folder"},
        {"unwritable import", {"import", "--midi", noNotes, "-o", "/proc/version"}, 3, ""},
        {"no command", {}, 1, "no command"},
        {"unknown command", {"play"}, 1, "unknown command"},
        // A right-to-left override would show the rest of the message reversed.
        {"unknown command holding a bidi override",
         {juce::String::fromUTF8 ("pl\xe2\x80\xae"
                                  "ay")},
         1,
         "unknown command 'pl\\u202eay'"},
        {"option of another command", {"show", "--bars", "2"}, 1, "does not apply to show"},
        {"no bars", {"export", "--bars", "0", "-o", output}, 1, "--bars"},
        {"both lengths", {"export", "--bars", "2", "--loops", "1", "-o", output}, 1, "either"},
        {"import without a clip", {"import", "-o", output}, 1, "--midi"},
    };

    for (const auto& r : refusals)
    {
        SCOPED_TRACE (r.name);
        const auto result = runPattern (r.arguments);
        EXPECT_EQ (result.exitCode, r.exitCode) << result.output;
        // Trailing whitespace is trimmed first so that the final newline does not count as a
        // second line.
        const auto lines = juce::StringArray::fromLines (result.output.trimEnd());
        EXPECT_EQ (lines.size(), 1) << result.output;
        EXPECT_TRUE (lines[0].startsWith ("error: ")) << result.output;
        EXPECT_TRUE (lines[0].contains (r.message)) << result.output;
        EXPECT_FALSE (juce::File (output).exists());
        // The scratch folder holds the six files written above: text.mid, text.state, empty.state,
        // type2.mid, notes.mid and empty.mid. Any partial output, or any folder created for it,
        // raises the count.
        EXPECT_EQ (scratch.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 6)
            << "a file was left behind";
    }
}
} // namespace
