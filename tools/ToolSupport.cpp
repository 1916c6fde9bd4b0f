/*
 * Supports the command-line tools: it parses options, reads input files up to a size cap, turns
 * --set assignments and saved state files into parameter values, and warns where the synth holds
 * something other than what was written. Errors end the tool through fail(), which throws;
 * runToolMain catches that and turns it into an exit status. A state file takes this path:
 * readInputFile reads the bytes, plain XML is wrapped into the binary block form, and the text is
 * checked for UTF-8 and for the right root element. The block then goes to setStateInformation,
 * and the tool either explains a refusal or warns about each entry. Both --set and state entries
 * compare the value the parameter ends up holding against the requested value through
 * warnIfTakenDifferently.
 */
#include "ToolSupport.h"

#include "ExactCompare.h"
#include "SavedState.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace morvektool
{
namespace
{
// The state block's header: a magic number, then the length of the XML text after it.
constexpr juce::uint32 stateBlockMagic = 0x21324356;
// Two 32-bit little-endian ints: the magic at offset 0 and the declared text length at offset 4.
constexpr size_t stateBlockHeaderBytes = 8;

// Explaining a refusal parses the text here, which recurses per level; text with more tags than
// this, or a DOCTYPE, is refused without a detailed reason rather than parsed.
constexpr int mostTagsToExplain = 1000;

// Float parameters store single-precision values: a difference below this share of the range
// (or of the value) is rounding, not a value taken differently.
constexpr double relativeRoundingTolerance = 1.0e-6;

// Whole megabytes are truncated: 3,500,000 bytes is 3,500,000 / 1,048,576 = 3.33, shown as "3 MB".
// Anything below 1,048,576 is shown as an exact byte count.
juce::String sizeText (size_t bytes)
{
    constexpr size_t bytesPerMegabyte = 1 << 20;
    if (bytes >= bytesPerMegabyte)
        return juce::String ((juce::int64) (bytes / bytesPerMegabyte)) + " MB";
    return juce::String ((juce::int64) bytes) + " bytes";
}

// %g keeps six significant digits and drops trailing zeros: 0.5 gives "0.5" and 1234567 gives
// "1.23457e+06".
juce::String formatValue (double value)
{
    return juce::String::formatted ("%g", value);
}

bool isSwitch (const juce::RangedAudioParameter& parameter)
{
    return dynamic_cast<const juce::AudioParameterBool*> (&parameter) != nullptr;
}

// The panel shows these knobs in percent; their text function says so.
bool showsPercent (const juce::RangedAudioParameter& parameter)
{
    // Renders the default value as the parameter's own text; a trailing '%' marks a percent knob.
    return parameter.getText (parameter.getDefaultValue(), 0).endsWithChar ('%');
}

// The value in the parameter's units, and the choice name where there is one: "1 (Square)".
juce::String describeValue (const juce::RangedAudioParameter& parameter, double value)
{
    auto text = formatValue (value);
    if (auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (&parameter))
    {
        // The value is rounded to the nearest index, so 1.4 names choice 1. An index outside the
        // list gets no name, just the number.
        const int index = (int) std::lround (value);
        if (index >= 0 && index < choice->choices.size())
            text << " (" << choice->choices[index] << ")";
    }
    else if (showsPercent (parameter))
    {
        // The plain value is normalised and rendered the way the panel shows it, for example "0.5
        // (50%)".
        text << " (" << parameter.getText (parameter.convertTo0to1 ((float) value), 0) << ")";
    }
    return text;
}

//==============================================================================
// Reading a state: only what is needed to tell "not a state" from "a state the synth refuses",
// and to say why, without handing unchecked text to the recursive XML parser.

// The XML text of a block, cut to the bytes present as the synth cuts it.
juce::MemoryBlock textOfStateBlock (const juce::MemoryBlock& block)
{
    // Needs at least the 8 header bytes; both callers guarantee this, since isStateBlock requires
    // more than 8 and stateBlockOf always writes 9 or more. The text is the smaller of what is
    // present and what is declared. A 108-byte block declaring 200 yields 100 bytes, and one
    // declaring 50 yields 50 with the rest ignored.
    const auto declared = (size_t) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (block.getData(), 4));
    return {juce::addBytesToPointer (block.getData(), (int) stateBlockHeaderBytes),
            std::min (block.getSize() - stateBlockHeaderBytes, declared)};
}

bool isStateBlock (const juce::MemoryBlock& bytes)
{
    // A header with no text after it does not count as a block, so such a file is read as plain
    // XML text instead.
    return bytes.getSize() > stateBlockHeaderBytes &&
           juce::ByteOrder::littleEndianInt (bytes.getData()) == stateBlockMagic;
}

// The same text as the app saves it: header, UTF-8 text, terminating zero.
juce::MemoryBlock stateBlockOf (const juce::MemoryBlock& text)
{
    juce::MemoryBlock block;
    {
        juce::MemoryOutputStream stream (block, false);
        stream.writeInt ((int) stateBlockMagic);
        // The declared length leaves out the terminating zero, so textOfStateBlock cuts the text
        // just before it.
        stream.writeInt ((int) text.getSize());
        stream.write (text.getData(), text.getSize());
        stream.writeByte (0);
    }
    return block;
}

// The name of the document's first element, skipping the declaration, comments and other
// markup before it; "" when the text does not start like an XML document.
juce::String rootElementName (const juce::String& text)
{
    auto rest = text.trimStart();
    // A leading byte-order mark would otherwise hide the '<' of the first tag.
    if (rest.startsWithChar ((juce::juce_wchar) 0xfeff))
        rest = rest.substring (1).trimStart();

    // Skips the <?xml ...?> declaration and any <!...> markup up to its first '>', and comments up
    // to their "-->". For example, "<?xml version="1.0"?><!-- saved --><STATE a="1">" yields
    // "STATE".
    while (rest.startsWith ("<?") || rest.startsWith ("<!"))
    {
        const auto* terminator = rest.startsWith ("<!--") ? "-->" : ">";
        const int end = rest.indexOf (terminator);
        // Markup that is never closed means the text has no readable first element.
        if (end < 0)
            return {};
        rest = rest.substring (end + (int) std::strlen (terminator)).trimStart();
    }

    if (!rest.startsWithChar ('<'))
        return {};
    // The name ends at whitespace, '/' or '>': "<PARAMS/>" yields "PARAMS".
    return rest.substring (1).initialSectionNotContaining (" \t\r\n/>");
}

int nestingDepth (const juce::XmlElement& element)
{
    // An element counts as one level: a lone element is 1, and a root whose children have no
    // children is 2.
    int deepest = 0;
    for (const auto* child : element.getChildIterator())
        deepest = std::max (deepest, nestingDepth (*child));
    return deepest + 1;
}

juce::String repeatedAttribute (const juce::XmlElement& element)
{
    // Compares each pair of attribute names on an element, then searches the children in document
    // order. Returns the first repeat found, or "" when there is none.
    for (int i = 0; i < element.getNumAttributes(); ++i)
        for (int j = i + 1; j < element.getNumAttributes(); ++j)
            if (element.getAttributeName (i) == element.getAttributeName (j))
                return "element <" + element.getTagName() + "> repeats the attribute " +
                       quoted (element.getAttributeName (i));

    for (const auto* child : element.getChildIterator())
        if (auto found = repeatedAttribute (*child); found.isNotEmpty())
            return found;
    return {};
}

// Why the synth refuses a document whose root element is its own, where that can be found.
juce::String refusalReason (const juce::MemoryBlock& textBytes)
{
    const auto text = textBytes.toString();
    // The tag count is estimated as the number of '<' characters. Past that limit, or with a
    // DOCTYPE in any case, no reason is given, which keeps the recursive parser and nestingDepth
    // away from unbounded input.
    if (text.containsIgnoreCase ("<!DOCTYPE") ||
        text.length() - text.removeCharacters ("<").length() > mostTagsToExplain)
        return {};

    juce::XmlDocument document (text);
    const auto xml = document.getDocumentElement();
    // A parse failure is one reason the synth refuses a state, and the parser says where the text
    // goes wrong.
    if (xml == nullptr)
        return "its XML does not parse: " + document.getLastParseError();
    if (nestingDepth (*xml) > SavedState::maxNesting)
        return "it nests elements more than " + juce::String (SavedState::maxNesting) + " levels deep";
    // An empty result means no reason was found, and the caller then adds no parenthesis.
    return repeatedAttribute (*xml);
}

// Says, as --set does, where the state's entries are taken differently than written.
void warnAboutEntries (MorvekProcessor& processor, const juce::XmlElement& state, const juce::String& fileName)
{
    // The first pass records, for each ID, how many times it is given, its last entry and where it
    // first appears. The second pass warns in that order. For entries a, b, a: the order is a, b,
    // a is given 2 times, and the third entry is the one checked.
    std::map<juce::String, const juce::XmlElement*> lastEntry;
    std::map<juce::String, int> timesGiven;
    juce::StringArray order;

    for (const auto* entry : state.getChildIterator())
    {
        // Entries without an id attribute are not examined.
        if (!entry->hasAttribute ("id"))
            continue;
        const auto id = entry->getStringAttribute ("id");
        // Post-increment: the count is 0 only on the first sighting, so each ID enters order once.
        if (timesGiven[id]++ == 0)
            order.add (id);
        lastEntry[id] = entry;
    }

    for (const auto& id : order)
    {
        const auto* entry = lastEntry[id];
        auto* parameter = processor.apvts.getParameter (id);
        const auto where = " in " + fileName;

        if (parameter == nullptr)
        {
            // An unknown ID gets this one warning however often it repeats, because the repeat
            // warning comes after this check.
            warn ("state entry " + quoted (id) + where + " names no parameter; it does nothing");
            continue;
        }
        if (timesGiven[id] > 1)
            warn (id + " is given " + juce::String (timesGiven[id]) + " times" + where + "; the last one counts");

        // The synth has already loaded the state, so this is the value the parameter actually
        // holds.
        const auto taken = describeValue (*parameter, plainValueOf (*parameter));
        if (!entry->hasAttribute ("value"))
        {
            warn (id + " has no value" + where + "; it takes " + taken);
            continue;
        }

        const auto valueText = entry->getStringAttribute ("value");
        if (const auto value = parseNumber (valueText))
            warnIfTakenDifferently (*parameter, *value, id + "=" + valueText.trim() + where);
        else
            warn (id + "=" + quoted (valueText) + where + " is not a number; the synth reads it as " + taken);
    }
}
} // namespace

//==============================================================================
void fail (const juce::String& message, ExitCode code)
{
    // juce::ConsoleApplication::fail throws the failure that runToolMain catches.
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

juce::String lastSystemError()
{
    return juce::String::fromUTF8 (std::strerror (errno));
}

std::optional<double> parseNumber (const juce::String& text)
{
    // The whole trimmed text must be consumed by strtod and give a finite value. "1e3" gives 1000;
    // "12abc", "inf", "nan", "1e999" and "" give nothing.
    const auto s = text.trim().toStdString();
    if (s.empty())
        return {};

    char* end = nullptr;
    const double value = std::strtod (s.c_str(), &end);
    if (end != s.c_str() + s.size() || !std::isfinite (value))
        return {};
    return value;
}

int parseWholeNumber (const juce::String& option, const juce::String& text, int minimum, int maximum)
{
    const auto value = parseNumber (text);
    // "3.0" counts as a whole number and "3.5" does not. The range is checked on the double before
    // the cast, so a huge value never reaches the int conversion.
    if (!value || !exactlyEqual (*value, std::floor (*value)))
        fail (option + " needs a whole number, not " + quoted (text), badCommandLine);
    if (*value < minimum || *value > maximum)
        fail (option + " must be " + juce::String (minimum) + " to " + juce::String (maximum) + ", not " +
                  quoted (text.trim()),
              badCommandLine);
    return (int) *value;
}

//==============================================================================
CommandLine parseCommandLine (const juce::StringArray& arguments, const std::vector<OptionSpec>& specs)
{
    CommandLine line;
    juce::String firstError;
    // Only the first error is kept and parsing goes on, so a --help anywhere on the line still
    // wins: "--bogus --help" prints help instead of failing.
    auto noteError = [&firstError] (const juce::String& message)
    {
        if (firstError.isEmpty())
            firstError = message;
    };

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& text = arguments[i];
        if (text == "-h" || text == "--help")
        {
            line.wantsHelp = true;
            continue;
        }
        if (text == "--version")
        {
            line.wantsVersion = true;
            continue;
        }

        const bool isLong = text.startsWith ("--");
        // Long options are cut at '=': "--out=x.wav" becomes "--out". Short options must match
        // whole, so "-o=x" matches no short name.
        const auto name = isLong ? text.upToFirstOccurrenceOf ("=", false, false) : text;
        const auto spec =
            std::find_if (specs.begin(), specs.end(),
                          [&] (const OptionSpec& s)
                          { return name == s.longName || (!isLong && s.shortName != nullptr && name == s.shortName); });
        // A word that does not start with '-' is refused even if it equals a name, so no
        // positional argument is accepted.
        if (spec == specs.end() || !text.startsWithChar ('-'))
        {
            noteError ("unknown argument " + quoted (text) + " (--help lists the options)");
            continue;
        }

        GivenOption option{spec->longName, {}};
        // Only long options carry an inline value after '='.
        const bool hasInlineValue = isLong && text.containsChar ('=');
        if (!spec->takesValue)
        {
            if (hasInlineValue)
                noteError (juce::String (spec->longName) + " takes no value");
        }
        else if (hasInlineValue)
        {
            option.value = text.fromFirstOccurrenceOf ("=", false, false);
        }
        else if (i + 1 < arguments.size())
        {
            // The next argument becomes the value whatever it looks like: in "--out --help",
            // --help is the value of --out.
            option.value = arguments[++i];
        }
        else
        {
            noteError (juce::String (spec->longName) + " needs a value");
            continue;
        }
        line.options.push_back (option);
    }

    // When help is asked for, errors are not reported, so the help text can be shown.
    if (firstError.isNotEmpty() && !line.wantsHelp)
        fail (firstError, badCommandLine);
    return line;
}

juce::File fileFromArgument (const juce::String& path)
{
    // A relative path is resolved against the working directory; an absolute path stays as it is.
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

//==============================================================================
juce::MemoryBlock readInputFile (const juce::File& file, const juce::String& what, size_t maxBytes)
{
    const auto name = quoted (file.getFullPathName());
    // fail() never returns, so every path after this point has an open descriptor.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        if (errno == ENOENT)
            fail (what + " " + name + " does not exist", unusableInput);
        fail ("cannot read " + what + " " + name + ": " + lastSystemError(), unusableInput);
    }

    // The closer runs on every exit, including the exception thrown by fail().
    struct FdCloser
    {
        int fd;
        ~FdCloser() { ::close (fd); }
    } closer{fd};

    struct stat info
    {
    };
    // Opening a folder read-only succeeds, so a folder has to be caught here before reading.
    if (::fstat (fd, &info) == 0 && S_ISDIR (info.st_mode))
        fail ("cannot read " + what + " " + name + ": it is a folder", unusableInput);

    juce::MemoryBlock bytes;
    constexpr size_t chunkBytes = 1 << 16;
    // Each round grows the buffer by 64 KiB, reads into the new tail, then shrinks the buffer to
    // what arrived. A read interrupted by a signal is retried with the size restored.
    for (;;)
    {
        const auto used = bytes.getSize();
        bytes.setSize (used + chunkBytes);
        const auto got = ::read (fd, static_cast<char*> (bytes.getData()) + used, chunkBytes);
        if (got < 0 && errno == EINTR)
        {
            bytes.setSize (used);
            continue;
        }
        if (got < 0)
            fail ("cannot read " + what + " " + name + ": " + lastSystemError(), unusableInput);

        bytes.setSize (used + (size_t) got);
        // Checked after each read, so an oversized file fails once more than maxBytes have
        // arrived, without the rest being read.
        if (bytes.getSize() > maxBytes)
            fail (what + " " + name + " is larger than " + sizeText (maxBytes) + "; no real " + what + " is that large",
                  unusableInput);
        // A read of zero bytes is end of file.
        if (got == 0)
            return bytes;
    }
}

//==============================================================================
std::optional<double> parseParameterValue (const juce::RangedAudioParameter& parameter, const juce::String& text)
{
    const auto trimmed = text.trim();
    // A plain number is tried first, so "2" for a choice means index 2, not a choice named "2".
    // After that come choice names, switch words, percent, and finally a number followed by the
    // unit label.
    if (const auto number = parseNumber (trimmed))
        return number;

    if (auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (&parameter))
    {
        for (int i = 0; i < choice->choices.size(); ++i)
            if (choice->choices[i].equalsIgnoreCase (trimmed))
                return (double) i;
        // A text that names no choice is not tried as percent or label.
        return {};
    }

    if (isSwitch (parameter))
    {
        if (trimmed.equalsIgnoreCase ("on") || trimmed.equalsIgnoreCase ("true"))
            return 1.0;
        if (trimmed.equalsIgnoreCase ("off") || trimmed.equalsIgnoreCase ("false"))
            return 0.0;
        return {};
    }

    if (trimmed.endsWithChar ('%') && showsPercent (parameter))
        if (const auto percent = parseNumber (trimmed.dropLastCharacters (1)))
            return *percent / 100.0;

    const auto label = parameter.getLabel();
    // With the label "Hz", "440 Hz" and "440hz" both give 440, because parseNumber trims the
    // space.
    if (label.isNotEmpty() && trimmed.endsWithIgnoreCase (label))
        return parseNumber (trimmed.dropLastCharacters (label.length()));

    return {};
}

juce::String describeAcceptedValues (const juce::RangedAudioParameter& parameter)
{
    const auto& range = parameter.getNormalisableRange();
    auto text = formatValue (range.start) + " to " + formatValue (range.end);

    if (auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (&parameter))
        text << " or " << choice->choices.joinIntoString (", ");
    else if (isSwitch (parameter))
        text = "0 or 1, off or on";
    else if (showsPercent (parameter))
        text << " or " << formatValue (range.start * 100.0) << "% to " << formatValue (range.end * 100.0) << "%";
    else if (parameter.getLabel().isNotEmpty())
        text << " " << parameter.getLabel();
    return text;
}

float plainValueOf (const juce::RangedAudioParameter& parameter)
{
    // getValue is normalised to 0 to 1; this converts it back to the parameter's units.
    return parameter.convertFrom0to1 (parameter.getValue());
}

void warnIfTakenDifferently (const juce::RangedAudioParameter& parameter, double requested, const juce::String& source)
{
    const double taken = plainValueOf (parameter);
    const auto& range = parameter.getNormalisableRange();
    // The tolerance scales with the span and the request. For a 20 to 20000 range and a request of
    // 440, it is 1e-6 × (19980 + 440) ≈ 0.0204.
    const double tolerance =
        relativeRoundingTolerance * ((double) range.end - (double) range.start + std::abs (requested));
    if (std::abs (taken - requested) <= tolerance)
        return;

    // For example, 30000 requested on a 20 to 20000 range is held as 20000, and the warning says
    // "outside 20 to 20000; using 20000".
    if (requested < range.start || requested > range.end)
        warn (source + " is outside " + formatValue (range.start) + " to " + formatValue (range.end) + "; using " +
              describeValue (parameter, taken));
    else
        warn (source + " is not one of its steps; using " + describeValue (parameter, taken));
}

juce::String settingId (const juce::String& assignment)
{
    // Returns "" without '='; " cutoff = 5" gives "cutoff".
    if (!assignment.containsChar ('='))
        return {};
    return assignment.upToFirstOccurrenceOf ("=", false, false).trim();
}

void applySetting (MorvekProcessor& processor, const juce::String& assignment)
{
    if (!assignment.containsChar ('='))
        fail ("--set " + quoted (assignment) + ": expected ID=VALUE", badCommandLine);

    // Only the first '=' splits the ID from the value, so the value may itself contain '='.
    const auto id = settingId (assignment);
    const auto valueText = assignment.fromFirstOccurrenceOf ("=", false, false).trim();

    auto* parameter = processor.apvts.getParameter (id);
    if (parameter == nullptr)
        fail ("unknown parameter " + quoted (id) + " (--list-params lists them)", badCommandLine);

    const auto value = parseParameterValue (*parameter, valueText);
    if (!value)
        fail ("--set " + id + ": " + quoted (valueText) + " is not a value of " + id + " (" +
                  describeAcceptedValues (*parameter) + ")",
              badCommandLine);

    // Out-of-range values are brought into range, as a host would.
    setPlainValue (*parameter, (float) *value);
    // Compares the request against what the parameter holds after setting, so clamping or snapping
    // is reported.
    warnIfTakenDifferently (*parameter, *value, id + "=" + valueText);
}

juce::StringArray parameterListing()
{
    juce::StringArray lines;
    lines.add ("# Step IDs count from 0: s0_note is the panel's step 1 and s15_sld its step 16.");

    // A fresh processor supplies the parameter list and defaults, unaffected by any state loaded
    // elsewhere.
    MorvekProcessor processor;
    for (auto* p : processor.getParameters())
    {
        // Parameters that are not ranged have no range or default to show, so they are left out.
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (parameter == nullptr)
            continue;

        const double defaultValue = parameter->convertFrom0to1 (parameter->getDefaultValue());
        // IDs are padded to 10 columns so the descriptions line up; names are cut to 64
        // characters.
        lines.add (parameter->getParameterID().paddedRight (' ', 10) + " " + describeAcceptedValues (*parameter) +
                   "; default " + describeValue (*parameter, defaultValue) + "  " + parameter->getName (64));
    }
    return lines;
}

//==============================================================================
void loadStateFile (MorvekProcessor& processor, const juce::File& file)
{
    const auto bytes = readInputFile (file, "state file", maxStateFileBytes);
    const auto name = quoted (file.getFullPathName());

    // Either the binary block the app saves, or the same document as plain XML.
    const bool isBlock = isStateBlock (bytes);
    // Plain XML is wrapped in the block form, so both kinds of file reach setStateInformation the
    // same way. For XML input, the text is the whole file.
    const auto block = isBlock ? bytes : stateBlockOf (bytes);
    const auto textBytes = textOfStateBlock (block);

    // JUCE's UTF-8 reading is only safe on valid UTF-8, and the synth refuses anything else.
    if (!juce::CharPointer_UTF8::isValidString (static_cast<const char*> (textBytes.getData()),
                                                (int) textBytes.getSize()))
        fail (name + " is not a state the synth can load: its text is not valid UTF-8", unusableInput);

    const auto rootName = rootElementName (textBytes.toString());
    // The root element must match the state tree's type, ignoring case; otherwise the file is not
    // a Morvek state at all.
    if (!rootName.equalsIgnoreCase (processor.apvts.state.getType().toString()))
        fail (name + " is not a saved Morvek state", unusableInput);

    // The synth replaces its whole state tree when it accepts a state and leaves it alone when it
    // refuses one; the tree's identity tells which, without knowing its checks.
    const auto before = processor.apvts.state;
    processor.setStateInformation (block.getData(), (int) block.getSize());
    if (processor.apvts.state == before)
    {
        const auto reason = refusalReason (textBytes);
        fail (name + " is a Morvek state the synth refuses whole" +
                  (reason.isEmpty() ? juce::String() : " (" + reason + ")") + "; nothing of it would load",
              unusableInput);
    }

    // Accepted, so its nesting is within what the parser handles.
    if (const auto xml = juce::parseXML (textBytes.toString()))
        warnAboutEntries (processor, *xml, name);
}
int runToolMain (int argc, char* argv[], int (*run) (const juce::StringArray& arguments))
{
    // The runtime must exist before any processor is created, and it lives until the tool's work
    // returns.
    juce::ScopedJuceInitialiser_GUI juceRuntime;

    juce::StringArray arguments;
    // argv[0] is the program name, so arguments start at index 1.
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    return juce::ConsoleApplication::invokeCatchingFailures ([&] { return run (arguments); });
}
} // namespace morvektool
