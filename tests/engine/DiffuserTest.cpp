/*
 * Tests the eight-channel mixing helpers and the Diffuser. A derived struct opens the stages and
 * the crossfade state, and adds a one-sample process that fills column 0 of an 8 × maxRun buffer
 * and runs the templated process in the tested build. The tests check the Hadamard transform and
 * the downmix, the fixed stage design and energy preservation. They also check that every delay
 * fits its line for any rate, size and stretch, that runs of any length match single samples bit
 * for bit, and the timing of the 100 ms size crossfade.
 */
#include "engine/blocks/ChannelMixing.h"
#include "engine/modules/Diffuser.h"
#include "engine/blocks/Random.h"
#include "support/EngineBuilds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace vorla;

namespace
{
// The diffuser's state, opened for the tests, one sample at a time.
struct OpenDiffuser : Diffuser
{
    using Diffuser::applyPending;
    using Diffuser::fade;
    using Diffuser::fadeStep;
    using Diffuser::size;
    using Diffuser::stages;

    void process (float (&x)[8]) noexcept
    {
        // The buffer is zero-filled; a run of one reads and writes only column 0.
        float rows[8][maxRun] {};
        for (int c = 0; c < 8; ++c)
            rows[c][0] = x[c];
        vorla::testing::inTestedBuild ([&] (auto build) { Diffuser::process<decltype (build)> (rows, 1); });
        for (int c = 0; c < 8; ++c)
            x[c] = rows[c][0];
    }
};

double energy (const float (&x)[8])
{
    double e = 0.0;
    for (const float v : x)
        e += (double) v * v;
    return e;
}

TEST (ChannelMixing, HadamardIsItsOwnInverseAndKeepsEnergy)
{
    float x[8] = { 0.3f, -1.0f, 0.25f, 0.7f, 0.0f, -0.4f, 1.5f, 0.9f };
    float y[8];
    std::copy (std::begin (x), std::end (x), y);

    hadamard8 (y);
    EXPECT_NEAR (energy (y), energy (x), 1e-5);

    // Output r is the sum of the inputs with signs (-1)^popcount(r & i).
    for (int r = 0; r < 8; ++r)
    {
        double expected = 0.0;
        for (int i = 0; i < 8; ++i)
            expected += (__builtin_popcount (r & i) % 2 ? -1.0 : 1.0) * x[i];
        EXPECT_NEAR (y[r], expected / std::sqrt (8.0), 1e-6) << r;
    }

    // The normalised Hadamard matrix is symmetric and orthogonal, so applying it a second time
    // restores the input.
    hadamard8 (y);
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR (y[i], x[i], 1e-6);
}

TEST (ChannelMixing, DownmixIsRowsOneAndTwoAndCancelsACommonSignal)
{
    const float x[8] = { 0.3f, -1.0f, 0.25f, 0.7f, 0.0f, -0.4f, 1.5f, 0.9f };
    float h[8];
    std::copy (std::begin (x), std::end (x), h);
    hadamard8 (h);

    float left = 9.0f, right = 9.0f;
    // Left and right start at 9, so an output that was never written would show.
    downmix8to2 (x, &left, &right);
    EXPECT_NEAR (left, h[1], 1e-6);
    EXPECT_NEAR (right, h[2], 1e-6);

    const float common[8] = { 0.6f, 0.6f, 0.6f, 0.6f, 0.6f, 0.6f, 0.6f, 0.6f };
    // Rows 1 and 2 each carry four plus and four minus signs, so equal inputs cancel to exactly
    // zero.
    downmix8to2 (common, &left, &right);
    EXPECT_EQ (left, 0.0f);
    EXPECT_EQ (right, 0.0f);
}

TEST (Diffuser, FixedRandomDesign)
{
    const OpenDiffuser diffuser;
    const int32_t stage0[8] = { 5, 2, 0, 1, 7, 3, 4, 6 };
    const float polarity0[8] = { 1, 1, -1, -1, 1, 1, 1, 1 };
    const int32_t stage3[8] = { 7, 6, 1, 0, 2, 3, 4, 5 };

    // The stage spans halve from stage to stage: 50, 25, 12.5 and 6.25 ms.
    double span = 50.0;
    for (int k = 0; k < 4; ++k, span *= 0.5)
        for (int i = 0; i < 8; ++i)
        {
            // Each channel's delay lies in its own eighth of the stage span.
            EXPECT_GE (diffuser.stages[k].baseMs[i], span * i / 8.0);
            // For example, in stage 1 (a 25 ms span), channel 3 must lie in [9.375, 12.5) ms.
            EXPECT_LT (diffuser.stages[k].baseMs[i], span * (i + 1) / 8.0);
            // Stretching rescales every stage to a 100 ms span. Stage 0's delays double and stage
            // 3's grow sixteenfold.
            EXPECT_NEAR (diffuser.stages[k].stretchedMs[i], diffuser.stages[k].baseMs[i] * 100.0 / span, 1e-9);
        }

    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ (diffuser.stages[0].permutation[i], stage0[i]);
        EXPECT_EQ (diffuser.stages[0].polarity[i], polarity0[i]);
        EXPECT_EQ (diffuser.stages[3].permutation[i], stage3[i]);
    }
}

TEST (Diffuser, KeepsTheEnergyOfItsInput)
{
    // Pure delays, sign flips, a shuffle and an orthonormal mix: nothing is lost.
    OpenDiffuser diffuser;
    diffuser.prepare (48000.0);
    diffuser.setStretch (1.0, true);

    Xorshift32 random { 0x54455354u };
    double in = 0.0, out = 0.0;
    const int burst = 2000;
    // maxDelaySamples bounds the longest path through all the stages (checked in the next test),
    // so by the end the whole burst has left the diffuser.
    const int total = burst + diffuser.maxDelaySamples() + 10;
    for (int n = 0; n < total; ++n)
    {
        float x[8] {};
        if (n < burst)
            for (auto& v : x)
                v = random.nextSigned();
        in += energy (x);
        diffuser.process (x);
        out += energy (x);
    }
    EXPECT_NEAR (out / in, 1.0, 1e-4);
}

TEST (Diffuser, EveryDelayFitsItsLineAtEveryRate)
{
    for (const double rate : { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
    {
        OpenDiffuser diffuser;
        diffuser.prepare (rate);
        for (const double size : { 0.5, 1.0, 2.0 })
            for (const double stretch : { 0.0, 0.5, 1.0 })
            {
                diffuser.setSize (size, true);
                diffuser.setStretch (stretch, true);
                int64_t path = 0;
                for (const auto& stage : diffuser.stages)
                {
                    int32_t longest = 0;
                    for (int c = 0; c < 8; ++c)
                    {
                        EXPECT_GE (stage.delaySamples[c], 0);
                        // A run reaches back a run further, and the last vector of eight past it.
                        EXPECT_LE ((uint32_t) stage.delaySamples[c] + maxRun + 8, stage.masks[c] + 1) << rate << " " << size << " " << stretch;
                        longest = std::max (longest, stage.delaySamples[c]);
                    }
                    path += longest;
                }
                // The longest delay of each stage, summed over the stages, must stay within the
                // reported maximum.
                EXPECT_LE (path, diffuser.maxDelaySamples());
            }
    }
}

TEST (Diffuser, RunsOfAnyLengthGiveTheSamplesOfSingleSamples)
{
    // Runs of 1 to 64 samples over several turns of every line, with size and
    // stretch changes crossfading now and then, against the same input one
    // sample at a time: bit for bit the same (a run's reads that wrap round a
    // line, its mix into the next stage and its crossfade take other paths).
    OpenDiffuser runs, single;
    for (auto* d : { &runs, &single })
        d->prepare (44100.0);

    Xorshift32 random { 0x52554e53u };
    const int total = 200000;
    int changes = 0;
    for (int done = 0; done < total;)
    {
        // Run lengths range from 1 to maxRun and are clipped at the end of the total.
        const int n = std::min (1 + static_cast<int> (random.next() % maxRun), total - done);
        // About one run in 64 sets a new size and stretch without snapping, on both diffusers
        // alike, so crossfades start mid-stream.
        if (random.next() % 64 == 0)
        {
            const double size = 0.5 + 1.5 * random.nextUnit();
            const double stretch = random.nextUnit();
            for (auto* d : { &runs, &single })
            {
                d->setSize (size, false);
                d->setStretch (stretch, false);
            }
            ++changes;
        }
        // Both diffusers tick before each run, so their crossfade states advance in step.
        for (auto* d : { &runs, &single })
            d->controlTick (false);

        float rows[8][maxRun] {};
        float expected[8][maxRun] {};
        for (int k = 0; k < n; ++k)
        {
            float x[8];
            for (int c = 0; c < 8; ++c)
                x[c] = rows[c][k] = random.nextSigned();
            single.process (x);
            for (int c = 0; c < 8; ++c)
                expected[c][k] = x[c];
        }
        vorla::testing::inTestedBuild ([&] (auto build) { runs.Diffuser::process<decltype (build)> (rows, n); });
        for (int c = 0; c < 8; ++c)
            ASSERT_EQ (std::memcmp (rows[c], expected[c], sizeof (float) * (size_t) n), 0) << "run from sample " << done << ", channel " << c;
        done += n;
    }
    // This makes sure enough changes happened to exercise the crossfade paths.
    EXPECT_GT (changes, 20);
}

class DiffuserCrossfade : public ::testing::Test
{
protected:
    void SetUp() override
    {
        diffuser.prepare (48000.0);
        diffuser.setSize (1.0, true);
    }

    void run (int samples)
    {
        for (int n = 0; n < samples; ++n)
        {
            // The input only advances the fade; its content does not matter here.
            float x[8] = { 1, 0, 0, 0, 0, 0, 0, 0 };
            diffuser.process (x);
        }
    }

    OpenDiffuser diffuser;
};

TEST_F (DiffuserCrossfade, RunsOneHundredMillisecondsAndWaitsForNewTargets)
{
    // 100 ms at 48 kHz is 4800 samples, so the fade advances 1/4800 per sample.
    EXPECT_FLOAT_EQ (diffuser.fadeStep, 1.0f / 4800.0f);

    diffuser.setSize (2.0, false);
    // The tick takes up the pending size: the fade restarts from 0 and the size becomes 2.
    diffuser.controlTick (false);
    EXPECT_EQ (diffuser.fade, 0.0f);
    EXPECT_EQ (diffuser.size, 2.0);

    // A target set during the crossfade waits for its end and the next tick.
    run (2400);
    // Halfway through the fade the new target is not taken up, because the fade is still below 1.
    diffuser.setSize (1.5, false);
    diffuser.controlTick (false);
    EXPECT_EQ (diffuser.size, 2.0);
    // That makes 4810 samples in all, since summing 1/4800 in float can take a few extra steps to
    // reach 1.
    run (2410); // the rest of the 100 ms, and a few steps of rounding
    EXPECT_EQ (diffuser.fade, 1.0f);
    diffuser.controlTick (false);
    EXPECT_EQ (diffuser.size, 1.5);
    EXPECT_EQ (diffuser.fade, 0.0f);
}

TEST_F (DiffuserCrossfade, ReportsTheLargerSizeWhileShrinking)
{
    diffuser.setSize (2.0, true);
    const double large = diffuser.meanDelay();
    diffuser.setSize (0.5, false);
    diffuser.controlTick (false);
    ASSERT_LT (diffuser.fade, 1.0f);
    // While shrinking from 2 to 0.5, meanDelay still reports the larger, outgoing size.
    EXPECT_EQ (diffuser.meanDelay(), large);

    // applyPending completes the fade. The mean delay then drops to 0.5/2 = a quarter, so it
    // scales linearly with size.
    diffuser.applyPending();
    EXPECT_EQ (diffuser.fade, 1.0f);
    EXPECT_NEAR (diffuser.meanDelay(), large / 4.0, 1e-12);
}

TEST_F (DiffuserCrossfade, UnchangedDelaysStartNoCrossfade)
{
    // A size change far below one sample in every delay.
    diffuser.setSize (1.0 + 1e-9, false);
    // The size is recorded, but since no delay moves by a whole sample, the fade stays at 1.
    diffuser.controlTick (false);
    EXPECT_EQ (diffuser.fade, 1.0f);
    EXPECT_EQ (diffuser.size, 1.0 + 1e-9);
}
} // namespace
