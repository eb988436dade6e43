// vorla-engine-render: renders a fixed list of scenarios through the engine and
// writes the output, or compares it bit for bit with what an earlier build wrote.
// A change that should keep the samples is checked by writing with the build
// before it and comparing with the build after it.
//
//   vorla-engine-render write DIR [NAME-PART] [--build plain|avx2]
//   vorla-engine-render compare DIR [NAME-PART] [--build plain|avx2]
//   vorla-engine-render list
//
// --build chooses the build of the engine's sample path (the machine's best
// by default), so that each build the engine can pick is compared.

#include "support/RenderScenarios.h"
#include "support/ScenarioRenderer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
bool writeFile (const std::string& path, const std::vector<float>& data)
{
    std::ofstream out (path, std::ios::binary);
    out.write (reinterpret_cast<const char*> (data.data()), static_cast<std::streamsize> (data.size() * sizeof (float)));
    return static_cast<bool> (out);
}

// Opening at the end makes tellg the file size; trailing bytes that do not fill a whole float are
// dropped, and an empty file gives an empty vector.
bool readFile (const std::string& path, std::vector<float>& data)
{
    std::ifstream in (path, std::ios::binary | std::ios::ate);
    if (! in)
        return false;
    data.resize (static_cast<size_t> (in.tellg()) / sizeof (float));
    in.seekg (0);
    in.read (reinterpret_cast<char*> (data.data()), static_cast<std::streamsize> (data.size() * sizeof (float)));
    return static_cast<bool> (in);
}

// Where and how far two renderings of one scenario part.
std::string describeDifference (const std::vector<float>& expected, const std::vector<float>& actual, int perFrame, double rate)
{
    // An empty result means firstDifference reported no difference.
    const auto first = scenarios::firstDifference (expected, actual);
    if (first < 0)
        return {};

    size_t differing = 0;
    double largest = 0.0;
    for (size_t i = 0; i < std::min (expected.size(), actual.size()); ++i)
    {
        // Comparing bits, not values, counts a sign change of zero as a difference and counts
        // equal NaN bit patterns as the same.
        if (std::memcmp (&expected[i], &actual[i], sizeof (float)) == 0)
            continue;
        ++differing;
        const double d = std::abs (static_cast<double> (expected[i]) - static_cast<double> (actual[i]));
        // A NaN difference would be ignored by std::max, so it is recorded as infinity.
        largest = std::max (largest, std::isnan (d) ? INFINITY : d);
    }

    char text[256];
    // The first index is turned into a frame and a time. With two values per frame at 48000 Hz,
    // index 96001 gives frame 48000 and 1.0000 s; for meters the rate is 1.0, so the time equals
    // the frame number.
    std::snprintf (text, sizeof text, "first at %lld (frame %lld, %.4f s), %zu differ, largest %.3g, sizes %zu/%zu",
                   static_cast<long long> (first), static_cast<long long> (first / perFrame),
                   static_cast<double> (first / perFrame) / rate, differing, largest, expected.size(), actual.size());
    return text;
}
} // namespace

int main (int argc, char** argv)
{
    std::vector<std::string> args (argv + 1, argv + argc);
    auto build = vorla::machineBuild();
    for (auto it = args.begin(); it != args.end(); ++it)
    {
        if (*it != "--build")
            continue;
        // "--build" as the last argument gives an empty name, which is refused below.
        const std::string name = it + 1 != args.end() ? *(it + 1) : "";
        // plain can always run; avx2 is accepted only when the machine's best build is avx2.
        if (name == "plain")
            build = vorla::EngineBuild::plain;
        else if (name != "avx2" || build != vorla::EngineBuild::avx2)
        {
            std::fprintf (stderr, "the build \"%s\" cannot run here\n", name.c_str());
            return 2;
        }
        // The flag and its value are removed so that the positional arguments keep their places;
        // only the first --build is read.
        args.erase (it, std::min (it + 2, args.end()));
        break;
    }

    const std::string command = args.size() > 0 ? args[0] : "";
    if (command != "write" && command != "compare" && command != "list")
    {
        std::fprintf (stderr, "usage: vorla-engine-render write|compare DIR [NAME-PART] [--build plain|avx2] | list\n");
        return 2;
    }

    auto list = scenarios::fixedScenarios();
    // The filter is the third remaining argument; an empty filter matches every name, since find
    // of an empty string returns 0.
    const std::string filter = args.size() > 2 ? args[2] : "";
    list.erase (std::remove_if (list.begin(), list.end(), [&] (const auto& s) { return s.name.find (filter) == std::string::npos; }),
                list.end());

    if (command == "list")
    {
        for (const auto& s : list)
            std::printf ("%-40s %6.0f Hz  %8.2f s\n", s.name.c_str(), s.sampleRate, static_cast<double> (s.left.size()) / s.sampleRate);
        return 0;
    }
    if (args.size() < 2)
        return 2;
    const std::string dir = args[1];
    std::printf ("engine build: %s\n", build == vorla::EngineBuild::avx2 ? "avx2" : "plain");

    std::atomic<size_t> next { 0 };
    std::atomic<int> failures { 0 };
    std::mutex printing;
    const auto work = [&]
    {
        // Each thread takes the next index from the shared atomic counter, so every scenario is
        // rendered exactly once and in no fixed order.
        for (size_t k; (k = next++) < list.size();)
        {
            const auto& s = list[k];
            const auto rendering = vorla::renderScenario (s, build);
            const auto base = dir + "/" + s.name;
            std::string verdict;
            if (command == "write")
            {
                verdict = writeFile (base + ".samples", rendering.samples) && writeFile (base + ".meters", rendering.meters) ? "written" : "NOT WRITTEN";
            }
            else
            {
                std::vector<float> samples, meters;
                if (! readFile (base + ".samples", samples) || ! readFile (base + ".meters", meters))
                {
                    verdict = "MISSING";
                }
                else
                {
                    // Samples are compared with two values per frame at the scenario's rate, and
                    // meters with five values per frame.
                    const auto sampleDifference = describeDifference (samples, rendering.samples, 2, s.sampleRate);
                    const auto meterDifference = describeDifference (meters, rendering.meters, 5, 1.0);
                    verdict = sampleDifference.empty() && meterDifference.empty() ? "same" : "DIFFERENT samples: " + sampleDifference + "; meters: " + meterDifference;
                }
                // In compare, any verdict other than "same", including MISSING, counts as a
                // failure.
                if (verdict != "same")
                    ++failures;
            }
            // The lock keeps each result line whole when several threads finish at once; lines
            // appear in completion order.
            const std::lock_guard<std::mutex> lock (printing);
            std::printf ("%-40s %s\n", s.name.c_str(), verdict.c_str());
            std::fflush (stdout);
        }
    };

    std::vector<std::thread> threads;
    // hardware_concurrency may return 0, so the thread count is held between 1 and 4.
    const unsigned count = std::max (1u, std::min (4u, std::thread::hardware_concurrency()));
    for (unsigned t = 0; t < count; ++t)
        threads.emplace_back (work);
    for (auto& t : threads)
        t.join();

    return failures == 0 ? 0 : 1;
}
