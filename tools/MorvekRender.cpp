// morvek-render: bounces the pattern, or a MIDI file played through the synth, to a WAV file
// with no audio device or display, using the same MorvekProcessor as the plug-in.

#include "AutomationFile.h"
#include "CommandLine.h"
#include "ExactCompare.h"
#include "MidiFileInput.h"
#include "ParameterLanes.h"
#include "ParameterVocabulary.h"
#include "SafeOutputFile.h"
#include "StateFiles.h"
#include "ToolMessages.h"
#include "WavOutput.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <optional>
#include <set>
#include <unistd.h>
#include <vector>

using namespace morvektool;

namespace
{
// Used when neither --bars nor --seconds is given: patternFrames turns 4 bars into 4 × 16 = 64
// sixteenths at the state's tempo.
constexpr int defaultBars = 4;
// The upper bound interpretOptions hands parseWholeNumber for --bars; 0 and negative counts are
// refused by the lower bound of 1.
constexpr int mostBars = 10000;
// The largest --block accepted; the render's AudioBuffer is allocated at the chosen size, so this
// also caps its memory per block.
constexpr int maxBlockSize = 8192;
// Bars here are always 16 sixteenths whatever the pattern's length parameter, so --bars 2 renders
// 32 sixteenths.
constexpr int sixteenthsPerBar = 16;
// Both are refused as --cc sources in parseControllerMapping, and releaseHeldNotesAtTheEnd treats
// either as clearing every held note.
constexpr int allSoundOffController = 120;
constexpr int allNotesOffController = 123;
// The upper bound for a --cc controller number; together with the lower bound 0 it covers the MIDI
// controller range.
constexpr int highestController = 127;

// Appended to the missing-output error so a bare invocation still shows the command shape.
const char* const usageLine =
    "Usage: morvek-render [--bars N | --seconds S | --midi FILE.mid] [options] -o OUT.wav  (--help explains)";

// Printed verbatim by --help; the option names and limits it states must be kept in step with
// optionSpecs, parseChoice's lists and the constants above.
const char* const usageText =
    R"(morvek-render bounces the Morvek pattern, or a MIDI file played through Morvek, to a WAV file.

Usage:
  morvek-render [--bars N | --seconds S] [sound options] [moves] [output options] -o OUT.wav
  morvek-render --midi FILE.mid [sound options] [moves] [output options] -o OUT.wav
  morvek-render --list-params | --help | --version

Sound:
  --state FILE       start from a saved state: the app's "Save current state..." file, or the
                     same GrevlinState document as plain XML. A state the synth would refuse is
                     an error; entries it would take differently than written get a warning
  --set ID=VALUE     set a parameter after --state; repeatable. VALUE is a number in the
                     parameter's units (cutoff=0.62 volume=-3 tempo=140 s4_gate=0), a name the
                     panel shows (wave=square mode=midi s0_note=D# s0_oct=up s4_gate=off) or,
                     for the knobs the panel shows in percent, a percentage (cutoff=62%).
                     Out-of-range values are brought into range with a warning.
                     --list-params lists the IDs; step IDs count from 0 (s0_ is the panel's
                     step 1, s15_ its step 16)
Moves (parameters changing during the render):
  --automate FILE    points to move parameters to, one a line:
                         TIME  ID  VALUE  [ramp]
                     "#" starts a comment at a line's start or after a space ("D#" is a note).
                     TIME is bar.beat.sixteenth counting from 1, as musicians count (5.1.3 is
                     bar 5, beat 1, its third sixteenth), in bars of 16 sixteenths at the
                     render's opening tempo ("tempo", or a --midi file's tempo at its start), or
                     seconds (12.5s); both from the render's start, rounded to a sample. A file
                     that moves "tempo" gives every time in seconds, and a pattern render then
                     takes its length from --seconds. ID is any parameter but mode and run,
                     which the renderer decides; VALUE is anything --set takes. A point jumps to
                     its value; with "ramp" the parameter moves there in a straight line (in its
                     own units) from its previous point, or from its value at the start. Each
                     parameter's points go in time order. A point exactly at the end is allowed
                     and changes nothing audible; one past it is an error. Out-of-range values
                     are brought into range with a warning
  --cc N=ID          with --midi: the file's controller N (0 to 127) moves parameter ID over its
                     whole range, 0 to 127 mapped onto the host's 0 to 1 as a host's MIDI learn
                     maps it; repeatable. Controllers 120 and 123 keep their meaning and cannot
                     be mapped; a controller or parameter mapped twice, or a parameter also in
                     --automate, is an error
  Moves reach the synth as a host's automation does: at the start of each block every moving
  parameter is set to its value on that block's first sample, through the parameter a host
  sets, and the synth smooths cutoff, resonance and env mod from there. A ramp so moves in
  steps of one block (512 samples, 10.7 ms at 48 kHz, by default) and a point lands on the
  first block start at or after its time; a smaller --block makes both finer, --block 1
  sample-exact. Values at time 0 are in place before the first sample, as --set values are
Length:
  --bars N           the pattern from step 0 for N bars of 16 sixteenths at "tempo" (default 4).
                     The file ends exactly on the bar line, with no tail, so it loops
  --seconds S        the pattern for S seconds (at least one sample)
  --midi FILE.mid    play a Standard MIDI File (type 0 or 1) through its tempo map: note-ons and
                     note-offs of every channel and track drive the one voice; a velocity of 100
                     or more accents; a note that starts while another is held glides to it;
                     controllers 120 and 123 silence it; everything else is ignored (but see
                     --cc). The render
                     lasts until the file's last event plus the synth's 0.5 s tail; notes still
                     held there are released at that point and their release is rendered.
                     The pattern's tempo, transpose, length and steps do not apply
Output:
  -o, --output FILE  the WAV file (named .wav); it is written whole or not at all and an existing
                     file keeps its permissions. A symlink is written through to its target.
                     "-" is standard output; a FIFO or a device such as /dev/null is streamed to
  --rate HZ          44100, 48000 (default), 88200, 96000 or 192000
  --bits N           16, 24 (default) or 32 (float)
  --channels N       1 or 2 (default)
  --block N          processing block size, 1 to 8192 (default 512). The pattern's clock moves
                     once per block, so another block size can move a pattern note's start or
                     end by one sample; MIDI events land on their exact sample at any size.
                     Moves happen at block starts (see Moves)
  --keep-latency     keep the engine's 16-sample delay at the start of the file

Exit status: 0 done, 1 bad command line (a bad --cc included), 2 unusable input file (a bad
automation file included), 3 output not written.
)";

// Each entry gives a long name, an optional short alias and whether the option takes a value (the
// two plain switches have false). Help and version are not listed; run reads them from
// line.wantsHelp and line.wantsVersion.
const std::vector<OptionSpec> optionSpecs{
    {"--output", "-o", true},           {"--state", nullptr, true},
    {"--midi", nullptr, true},          {"--set", nullptr, true},
    {"--bars", nullptr, true},          {"--seconds", nullptr, true},
    {"--rate", nullptr, true},          {"--bits", nullptr, true},
    {"--channels", nullptr, true},      {"--block", nullptr, true},
    {"--keep-latency", nullptr, false}, {"--list-params", nullptr, false},
    {"--automate", nullptr, true},      {"--cc", nullptr, true},
};

//==============================================================================
struct RenderOptions
{
    // Kept as text rather than a File because "-" means standard output, which render compares
    // against when choosing where the report goes.
    juce::String output;
    // A default-constructed File means no --state was given; render only loads when this differs
    // from juce::File().
    juce::File stateFile;
    // A default-constructed File means a pattern render; playsMidi is the single test the rest of
    // the code uses for that choice.
    juce::File midiFile;
    juce::StringArray settings; // "ID=VALUE", applied in the order given
    juce::File automationFile;
    // The IDs are checked later, in resolveControllerMappings, once a processor exists to look
    // them up.
    std::vector<std::pair<int, juce::String>> controllerMappings; // --cc N=ID as given, N checked
    // Both unset means the default of 4 bars; interpretOptions refuses both set together and
    // refuses either with --midi.
    std::optional<int> bars;
    std::optional<double> seconds;
    // The user's own trimmed text, kept only so patternFrames can quote it if the length rounds to
    // no samples.
    juce::String secondsText;
    WavFormat format;
    // Also the sample step at which lanes move and the pattern clock advances, as renderToWriter
    // moves both once per block.
    int blockSize = 512;
    bool keepLatency = false;
    // When set, interpretOptions returns before any output or length checks, so --list-params
    // needs no -o.
    bool listParams = false;

    bool playsMidi() const { return midiFile != juce::File(); }
    bool automates() const { return automationFile != juce::File(); }
};

// Parses any int first, then checks membership, so --rate 22050 is a valid number yet still fails
// with badCommandLine, quoting the allowed list.
int parseChoice (const juce::String& option, const juce::String& text, std::initializer_list<int> allowed,
                 const char* allowedText)
{
    const int value = parseWholeNumber (option, text, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    if (std::find (allowed.begin(), allowed.end(), value) == allowed.end())
        fail ("unsupported " + option + " " + excerpt (text.trim()) + " (use " + allowedText + ")", badCommandLine);
    return value;
}

// "--cc N=ID": the controller number checked here, the ID once there is a processor to ask.
std::pair<int, juce::String> parseControllerMapping (const juce::String& text,
                                                     const std::vector<std::pair<int, juce::String>>& earlier)
{
    // Without '=' there is no controller and ID to split, so this is reported before the number is
    // parsed.
    if (!text.containsChar ('='))
        fail ("--cc " + quoted (text) + ": expected N=ID (a controller number and a parameter ID)", badCommandLine);

    // The option as the user wrote it, prefixed to every message below.
    const auto given = "--cc " + excerpt (text.trim());
    // settingId, which takes a --set's ID from ID=VALUE, here yields the controller number; e.g.
    // "74=cutoff" gives "74", accepted, while "130=cutoff" fails the 0 to 127 range.
    const int controller = parseWholeNumber (given, settingId (text), 0, highestController);
    if (controller == allSoundOffController || controller == allNotesOffController)
        fail (given + ": controller " + juce::String (controller) + " (" +
                  (controller == allSoundOffController ? "all sound off" : "all notes off") +
                  ") keeps its meaning and cannot be mapped",
              badCommandLine);
    // Only the controller number is checked against earlier mappings; a parameter mapped twice is
    // caught later by resolveControllerMappings.
    for (const auto& [number, id] : earlier)
        if (number == controller)
            fail (given + ": controller " + juce::String (controller) + " is already mapped to " + excerpt (id),
                  badCommandLine);
    // The ID is everything after the first '=', trimmed, and stays unchecked here.
    return {controller, text.fromFirstOccurrenceOf ("=", false, false).trim()};
}

// Options are applied in command-line order, so a repeated single-valued option keeps its last
// value while --set and --cc accumulate; the cross-option checks run only after all are read.
RenderOptions interpretOptions (const CommandLine& line)
{
    RenderOptions options;
    for (const auto& [name, value] : line.options)
    {
        if (name == "--output")
            options.output = value;
        else if (name == "--state")
            options.stateFile = fileFromArgument (value);
        else if (name == "--midi")
            options.midiFile = fileFromArgument (value);
        else if (name == "--set")
            options.settings.add (value);
        else if (name == "--bars")
            options.bars = parseWholeNumber ("--bars", value, 1, mostBars);
        else if (name == "--seconds")
        {
            const auto seconds = parseNumber (value);
            if (!seconds)
                fail ("--seconds needs a number, not " + quoted (value), badCommandLine);
            // Zero and negative lengths are refused here; a positive length too short for one
            // sample is caught later by patternFrames, which knows the rate.
            if (*seconds <= 0.0 || *seconds > longestRenderSeconds)
                fail ("--seconds must be above 0 and at most " + juce::String (longestRenderSeconds, 0) + ", not " +
                          quoted (value.trim()),
                      badCommandLine);
            options.seconds = seconds;
            options.secondsText = excerpt (value.trim());
        }
        else if (name == "--rate")
            options.format.sampleRate = parseChoice ("--rate", value, {44100, 48000, 88200, 96000, 192000},
                                                     "44100, 48000, 88200, 96000 or 192000");
        else if (name == "--bits")
            options.format.bitsPerSample = parseChoice ("--bits", value, {16, 24, 32}, "16, 24 or 32");
        else if (name == "--channels")
            options.format.numChannels = parseChoice ("--channels", value, {1, 2}, "1 or 2");
        else if (name == "--block")
            options.blockSize = parseWholeNumber ("--block", value, 1, maxBlockSize);
        else if (name == "--keep-latency")
            options.keepLatency = true;
        else if (name == "--list-params")
            options.listParams = true;
        else if (name == "--automate")
            options.automationFile = fileFromArgument (value);
        else if (name == "--cc")
            options.controllerMappings.push_back (parseControllerMapping (value, options.controllerMappings));
    }

    // Listing parameters needs no output or length, so the checks below are skipped.
    if (options.listParams)
        return options;

    if (options.output.isEmpty())
        fail (juce::String ("no output file: give -o OUT.wav\n") + usageLine, badCommandLine);
    if (options.bars && options.seconds)
        fail ("give either --bars or --seconds, not both", badCommandLine);
    // A --midi render takes its length from the file, so any explicit length is a contradiction
    // rather than something to ignore.
    if (options.playsMidi() && (options.bars || options.seconds))
        fail ("--bars and --seconds apply to the pattern; a --midi render ends with the file", badCommandLine);
    // --cc only moves controllers found in a MIDI file, so without --midi it would have nothing to
    // read.
    if (!options.controllerMappings.empty() && !options.playsMidi())
        fail ("--cc maps the controllers of a MIDI file: give --midi FILE.mid", badCommandLine);

    return options;
}

//==============================================================================
// The render decides "mode" and "run" itself; says so when that overrides an explicit --set.
void forceParameter (MorvekProcessor& processor, const RenderOptions& options, const char* id, float value,
                     const char* reason)
{
    // Called only with "mode" and "run", so the lookup is expected to succeed.
    auto* parameter = processor.apvts.getParameter (id);
    // Compares the value the state and --set left against the forced one, in plain units.
    const bool overridden = !exactlyEqual (plainValueOf (*parameter), value);
    const bool setByUser = std::any_of (options.settings.begin(), options.settings.end(),
                                        [id] (const juce::String& s) { return settingId (s) == id; });

    // Warns only when both hold: with no --midi, --set mode=1 warns as mode becomes 0, but --set
    // mode=0 stays quiet since nothing changed.
    if (overridden && setByUser)
        warn (juce::String (id) + " is set to " + juce::String (value) + ": " + reason);

    // Set in every case, so the render's choice always wins over --state and --set.
    setPlainValue (*parameter, value);
}

// What setting or moving the pattern's own parameters cannot change in a MIDI render; `where`
// names the source of a move ("" for a --set).
void warnIfPatternOnly (const juce::String& id, const juce::String& where)
{
    // Built once on first call: every step index from 0 to numSteps − 1 with each of the five step
    // suffixes.
    static const auto stepIds = []
    {
        std::set<juce::String> ids;
        for (int step = 0; step < MorvekProcessor::numSteps; ++step)
            for (const char* suffix :
                 {StepSuffix::note, StepSuffix::octave, StepSuffix::gate, StepSuffix::accent, StepSuffix::slide})
                ids.insert (ParameterId::step (step, suffix));
        return ids;
    }();

    // A --set warning has no source to name; a move's warning starts with its origin.
    const auto prefix = where.isEmpty() ? juce::String() : where + ": ";
    // Each branch gives the reason the parameter is inert under --midi; any other ID passes
    // silently.
    if (id == "tempo")
        warn (prefix + "tempo does nothing in a --midi render: the file's tempo map times the notes");
    else if (id == "transpose")
        warn (prefix + "transpose does nothing in a --midi render: MIDI notes play at their own pitch");
    else if (id == "run")
        warn (prefix + "run does nothing in a --midi render: the pattern's clock does not play");
    else if (id == "length" || stepIds.count (id) > 0)
        warn (prefix + id + " does nothing in a --midi render: the pattern does not play");
}

// The parameters the --cc options move; fails (badCommandLine) for an ID that is no parameter, one
// the renderer decides itself, or one mapped twice.
std::vector<ControllerMapping> resolveControllerMappings (MorvekProcessor& processor, const RenderOptions& options)
{
    // Returns mappings in command-line order; each fail exits before any later mapping is
    // resolved.
    std::vector<ControllerMapping> mappings;
    for (const auto& [controller, id] : options.controllerMappings)
    {
        const auto given = juce::String (controller) + "=" + excerpt (id);
        auto* parameter = processor.apvts.getParameter (id);
        if (parameter == nullptr)
            fail ("--cc " + given + ": unknown parameter " + quoted (id) + " (--list-params lists them)",
                  badCommandLine);
        // The renderer forces mode and run in render, so a mapped controller would fight that
        // choice.
        if (id == ParameterId::mode || id == ParameterId::run)
            fail ("--cc " + given + ": " + id + " is the renderer's own and cannot be mapped", badCommandLine);
        // Parameter pointers are compared, so two --cc options naming the same ID are caught even
        // with different controller numbers.
        for (const auto& earlier : mappings)
            if (earlier.parameter == parameter)
                fail ("--cc " + given + ": " + id + " is already moved by --cc " + earlier.given +
                          "; a parameter follows one source",
                      badCommandLine);
        mappings.push_back ({controller, parameter, given});
        // --cc is only accepted with --midi, so every mapping is checked for pattern-only
        // parameters.
        warnIfPatternOnly (id, "--cc " + given);
    }
    return mappings;
}

// The moves of the render: the automation file's and the mapped controllers'. The mapped
// controllers' messages are taken out of the MIDI the synth gets, as a host's MIDI learn takes them.
std::vector<ParameterLane> parameterLanes (MorvekProcessor& processor, const RenderOptions& options,
                                           MidiFileEvents& midi, juce::int64 numFrames)
{
    std::vector<ParameterLane> lanes;
    const auto mappings = resolveControllerMappings (processor, options);

    if (options.automates())
    {
        // The tempo that turns bar.beat.sixteenth times into samples: the file's opening tempo
        // under --midi, otherwise the pattern's "tempo" after --state and --set.
        const double bpm = options.playsMidi()
                               ? midi.openingBpm
                               : (double) processor.apvts.getRawParameterValue (ParameterId::tempo)->load();
        // The last flag is true only for a pattern render whose length comes from bars, not from
        // --seconds or a MIDI file.
        const AutomationTiming timing{(double) options.format.sampleRate, bpm, numFrames,
                                      !options.playsMidi() && !options.seconds};
        lanes = readAutomationFile (processor, options.automationFile, timing);

        // Each lane is checked against every mapping, so the conflict message names both sources.
        for (const auto& lane : lanes)
        {
            // Both are fine alone: it is the command line that gives the parameter two sources.
            for (const auto& mapping : mappings)
                if (mapping.parameter == lane.parameter)
                    fail (lane.origin + ": " + lane.parameter->getParameterID() + " is also moved by --cc " +
                              mapping.given + "; a parameter follows one source",
                          badCommandLine);
            if (options.playsMidi())
                warnIfPatternOnly (lane.parameter->getParameterID(), lane.origin);
        }
    }

    if (!mappings.empty())
    {
        auto fromControllers = controllerLanes (midi.events, mappings);
        for (auto& lane : fromControllers)
        {
            // An unused controller still yields a lane; it is kept, with a warning, rather than
            // dropped.
            if (lane.points.empty())
                warn (lane.origin + ": the file has no such controller; " + lane.parameter->getParameterID() +
                      " stays where it is");
            lanes.push_back (std::move (lane));
        }

        // Matches a message against every mapped controller number, whatever the channel.
        const auto isMapped = [&mappings] (const TimedMidiEvent& event)
        {
            return std::any_of (mappings.begin(), mappings.end(),
                                [&event] (const ControllerMapping& m)
                                { return event.message.isControllerOfType (m.controller); });
        };
        // remove_if keeps the remaining events in sample order, which renderToWriter relies on
        // when it walks them block by block.
        midi.events.erase (std::remove_if (midi.events.begin(), midi.events.end(), isMapped), midi.events.end());
    }
    return lanes;
}

// The synth keeps the notes it is holding after the file's last event; they are released at the
// file's end so that the render closes with their release instead of a cut.
void releaseHeldNotesAtTheEnd (MidiFileEvents& midi)
{
    // Tracks note numbers only, across all channels: two note-ons of note 60 leave it held once,
    // and a single note-off of 60 releases it.
    std::set<int> held;
    for (const auto& event : midi.events)
    {
        const auto& message = event.message;
        if (message.isNoteOn())
            held.insert (message.getNoteNumber());
        else if (message.isNoteOff())
            held.erase (message.getNoteNumber());
        else if (message.isControllerOfType (allSoundOffController) ||
                 message.isControllerOfType (allNotesOffController))
            held.clear();
    }

    // Channel 1 is used for every release, since notes of every channel drive the one voice.
    for (int note : held)
        midi.events.push_back ({midi.endSample, juce::MidiMessage::noteOff (1, note)});
}

//==============================================================================
// A bar drawn on stderr while a render runs long enough to be worth watching.
class ProgressBar
{
public:
    // Off unless stderr is a terminal, so logs and pipes never get carriage-return redraws.
    ProgressBar()
        : enabled (isatty (STDERR_FILENO) != 0)
    {
    }

    void update (double fraction)
    {
        // Nothing is drawn during the first half second, so short renders leave no trace.
        if (!enabled || juce::Time::getMillisecondCounterHiRes() - startMs < 500.0)
            return;

        const int percent = juce::jlimit (0, 100, (int) (fraction * 100.0));
        // Redraws only when the whole percent changes, keeping terminal writes to at most about a
        // hundred.
        if (percent == shownPercent)
            return;

        shownPercent = percent;
        constexpr int width = 40;
        // e.g. 37% fills 37 × 40 / 100 = 14 of 40 cells, followed by 26 dots.
        const int filled = percent * width / 100;
        std::cerr << "\r[" << std::string ((size_t) filled, '#') << std::string ((size_t) (width - filled), '.') << "] "
                  << percent << "%" << std::flush;
    }

    // Also runs when a failure unwinds the render, so the error starts on a clean line.
    ~ProgressBar()
    {
        // shownPercent stays −1 until something is drawn; 60 spaces cover the widest bar, 1 + 40 +
        // 2 + 4 = 47 characters.
        if (shownPercent >= 0)
            std::cerr << "\r" << std::string (60, ' ') << "\r" << std::flush;
    }

private:
    bool enabled;
    double startMs = juce::Time::getMillisecondCounterHiRes();
    int shownPercent = -1;
};

// Runs the processor block by block from its first sample, moving the lanes' parameters at each
// block's start as a host would, and streams the frames after the skipped latency to the writer.
// Returns the number of samples clipped at full scale.
juce::int64 renderToWriter (MorvekProcessor& processor, const RenderOptions& options,
                            const std::vector<TimedMidiEvent>& events, LanePlayer& lanes, juce::int64 numFrames,
                            WavStreamWriter& writer, SafeOutputFile& output)
{
    // The engine's latency is rendered as extra samples and dropped from the front, so the file
    // still holds exactly numFrames frames.
    const juce::int64 skipped = options.keepLatency ? 0 : processor.getLatencySamples();
    const juce::int64 total = numFrames + skipped;
    const int numChannels = options.format.numChannels;

    // processBlock works in place; with no inputs configured, the buffer only carries output.
    juce::AudioBuffer<float> buffer (numChannels, options.blockSize);
    juce::MidiBuffer midi;
    size_t nextEvent = 0;
    ProgressBar progress;
    juce::int64 clippedSamples = 0;

    // e.g. total 1000 with block 512 runs two blocks, of 512 then 488 samples.
    for (juce::int64 start = 0; start < total; start += options.blockSize)
    {
        const int blockLength = (int) std::min<juce::int64> (options.blockSize, total - start);
        // Reallocation is avoided, so shrinking for the final short block reuses the same memory.
        buffer.setSize (numChannels, blockLength, false, false, true);

        midi.clear();
        // Takes every event before this block's end at its offset within the block; events must
        // already be in sample order, as nothing is sorted here.
        for (; nextEvent < events.size() && events[nextEvent].sample < start + blockLength; ++nextEvent)
            midi.addEvent (events[nextEvent].message, (int) (events[nextEvent].sample - start));

        // Lanes move before processBlock so each block runs on its first sample's values.
        lanes.moveTo (start);
        processor.processBlock (buffer, midi);

        // e.g. latency 16 and block 512: the first block writes from index 16, 496 frames; later
        // blocks write from 0. With --block 1 the first 16 blocks write nothing and are skipped.
        const int first = (int) juce::jlimit<juce::int64> (0, blockLength, skipped - start);
        const int count = blockLength - first;
        if (count == 0)
            continue;

        // Float output can store values beyond ±1.0, so clipping is only counted for 16 and 24
        // bits.
        if (!options.format.isFloat())
            for (int channel = 0; channel < numChannels; ++channel)
                for (int i = first; i < blockLength; ++i)
                    if (std::abs (buffer.getSample (channel, i)) > 1.0f)
                        ++clippedSamples;

        // A full disk or a closed pipe ends the render at once.
        if (!writer.write (buffer, first, count))
            output.failIfWriteFailed();

        // Progress counts the skipped latency too, so it reaches 100% on the last block.
        progress.update ((double) (start + blockLength) / (double) total);
    }

    return clippedSamples;
}

juce::int64 patternFrames (const MorvekProcessor& processor, const RenderOptions& options)
{
    const int rate = options.format.sampleRate;
    if (options.seconds)
    {
        // e.g. 2.5 s at 48000 Hz gives 120000 frames.
        const auto frames = std::llround (*options.seconds * rate);
        // e.g. 0.00001 s at 44100 Hz rounds 0.441 down to 0 frames, refused here.
        if (frames < 1)
            fail ("--seconds " + options.secondsText + " is shorter than one sample at " + juce::String (rate) + " Hz",
                  badCommandLine);
        return frames;
    }

    // The engine runs its clock from the single-precision tempo value; so does this length.
    const double bpm = (double) processor.apvts.getRawParameterValue (ParameterId::tempo)->load();
    // e.g. --bars 3 gives 48 sixteenths, converted to a sample count at the state's tempo.
    const double sixteenths = (double) options.bars.value_or (defaultBars) * sixteenthsPerBar;
    return sampleOfSixteenth (sixteenths, bpm, rate);
}

bool hasWavName (const juce::File& file)
{
    // Case as juce::File compares extensions; both .wav and .wave pass.
    return file.hasFileExtension ("wav;wave");
}

// Order matters: state, then --set, then the forced mode and run, then the length, which depends
// on the final tempo, then lanes, prepare, render and commit.
void render (const RenderOptions& options)
{
    SafeOutputFile output (options.output);
    // Only a regular file target needs a .wav name, so "-", FIFOs and devices pass.
    if (output.isRegularFile() && !hasWavName (output.givenFile()))
        fail ("morvek-render writes WAV files only: name the output .wav, not " + quotedPath (options.output),
              badCommandLine);

    MorvekProcessor processor;
    // --set entries are applied after the state, so they override it.
    if (options.stateFile != juce::File())
        loadStateFile (processor, options.stateFile);
    for (const auto& assignment : options.settings)
        applySetting (processor, assignment);

    const int rate = options.format.sampleRate;
    MidiFileEvents midi;
    if (options.playsMidi())
    {
        midi = readMidiFileEvents (options.midiFile, rate);
        if (midi.events.empty())
            warn (quotedPath (options.midiFile.getFullPathName()) +
                  " holds no notes or controllers; the file will be silent");
        // Done before numFrames is computed; the added releases sit at endSample, inside the
        // rendered tail.
        releaseHeldNotesAtTheEnd (midi);
        for (const auto& assignment : options.settings)
            warnIfPatternOnly (settingId (assignment), {});
        forceParameter (processor, options, "mode", 1.0f, "--midi plays the file in MIDI mode");
    }
    else
    {
        forceParameter (processor, options, "mode", 0.0f, "without --midi the pattern plays");
        forceParameter (processor, options, "run", 1.0f, "the pattern plays from the internal clock");
    }

    // e.g. a file ending at sample 96000 with a 0.5 s tail at 48000 Hz renders 96000 + 24000 =
    // 120000 frames.
    const auto numFrames = options.playsMidi() ? midi.endSample + std::llround (processor.getTailLengthSeconds() * rate)
                                               : patternFrames (processor, options);
    // The exit code follows where the length came from: the MIDI file is bad input, a pattern
    // length is a bad command line.
    if (!WavStreamWriter::fileBytes (options.format, numFrames))
        fail ("the render would be larger than the 4 GB a WAV file can hold; render less, or use a lower --rate, "
              "--bits or --channels",
              options.playsMidi() ? unusableInput : badCommandLine);

    // The moves' values at the very start are in place before the synth is prepared, as --set
    // values are, so that the render starts on them rather than smoothing towards them.
    LanePlayer lanes (parameterLanes (processor, options, midi, numFrames));
    lanes.moveTo (0);

    // An offline render, so the processor is told it is not running in real time.
    processor.setNonRealtime (true);
    // No inputs and the requested output channels, matching the buffer renderToWriter allocates.
    processor.setPlayConfigDetails (0, options.format.numChannels, rate, options.blockSize);
    processor.prepareToPlay (rate, options.blockSize);

    const auto startMs = juce::Time::getMillisecondCounterHiRes();
    juce::int64 clippedSamples = 0;
    {
        // The writer lives only in this scope, so it is finished and destroyed before resources
        // are released and the output committed.
        WavStreamWriter writer (output.open(), options.format, numFrames);
        clippedSamples = renderToWriter (processor, options, midi.events, lanes, numFrames, writer, output);
        if (!writer.finish())
            output.failIfWriteFailed();
    }
    processor.releaseResources();
    // Reached only after every write and the finish succeeded; any failure before this exits
    // without committing.
    output.commit();

    // Measured from just before the writer opens, so loading and preparing are not counted.
    const double wallSeconds = (juce::Time::getMillisecondCounterHiRes() - startMs) / 1000.0;
    const double audioSeconds = (double) numFrames / rate;

    if (clippedSamples > 0)
        warn (juce::String (clippedSamples) + " samples clipped at full scale; lower \"volume\" or use --bits 32");

    // Standard output may be the audio itself; the report then goes with the warnings.
    auto& report = options.output == "-" ? std::cerr : std::cout;
    // The 1e-6 floor keeps the speed ratio finite for a render that takes no measurable time.
    report << "Rendered " << juce::String (audioSeconds, 3) << " s (" << numFrames << " frames at " << rate
           << " Hz) in " << juce::String (wallSeconds, 3) << " s, "
           << juce::String (audioSeconds / std::max (wallSeconds, 1.0e-6), 1) << "x real time: " << output.displayName()
           << std::endl;
}

int run (const juce::StringArray& arguments)
{
    const auto line = parseCommandLine (arguments, optionSpecs);
    // Help and version return before interpretOptions, so neither needs -o.
    if (line.wantsHelp)
    {
        std::cout << usageText;
        return 0;
    }
    if (line.wantsVersion)
    {
        // The version macro is joined to the literal at compile time.
        std::cout << "morvek-render " JucePlugin_VersionString << std::endl;
        return 0;
    }

    const auto options = interpretOptions (line);
    if (options.listParams)
    {
        // Lines come from parameterListing, one per output line, flushed once at the end.
        for (const auto& l : parameterListing())
            std::cout << l << "\n";
        std::cout << std::flush;
        return 0;
    }

    render (options);
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    // Hands the arguments and run to runToolMain, whose return becomes the process's exit status.
    return runToolMain (argc, argv, run);
}
