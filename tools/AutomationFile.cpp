#include "AutomationFile.h"

#include "CommandLine.h"
#include "InputFiles.h"
#include "ParameterVocabulary.h"
#include "ToolMessages.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace morvektool
{
namespace
{
constexpr int beatsPerBar = 4;
constexpr int sixteenthsPerBeat = 4;
constexpr int sixteenthsPerBar = beatsPerBar * sixteenthsPerBeat;

const char* const timeForms = "give bar.beat.sixteenth counting from 1 (5.1.3) or seconds (12.5s)";

// One point as written, before it is placed.
struct WrittenPoint
{
    int line;
    juce::String timeText;
    juce::String id;
    juce::String valueText;
    bool ramp;
};

// The text before a comment: "#" at the line's start or after a space, so that "D#" stays a note.
juce::String withoutComment (const juce::String& line)
{
    for (int i = 0; i < line.length(); ++i)
        if (line[i] == '#' && (i == 0 || juce::CharacterFunctions::isWhitespace (line[i - 1])))
            return line.substring (0, i);
    return line;
}

// "5.1.3" as sixteenths from the start, or nothing when it is not three whole numbers; a beat or
// sixteenth outside 1 to 4, or bar 0, is explained in `problem`.
std::optional<double> sixteenthsOf (const juce::String& text, juce::String& problem)
{
    juce::StringArray parts;
    parts.addTokens (text, ".", {});
    if (parts.size() != 3)
        return {};
    for (const auto& part : parts)
        if (part.isEmpty() || !part.containsOnly ("0123456789") || part.length() > 9)
            return {};

    const int bar = parts[0].getIntValue();
    const int beat = parts[1].getIntValue();
    const int sixteenth = parts[2].getIntValue();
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

bool isSecondsTime (const juce::String& text)
{
    return text.endsWithIgnoreCase ("s");
}

class Reader
{
public:
    Reader (MorvekProcessor& p, const juce::File& f, const AutomationTiming& t)
        : processor (p)
        , file (f)
        , timing (t)
        , name (quoted (f.getFullPathName()))
    {
    }

    std::vector<ParameterLane> read()
    {
        const auto bytes = readInputFile (file, "automation file", maxAutomationFileBytes);
        if (!juce::CharPointer_UTF8::isValidString (static_cast<const char*> (bytes.getData()), (int) bytes.getSize()))
            fail (name + " is not an automation file: it is not UTF-8 text", unusableInput);

        const auto written = pointsOf (bytes.toString());
        checkTempoRule (written);

        std::vector<ParameterLane> lanes;
        std::map<juce::String, size_t> laneOfId;
        for (const auto& point : written)
        {
            auto* parameter = parameterOf (point);
            auto found = laneOfId.find (point.id);
            if (found == laneOfId.end())
            {
                found = laneOfId.emplace (point.id, lanes.size()).first;
                lanes.push_back ({parameter, false, {}, where (point.line)});
            }
            addPoint (lanes[found->second], point);
        }

        if (written.empty())
            warn (name + " holds no points; nothing moves");
        return lanes;
    }

private:
    juce::String where (int line) const { return name + " line " + juce::String (line); }

    [[noreturn]] void refuse (int line, const juce::String& why) const
    {
        fail (where (line) + ": " + why, unusableInput);
    }

    std::vector<WrittenPoint> pointsOf (const juce::String& text) const
    {
        juce::StringArray lines;
        lines.addLines (text);

        std::vector<WrittenPoint> points;
        for (int i = 0; i < lines.size(); ++i)
        {
            juce::StringArray words;
            words.addTokens (withoutComment (lines[i]), " \t", {});
            words.removeEmptyStrings();
            if (words.isEmpty())
                continue;

            const int line = i + 1;
            const bool ramp = words.size() > 3 && words[words.size() - 1].equalsIgnoreCase ("ramp");
            if (ramp)
                words.remove (words.size() - 1);
            if (words.size() < 3)
                refuse (line, "expected TIME ID VALUE, with \"ramp\" after the value for a ramp");

            points.push_back ({line, words[0], words[1], words.joinIntoString (" ", 2), ramp});
        }
        return points;
    }

    // Bar positions, and a render length in bars, would move with an automated tempo.
    void checkTempoRule (const std::vector<WrittenPoint>& points) const
    {
        const auto tempo = std::find_if (points.begin(), points.end(),
                                         [] (const WrittenPoint& p) { return p.id == ParameterId::tempo; });
        if (tempo == points.end())
            return;

        for (const auto& point : points)
            if (!isSecondsTime (point.timeText))
                refuse (point.line, quoted (point.timeText) + " is a bar position, but this file moves tempo (line " +
                                        juce::String (tempo->line) +
                                        "), which would move the bars: give every time in seconds (12.5s)");
        if (timing.lengthInBars)
            refuse (tempo->line, "this file moves tempo, which would move the bars of --bars: give the render's "
                                 "length with --seconds");
    }

    juce::RangedAudioParameter* parameterOf (const WrittenPoint& point) const
    {
        if (point.id == ParameterId::mode)
            refuse (point.line, "mode is the renderer's own (--midi plays MIDI mode, otherwise the pattern plays); "
                                "it cannot be automated");
        if (point.id == ParameterId::run)
            refuse (point.line, "run is the renderer's own (the pattern's clock runs for the whole render); it "
                                "cannot be automated");

        auto* parameter = processor.apvts.getParameter (point.id);
        if (parameter == nullptr)
            refuse (point.line, "unknown parameter " + quoted (point.id) + " (--list-params lists them)");
        return parameter;
    }

    juce::int64 sampleOf (const WrittenPoint& point) const
    {
        double exact = 0.0;
        if (isSecondsTime (point.timeText))
        {
            const auto seconds = parseNumber (point.timeText.dropLastCharacters (1));
            if (!seconds)
                refuse (point.line, quoted (point.timeText) + " is not a time: " + timeForms);
            if (*seconds < 0.0)
                refuse (point.line, quoted (point.timeText) + " is before the render's start");
            exact = *seconds * timing.sampleRate;
        }
        else
        {
            juce::String problem;
            const auto sixteenths = sixteenthsOf (point.timeText, problem);
            if (!sixteenths)
                refuse (point.line, quoted (point.timeText) + " is not a time: " + timeForms);
            if (problem.isNotEmpty())
                refuse (point.line, quoted (point.timeText) + " is not a place in a bar: " + problem);
            exact = exactSampleOfSixteenth (*sixteenths, timing.openingBpm, timing.sampleRate);
        }

        // Checked before rounding, so that no bar number overflows it;
        // rounded as llround rounds, so exactly the points that land after the last sample.
        if (exact >= (double) timing.endSample + 0.5)
            refuse (point.line, quoted (point.timeText) + " is past the end of the render (" +
                                    juce::String ((double) timing.endSample / timing.sampleRate, 3) + " s, " +
                                    juce::String (timing.endSample) + " samples)");
        return std::llround (exact);
    }

    void addPoint (ParameterLane& lane, const WrittenPoint& point)
    {
        const auto sample = sampleOf (point);
        auto& parameter = *lane.parameter;

        const auto value = parseParameterValue (parameter, point.valueText);
        if (!value)
            refuse (point.line, quoted (point.valueText) + " is not a value of " + point.id + " (" +
                                    describeAcceptedValues (parameter) + ")");
        warnIfTakenDifferently (parameter, *value, valueTakenFor (parameter, *value),
                                where (point.line) + ": " + point.id + " " + point.valueText);

        if (!lane.points.empty() && sample < lane.points.back().sample)
            refuse (point.line, point.id + " at " + point.timeText + " comes before its point on line " +
                                    juce::String (lastLineOf[point.id]) +
                                    ": give each parameter's points in time order");
        lastLineOf[point.id] = point.line;

        // A ramp with nothing before it starts from the value the render starts with.
        if (point.ramp && lane.points.empty())
            lane.points.push_back ({0, (double) plainValueOf (parameter), false});

        const auto& range = parameter.getNormalisableRange();
        lane.points.push_back ({sample, juce::jlimit ((double) range.start, (double) range.end, *value), point.ramp});
    }

    MorvekProcessor& processor;
    juce::File file;
    AutomationTiming timing;
    juce::String name;
    std::map<juce::String, int> lastLineOf;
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
