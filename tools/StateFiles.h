// Loading a saved state file into the processor, with what the synth would take differently said
// as --set says it.

#pragma once

#include "PluginProcessor.h"

namespace morvektool
{
// Loads a state file into processor: either the binary block the app saves ("Save current
// state...") or the same document as plain XML. Fails (unusableInput) when the file is not a
// Morvek state, or is one the synth refuses whole (it would load nothing of it), saying why where
// it can. Warns, as --set does, for each entry the synth takes differently than written: an ID no
// parameter has, a value that is not a number, missing, out of range or off the parameter's
// steps, and an ID given twice (the last one counts).
void loadStateFile (MorvekProcessor& processor, const juce::File& file);
} // namespace morvektool
