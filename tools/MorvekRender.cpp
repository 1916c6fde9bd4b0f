// morvek-render: bounces the pattern, or a MIDI file played through the synth, to a WAV file
// with no audio device or display, using the same MorvekProcessor as the plug-in.

#include "PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <unistd.h>
#include <vector>

namespace
{
enum ExitCode
{
    badCommandLine = 1,
    unusableInput = 2,
    unwritableOutput = 3
};

constexpr int supportedRates[] = {44100, 48000, 88200, 96000, 192000};
constexpr int defaultBars = 4;
constexpr int maxBlockSize = 8192;
constexpr int sixteenthsPerBar = 16;

const char* const usageText =
    R"(morvek-render bounces the Morvek pattern, or a MIDI file played through Morvek, to a WAV file.

Usage:
  morvek-render [--bars N | --seconds S] [sound options] [output options] -o OUT.wav
  morvek-render --midi FILE.mid [sound options] [output options] -o OUT.wav

Sound:
  --state FILE       start from a saved state: the app's "Save current state..." file, or the
                     same GrevlinState document as plain XML
  --set ID=VALUE     set a parameter in its own units, after --state; repeatable
                     (cutoff=0.8 volume=-3 tempo=140 s4_gate=0 wave=1); --list-params lists them
Length:
  --bars N           the pattern from step 0 for N bars of 16 sixteenths at "tempo" (default 4)
  --seconds S        the pattern for S seconds
  --midi FILE.mid    play every note and controller of a Standard MIDI File (type 0 or 1) with
                     its tempo map; the render ends after its last event plus the 0.5 s tail
Output:
  -o, --output FILE  the WAV file; it is written whole or not at all
  --rate HZ          44100, 48000 (default), 88200, 96000 or 192000
  --bits N           16, 24 (default) or 32 (float)
  --channels N       1 or 2 (default)
  --block N          processing block size, 1 to 8192 (default 512)
  --keep-latency     keep the engine's 16-sample delay at the start of the file

Exit status: 0 done, 1 bad command line, 2 unusable input file, 3 output not written.
)";

// ConsoleApplication prints the message and returns the code from main.
[[noreturn]] void fail (const juce::String& message, ExitCode code)
{
    juce::ConsoleApplication::fail ("error: " + message, code);
    std::abort(); // fail() always throws; this tells the compiler so.
}

void warn (const juce::String& message)
{
    std::cerr << "warning: " << message << std::endl;
}

juce::String quoted (const juce::String& text)
{
    return "'" + text + "'";
}

std::optional<double> parseNumber (const juce::String& text)
{
    const auto s = text.trim().toStdString();
    if (s.empty())
        return {};

    char* end = nullptr;
    const double value = std::strtod (s.c_str(), &end);
    if (end != s.c_str() + s.size() || !std::isfinite (value))
        return {};
    return value;
}

int parseWholeNumber (const juce::String& option, const juce::String& text)
{
    const auto value = parseNumber (text);
    if (!value || *value != std::floor (*value) || std::abs (*value) > 1.0e9)
        fail (option + " needs a whole number, not " + quoted (text), badCommandLine);
    return (int) *value;
}

//==============================================================================
struct RenderOptions
{
    juce::File output;
    juce::File stateFile;
    juce::File midiFile;
    juce::StringArray settings; // "ID=VALUE", applied in the order given
    std::optional<int> bars;
    std::optional<double> seconds;
    int sampleRate = 48000;
    int blockSize = 512;
    int bitsPerSample = 24;
    int numChannels = 2;
    bool keepLatency = false;

    bool playsMidi() const { return midiFile != juce::File(); }
};

RenderOptions parseOptions (const juce::ArgumentList& args)
{
    RenderOptions options;
    const auto& list = args.arguments;

    for (int i = 0; i < list.size(); ++i)
    {
        const auto& arg = list.getReference (i);

        // Accepts both "--name=value" and "--name value".
        auto valueOf = [&] (const juce::String& name)
        {
            if (arg.isLongOption() && arg.text.containsChar ('='))
                return arg.getLongOptionValue();
            if (i + 1 >= list.size())
                fail (name + " needs a value", badCommandLine);
            return list.getReference (++i).text;
        };
        auto fileOf = [&] (const juce::String& name)
        { return juce::File::getCurrentWorkingDirectory().getChildFile (valueOf (name)); };

        if (arg.text == "-o" || arg.isLongOption ("--output"))
        {
            options.output = fileOf ("--output");
        }
        else if (arg.isLongOption ("--state"))
        {
            options.stateFile = fileOf ("--state");
        }
        else if (arg.isLongOption ("--midi"))
        {
            options.midiFile = fileOf ("--midi");
        }
        else if (arg.isLongOption ("--set"))
        {
            options.settings.add (valueOf ("--set"));
        }
        else if (arg.isLongOption ("--bars"))
        {
            const int bars = parseWholeNumber ("--bars", valueOf ("--bars"));
            if (bars < 1 || bars > 10000)
                fail ("--bars must be 1 to 10000", badCommandLine);
            options.bars = bars;
        }
        else if (arg.isLongOption ("--seconds"))
        {
            const auto text = valueOf ("--seconds");
            const auto seconds = parseNumber (text);
            if (!seconds)
                fail ("--seconds needs a number, not " + quoted (text), badCommandLine);
            if (*seconds <= 0.0 || *seconds > 86400.0)
                fail ("--seconds must be above 0 and at most 86400", badCommandLine);
            options.seconds = seconds;
        }
        else if (arg.isLongOption ("--rate"))
        {
            const auto text = valueOf ("--rate");
            options.sampleRate = parseWholeNumber ("--rate", text);
            if (std::find (std::begin (supportedRates), std::end (supportedRates), options.sampleRate) == std::end (supportedRates))
                fail ("unsupported --rate " + text + " (use 44100, 48000, 88200, 96000 or 192000)", badCommandLine);
        }
        else if (arg.isLongOption ("--bits"))
        {
            const auto text = valueOf ("--bits");
            options.bitsPerSample = parseWholeNumber ("--bits", text);
            if (options.bitsPerSample != 16 && options.bitsPerSample != 24 && options.bitsPerSample != 32)
                fail ("unsupported --bits " + text + " (use 16, 24 or 32)", badCommandLine);
        }
        else if (arg.isLongOption ("--channels"))
        {
            const auto text = valueOf ("--channels");
            options.numChannels = parseWholeNumber ("--channels", text);
            if (options.numChannels != 1 && options.numChannels != 2)
                fail ("unsupported --channels " + text + " (use 1 or 2)", badCommandLine);
        }
        else if (arg.isLongOption ("--block"))
        {
            options.blockSize = parseWholeNumber ("--block", valueOf ("--block"));
            if (options.blockSize < 1 || options.blockSize > maxBlockSize)
                fail ("--block must be 1 to " + juce::String (maxBlockSize), badCommandLine);
        }
        else if (arg.text == "--keep-latency")
        {
            options.keepLatency = true;
        }
        else
        {
            fail ("unknown argument " + quoted (arg.text) + " (--help lists the options)", badCommandLine);
        }
    }

    if (options.output == juce::File())
        fail ("no output file: give -o OUT.wav", badCommandLine);
    if (options.bars && options.seconds)
        fail ("give either --bars or --seconds, not both", badCommandLine);
    if (options.playsMidi() && (options.bars || options.seconds))
        fail ("--bars and --seconds apply to the pattern; a --midi render ends after its last event", badCommandLine);

    return options;
}

//==============================================================================
juce::MemoryBlock readInputFile (const juce::File& file, const juce::String& what)
{
    if (!file.exists())
        fail (what + " " + quoted (file.getFullPathName()) + " does not exist", unusableInput);

    juce::MemoryBlock bytes;
    if (file.isDirectory() || !file.loadFileAsData (bytes))
        fail ("cannot read " + what + " " + quoted (file.getFullPathName()), unusableInput);
    return bytes;
}

void loadState (MorvekProcessor& processor, const juce::File& file)
{
    const auto bytes = readInputFile (file, "state file");

    // Either the binary block the app saves, or the same document as plain XML.
    auto xml = juce::AudioProcessor::getXmlFromBinary (bytes.getData(), (int) bytes.getSize());
    if (xml == nullptr)
        xml = juce::parseXML (bytes.toString());

    // The processor silently ignores a block that is not its own, so check it here to say so.
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase (processor.apvts.state.getType().toString()))
        fail (quoted (file.getFullPathName()) + " is not a saved Morvek state", unusableInput);

    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*xml, block);
    processor.setStateInformation (block.getData(), (int) block.getSize());
}

void applySetting (MorvekProcessor& processor, const juce::String& assignment)
{
    if (!assignment.containsChar ('='))
        fail ("--set " + assignment + ": expected ID=VALUE", badCommandLine);

    const auto id = assignment.upToFirstOccurrenceOf ("=", false, false).trim();
    const auto valueText = assignment.fromFirstOccurrenceOf ("=", false, false);

    auto* parameter = processor.apvts.getParameter (id);
    if (parameter == nullptr)
        fail ("unknown parameter " + quoted (id) + " (--list-params lists them)", badCommandLine);

    const auto value = parseNumber (valueText);
    if (!value)
        fail ("--set " + id + ": " + quoted (valueText) + " is not a number", badCommandLine);

    // Out-of-range values are brought into range, as a host would.
    const auto& range = parameter->getNormalisableRange();
    const double clamped = juce::jlimit ((double) range.start, (double) range.end, *value);
    if (clamped != *value)
        warn (id + "=" + valueText.trim() + " is outside " + juce::String (range.start) + " to " + juce::String (range.end) + "; using " + juce::String (clamped));

    parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) clamped));
}

// The render decides "mode" and "run" itself; says so when that overrides an explicit --set.
void forceParameter (MorvekProcessor& processor, const RenderOptions& options, const char* id, float value, const char* reason)
{
    auto* parameter = processor.apvts.getParameter (id);
    const bool overridden = parameter->convertFrom0to1 (parameter->getValue()) != value;
    const bool setByUser = std::any_of (options.settings.begin(), options.settings.end(), [id] (const juce::String& s)
                                        { return s.upToFirstOccurrenceOf ("=", false, false).trim() == id; });

    if (overridden && setByUser)
        warn (juce::String (id) + " is set to " + juce::String (value) + ": " + reason);

    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

//==============================================================================
// An interrupted render removes its unfinished temporary file; unlink is safe in a signal handler.
char pendingTemporaryPath[4096] = {};

extern "C" void removePendingFileAndExit (int signalNumber)
{
    if (pendingTemporaryPath[0] != 0)
        unlink (pendingTemporaryPath);
    _exit (128 + signalNumber);
}

class PendingFileGuard
{
public:
    explicit PendingFileGuard (const juce::File& file)
    {
        file.getFullPathName().copyToUTF8 (pendingTemporaryPath, sizeof (pendingTemporaryPath));
        std::signal (SIGINT, removePendingFileAndExit);
        std::signal (SIGTERM, removePendingFileAndExit);
    }

    ~PendingFileGuard()
    {
        std::signal (SIGINT, SIG_DFL);
        std::signal (SIGTERM, SIG_DFL);
        pendingTemporaryPath[0] = 0;
    }
};

//==============================================================================
struct TimedEvent
{
    juce::int64 sample;
    juce::MidiMessage message;
};

std::vector<TimedEvent> loadMidiEvents (const juce::File& file, double sampleRate)
{
    const auto bytes = readInputFile (file, "MIDI file");
    juce::MemoryInputStream stream (bytes, false);

    juce::MidiFile midi;
    int fileType = 0;
    // No note-offs are invented: a repeated note-on then plays legato on itself, as it would live.
    if (!midi.readFrom (stream, false, &fileType))
        fail (quoted (file.getFullPathName()) + " is not a Standard MIDI File", unusableInput);
    if (fileType == 2)
        fail (quoted (file.getFullPathName()) + " is a type 2 MIDI file; only types 0 and 1 can be played", unusableInput);
    if (midi.getTimeFormat() == 0)
        fail (quoted (file.getFullPathName()) + " has no time division", unusableInput);

    midi.convertTimestampTicksToSeconds();

    std::vector<TimedEvent> events;
    for (int track = 0; track < midi.getNumTracks(); ++track)
    {
        for (const auto* holder : *midi.getTrack (track))
        {
            const auto& message = holder->message;
            if (!message.isNoteOnOrOff() && !message.isController())
                continue;

            const double seconds = message.getTimeStamp();
            if (!std::isfinite (seconds) || seconds > 86400.0)
                fail (quoted (file.getFullPathName()) + " has an unusable tempo map", unusableInput);
            events.push_back ({(juce::int64) std::llround (seconds * sampleRate), message});
        }
    }

    // Tracks merge by time; events on the same sample keep their track and file order.
    std::stable_sort (events.begin(), events.end(), [] (const TimedEvent& a, const TimedEvent& b)
                      { return a.sample < b.sample; });
    return events;
}

//==============================================================================
// A bar drawn on stderr while a render runs long enough to be worth watching.
class ProgressBar
{
public:
    ProgressBar()
        : enabled (isatty (STDERR_FILENO) != 0)
    {
    }

    void update (double fraction)
    {
        if (!enabled || juce::Time::getMillisecondCounterHiRes() - startMs < 500.0)
            return;

        const int percent = juce::jlimit (0, 100, (int) (fraction * 100.0));
        if (percent == shownPercent)
            return;

        shownPercent = percent;
        constexpr int width = 40;
        const int filled = percent * width / 100;
        std::cerr << "\r[" << std::string ((size_t) filled, '#') << std::string ((size_t) (width - filled), '.') << "] "
                  << percent << "%" << std::flush;
    }

    // Also runs when a failure unwinds the render, so the error starts on a clean line.
    ~ProgressBar()
    {
        if (shownPercent >= 0)
            std::cerr << "\r" << std::string (60, ' ') << "\r" << std::flush;
    }

private:
    bool enabled;
    double startMs = juce::Time::getMillisecondCounterHiRes();
    int shownPercent = -1;
};

struct RenderResult
{
    juce::int64 numFrames = 0;
    juce::int64 clippedSamples = 0;
};

// Runs the processor block by block from its first sample and streams the frames after the
// skipped latency to the writer.
RenderResult renderToWriter (MorvekProcessor& processor, const RenderOptions& options, const std::vector<TimedEvent>& events,
                             juce::int64 numFrames, juce::AudioFormatWriter& writer)
{
    const juce::int64 skipped = options.keepLatency ? 0 : processor.getLatencySamples();
    const juce::int64 total = numFrames + skipped;

    juce::AudioBuffer<float> buffer (options.numChannels, options.blockSize);
    juce::MidiBuffer midi;
    size_t nextEvent = 0;
    ProgressBar progress;
    RenderResult result;
    result.numFrames = numFrames;

    for (juce::int64 start = 0; start < total; start += options.blockSize)
    {
        const int blockLength = (int) std::min<juce::int64> (options.blockSize, total - start);
        buffer.setSize (options.numChannels, blockLength, false, false, true);

        midi.clear();
        for (; nextEvent < events.size() && events[nextEvent].sample < start + blockLength; ++nextEvent)
            midi.addEvent (events[nextEvent].message, (int) (events[nextEvent].sample - start));

        processor.processBlock (buffer, midi);

        const int first = (int) juce::jlimit<juce::int64> (0, blockLength, skipped - start);
        const int count = blockLength - first;
        if (count == 0)
            continue;

        if (options.bitsPerSample != 32)
            for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
                for (int i = first; i < blockLength; ++i)
                    if (std::abs (buffer.getSample (channel, i)) > 1.0f)
                        ++result.clippedSamples;

        if (!writer.writeFromAudioSampleBuffer (buffer, first, count))
            fail ("could not write the audio (is the disk full?)", unwritableOutput);

        progress.update ((double) (start + blockLength) / (double) total);
    }

    return result;
}

juce::int64 patternFrames (const MorvekProcessor& processor, const RenderOptions& options)
{
    if (options.seconds)
        return std::llround (*options.seconds * options.sampleRate);

    // The engine runs its clock from the single-precision tempo value; so does this length.
    // A sixteenth lasts 15 / bpm seconds.
    const double bpm = (double) processor.apvts.getRawParameterValue ("tempo")->load();
    const double sixteenths = (double) options.bars.value_or (defaultBars) * sixteenthsPerBar;
    return std::llround (sixteenths * 15.0 * options.sampleRate / bpm);
}

juce::int64 midiFrames (const MorvekProcessor& processor, const RenderOptions& options, const std::vector<TimedEvent>& events)
{
    const juce::int64 lastEvent = events.empty() ? 0 : events.back().sample;
    return lastEvent + std::llround (processor.getTailLengthSeconds() * options.sampleRate);
}

void checkOutputPath (const juce::File& output)
{
    if (output.isDirectory())
        fail (quoted (output.getFullPathName()) + " is a folder, not a file", unwritableOutput);
    if (!output.getParentDirectory().isDirectory())
        fail ("output folder " + quoted (output.getParentDirectory().getFullPathName()) + " does not exist", unwritableOutput);
}

void render (const juce::ArgumentList& args)
{
    const auto options = parseOptions (args);
    checkOutputPath (options.output);

    MorvekProcessor processor;
    if (options.stateFile != juce::File())
        loadState (processor, options.stateFile);
    for (const auto& assignment : options.settings)
        applySetting (processor, assignment);

    std::vector<TimedEvent> events;
    if (options.playsMidi())
    {
        events = loadMidiEvents (options.midiFile, options.sampleRate);
        if (events.empty())
            warn (quoted (options.midiFile.getFullPathName()) + " holds no notes or controllers; the file will be silent");
        forceParameter (processor, options, "mode", 1.0f, "--midi plays the file in MIDI mode");
    }
    else
    {
        forceParameter (processor, options, "mode", 0.0f, "without --midi the pattern plays");
        forceParameter (processor, options, "run", 1.0f, "the pattern plays from the internal clock");
    }

    // Parameters are all in place before the first block; nothing changes them afterwards.
    processor.setNonRealtime (true);
    processor.setPlayConfigDetails (0, options.numChannels, options.sampleRate, options.blockSize);
    processor.prepareToPlay (options.sampleRate, options.blockSize);

    const auto numFrames = options.playsMidi() ? midiFrames (processor, options, events) : patternFrames (processor, options);

    // Written next to the target and moved over it only when complete, so a failure leaves no partial file.
    juce::TemporaryFile temporary (options.output);
    const PendingFileGuard removeOnInterrupt (temporary.getFile());
    const auto startMs = juce::Time::getMillisecondCounterHiRes();
    RenderResult result;
    {
        auto stream = temporary.getFile().createOutputStream();
        if (stream == nullptr)
            fail ("cannot write to " + quoted (options.output.getParentDirectory().getFullPathName()), unwritableOutput);

        // No metadata: nothing time-dependent, so the same render gives the same bytes.
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), options.sampleRate, (unsigned int) options.numChannels,
                                                                              options.bitsPerSample, {}, 0));
        if (writer == nullptr)
            fail ("cannot create a WAV writer for this format", unwritableOutput);
        stream.release(); // the writer owns it now

        result = renderToWriter (processor, options, events, numFrames, *writer);
    }
    processor.releaseResources();

    const auto expectedBytes = result.numFrames * options.numChannels * (options.bitsPerSample / 8);
    if (temporary.getFile().getSize() < expectedBytes || !temporary.overwriteTargetFileWithTemporary())
        fail ("could not write " + quoted (options.output.getFullPathName()), unwritableOutput);

    const double wallSeconds = (juce::Time::getMillisecondCounterHiRes() - startMs) / 1000.0;
    const double audioSeconds = (double) result.numFrames / options.sampleRate;

    if (result.clippedSamples > 0)
        warn (juce::String (result.clippedSamples) + " samples clipped at full scale; lower \"volume\" or use --bits 32");

    std::cout << "Rendered " << juce::String (audioSeconds, 3) << " s (" << result.numFrames << " frames at "
              << options.sampleRate << " Hz) in " << juce::String (wallSeconds, 3) << " s, "
              << juce::String (audioSeconds / std::max (wallSeconds, 1.0e-6), 1) << "x real time: "
              << options.output.getFullPathName() << std::endl;
}

void listParameters (const juce::ArgumentList&)
{
    MorvekProcessor processor;
    for (auto* p : processor.getParameters())
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (parameter == nullptr)
            continue;

        const auto& range = parameter->getNormalisableRange();
        auto line = parameter->getParameterID().paddedRight (' ', 10) + " " + juce::String (range.start) + " to " + juce::String (range.end) + ", default " + juce::String (parameter->convertFrom0to1 (parameter->getDefaultValue()));
        if (parameter->getLabel().isNotEmpty())
            line << " " << parameter->getLabel();
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
        {
            juce::StringArray indexed;
            for (int i = 0; i < choice->choices.size(); ++i)
                indexed.add (juce::String (i) + " " + choice->choices[i]);
            line << " (" << indexed.joinIntoString (", ") << ")";
        }
        std::cout << line << "  " << parameter->getName (64) << std::endl;
    }
}
} // namespace

int main (int argc, char* argv[])
{
    // The parameter store runs timers and listeners that expect a message manager.
    juce::ScopedJuceInitialiser_GUI juceRuntime;

    juce::ConsoleApplication app;
    app.addHelpCommand ("--help|-h", usageText, false);
    app.addVersionCommand ("--version", "morvek-render " JucePlugin_VersionString);
    app.addCommand ({"--list-params", "--list-params", "Lists every parameter ID with its range and default", {}, listParameters});
    app.addDefaultCommand ({"", "[options] -o OUT.wav", "Renders the pattern or a MIDI file to a WAV file", {}, render});
    return app.findAndRunCommand (argc, argv);
}
