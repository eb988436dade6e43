/*
 * Times three engine modules on their own at 48 kHz, 32 samples at a time: each benchmark
 * iteration is one block of 512 samples, or 16 intervals, and the items processed are samples, so
 * the reported rate is per sample. The choir and the haze process through inBuild with
 * machineBuild(), their process template taking the type of the value inBuild hands to the lambda.
 */
#include "engine/modules/BurnSaturator.h"
#include "engine/modules/ChoirModule.h"
#include "engine/modules/HazeModule.h"

#include "BenchmarkSignal.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

using namespace vorla;
using namespace vorla::bench;

namespace
{
// The choir's cost per block while its amount ramps back and forth between two
// values (a 50 ms ramp), against a choir at rest. The mixing laws are
// recomputed only while the upper half of the amount moves.
void choirAmount (benchmark::State& state, float from, float to)
{
    auto choir = std::make_unique<ChoirModule>();
    choir->prepare (sampleRate);
    const auto voicing = ModeVoicing::forMode (3);
    choir->setParameters (from, 1, voicing, true);

    // n counts samples over all iterations, so the tone and the ramp timing carry on from one
    // block to the next.
    int n = 0;
    bool up = true;
    float hazeLeft[controlInterval], hazeRight[controlInterval], left[controlInterval], right[controlInterval];
    bool heard[controlInterval];
    for (auto _ : state)
    {
        // n steps by 512, so exactly one block starts within the first 512 samples of each
        // 2400-sample window (50 ms at 48 kHz): the target flips once per 2400 samples, at n = 0,
        // 2560, 5120 and so on. When from equals to it never flips.
        if (from != to && n % 2400 < blockSize)
        {
            choir->setParameters (up ? to : from, 1, voicing, false);
            up = ! up;
        }
        for (int i = 0; i < blockSize; i += controlInterval, n += controlInterval)
        {
            const ToneRun tone (n);
            inBuild (machineBuild(), [&] (auto build) {
                choir->process<decltype (build)> (tone.samples, tone.samples, controlInterval, hazeLeft, hazeRight, left, right, heard);
            });
            benchmark::DoNotOptimize (left);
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
    float left[controlInterval], right[controlInterval];
    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; i += controlInterval)
        {
            burn.controlTick();
            for (int k = 0; k < controlInterval; ++k, ++n)
            {
                // The envelope restarts at 1 every 48000 samples and falls by a factor of e every
                // 8000: about 0.37 at 8000, about 0.0025 by the end of each second.
                const float gain = decaying ? std::exp (-static_cast<float> (n % 48000) / 8000.0f) : 1.0f;
                left[k] = right[k] = testTone (n) * gain;
            }
            burn.process (left, right, controlInterval);
            benchmark::DoNotOptimize (left);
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
    float left[controlInterval], right[controlInterval];
    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; i += controlInterval, n += controlInterval)
        {
            haze.controlTick (false);
            // The right channel is the tone 7 samples later, so the two sides differ.
            const ToneRun toneLeft (n), toneRight (n + 7);
            inBuild (machineBuild(), [&] (auto build) {
                haze.process<decltype (build)> (toneLeft.samples, toneRight.samples, left, right, controlInterval);
            });
            benchmark::DoNotOptimize (left);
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
