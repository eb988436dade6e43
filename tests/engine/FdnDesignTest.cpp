#include "engine/modules/FdnDesign.h"
#include "OpenNetwork.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace vorla;

namespace
{
struct PrimeCase
{
    int64_t n, expected;
};

class FdnDesignNearestPrime : public ::testing::TestWithParam<PrimeCase>
{
};

TEST_P (FdnDesignNearestPrime, TakesTheNearestAndTheLowerOnATie)
{
    EXPECT_EQ (nearestPrime (GetParam().n), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P (Cases, FdnDesignNearestPrime,
                          ::testing::Values (PrimeCase { 4800, 4799 }, // 4801 is as near
                                             PrimeCase { 2, 2 },
                                             PrimeCase { 9, 7 }, // tested before 11
                                             PrimeCase { 1, 2 },
                                             PrimeCase { 25, 23 },
                                             PrimeCase { 17609, 17609 }));

TEST (FdnDesign, LoopLengthsAtTheReferenceRate)
{
    const auto lengths = loopLengths (100.0, 48000.0);
    const std::array<int32_t, 8> expected { 4799, 5233, 5711, 6221, 6791, 7411, 8069, 8803 };
    EXPECT_EQ (lengths, expected);
    EXPECT_EQ (loopLengths (200.0, 48000.0)[7], 17609);
}

TEST (FdnDesign, LoopLengthsAreDistinctRisingPrimesAtEveryRate)
{
    for (const double rate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
        for (const double ms : { 50.0, 100.0, 200.0 })
        {
            const auto lengths = loopLengths (ms, rate);
            for (size_t i = 0; i < lengths.size(); ++i)
            {
                EXPECT_EQ (nearestPrime (lengths[i]), lengths[i]);
                if (i > 0)
                {
                    EXPECT_GT (lengths[i], lengths[i - 1]) << rate << " Hz, " << ms << " ms";
                }
            }
            // Eighth-octave spacing: the last line is about 2^(7/8) times the first.
            EXPECT_NEAR ((double) lengths[7] / lengths[0], std::exp2 (7.0 / 8.0), 0.01);
        }
}

TEST (FdnDesign, ModulationDepth)
{
    EXPECT_EQ (modulationExcursion (modulationBaseDepth (0.23, 48000.0)), 504);
    EXPECT_EQ (depthScaleFor (6.0f), 1.0);
    EXPECT_EQ (depthScaleFor (0.0f), 0.0);
    EXPECT_NEAR (depthScaleFor (10.0f), (std::exp2 (10.0 / 1200.0) - 1.0) / (std::exp2 (6.0 / 1200.0) - 1.0), 1e-12);

    // The read offset of a random point per period 1/rate moving through depth
    // D changes the pitch by at most 2.4 * D * rate / sampleRate: 6 cents.
    const double depth = modulationBaseDepth (0.53, 44100.0);
    EXPECT_NEAR (2.4 * depth * 0.53 / 44100.0, std::exp2 (6.0 / 1200.0) - 1.0, 1e-9);
}

TEST (FdnDesign, SincTableKernels)
{
    const auto& table = sharedSincTable();

    for (int k = 0; k < sincTaps; ++k)
    {
        EXPECT_NEAR (table[0][(size_t) k], k == 3 ? 1.0f : 0.0f, 1e-16) << k;
        EXPECT_NEAR (table[512][(size_t) k], k == 4 ? 1.0f : 0.0f, 1e-16) << k;
    }

    double middleSum = 0.0;
    for (int k = 0; k < sincTaps; ++k)
    {
        EXPECT_EQ (table[256][(size_t) k], table[256][(size_t) (7 - k)]) << k;
        middleSum += table[256][(size_t) k];
    }
    EXPECT_NEAR (middleSum, 1.0 / 1.00137, 5e-5);

    // Built once and shared.
    EXPECT_EQ (&sharedSincTable(), &table);
}

TEST (FdnDesign, SincKernelsDelayASineByTheirFraction)
{
    const auto& table = sharedSincTable();
    const double w = 2.0 * M_PI * 1000.0 / 48000.0;

    for (const int j : { 0, 77, 128, 256, 300, 511 })
    {
        // Tap k reads the sample n - 3 + k behind; here n = 0 and a = j / 512.
        const double a = j / 512.0;
        double y = 0.0;
        for (int k = 0; k < sincTaps; ++k)
            y += table[(size_t) j][(size_t) k] * std::sin (-w * (k - 3) + 0.4);
        EXPECT_NEAR (y, std::sin (-w * a + 0.4), 2e-3) << j;
    }
}

TEST (FdnDesign, BesselSeries)
{
    EXPECT_EQ (besselI0 (0.0), 1.0);
    EXPECT_NEAR (besselI0 (6.0), 67.23440697647797, 1e-9);
}

TEST (FdnDesign, DampingFloorOfBadArguments)
{
    for (const double bad : { 0.0, -1.0, std::nan ("") })
    {
        EXPECT_EQ (dampingFloor (bad, 0.1, 48000.0), 0.08);
        EXPECT_EQ (dampingFloor (4.0, bad, 48000.0), 0.08);
        EXPECT_EQ (dampingFloor (4.0, 0.1, bad), 0.08);
    }
}

TEST (FdnDesign, ShineRatioRunsFromTheFloorToOne)
{
    // With a 0.08 floor the law is 0.08 * 12.5^shine.
    EXPECT_NEAR (shineRatio (0.0, 4.0, 0.1, 48000.0), 0.08, 1e-12);
    EXPECT_NEAR (shineRatio (0.5, 4.0, 0.1, 48000.0), 0.08 * std::sqrt (12.5), 1e-9);
    EXPECT_NEAR (shineRatio (1.0, 4.0, 0.1, 48000.0), 1.0, 1e-12);
    EXPECT_EQ (shineRatio (std::nan (""), 4.0, 0.1, 48000.0), shineRatio (0.5, 4.0, 0.1, 48000.0));

    // A long line with a short decay cannot be damped below its floor.
    const double floor = dampingFloor (0.5, 0.2, 48000.0);
    EXPECT_GT (floor, 0.08);
    EXPECT_NEAR (shineRatio (0.0, 0.5, 0.2, 48000.0), floor, 1e-12);
}

// The network smooths the ratio in log2; its damping design takes the shine
// back from it. The pair holds the shaping of the upper half.
TEST (FdnDesign, ShineAndRatioLawsAreInverses)
{
    struct Case { float shine, shaped; };
    for (const auto c : { Case { 0.0f, 0.0f }, Case { 0.3f, 0.3f }, Case { 0.5f, 0.5f },
                          Case { 0.75f, 0.5f + 0.5f * std::pow (0.5f, 1.6f) }, Case { 1.0f, 1.0f } })
    {
        EXPECT_FLOAT_EQ (shapedShine (c.shine), c.shaped) << c.shine;
        const double ratio = std::exp2 (static_cast<double> (log2RatioOfShine (c.shine)));
        EXPECT_NEAR (ratio, 0.08 * std::pow (12.5, static_cast<double> (c.shaped)), 1e-6) << c.shine;
        EXPECT_NEAR (shineOfRatio (ratio), c.shine, 1e-6) << c.shine;
    }
    EXPECT_EQ (shineOfRatio (std::nan ("")), 0.5);
    EXPECT_EQ (shineOfRatio (0.01), 0.0) << "below the range";
}

// |(1 - p) / (1 - p e^-jw)| of a unity-DC one-pole low-pass.
double onePoleMagnitude (double pole, double w)
{
    const double re = 1.0 - pole * std::cos (w);
    const double im = pole * std::sin (w);
    return (1.0 - pole) / std::sqrt (re * re + im * im);
}

struct LineRatioCase
{
    double ratio, shine, decaySeconds, lineSeconds;
    bool floorIsSmallest; // the shortest line reaches the smallest ratio itself
};

class FdnDesignLineRatio : public ::testing::TestWithParam<LineRatioCase>
{
};

// Where the floor is the smallest ratio the given ratio is used as it is, not
// rebuilt from the shine behind it (which differs in its last bits).
TEST_P (FdnDesignLineRatio, IsTheRatioItselfWhereTheFloorIsTheSmallest)
{
    const auto c = GetParam();
    const double floor = dampingFloor (c.decaySeconds, c.lineSeconds, 48000.0);
    ASSERT_EQ (floor == 0.08, c.floorIsSmallest) << floor;

    const double expected = c.floorIsSmallest ? c.ratio : shineRatio (c.shine, c.decaySeconds, c.lineSeconds, 48000.0);
    EXPECT_EQ (lineDampingRatio (c.ratio, c.shine, c.decaySeconds, c.lineSeconds, 48000.0), expected);
}

INSTANTIATE_TEST_SUITE_P (Cases, FdnDesignLineRatio,
                          ::testing::Values (LineRatioCase { (double) 0.08f, 0.0, 4.0, 0.1, true },
                                             LineRatioCase { 0.08 * std::pow (12.5, 0.3), 0.3, 4.0, 0.1, true },
                                             LineRatioCase { 1.0, 1.0, 12.0, 0.1, true },
                                             LineRatioCase { 0.5, 0.72, std::nan (""), 0.1, true }, // a bad decay: floor 0.08
                                             LineRatioCase { (double) 0.08f, 0.0, 0.5, 0.1, false },
                                             LineRatioCase { 0.3, 0.5, 0.5, 0.1, false }));

TEST (FdnDesign, RematchedPoleKeepsTheMagnitudeAtTheMatchFrequency)
{
    for (const double rate : { 22050.0, 44100.0, 96000.0, 192000.0 })
    {
        const double f = std::min (0.25 * rate, 8000.0);
        const double wReference = 2.0 * M_PI * f / 48000.0;
        const double wActual = 2.0 * M_PI * f / rate;
        for (const double pole : { 0.1, 0.5, 0.9, 0.948987286154113 })
        {
            const double matched = rematchPole (pole, std::cos (wReference), std::cos (wActual));
            EXPECT_NEAR (onePoleMagnitude (matched, wActual), onePoleMagnitude (pole, wReference), 1e-9) << rate << " " << pole;
        }
    }
    EXPECT_EQ (rematchPole (0.0, 0.5, 0.7), 0.0);
    EXPECT_EQ (rematchPole (-0.3, 0.5, 0.7), 0.0);
}

OpenNetwork preparedNetwork (double rate)
{
    OpenNetwork network;
    network.prepare (rate, (int32_t) std::lround (rate / 1500.0));
    return network;
}

TEST (FdnDesign, DampingGivesEachLineItsDecayAtDcAndNyquist)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        auto network = preparedNetwork (rate);
        for (const double shine : { 0.0, 0.5, 1.0 })
        {
            const double t = 3.0;
            const double ratio = shineRatio (shine, 100.0, 0.1, 48000.0); // the 0.08 * 12.5^s law
            network.designDamping (t, ratio);

            for (int i = 0; i < 8; ++i)
            {
                const double g = network.loopGainTarget[i];
                const double c = network.dampCoefficientTarget[i];
                const double length = network.lengths[i];

                // -60 dB after t seconds at 0 Hz, whatever the rate.
                EXPECT_NEAR (g / (1.0 + c), std::pow (10.0, -3.0 * length / (t * rate)), 1e-6) << rate << " " << shine << " " << i;
                EXPECT_LE (c, 0.0);

                if (rate != 48000.0)
                {
                    // Re-matched poles move towards 1 at higher rates, never onto it.
                    EXPECT_GT (c, -1.0);
                }
                else if (c > -network.poleLimit + 1e-6)
                {
                    // At the reference rate and away from the pole limit the
                    // gain at Nyquist gives -60 dB after ratio * t seconds.
                    EXPECT_NEAR (g / (1.0 - c), std::pow (10.0, -3.0 * length / (t * ratio * rate)), 1e-6);
                }
                else
                {
                    EXPECT_GE (c, -network.poleLimit - 1e-7);
                }
            }
        }
    }
}

TEST (FdnDesign, ReferenceRateHasNoRematchAndShineOneNoDamping)
{
    auto network = preparedNetwork (48000.0);
    EXPECT_FALSE (network.rateDiffers);
    network.designDamping (4.0, 1.0);
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ (network.dampCoefficientTarget[i], 0.0f);
        EXPECT_FLOAT_EQ (network.loopGainTarget[i], (float) std::pow (10.0, -3.0 * network.lengths[i] / (4.0 * 48000.0)));
    }
    EXPECT_EQ (network.toneTarget, 0.0f);

    // Shine 0 with the longest decay drives the poles to their limit, never past.
    network.designDamping (60.0, 0.08);
    for (int i = 0; i < 8; ++i)
        EXPECT_GE (network.dampCoefficientTarget[i], (float) -0.948987286154113);
    EXPECT_GE (network.toneTarget, (float) -0.948987286154113);
    EXPECT_LT (network.toneTarget, 0.0f);
}

TEST (FdnDesign, OutputGainsHaveUnitMeanSquareAndFollowTheFade)
{
    auto network = preparedNetwork (48000.0);

    std::copy (std::begin (network.delays), std::end (network.delays), network.previousDelays);
    network.designOutputGains (2.0f, 1.0f);
    float steady[8];
    std::copy (std::begin (network.outputGainTarget), std::end (network.outputGainTarget), steady);

    double meanSquare = 0.0;
    for (int i = 0; i < 8; ++i)
    {
        meanSquare += steady[i] * steady[i] / 8.0;
        if (i > 0)
        {
            EXPECT_LT (steady[i], steady[i - 1]); // longer lines have decayed more
        }
    }
    EXPECT_NEAR (meanSquare, 1.0, 1e-6);

    // With nothing to fade from, every fade gives the same weights.
    for (const float fade : { 0.0f, 0.3f, 0.999f })
    {
        network.designOutputGains (2.0f, fade);
        for (int i = 0; i < 8; ++i)
            EXPECT_FLOAT_EQ (network.outputGainTarget[i], steady[i]);
    }
    EXPECT_EQ (network.outputFade, 0.999f);
    EXPECT_EQ (network.outputLog2Decay, 2.0f);
}
} // namespace
