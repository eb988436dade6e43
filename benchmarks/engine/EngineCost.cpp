// The engine's cost per second of stereo audio in the settings that matter,
// measured against a plain Freeverb (the framework's dsp::Reverb) in the same
// run, plus the memory and the time that prepare takes.

#include "CostTable.h"
#include "EngineSettings.h"

#include "engine/ReverbEngine.h"
#include "support/AllocationCounter.h"

#include <juce_dsp/juce_dsp.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace vorla;
using vorla::bench::everyModuleActive;

namespace
{
constexpr int blockSize = 512;

// Two seconds of input, played in a loop: the engine never sees the same block
// twice in a row, and every setting runs over the same samples.
struct InputLoop
{
    std::vector<float> left, right;
    size_t position = 0;

    // Copies the next block into the working buffers.
    void next (float* l, float* r)
    {
        if (position + blockSize > left.size())
            position = 0;
        std::copy_n (left.data() + position, blockSize, l);
        std::copy_n (right.data() + position, blockSize, r);
        position += blockSize;
    }
};

enum class Setting
{
    defaults, // the default parameters on music-like material
    idle,     // the default parameters on silence, after the tail has died away
    loud,     // every module at work on a full-scale input
    moving    // as loud, with every parameter changing every block
};

const char* nameOf (Setting s)
{
    switch (s)
    {
        case Setting::defaults: return "defaults";
        case Setting::idle: return "idle";
        case Setting::loud: return "loud";
        case Setting::moving: return "moving";
    }
    return "";
}

// Plucked chords over a quiet noise floor, peaks near -6 dBFS.
InputLoop musicLike (double sampleRate)
{
    InputLoop loop;
    const auto n = static_cast<size_t> (2.0 * sampleRate);
    loop.left.resize (n);
    loop.right.resize (n);
    juce::Random random (0x766f726c);
    const double notes[] = { 220.0, 277.18, 329.63, 440.0 };
    for (size_t i = 0; i < n; ++i)
    {
        const double t = static_cast<double> (i) / sampleRate;
        const double sinceOnset = std::fmod (t, 0.5);
        double v = 0.0;
        for (const auto f : notes)
            v += std::sin (juce::MathConstants<double>::twoPi * f * t) * std::exp (-6.0 * sinceOnset);
        const auto tone = static_cast<float> (0.12 * v);
        loop.left[i] = tone + 0.01f * (random.nextFloat() * 2.0f - 1.0f);
        loop.right[i] = tone + 0.01f * (random.nextFloat() * 2.0f - 1.0f);
    }
    return loop;
}

// White noise over a 110 Hz square, peaks near full scale.
InputLoop fullScale (double sampleRate)
{
    InputLoop loop;
    const auto n = static_cast<size_t> (2.0 * sampleRate);
    loop.left.resize (n);
    loop.right.resize (n);
    juce::Random random (0x6c6f7564);
    for (size_t i = 0; i < n; ++i)
    {
        const float square = std::fmod (static_cast<double> (i) * 110.0 / sampleRate, 1.0) < 0.5 ? 0.45f : -0.45f;
        loop.left[i] = square + 0.5f * (random.nextFloat() * 2.0f - 1.0f);
        loop.right[i] = -square + 0.5f * (random.nextFloat() * 2.0f - 1.0f);
    }
    return loop;
}

InputLoop silence (double sampleRate)
{
    InputLoop loop;
    loop.left.assign (static_cast<size_t> (sampleRate), 0.0f);
    loop.right = loop.left;
    return loop;
}

// Goes from low to high and back in `period` blocks.
float triangle (int64_t block, int period, float low, float high)
{
    const auto phase = static_cast<float> (block % period) / static_cast<float> (period);
    return low + (high - low) * (1.0f - std::abs (2.0f * phase - 1.0f));
}

// Every parameter moves on every block, each on its own period, so ramps,
// size cross-fades and filter redesigns never come to rest; the modules stay active.
ParameterSnapshot movingSnapshot (int64_t block)
{
    auto s = everyModuleActive();
    s.haze = triangle (block, 37, 0.2f, 1.0f);
    s.rate = triangle (block, 41, 0.05f, 2.05f);
    s.width = triangle (block, 43, 0.5f, 1.0f);
    s.bloom = triangle (block, 47, 0.6f, 1.0f);
    s.decay = triangle (block, 53, 0.5f, 12.0f);
    s.shine = triangle (block, 59, 0.0f, 1.0f);
    s.interval = static_cast<int32_t> ((block / 50) % 3);
    s.tint = triangle (block, 61, -1.0f, 1.0f);
    s.feed = triangle (block, 67, 0.6f, 1.0f);
    s.mix = triangle (block, 71, 0.3f, 0.8f);
    s.blend = triangle (block, 73, 0.2f, 0.8f);
    s.space = triangle (block, 79, 0.0f, 1.0f);
    s.choir = triangle (block, 83, 0.6f, 1.0f);
    s.breathe = triangle (block, 89, 0.6f, 1.0f);
    s.burn = triangle (block, 97, 0.6f, 1.0f);
    s.lowcut = triangle (block, 101, 60.0f, 400.0f);
    s.highcut = triangle (block, 103, 3000.0f, 12000.0f);
    s.hazelowcut = triangle (block, 107, 60.0f, 400.0f);
    s.hazehighcut = triangle (block, 109, 3000.0f, 12000.0f);
    return s;
}

struct Workload
{
    InputLoop input;
    ParameterSnapshot fixedSnapshot;
    bool moving = false;

    ParameterSnapshot snapshotFor (int64_t block) const { return moving ? movingSnapshot (block) : fixedSnapshot; }
};

Workload workloadFor (Setting setting, double sampleRate)
{
    switch (setting)
    {
        case Setting::defaults: return { musicLike (sampleRate), {}, false };
        case Setting::idle: return { silence (sampleRate), {}, false };
        case Setting::loud: return { fullScale (sampleRate), everyModuleActive(), false };
        case Setting::moving: return { fullScale (sampleRate), everyModuleActive(), true };
    }
    return {};
}

void setAudioCounters (benchmark::State& state, double sampleRate)
{
    state.counters["x_realtime"] = benchmark::Counter (blockSize / sampleRate, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["sample_rate"] = sampleRate;
}

// One engine playing a workload in blocks, brought to its steady state.
struct EngineRun
{
    std::unique_ptr<ReverbEngine> engine = std::make_unique<ReverbEngine>();
    Workload work;
    std::vector<float> left = std::vector<float> (blockSize), right = std::vector<float> (blockSize);
    int64_t block = 0;

    EngineRun (Setting setting, double sampleRate) : work (workloadFor (setting, sampleRate))
    {
        engine->prepare (sampleRate, blockSize);
    }

    // Copies the next block of input into left and right and gives its parameters.
    ParameterSnapshot nextInput()
    {
        work.input.next (left.data(), right.data());
        return work.snapshotFor (block++);
    }

    void runBlock()
    {
        engine->setParameters (nextInput());
        engine->process (left.data(), right.data(), blockSize);
    }

    // Two seconds of the workload; for the idle setting a sound first, then
    // silence until the tail has died away. False when the engine never went idle.
    bool warmUp (Setting setting, double sampleRate)
    {
        if (setting != Setting::idle)
        {
            const auto blocks = static_cast<int64_t> (2.0 * sampleRate / blockSize);
            for (int64_t i = 0; i < blocks; ++i)
                runBlock();
            return true;
        }

        auto music = musicLike (sampleRate);
        for (int i = 0; i < 100; ++i)
        {
            music.next (left.data(), right.data());
            engine->setParameters (work.fixedSnapshot);
            engine->process (left.data(), right.data(), blockSize);
        }
        const auto limit = static_cast<int64_t> (120.0 * sampleRate / blockSize);
        for (int64_t i = 0; i < limit && ! engine->isIdle(); ++i)
            runBlock();
        return engine->isIdle();
    }
};

void engineCost (benchmark::State& state, Setting setting, double sampleRate)
{
    EngineRun run (setting, sampleRate);
    if (! run.warmUp (setting, sampleRate))
        state.SkipWithError ("the engine did not go idle within 120 s of silence");

    for (auto _ : state)
    {
        run.runBlock();
        benchmark::DoNotOptimize (run.left.data());
        benchmark::DoNotOptimize (run.right.data());
    }

    setAudioCounters (state, sampleRate);
}

// The engine's work on one block, out of line: instruction counts are taken
// inside it alone (callgrind's --toggle-collect), without the input's copying.
[[gnu::noinline]] void countedBlock (ReverbEngine& engine, const ParameterSnapshot& snapshot, float* left, float* right)
{
    engine.setParameters (snapshot);
    engine.process (left, right, blockSize);
    benchmark::DoNotOptimize (left);
    benchmark::DoNotOptimize (right);
}

// --count SETTING SECONDS: after the warm-up, plays SECONDS of the setting at
// 48 kHz through countedBlock and prints how many stereo samples it played.
int countInstructions (const std::string& settingName, double seconds)
{
    for (const auto setting : { Setting::defaults, Setting::idle, Setting::loud, Setting::moving })
    {
        if (settingName != nameOf (setting))
            continue;

        constexpr double sampleRate = 48000.0;
        EngineRun run (setting, sampleRate);
        if (! run.warmUp (setting, sampleRate))
            return 1;
        const auto blocks = std::max (static_cast<int64_t> (std::lround (seconds * sampleRate / blockSize)), int64_t { 1 });
        for (int64_t i = 0; i < blocks; ++i)
        {
            const auto snapshot = run.nextInput();
            countedBlock (*run.engine, snapshot, run.left.data(), run.right.data());
        }
        std::printf ("counted %lld stereo samples\n", static_cast<long long> (blocks * blockSize));
        return 0;
    }
    std::fprintf (stderr, "unknown setting: %s\n", settingName.c_str());
    return 2;
}

// The reference: the framework's Freeverb with its default settings on the
// defaults' input.
void freeverbCost (benchmark::State& state, double sampleRate)
{
    juce::dsp::Reverb reverb;
    reverb.prepare ({ sampleRate, static_cast<juce::uint32> (blockSize), 2 });

    auto input = musicLike (sampleRate);
    juce::AudioBuffer<float> buffer (2, blockSize);

    const auto runBlock = [&]
    {
        input.next (buffer.getWritePointer (0), buffer.getWritePointer (1));
        juce::dsp::AudioBlock<float> audio (buffer);
        reverb.process (juce::dsp::ProcessContextReplacing<float> (audio));
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    };

    for (int i = 0; i < 100; ++i)
        runBlock();

    for (auto _ : state)
        runBlock();

    setAudioCounters (state, sampleRate);
}

// Time of a first prepare on a fresh instance, and what the instance then holds:
// the structure itself plus every buffer prepare left allocated.
void prepareCost (benchmark::State& state, double sampleRate)
{
    {
        auto engine = std::make_unique<ReverbEngine>();
        const testing::ScopedAllocationCount heap;
        engine->prepare (sampleRate, blockSize);
        state.counters["instance_bytes"] = static_cast<double> (sizeof (ReverbEngine) + static_cast<size_t> (heap.count().liveBytes()));
        state.counters["prepare_heap_calls"] = static_cast<double> (heap.count().allocations);
    }

    for (auto _ : state)
    {
        state.PauseTiming();
        auto engine = std::make_unique<ReverbEngine>();
        state.ResumeTiming();
        engine->prepare (sampleRate, blockSize);
        state.PauseTiming();
        engine.reset();
        state.ResumeTiming();
    }
    state.counters["sample_rate"] = sampleRate;
}

void registerBenchmarks()
{
    const auto registerEngine = [] (Setting setting, double rate)
    {
        const auto name = std::string ("engine/") + nameOf (setting) + "/" + std::to_string (static_cast<int> (rate));
        benchmark::RegisterBenchmark (name.c_str(), engineCost, setting, rate);
    };

    for (const auto rate : { 48000.0, 96000.0, 192000.0 })
        benchmark::RegisterBenchmark (("freeverb/" + std::to_string (static_cast<int> (rate))).c_str(), freeverbCost, rate);

    for (const auto setting : { Setting::defaults, Setting::idle, Setting::loud, Setting::moving })
        registerEngine (setting, 48000.0);

    for (const auto rate : { 96000.0, 192000.0 })
    {
        registerEngine (Setting::loud, rate);
        registerEngine (Setting::moving, rate);
    }

    for (const auto rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
        benchmark::RegisterBenchmark (("prepare/" + std::to_string (static_cast<int> (rate))).c_str(), prepareCost, rate)
            ->Unit (benchmark::kMillisecond);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc == 4 && std::string (argv[1]) == "--count")
        return countInstructions (argv[2], std::atof (argv[3]));

    // --instructions=SETTING:COUNT,...: counts measured elsewhere (bench.sh),
    // shown beside the times of those settings at 48 kHz.
    vorla::bench::CostTableReporter reporter;
    const std::string instructionsOption = "--instructions=";
    for (int i = 1; i < argc; ++i)
        if (std::string (argv[i]).rfind (instructionsOption, 0) == 0)
        {
            reporter.noteInstructionCounts (argv[i] + instructionsOption.size());
            std::copy (argv + i + 1, argv + argc, argv + i);
            --argc;
            break;
        }

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    {
        const auto start = std::chrono::steady_clock::now();
        auto engine = std::make_unique<ReverbEngine>();
        engine->prepare (48000.0, blockSize);
        reporter.noteFirstPrepare (std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count());
    }

    registerBenchmarks();
    benchmark::RunSpecifiedBenchmarks (&reporter);
    reporter.printTable();
    benchmark::Shutdown();
    return 0;
}
