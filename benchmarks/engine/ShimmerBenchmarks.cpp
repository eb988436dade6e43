/*
 * Measures per-sample cost of the pitch shifter and per-block cost of the bloom module in two
 * modes, registering each as a Google Benchmark case. Every case reports items as samples, so
 * rates read as samples per second. The shifter cases compare a full process call against write
 * alone on identical input. The bloom cases drive the module one control interval at a time,
 * ticking control before each slice.
 */
#include "engine/modules/BloomModule.h"
#include "engine/blocks/PitchShifter.h"

#include "BenchmarkSignal.h"

#include <benchmark/benchmark.h>

#include <algorithm>

#include <memory>

using namespace vorla;
using namespace vorla::bench;

namespace
{
// Set to a ratio of 2.0, so it shifts up an octave.
std::unique_ptr<PitchShifter> octaveUpShifter()
{
    auto shifter = std::make_unique<PitchShifter>();
    shifter->prepare (sampleRate, 1, 0.0);
    shifter->setRatioNow (2.0, 0.0);
    return shifter;
}

// One shifter reading its four grains, against one that only keeps its buffer
// and grains current.
void BM_PitchShifterProcess (benchmark::State& state)
{
    const auto shifter = octaveUpShifter();

    // Runs across iterations, so the test tone continues instead of restarting each block.
    int n = 0;
    for (auto _ : state)
        for (int i = 0; i < blockSize; ++i, ++n)
            benchmark::DoNotOptimize (shifter->process (testTone (n)));
    state.SetItemsProcessed (state.iterations() * blockSize);
}

void BM_PitchShifterWrite (benchmark::State& state)
{
    const auto shifter = octaveUpShifter();

    int n = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; ++i, ++n)
            shifter->write (testTone (n));
        // write returns nothing to hold live, so this keeps its stores from being dropped.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * blockSize);
}

// The bloom loop per block with its control ticks; night reads two shifters,
// dusk all four.
void bloomInMode (benchmark::State& state, int mode)
{
    auto bloom = std::make_unique<BloomModule>();
    bloom->prepare (sampleRate, controlInterval);
    bloom->setParameters (1.0f, 2, 0.5f, mode, ModeVoicing::forMode (mode), true);

    int n = 0;
    // Each buffer holds one control slice, and the module fills left and right per call.
    float swell[controlInterval], left[controlInterval], right[controlInterval];
    // Swell stays at 1.0 for every sample.
    std::fill_n (swell, controlInterval, 1.0f);
    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; i += controlInterval, n += controlInterval)
        {
            bloom->controlTick (4.0, 0.1);
            // The right run is built from an index 17 past the left's, so the two inputs differ.
            const ToneRun toneLeft (n), toneRight (n + 17);
            inBuild (machineBuild(), [&] (auto build) {
                bloom->process<decltype (build)> (toneLeft.samples, toneRight.samples, swell, left, right, controlInterval);
            });
            // Keeps the output live so the slice's processing is not dropped.
            benchmark::DoNotOptimize (left);
        }
    }
    state.SetItemsProcessed (state.iterations() * blockSize);
}

void BM_BloomNight (benchmark::State& state) { bloomInMode (state, 2); }
void BM_BloomDusk (benchmark::State& state) { bloomInMode (state, 3); }
} // namespace

BENCHMARK (BM_PitchShifterProcess);
BENCHMARK (BM_PitchShifterWrite);
BENCHMARK (BM_BloomNight);
BENCHMARK (BM_BloomDusk);
