// Reading an automation file: the moves of a render's parameters, one point a line.
//
//     # time    parameter  value   [ramp]
//     1.1.1     cutoff     15%
//     9.1.1     cutoff     80%     ramp
//     12.5s     s3_note    G
//
// A time is bar.beat.sixteenth counting from 1 (5.1.3 is bar 5, beat 1, its third sixteenth),
// at the render's opening tempo in bars of 16 sixteenths, or seconds with an "s" (12.5s), both
// from the render's start and rounded to the nearest sample. A value is anything --set takes. A
// point jumps to its value, or with "ramp" moves there in a straight line (in the parameter's own
// units) from the parameter's previous point, or from its value at the start of the render when
// it has none. "#" at a line's start or after a space starts a comment ("D#" is a note).

#pragma once

#include "ParameterLanes.h"
#include "PluginProcessor.h"

#include <vector>

namespace morvektool
{
// The render the points are placed in.
struct AutomationTiming
{
    double sampleRate;
    double openingBpm;         // the tempo bar positions count at
    juce::int64 endSample;     // the render's length; a point exactly here is allowed and changes nothing
    bool lengthInBars = false; // a pattern render whose length is --bars, which a tempo lane would move
};

// The file's lanes, one per parameter it names, in the order they first appear. Its text is
// taken as every text input is (checkedText: a byte-order mark is dropped; a NUL byte or text
// that is not UTF-8 is refused). Fails (unusableInput) naming the file and line for: text that is
// not a point, a time that does not read, a point past the end, an unknown ID or one the renderer
// decides itself ("mode", "run"), a value the parameter does not take, a point earlier than the
// same parameter's previous one, and a bar position, or a render measured in bars, in a file that
// moves "tempo". Values out of range or off the parameter's steps are brought into range or onto
// a step, and warned about as --set warns, once for each parameter: its first such point, and how
// many more there are. Reading takes time in proportion to the file's size, whatever its lines
// hold.
std::vector<ParameterLane> readAutomationFile (MorvekProcessor& processor, const juce::File& file,
                                               const AutomationTiming& timing);

// The sample of a position in the pattern, counted in sixteenths from its start at a tempo: the
// one rounding that --bars, bar positions and the sequencer's own clock agree on.
juce::int64 sampleOfSixteenth (double sixteenths, double bpm, double sampleRate);
} // namespace morvektool
