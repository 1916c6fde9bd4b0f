#include "AutomationFile.h"

#include "CommandLine.h"
#include "InputFiles.h"
#include "ParameterVocabulary.h"
#include "ToolMessages.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvektool
{
namespace
{
constexpr int beatsPerBar = 4;
constexpr int sixteenthsPerBeat = 4;
constexpr int sixteenthsPerBar = beatsPerBar * sixteenthsPerBeat;

const char* const timeForms = "give bar.beat.sixteenth counting from 1 (5.1.3) or seconds (12.5s)";

juce::String textOf (std::string_view text)
{
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

// One point as written, before it is placed: views of the file's text.
struct WrittenPoint
{
    int line;
    std::string_view time, id;
    std::string_view value; // from the third word to the last before "ramp", as written
    bool ramp;
};

// The lines of a file's text that hold something, each split into its words, comments left out.
// Every step looks at each byte once: a line of a million spaces or of one long word costs what
// a million short lines do.
class WordsByLine
{
public:
    explicit WordsByLine (std::string_view textToRead)
        : text (textToRead)
    {
    }

    // Moves to the next line with at least one word; false at the end of the text.
    bool next()
    {
        while (position < text.size())
        {
            ++lineNumber;
            words.clear();
            bool inComment = false;
            size_t wordStart = std::string_view::npos;
            for (; position < text.size() && !isLineBreak (text[position]); ++position)
            {
                const char c = text[position];
                if (inComment)
                    continue;
                if (isBlank (c))
                {
                    endWord (wordStart, position);
                    continue;
                }
                // "#" starts a comment at the line's start or after a blank, so that "D#" stays a note.
                if (c == '#' && wordStart == std::string_view::npos)
                {
                    inComment = true;
                    continue;
                }
                if (wordStart == std::string_view::npos)
                    wordStart = position;
            }
            endWord (wordStart, position);
            skipLineBreak();

            if (!words.empty())
                return true;
        }
        return false;
    }

    int line() const noexcept { return lineNumber; }
    const std::vector<std::string_view>& lineWords() const noexcept { return words; }

    // The line's words from the first to the last, as written.
    std::string_view span (size_t first, size_t last) const
    {
        const auto begin = (size_t) (words[first].data() - text.data());
        return text.substr (begin, (size_t) (words[last].data() - text.data()) + words[last].size() - begin);
    }

private:
    static bool isBlank (char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }
    static bool isLineBreak (char c) { return c == '\n' || c == '\r'; }

    void endWord (size_t& wordStart, size_t end)
    {
        if (wordStart != std::string_view::npos)
            words.push_back (text.substr (wordStart, end - wordStart));
        wordStart = std::string_view::npos;
    }

    // "\n", "\r\n" or a lone "\r" ends a line.
    void skipLineBreak()
    {
        if (position < text.size() && text[position++] == '\r' && position < text.size() && text[position] == '\n')
            ++position;
    }

    std::string_view text;
    size_t position = 0;
    int lineNumber = 0;
    std::vector<std::string_view> words;
};

bool equalsIgnoringCase (std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal (a.begin(), a.end(), b.begin(),
                       [] (char x, char y)
                       { return std::tolower ((unsigned char) x) == std::tolower ((unsigned char) y); });
}

// "5.1.3" as sixteenths from the start, or nothing when it is not three whole numbers; a beat or
// sixteenth outside 1 to 4, or bar 0, is explained in `problem`.
std::optional<double> sixteenthsOf (std::string_view text, juce::String& problem)
{
    int parts[3] = {};
    int count = 0;
    for (size_t start = 0; start <= text.size(); ++count)
    {
        const auto dot = std::min (text.find ('.', start), text.size());
        const auto part = text.substr (start, dot - start);
        constexpr size_t mostDigits = 9; // within an int
        if (count == 3 || part.empty() || part.size() > mostDigits ||
            part.find_first_not_of ("0123456789") != std::string_view::npos)
            return {};
        parts[count] = std::stoi (std::string (part));
        start = dot + 1;
    }
    if (count != 3)
        return {};

    const int bar = parts[0];
    const int beat = parts[1];
    const int sixteenth = parts[2];
    if (bar < 1 || beat < 1 || sixteenth < 1)
        problem = "bars, beats and sixteenths count from 1 (1.1.1 is the start)";
    else if (beat > beatsPerBar || sixteenth > sixteenthsPerBeat)
        problem = "a bar has 4 beats and a beat 4 sixteenths";
    return (double) (bar - 1) * sixteenthsPerBar + (beat - 1) * sixteenthsPerBeat + (sixteenth - 1);
}

// Where a sixteenth falls, in samples, before rounding: a sixteenth lasts 15 / bpm seconds.
double exactSampleOfSixteenth (double sixteenths, double bpm, double sampleRate)
{
    constexpr double sixteenthSecondsAtOneBpm = 15.0;
    return sixteenths * sixteenthSecondsAtOneBpm * sampleRate / bpm;
}

bool isSecondsTime (std::string_view text)
{
    return !text.empty() && (text.back() == 's' || text.back() == 'S');
}

class Reader
{
public:
    Reader (MorvekProcessor& p, const juce::File& f, const AutomationTiming& t)
        : processor (p)
        , timing (t)
        , name (quotedPath (f.getFullPathName()))
        , bytes (readTextFile (f, "automation file", maxAutomationFileBytes))
        , text (static_cast<const char*> (bytes.getData()), bytes.getSize())
    {
    }

    std::vector<ParameterLane> read()
    {
        // The whole file is checked for the tempo rule before any point is placed, so a file that
        // moves tempo late on is refused at its first bar position.
        if (!checkShapeAndTempoRule())
        {
            warn (name + " holds no points; nothing moves");
            return {};
        }

        std::vector<ParameterLane> lanes;
        std::vector<LaneReading> readings;
        std::map<std::string, size_t, std::less<>> laneOfId;
        WordsByLine lines (text);
        while (lines.next())
        {
            const auto point = pointOf (lines);
            auto found = laneOfId.find (point.id);
            if (found == laneOfId.end())
            {
                auto* parameter = parameterOf (point);
                found = laneOfId.emplace (std::string (point.id), lanes.size()).first;
                lanes.push_back ({parameter, false, {}, where (point.line)});
                readings.emplace_back();
            }
            addPoint (lanes[found->second], readings[found->second], point);
        }

        // Said once the whole file is read, so that a file refused further on says only why.
        for (size_t i = 0; i < lanes.size(); ++i)
            warnAboutValuesTakenDifferently (*lanes[i].parameter, readings[i]);
        return lanes;
    }

private:
    // What reading a lane's points keeps beside them: the line of its last point, and its points
    // taken otherwise than written, the first in full and the rest counted, so that a file of a
    // million off-step points warns once rather than a million times.
    struct LaneReading
    {
        int lastLine = 0;
        juce::String firstTakenDifferently;
        int moreTakenDifferently = 0;
        int lastLineTakenDifferently = 0;
    };

    juce::String where (int line) const { return name + " line " + juce::String (line); }

    [[noreturn]] void refuse (int line, const juce::String& why) const
    {
        fail (where (line) + ": " + why, unusableInput);
    }

    WrittenPoint pointOf (const WordsByLine& lines) const
    {
        const auto& words = lines.lineWords();
        const bool ramp = words.size() > 3 && equalsIgnoringCase (words.back(), "ramp");
        const auto valueWords = words.size() - (ramp ? 1 : 0);
        if (valueWords < 3)
            refuse (lines.line(), quoted (textOf (lines.span (0, words.size() - 1))) +
                                      " is not a point: expected TIME ID VALUE, with \"ramp\" after the value for a "
                                      "ramp");
        return {lines.line(), words[0], words[1], lines.span (2, valueWords - 1), ramp};
    }

    // Refuses the first line that is not a point, then, in a file that moves tempo, the first bar
    // position, since bar positions, and a render length in bars, would move with the tempo.
    // False when the file holds no points.
    bool checkShapeAndTempoRule() const
    {
        std::optional<WrittenPoint> firstTempo, firstBarPosition;
        bool any = false;
        WordsByLine lines (text);
        while (lines.next())
        {
            const auto point = pointOf (lines);
            any = true;
            if (!firstTempo && point.id == ParameterId::tempo)
                firstTempo = point;
            if (!firstBarPosition && !isSecondsTime (point.time))
                firstBarPosition = point;
        }
        if (!firstTempo)
            return any;

        if (firstBarPosition)
            refuse (firstBarPosition->line, quoted (textOf (firstBarPosition->time)) +
                                                " is a bar position, but this file moves tempo (line " +
                                                juce::String (firstTempo->line) +
                                                "), which would move the bars: give every time in seconds (12.5s)");
        if (timing.lengthInBars)
            refuse (firstTempo->line, "this file moves tempo, which would move the bars of --bars: give the render's "
                                      "length with --seconds");
        return true;
    }

    juce::RangedAudioParameter* parameterOf (const WrittenPoint& point) const
    {
        const auto id = textOf (point.id);
        if (id == ParameterId::mode)
            refuse (point.line, "mode is the renderer's own (--midi plays MIDI mode, otherwise the pattern plays); "
                                "it cannot be automated");
        if (id == ParameterId::run)
            refuse (point.line, "run is the renderer's own (the pattern's clock runs for the whole render); it "
                                "cannot be automated");

        auto* parameter = processor.apvts.getParameter (id);
        if (parameter == nullptr)
            refuse (point.line, "unknown parameter " + quoted (id) + " (--list-params lists them)");
        return parameter;
    }

    juce::int64 sampleOf (const WrittenPoint& point) const
    {
        const auto shownTime = [&point] { return quoted (textOf (point.time)); };
        double exact = 0.0;
        if (isSecondsTime (point.time))
        {
            const auto seconds = parseNumber (point.time.substr (0, point.time.size() - 1));
            if (!seconds)
                refuse (point.line, shownTime() + " is not a time: " + timeForms);
            if (*seconds < 0.0)
                refuse (point.line, shownTime() + " is before the render's start");
            exact = *seconds * timing.sampleRate;
        }
        else
        {
            juce::String problem;
            const auto sixteenths = sixteenthsOf (point.time, problem);
            if (!sixteenths)
                refuse (point.line, shownTime() + " is not a time: " + timeForms);
            if (problem.isNotEmpty())
                refuse (point.line, shownTime() + " is not a place in a bar: " + problem);
            exact = exactSampleOfSixteenth (*sixteenths, timing.openingBpm, timing.sampleRate);
        }

        // Checked before rounding, so that no bar number overflows it;
        // rounded as llround rounds, so exactly the points that land after the last sample.
        if (exact >= (double) timing.endSample + 0.5)
            refuse (point.line, shownTime() + " is past the end of the render (" +
                                    juce::String ((double) timing.endSample / timing.sampleRate, 3) + " s, " +
                                    juce::String (timing.endSample) + " samples)");
        return std::llround (exact);
    }

    void addPoint (ParameterLane& lane, LaneReading& reading, const WrittenPoint& point) const
    {
        const auto sample = sampleOf (point);
        auto& parameter = *lane.parameter;
        const auto& id = parameter.getParameterID();

        const auto value = parseParameterValue (parameter, point.value);
        if (!value)
            refuse (point.line, quoted (textOf (point.value)) + " is not a value of " + id + " (" +
                                    describeAcceptedValues (parameter) + ")");
        const auto taken = valueTakenFor (parameter, *value);
        if (isTakenDifferently (parameter, *value, taken))
        {
            if (reading.firstTakenDifferently.isEmpty())
                reading.firstTakenDifferently = where (point.line) + ": " + id + " " + excerpt (textOf (point.value)) +
                                                " " + howTakenDifferently (parameter, *value, taken);
            else
                ++reading.moreTakenDifferently;
            reading.lastLineTakenDifferently = point.line;
        }

        if (!lane.points.empty() && sample < lane.points.back().sample)
            refuse (point.line, id + " at " + excerpt (textOf (point.time)) + " comes before its point on line " +
                                    juce::String (reading.lastLine) + ": give each parameter's points in time order");
        reading.lastLine = point.line;

        // A ramp with nothing before it starts from the value the render starts with.
        if (point.ramp && lane.points.empty())
            lane.points.push_back ({0, (double) plainValueOf (parameter), false});

        const auto& range = parameter.getNormalisableRange();
        lane.points.push_back ({sample, juce::jlimit ((double) range.start, (double) range.end, *value), point.ramp});
    }

    static void warnAboutValuesTakenDifferently (const juce::RangedAudioParameter& parameter,
                                                 const LaneReading& reading)
    {
        if (reading.firstTakenDifferently.isEmpty())
            return;
        auto message = reading.firstTakenDifferently;
        if (reading.moreTakenDifferently > 0)
            message << "; " << reading.moreTakenDifferently << " more " << parameter.getParameterID()
                    << " points, up to line " << reading.lastLineTakenDifferently
                    << ", are also brought into range or onto a step";
        warn (message);
    }

    MorvekProcessor& processor;
    AutomationTiming timing;
    juce::String name;
    juce::MemoryBlock bytes;
    std::string_view text;
};
} // namespace

std::vector<ParameterLane> readAutomationFile (MorvekProcessor& processor, const juce::File& file,
                                               const AutomationTiming& timing)
{
    return Reader (processor, file, timing).read();
}

juce::int64 sampleOfSixteenth (double sixteenths, double bpm, double sampleRate)
{
    return std::llround (exactSampleOfSixteenth (sixteenths, bpm, sampleRate));
}
} // namespace morvektool
