#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace vorla::bench
{
// Prints the usual console output and keeps every result, so that the engine's
// figures can be set against the reference reverb measured in the same run.
// Benchmarks are named "freeverb/<rate>", "engine/<setting>/<rate>" and
// "prepare/<rate>".
class CostTableReporter : public benchmark::ConsoleReporter
{
public:
    // Plain text: the output is meant to be read in logs and pasted as it is.
    CostTableReporter() : ConsoleReporter (OO_Tabular) {}

    void ReportRuns (const std::vector<Run>& runs) override;

    // The summary: cost per second of audio, real-time factor, ratio to the
    // reference at the same rate and the goals; then memory and prepare time.
    void printTable() const;

    // The first prepare in a process also builds what every instance shares.
    void noteFirstPrepare (double milliseconds) { firstPrepareMs = milliseconds; }

    // Instructions per stereo sample of settings at 48 kHz, counted elsewhere,
    // as "defaults:1843,loud:3644": shown beside their times.
    void noteInstructionCounts (const std::string& counts);

private:
    struct Result
    {
        double cpuSecondsPerIteration = 0.0;
        int runs = 0;
        bool fromMedian = false;
        std::map<std::string, double> counters;
    };

    const Result* find (const std::string& name) const;

    std::vector<std::string> order;
    std::map<std::string, Result> results;
    double firstPrepareMs = -1.0;
    std::map<std::string, std::string> instructionCounts;
};
} // namespace vorla::bench
