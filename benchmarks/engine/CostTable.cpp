/*
 * Keeps every benchmark result while still printing it as the console reporter does, so that a
 * summary can follow the runs. ReportRuns stores, per benchmark name and in order of first
 * appearance, the CPU time of one iteration and the counters; noteInstructionCounts and
 * noteFirstPrepare add figures measured outside the library. printTable, called after the runs,
 * turns each block's CPU time into a cost per second of audio, sets each engine line against the
 * freeverb line at the same rate and checks the goals, then lists the prepare figures.
 */
#include "CostTable.h"

#include <algorithm>
#include <cstdio>

namespace vorla::bench
{
namespace
{
    // "engine/loud/96000" -> { "engine", "loud", "96000" }
    std::vector<std::string> splitName (const std::string& name)
    {
        // One part per slash-separated piece: a name without a slash gives a single part, and a
        // trailing slash or two in a row give empty parts.
        std::vector<std::string> parts;
        size_t start = 0;
        for (size_t slash; (slash = name.find ('/', start)) != std::string::npos; start = slash + 1)
            parts.push_back (name.substr (start, slash - start));
        parts.push_back (name.substr (start));
        return parts;
    }

} // namespace

void CostTableReporter::ReportRuns (const std::vector<Run>& runs)
{
    ConsoleReporter::ReportRuns (runs);

    for (const auto& run : runs)
    {
        // Failed or skipped runs leave no entry, so the table never shows them.
        if (run.error_occurred)
            continue;

        const auto name = run.run_name.function_name;
        // With repetitions, the median is the only aggregate kept; means and deviations are
        // dropped.
        const bool isMedian = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        if (run.run_type == Run::RT_Aggregate && ! isMedian)
            continue;

        // The first row of a name creates an empty result and appends the name to order, so the
        // table follows the order the runs were reported in.
        auto [entry, isNew] = results.try_emplace (name);
        if (isNew)
            order.push_back (name);

        auto& result = entry->second;
        // Once a median has been stored, later rows of that name leave it alone.
        if (result.fromMedian)
            continue;

        // The adjusted time is in the run's own unit; dividing by that unit's multiplier gives
        // seconds, so 2.5 in milliseconds becomes 0.0025.
        const double seconds = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier (run.time_unit);
        if (isMedian)
        {
            result = {};
            result.fromMedian = true;
        }
        // A running mean: after two runs averaging 1.0 s, a third of 4.0 s gives (2.0 + 4.0) / 3 =
        // 2.0. After the median reset, runs is zero, so the result is the median itself.
        result.cpuSecondsPerIteration = (result.cpuSecondsPerIteration * result.runs + seconds) / (result.runs + 1);
        ++result.runs;
        for (const auto& [key, counter] : run.counters)
            result.counters[key] = counter.value;
    }
}

void CostTableReporter::noteInstructionCounts (const std::string& counts)
{
    // "defaults:1843,loud:3644" becomes defaults -> "1843" and loud -> "3644"; counts stay text,
    // an entry without a colon is ignored, a repeated setting keeps its last count and an empty
    // string adds nothing.
    size_t start = 0;
    while (start < counts.size())
    {
        const size_t end = std::min (counts.find (',', start), counts.size());
        const std::string entry = counts.substr (start, end - start);
        const size_t colon = entry.find (':');
        if (colon != std::string::npos)
            instructionCounts[entry.substr (0, colon)] = entry.substr (colon + 1);
        start = end + 1;
    }
}

const CostTableReporter::Result* CostTableReporter::find (const std::string& name) const
{
    const auto it = results.find (name);
    return it == results.end() ? nullptr : &it->second;
}

void CostTableReporter::printTable() const
{
    const bool counted = ! instructionCounts.empty();
    std::printf ("\nCost per second of stereo audio, block 512, one core\n");
    std::printf ("%-10s %7s %12s %12s %11s", "setting", "rate", "cpu ms / s", "x realtime", "x freeverb");
    if (counted)
        std::printf (" %14s", "instr / sample");
    std::printf ("   %s\n", "goal");

    const Result* defaults48k = find ("engine/defaults/48000");
    // CPU seconds for one block over the block's length: 0.2 ms per block at 48 kHz, where a block
    // lasts 10.67 ms, costs 0.01875, printed as 18.75 ms per second and 53.3x real time.
    const auto costOf = [] (const Result& r, double rate) { return r.cpuSecondsPerIteration / (512.0 / rate); };

    for (const auto& name : order)
    {
        const auto parts = splitName (name);
        const bool isReference = parts.size() == 2 && parts[0] == "freeverb";
        const bool isEngine = parts.size() == 3 && parts[0] == "engine";
        if (! isReference && ! isEngine)
            continue;

        const auto& rateText = parts.back();
        const double rate = std::stod (rateText);
        const double cost = costOf (results.at (name), rate);
        const auto setting = isEngine ? parts[1] : std::string ("freeverb");

        // The ratio stays 0 when no freeverb ran at the same rate, and then no goal is checked;
        // the freeverb row itself shows 1.
        double ratio = 0.0;
        if (const auto* reference = find ("freeverb/" + rateText))
            ratio = cost / costOf (*reference, rate);

        std::string goal;
        if (isEngine && ratio > 0.0)
        {
            const double limit = setting == "defaults" ? 2.7 : setting == "loud" ? 6.0 : setting == "moving" ? 8.0 : 0.0;
            if (limit > 0.0)
            {
                char text[64];
                std::snprintf (text, sizeof (text), "<= %gx freeverb: %s", limit, ratio <= limit ? "met" : "MISSED");
                goal = text;
            }
        }
        // Idle at 48 kHz is judged against defaults at 48 kHz instead, and this text replaces any
        // goal set above: a share of 0.03 prints "3.0 % of defaults, <= 5 %: met".
        if (isEngine && setting == "idle" && defaults48k != nullptr && rate == 48000.0)
        {
            const double share = cost / costOf (*defaults48k, rate);
            char text[64];
            std::snprintf (text, sizeof (text), "%.1f %% of defaults, <= 5 %%: %s", 100.0 * share, share <= 0.05 ? "met" : "MISSED");
            goal = text;
        }

        std::printf ("%-10s %7s %12.2f %12.1f %11.2f", setting.c_str(), rateText.c_str(), 1000.0 * cost, 1.0 / cost, ratio);
        if (counted)
        {
            const auto count = instructionCounts.find (setting);
            // Only engine rows at 48 kHz whose setting has a noted count fill the column; the
            // others get blanks so it stays aligned.
            std::printf (" %14s", isEngine && rate == 48000.0 && count != instructionCounts.end() ? count->second.c_str() : "");
        }
        std::printf ("   %s\n", goal.c_str());
    }

    if (counted)
        std::printf ("instr / sample: instructions per stereo sample, counted by callgrind (bench.sh)\n");

    std::printf ("\nPer instance (prepare on a fresh instance, block 512)\n");
    std::printf ("%7s %12s %12s %14s\n", "rate", "memory MiB", "prepare ms", "heap blocks");
    for (const auto& name : order)
    {
        const auto parts = splitName (name);
        if (parts.size() != 2 || parts[0] != "prepare")
            continue;

        const auto& r = results.at (name);
        const auto counter = [&r] (const char* key) { const auto it = r.counters.find (key); return it == r.counters.end() ? 0.0 : it->second; };
        std::printf ("%7s %12.2f %12.2f %14.0f\n", parts[1].c_str(), counter ("instance_bytes") / (1024.0 * 1024.0),
                     1000.0 * r.cpuSecondsPerIteration, counter ("prepare_heap_calls"));
    }

    // The initial -1 means no first prepare was noted, and then the line is left out.
    if (firstPrepareMs >= 0.0)
        std::printf ("first prepare in a process, 48000 (builds the shared tables): %.2f ms\n", firstPrepareMs);
}
} // namespace vorla::bench
