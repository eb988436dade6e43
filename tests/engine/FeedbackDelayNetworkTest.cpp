#include "OpenNetwork.h"
#include "engine/blocks/ScopedFlushToZero.h"
#include "engine/blocks/Random.h"

#include "DecayFit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace vorla;

namespace
{
class Network : public ::testing::Test
{
protected:
    void prepare (double rate)
    {
        sampleRate = rate;
        network.prepare (rate, (int32_t) std::lround (rate / 1500.0));
        countdown = 0;
    }

    // One sample as the engine runs it: a control tick every interval, first.
    float step (const float (&in)[8])
    {
        if (--countdown < 0)
        {
            network.controlTick();
            countdown = network.controlInterval - 1;
        }
        float fbL, fbR, outL, outR;
        network.process (in, &fbL, &fbR, &outL, &outR);
        return outL;
    }

    std::vector<float> impulseResponse (double seconds)
    {
        std::vector<float> response ((size_t) (seconds * sampleRate));
        const float spread[8] = { 0.5f, -0.5f, 0.5f, 0.5f, -0.5f, 0.5f, -0.5f, -0.5f };
        const float silence[8] {};
        for (size_t n = 0; n < response.size(); ++n)
            response[n] = step (n == 0 ? spread : silence);
        return response;
    }

    double sampleRate = 48000.0;
    int32_t countdown = 0;
    OpenNetwork network;
};

TEST_F (Network, PreparedSizesAtTheReferenceRate)
{
    prepare (48000.0);
    EXPECT_EQ (network.maxLength, 17609);
    EXPECT_EQ (network.maxModulationSamples, 504);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (network.lines[i].mask + 1, i < 7 ? 16384u : 32768u) << i;

    const int32_t expected[8] = { 4799, 5233, 5711, 6221, 6791, 7411, 8069, 8803 };
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ (network.lengths[i], expected[i]);
        EXPECT_EQ (network.delays[i], expected[i] - 1);
    }
    EXPECT_FLOAT_EQ (network.sizeFadeStep, 1.0f / 2400.0f);
}

TEST_F (Network, EveryReadStaysInsideItsLineAtEveryRateSizeAndDepth)
{
    const ScopedFlushToZero ftz;
    Xorshift32 random { 0x52454144u };

    for (const double rate : { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
    {
        prepare (rate);
        for (const double size : { 50.0, 200.0 })
        {
            network.setSize (size, true);
            network.setModulation (10.0f, true);
            network.setDecay (60.0f, 1.0f, true);

            // The largest offset the LFO curve can reach (its points lie in
            // [-1, 1) and it overshoots them by at most a quarter).
            for (int i = 0; i < 8; ++i)
            {
                const double reach = network.baseDepth[i] * depthScaleFor (10.0f);
                EXPECT_GE (network.delays[i] - reach - 3.0, 0.0);
                EXPECT_LE (network.delays[i] + reach + 4.0, network.lines[i].mask - 1.0) << rate << " " << i;
            }

            double largest = 0.0;
            for (int n = 0; n < (int) rate; ++n)
            {
                float in[8];
                for (auto& v : in)
                    v = 0.1f * random.nextSigned();
                step (in);
                for (int i = 0; i < 8; ++i)
                {
                    const double p = network.delays[i] + network.modulation[i];
                    ASSERT_GE (p, 3.0);
                    ASSERT_LE (p, network.lines[i].mask - 5.0);
                    largest = std::max (largest, std::abs (network.modulation[i]));
                }
            }
            EXPECT_GT (largest, 0.0);
            EXPECT_TRUE (std::isfinite (network.peakLevel()));
        }
    }
}

TEST_F (Network, HouseholderMixReflectsEachLine)
{
    prepare (48000.0);
    network.setModulation (0.0f, true);
    network.reset(); // the read points start at the depth now in use: none
    network.setDecay (4.0f, 1.0f, true);

    // A single non-zero line loses a quarter of its value while every other
    // line receives a quarter with the opposite sign.
    const float impulse[8] = { 1, 0, 0, 0, 0, 0, 0, 0 };
    const float silence[8] {};
    // What one call writes is read lengths[0] calls later.
    for (int n = 0; n <= network.lengths[0]; ++n)
        step (n == 0 ? impulse : silence);

    const float g = network.loopGain[0];
    EXPECT_NEAR (network.lines[0].read (0), 0.75f * g, 1e-6f);
    for (int i = 1; i < 8; ++i)
        EXPECT_NEAR (network.lines[i].read (0), -0.25f * g, 1e-6f) << i;
}

TEST_F (Network, BroadbandDecayFollowsTheDecayTime)
{
    const ScopedFlushToZero ftz;
    for (const float decay : { 1.0f, 4.0f })
    {
        prepare (48000.0);
        network.setDecay (decay, 1.0f, true); // shine 1: no damping
        const double measured = decayfit::reverbTime (impulseResponse (decay + 0.5), sampleRate, 0.2, 0.5 * decay);
        EXPECT_NEAR (measured, decay, 0.05 * decay) << measured;
    }
}

TEST_F (Network, ShineSetsTheHighFrequencyDecayRatio)
{
    prepare (48000.0);
    network.setDecay (12.0f, 0.0f, false);
    EXPECT_FLOAT_EQ (network.log2DecayTarget, std::log2 (12.0f));
    EXPECT_FLOAT_EQ (network.log2RatioTarget, std::log2 (0.08f));
    network.setDecay (0.5f, 1.0f, false);
    EXPECT_FLOAT_EQ (network.log2DecayTarget, std::log2 (0.5f));
    EXPECT_NEAR (network.log2RatioTarget, 0.0f, 1e-6f);
    network.setDecay (2.0f, 0.5f, false);
    EXPECT_NEAR (network.log2RatioTarget, std::log2 (0.08 * std::sqrt (12.5)), 1e-6);
}

TEST_F (Network, SizeCrossfadeHoldsTheLongerDecay)
{
    prepare (48000.0);
    network.setDecay (8.0f, 0.5f, true);
    const float silence[8] {};
    step (silence);
    const float before = network.log2DecayApplied;

    network.setSize (50.0, false);
    network.setDecay (1.0f, 0.5f, false);
    for (int n = 0; n < 2450; ++n) // the next tick, 50 ms and a few steps of rounding
    {
        step (silence);
        if (network.sizeFade < 1.0f)
        {
            EXPECT_GE (network.log2DecayHeld, before);
        }
    }
    EXPECT_EQ (network.sizeFade, 1.0f);
    EXPECT_EQ (network.sizeMs, 50.0);
    EXPECT_EQ (network.lengths[0], 2399);
}

TEST_F (Network, UnchangedPrimesStartNoCrossfade)
{
    prepare (48000.0);
    network.setSize (100.001, false); // 4800.05 samples still rounds to 4800
    network.controlTick();
    EXPECT_EQ (network.sizeFade, 1.0f);
    EXPECT_EQ (network.sizeMs, 100.001);
}

TEST_F (Network, MeanLoopTimeFallsAtOnceAndRisesSmoothly)
{
    prepare (48000.0);
    const double at100 = network.meanLoopSeconds;

    network.setSize (50.0, false);
    network.controlTick(); // starts the crossfade: the old mean still holds
    network.applyPendingSize();
    network.controlTick();
    EXPECT_LT (network.meanLoopSeconds, at100 * 0.51);

    network.setSize (100.0, false);
    network.applyPendingSize();
    const double at50 = network.meanLoopSeconds = at100 * 0.5;
    network.controlTick();
    EXPECT_GT (network.meanLoopSeconds, at50);
    EXPECT_LT (network.meanLoopSeconds, at100);
}

// While the engine idles the tank only counts the modulation's ticks and makes
// them when it wakes, at the depth each was taken at: it must then read the
// lines exactly where ticking all along leaves them, also across a change of
// depth and beyond the longest count it keeps.
TEST_F (Network, IdleTicksSettleWhereTicksLeaveTheModulation)
{
    prepare (48000.0);
    OpenNetwork ticking = network;
    for (const int ticks : { 1, 2, 7, 300 })
    {
        for (auto* n : { &network, &ticking })
            n->setModulation (ticks == 7 ? 2.0f : 8.0f, false);
        for (int t = 0; t < ticks; ++t)
        {
            network.idleTick();
            ticking.controlTick();
        }
        network.settleModulation();
        for (int i = 0; i < FeedbackDelayNetwork::numLines; ++i)
        {
            EXPECT_EQ (network.modulation[i], ticking.modulation[i]) << ticks;
            EXPECT_EQ (network.modulationTarget[i], ticking.modulationTarget[i]) << ticks;
            EXPECT_EQ (network.modulationStep[i], ticking.modulationStep[i]) << ticks;
            EXPECT_EQ (network.lfos[i].state, ticking.lfos[i].state) << ticks;
        }
    }
}

TEST_F (Network, FlushClearsTinyStates)
{
    prepare (48000.0);
    network.dampState[2] = 1e-16f;
    network.dampState[3] = 1e-14f;
    network.toneState[1] = -1e-16f;
    network.flush();
    EXPECT_EQ (network.dampState[2], 0.0f);
    EXPECT_EQ (network.dampState[3], 1e-14f);
    EXPECT_EQ (network.toneState[1], 0.0f);
}

TEST_F (Network, FallsSilentAfterTheInputStops)
{
    const ScopedFlushToZero ftz;
    prepare (48000.0);
    network.setDecay (0.5f, 0.5f, true);

    Xorshift32 random { 0x53494C4Eu };
    float in[8];
    for (int n = 0; n < 4800; ++n)
    {
        for (auto& v : in)
            v = random.nextSigned();
        step (in);
    }

    const float silence[8] {};
    int n = 0;
    for (; n < 10 * 48000 && network.peakLevel() > 0.0f; ++n)
    {
        step (silence);
        if (n % 512 == 511)
            network.flush();
    }
    EXPECT_LT (n, 10 * 48000);
    EXPECT_EQ (network.peakLevel(), 0.0f);
}
TEST (NetworkRuns, RunsOfAnyLengthGiveTheSamplesOfSingleSamples)
{
    // Runs of 1 up to the longest run between control ticks, over several
    // turns of every line, with size and decay changes and the early tap now
    // on and now off, against the same input one sample at a time: outputs,
    // taps and tone bit for bit the same (a run's reads, writes and taps take
    // other paths where they wrap round a line or crossfade).
    const ScopedFlushToZero ftz;
    const double rate = 44100.0;
    const auto interval = (int32_t) std::lround (rate / 1500.0);
    OpenNetwork runs, single;
    for (auto* network : { &runs, &single })
    {
        network->prepare (rate, interval);
        network->setSize (50.0, true);
        network->setDecay (4.0f, 0.5f, true);
    }

    Xorshift32 random { 0x52554e53u };
    const int total = 150000;
    int changes = 0;
    for (int tick = 0; tick * interval < total; ++tick)
    {
        if (random.next() % 16 == 0)
        {
            const double size = 50.0 + 150.0 * random.nextUnit();
            const float decay = 0.5f + 11.5f * static_cast<float> (random.nextUnit());
            for (auto* network : { &runs, &single })
            {
                network->setSize (size, false);
                network->setDecay (decay, 0.5f, false);
            }
            ++changes;
        }
        for (auto* network : { &runs, &single })
            network->controlTick();

        for (int32_t done = 0; done < interval;)
        {
            const auto n = std::min ((int32_t) (1 + random.next() % (uint32_t) runs.longestRun()), interval - done);
            float in[8][maxRun], early[maxRun];
            for (int32_t k = 0; k < n; ++k)
            {
                early[k] = random.next() % 4 == 0 ? 0.0f : 0.5f;
                for (auto& row : in)
                    row[k] = random.nextSigned();
            }

            float got[6][maxRun], expected[6][maxRun];
            vorla::testing::inTestedBuild ([&] (auto build) {
                using Build = decltype (build);
                runs.read<Build> (n, early, got[0], got[1], got[2], got[3], got[4], got[5]);
                for (int32_t k = 0; k < n; ++k)
                {
                    float one[8][maxRun];
                    for (int i = 0; i < 8; ++i)
                        one[i][0] = in[i][k];
                    single.read<Build> (1, early + k, &expected[0][k], &expected[1][k], &expected[2][k], &expected[3][k],
                                        &expected[4][k], &expected[5][k]);
                    single.write (one, 1);
                }
            });
            runs.write (in, n);
            runs.colour (got[2], got[3], n);
            for (int32_t k = 0; k < n; ++k)
                single.colour (&expected[2][k], &expected[3][k], 1);

            for (int pair = 0; pair < 6; ++pair)
                for (int32_t k = 0; k < n; ++k)
                    if (pair < 4 || early[k] != 0.0f)
                        ASSERT_EQ (std::memcmp (&got[pair][k], &expected[pair][k], sizeof (float)), 0)
                            << "output " << pair << ", sample " << tick * interval + done + k;
            done += n;
        }
    }
    EXPECT_GT (changes, 150);
}
} // namespace
