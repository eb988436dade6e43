#include "engine/BloomModule.h"
#include "engine/PitchShifter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

using namespace vorla;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int controlInterval = 32;
constexpr int blockSize = 512;

float testTone (int n) { return 0.3f * std::sin (0.0576f * static_cast<float> (n % 109080)); }

// One shifter reading its four grains, against one that only keeps its buffer
// and grains current.
void BM_PitchShifterProcess (benchmark::State& state)
{
    auto shifter = std::make_unique<PitchShifter>();
    shifter->prepare (sampleRate, 1, 0.0);
    shifter->setRatioNow (2.0, 0.0);

    int n = 0;
    for (auto _ : state)
        for (int i = 0; i < blockSize; ++i, ++n)
            benchmark::DoNotOptimize (shifter->process (testTone (n)));
    state.SetItemsProcessed (state.iterations() * blockSize);
}

void BM_PitchShifterWrite (benchmark::State& state)
{
    auto shifter = std::make_unique<PitchShifter>();
    shifter->prepare (sampleRate, 1, 0.0);
    shifter->setRatioNow (2.0, 0.0);

    int n = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; ++i, ++n)
            shifter->write (testTone (n));
        benchmark::DoNotOptimize (shifter->line.writeIndex);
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
    float l, r;
    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; ++i, ++n)
        {
            if (n % controlInterval == 0)
                bloom->controlTick (4.0, 0.1);
            bloom->process (testTone (n), testTone (n + 17), 1.0f, &l, &r);
            benchmark::DoNotOptimize (l);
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
