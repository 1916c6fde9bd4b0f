// morvek-render's moves (--automate, --cc) against the built VST3 plug-in hosted by JUCE's VST3
// hosting and moved the way a host moves automation: each parameter set to its value at every
// block start, through the host's parameter. The renderer claims to move the synth exactly so;
// the hosted plug-in must give its samples bit for bit. The lanes are worked out here on their
// own from the file's rules (times rounded to samples, ramps straight in the parameter's units,
// controllers over 127 on the host's scale), not with the renderer's code.

#include "ArtefactPaths.h"
#include "AudioAnalysis.h"
#include "ChildProcess.h"
#include "ExpectedParameters.h"
#include "RenderReference.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace morvekhosts;

namespace
{
struct Point
{
    double time; // sixteenths from the start, or seconds
    bool inSeconds;
    const char* id;
    double value; // in the parameter's own units
    bool ramp = false;
};

Point at (int bar, int beat, int sixteenth, const char* id, double value, bool ramp = false)
{
    return {(double) ((bar - 1) * 16 + (beat - 1) * 4 + (sixteenth - 1)), false, id, value, ramp};
}

Point atSecond (double seconds, const char* id, double value, bool ramp = false)
{
    return {seconds, true, id, value, ramp};
}

struct MidiEvent
{
    int tick; // 960 ticks to a quarter note at 120 bpm: 25 samples at 48 kHz
    juce::MidiMessage message;
};

struct AutomationCase
{
    const char* name;
    double sampleRate;
    int blockSize;
    std::vector<std::pair<const char*, float>> settings; // fixed for the render, as --set
    float tempo;                                         // the opening tempo of a pattern render
    double seconds;                                      // a pattern render's length
    std::vector<Point> points;
    std::vector<MidiEvent> midi;                       // a MIDI render when not empty
    std::vector<std::pair<int, const char*>> mappings; // --cc
};

std::vector<MidiEvent> legatoLineWithControllers()
{
    std::vector<MidiEvent> events;
    const int notes[] = {36, 36, 48, 39, 36, 43, 46, 34};
    for (int i = 0; i < 16; ++i)
    {
        const int tick = i * 240;
        // Controller 74 climbs in uneven steps; 71 falls, then jumps back up.
        events.push_back ({tick, juce::MidiMessage::controllerEvent (1, 74, (i * i * 127) / 225 % 128)});
        events.push_back ({tick + 130, juce::MidiMessage::controllerEvent (1, 71, i < 10 ? 120 - i * 11 : 100)});
        events.push_back ({tick, juce::MidiMessage::noteOn (1, notes[i % 8], (juce::uint8) (i % 3 == 0 ? 115 : 70))});
        // Every fourth note overlaps the next, which glides in.
        events.push_back ({tick + (i % 4 == 3 ? 300 : 180), juce::MidiMessage::noteOff (1, notes[i % 8])});
    }
    return events;
}

const std::vector<AutomationCase>& automationCases()
{
    static const std::vector<AutomationCase> cases{
        {"pattern with ramps and jumps on the knobs and steps, 44.1 kHz, 100-sample blocks",
         44100.0,
         100,
         {{"tempo", 125.0f}, {"wave", 1}},
         125.0f,
         3.84, // two bars at 125 bpm
         {
             at (1, 1, 1, "cutoff", 0.1),       at (2, 1, 1, "cutoff", 0.85, true), at (2, 3, 1, "cutoff", 0.3),
             at (3, 1, 1, "cutoff", 0.7, true), // exactly at the end
             at (1, 1, 1, "reso", 0.4),         at (1, 3, 1, "reso", 0.95, true),   at (2, 2, 1, "reso", 0.2),
             at (1, 2, 1, "envmod", 0.9),       at (2, 4, 1, "envmod", 0.1, true),  at (1, 1, 1, "decay", 0.8),
             at (2, 4, 4, "decay", 0.05, true), at (1, 3, 3, "accent", 1.0),        at (2, 1, 1, "accent", 0.2),
             at (1, 1, 1, "slide", 30.0),       at (2, 1, 1, "slide", 250.0, true), // a skewed range
             at (1, 1, 1, "tune", 0.0),         at (2, 1, 1, "tune", -3.5, true),   // snapped to 0.01 on the way
             at (1, 1, 1, "s3_oct", 2),         at (1, 2, 1, "s1_acc", 1),          at (1, 4, 1, "s2_note", 7),
             at (2, 1, 1, "s4_gate", 0),        at (2, 2, 1, "s5_sld", 1),
         },
         {},
         {}},
        {"pattern with the tempo moving, 48 kHz, 64-sample blocks",
         48000.0,
         64,
         {{"reso", 0.85f}},
         128.0f,
         3.0,
         {
             atSecond (0.0, "tempo", 100.0),
             atSecond (1.0, "tempo", 160.0, true),
             atSecond (2.0, "tempo", 90.0),
             atSecond (2.75, "tempo", 140.0, true),
             atSecond (0.5, "cutoff", 0.2),
             atSecond (2.5, "cutoff", 0.75, true),
             atSecond (1.3, "s0_note", 5),
         },
         {},
         {}},
        {"MIDI line with controllers 74 and 71 mapped onto cutoff and resonance, 48 kHz, 256-sample blocks",
         48000.0,
         256,
         {{"slide", 90.0f}},
         0.0f,
         0.0,
         {},
         legatoLineWithControllers(),
         {{74, "cutoff"}, {71, "reso"}}},
    };
    return cases;
}

juce::String exactText (double value)
{
    char text[40];
    std::snprintf (text, sizeof (text), "%.17g", value);
    return text;
}

juce::String timeText (const Point& p)
{
    if (p.inSeconds)
        return exactText (p.time) + "s";
    const int sixteenths = (int) p.time;
    return juce::String (sixteenths / 16 + 1) + "." + juce::String (sixteenths % 16 / 4 + 1) + "." +
           juce::String (sixteenths % 4 + 1);
}

juce::MidiFile midiFileOf (const std::vector<MidiEvent>& events)
{
    juce::MidiMessageSequence track;
    for (const auto& e : events)
        track.addEvent (e.message, e.tick);
    track.updateMatchedPairs();
    juce::MidiFile file;
    file.setTicksPerQuarterNote (960);
    file.addTrack (track);
    return file;
}

//==============================================================================
// One parameter's moves on the render's samples, and its value on any sample.
struct Lane
{
    const char* id;
    bool normalised; // a controller's 0 to 1, sent as it is
    struct Placed
    {
        juce::int64 sample;
        double value;
        bool ramp;
    };
    std::vector<Placed> points;

    std::optional<double> valueAt (juce::int64 sample) const
    {
        std::optional<double> value;
        for (size_t i = 0; i < points.size() && points[i].sample <= sample; ++i)
        {
            value = points[i].value;
            if (i + 1 < points.size() && points[i + 1].ramp && points[i + 1].sample > sample)
            {
                const auto& from = points[i];
                const auto& to = points[i + 1];
                value = from.value +
                        (to.value - from.value) * (double) (sample - from.sample) / (double) (to.sample - from.sample);
            }
        }
        return value;
    }
};

std::vector<Lane> lanesOf (const AutomationCase& c, const std::vector<TimedMessage>& events)
{
    std::vector<Lane> lanes;
    std::map<std::string, size_t> laneOfId;
    for (const auto& p : c.points)
    {
        if (laneOfId.count (p.id) == 0)
        {
            laneOfId[p.id] = lanes.size();
            lanes.push_back ({p.id, false, {}});
        }
        // A sixteenth lasts 15 / bpm seconds.
        const double exact = p.inSeconds ? p.time * c.sampleRate : p.time * 15.0 * c.sampleRate / (double) c.tempo;
        lanes[laneOfId[p.id]].points.push_back ({std::llround (exact), p.value, p.ramp});
    }

    for (const auto& [controller, id] : c.mappings)
    {
        Lane lane{id, true, {}};
        for (const auto& e : events)
            if (e.message.isControllerOfType (controller))
                lane.points.push_back ({e.sample, (double) ((float) e.message.getControllerValue() / 127.0f), false});
        lanes.push_back (lane);
    }
    return lanes;
}

std::optional<Recording> renderReference (const AutomationCase& c, const TemporaryFolder& folder, std::string& failure)
{
    auto command = referenceCommand (c.sampleRate, c.blockSize);
    for (const auto& [id, value] : c.settings)
    {
        command.push_back ("--set");
        command.push_back ((juce::String (id) + "=" + exactText (value)).toStdString());
    }

    if (!c.points.empty())
    {
        juce::String text = "# written by the hosted automation test\n";
        for (const auto& p : c.points)
            text << timeText (p) << "  " << p.id << "  " << exactText (p.value) << (p.ramp ? "  ramp" : "") << "\n";
        const auto path = folder.file ("moves.txt");
        if (!juce::File (path).replaceWithText (text))
        {
            failure = "cannot write " + path;
            return std::nullopt;
        }
        command.push_back ("--automate");
        command.push_back (path);
    }

    if (c.midi.empty())
    {
        command.push_back ("--seconds");
        command.push_back (exactText (c.seconds).toStdString());
    }
    else
    {
        if (!addMidiFile (command, midiFileOf (c.midi), folder.file ("line.mid"), failure))
            return std::nullopt;
        for (const auto& [controller, id] : c.mappings)
        {
            command.push_back ("--cc");
            command.push_back (std::to_string (controller) + "=" + id);
        }
    }
    return runReference (command, folder, failure);
}

//==============================================================================
class HostedVst3Automation
{
public:
    explicit HostedVst3Automation (const AutomationCase& c)
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, vst3BundlePath());
        if (types.size() != 1)
            return;
        juce::String error;
        plugin = format.createInstanceFromDescription (*types[0], c.sampleRate, c.blockSize, error);

        for (size_t i = 0; i < expected.size(); ++i)
            indexOfId[expected[i].id.toStdString()] = i;
    }

    bool isLoaded() const { return plugin != nullptr; }

    // A plain value as a host sends it: onto the parameter's steps, then normalised; a
    // controller's value as it is.
    void set (const char* id, double value, bool normalised)
    {
        const auto index = indexOfId.at (id);
        const auto& range = expected[index].range;
        const auto plain = (float) value;
        plugin->getParameters()[(int) index]->setValueNotifyingHost (
            normalised ? plain : range.convertTo0to1 (range.snapToLegalValue (plain)));
    }

    void moveTo (const std::vector<Lane>& lanes, juce::int64 sample)
    {
        for (const auto& lane : lanes)
            if (const auto value = lane.valueAt (sample))
                set (lane.id, *value, lane.normalised);
    }

    juce::AudioBuffer<float> render (const AutomationCase& c, const std::vector<TimedMessage>& events)
    {
        for (const auto& [id, value] : c.settings)
            set (id, value, false);
        set ("mode", c.midi.empty() ? 0 : 1, false);
        if (c.midi.empty())
            set ("run", 1, false);

        const auto lanes = lanesOf (c, events);
        // The mapped controllers are the host's; the synth gets the notes.
        std::vector<TimedMessage> notes;
        std::copy_if (events.begin(), events.end(), std::back_inserter (notes),
                      [] (const TimedMessage& e) { return e.message.isNoteOnOrOff(); });
        // As the renderer does: the values at the start are in place before the synth is prepared.
        moveTo (lanes, 0);
        return renderHosted (*plugin, c.sampleRate, c.blockSize, (int) framesOf (c.sampleRate, c.seconds, events),
                             notes, [&] (int start) { moveTo (lanes, start); });
    }

private:
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    const std::vector<ExpectedParameter> expected = expectedParameters();
    std::map<std::string, size_t> indexOfId;
};
} // namespace

// The name ends in VST3 for the test programme's VST3 label.
TEST (HostedAutomation, RendererMovesGiveTheSamplesOfTheHostedVST3)
{
    for (const auto& c : automationCases())
    {
        SCOPED_TRACE (c.name);
        TemporaryFolder folder ("morvek-automation");
        std::string failure;
        const auto reference = renderReference (c, folder, failure);
        ASSERT_TRUE (reference.has_value()) << failure;

        HostedVst3Automation host (c);
        ASSERT_TRUE (host.isLoaded()) << "no VST3 plug-in at " << vst3BundlePath() << " (build Morvek_VST3)";
        const auto events = timedEvents (midiFileOf (c.midi), c.sampleRate);
        expectBitIdentical (host.render (c, events), *reference);
    }
}
