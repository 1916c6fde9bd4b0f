// Reading automation files of the shapes that once took time growing with the square of a line's
// length: a 1 MB line of spaces, of one word (refused), a 1 MB value, and a million points.
// Run: build/bench/MorvekBenchmarks --benchmark_filter=AutomationFile

#include "AutomationFile.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <juce_events/juce_events.h>
#include <string>

namespace
{
constexpr int megabyte = 1 << 20;

const std::string firstPoint = "1.1.1 cutoff 0.2\n";

std::string lineOfSpaces()
{
    return firstPoint + std::string (megabyte, ' ') + "\n";
}

std::string lineOfOneWord()
{
    return firstPoint + std::string (megabyte, '7') + "\n";
}

std::string megabyteValue()
{
    return "1.1.1 cutoff " + std::string (megabyte, '0') + ".2\n";
}

std::string millionPoints()
{
    std::string text;
    char line[32];
    for (int i = 0; i < 1000000; ++i)
        text.append (line, (size_t) std::snprintf (line, sizeof (line), "%.6fs cutoff 0.%d\n", i * 0.0001, i % 10));
    return text;
}

// Reads the file once per iteration into a fresh set of lanes; the file is written, and the
// processor made, outside the timing. A refused file counts as read once its refusal is thrown.
void readAutomation (benchmark::State& state, std::string (*makeText)(), bool refused)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto text = makeText();
    const juce::TemporaryFile file (".txt");
    file.getFile().replaceWithData (text.data(), text.size());

    MorvekProcessor processor;
    constexpr double sampleRate = 48000.0;
    const morvektool::AutomationTiming timing{sampleRate, 120.0, (juce::int64) (200.0 * sampleRate), false};

    for (auto _ : state)
    {
        try
        {
            benchmark::DoNotOptimize (morvektool::readAutomationFile (processor, file.getFile(), timing));
            if (refused)
                state.SkipWithError ("the file was not refused");
        }
        catch (...) // the tools' fail() throws JUCE's console failure, a type of its own .cpp
        {
            if (!refused)
                state.SkipWithError ("the file was refused");
        }
    }
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) text.size());
}
} // namespace

BENCHMARK_CAPTURE (readAutomation, AutomationFileLineOfSpaces, lineOfSpaces, false)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (readAutomation, AutomationFileLineOfOneWord, lineOfOneWord, true)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (readAutomation, AutomationFileMegabyteValue, megabyteValue, false)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (readAutomation, AutomationFileMillionPoints, millionPoints, false)->Unit (benchmark::kMillisecond);
