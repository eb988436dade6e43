#include "engine/BurnSaturator.h"
#include "engine/ChoirModule.h"
#include "engine/HazeModule.h"

#include "BenchmarkSignal.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

using namespace vorla;
using namespace vorla::bench;

namespace
{
// The choir's cost per block while its amount ramps back and forth between two
// values, against a choir at rest. The mixing laws are recomputed only while
// the upper half of the amount moves.
void choirAmount (benchmark::State& state, float from, float to)
{
    auto choir = std::make_unique<ChoirModule>();
    choir->prepare (sampleRate);
    const auto voicing = ModeVoicing::forMode (3);
    choir->setParameters (from, 1, voicing, true);

    int n = 0;
    bool up = true;
    float l, r;
    for (auto _ : state)
    {
        if (from != to && choir->amount.remaining <= 0)
        {
            choir->setParameters (up ? to : from, 1, voicing, false);
            up = ! up;
        }
        for (int i = 0; i < blockSize; ++i, ++n)
        {
            choir->process (testTone (n), &l, &r);
            benchmark::DoNotOptimize (l);
        }
    }
    state.SetItemsProcessed (state.iterations() * blockSize);
}

void BM_ChoirAtRest (benchmark::State& state) { choirAmount (state, 1.0f, 1.0f); }
void BM_ChoirRampInUpperHalf (benchmark::State& state) { choirAmount (state, 0.6f, 1.0f); }
void BM_ChoirRampInLowerHalf (benchmark::State& state) { choirAmount (state, 0.0f, 0.5f); }

// The burn's cost per block: make-up off (a steady tone keeps its envelopes
// together), and on a tone that decays away from its peaks.
void burnBlock (benchmark::State& state, bool decaying)
{
    BurnSaturator burn;
    burn.prepare (sampleRate, controlInterval);
    burn.setBurn (1.0f, true);

    int n = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; ++i, ++n)
        {
            if (n % controlInterval == 0)
                burn.controlTick();
            const float gain = decaying ? std::exp (-static_cast<float> (n % 48000) / 8000.0f) : 1.0f;
            float l = testTone (n) * gain, r = l;
            burn.process (&l, &r);
            benchmark::DoNotOptimize (l);
        }
    }
    state.SetItemsProcessed (state.iterations() * blockSize);
}

void BM_BurnSteadyTone (benchmark::State& state) { burnBlock (state, false); }
void BM_BurnDecayingTone (benchmark::State& state) { burnBlock (state, true); }

void BM_HazeFullAmount (benchmark::State& state)
{
    HazeModule haze;
    haze.prepare (sampleRate, controlInterval);
    haze.setHaze (1.0f, 0.4f, true);
    haze.setVibrato (1.0f, true);

    int n = 0;
    float l, r;
    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; ++i, ++n)
        {
            if (n % controlInterval == 0)
                haze.controlTick();
            haze.process (testTone (n), testTone (n + 7), &l, &r);
            benchmark::DoNotOptimize (l);
        }
    }
    state.SetItemsProcessed (state.iterations() * blockSize);
}
} // namespace

BENCHMARK (BM_ChoirAtRest);
BENCHMARK (BM_ChoirRampInUpperHalf);
BENCHMARK (BM_ChoirRampInLowerHalf);
BENCHMARK (BM_BurnSteadyTone);
BENCHMARK (BM_BurnDecayingTone);
BENCHMARK (BM_HazeFullAmount);

BENCHMARK_MAIN();
