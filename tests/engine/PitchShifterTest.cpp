#include "engine/blocks/PitchShifter.h"

#include "SpectrumProbe.h"
#include "support/EngineBuilds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace vorla;

namespace
{
constexpr double sampleRate = 48000.0;

// The shifter's state, opened for the tests.
struct OpenShifter : PitchShifter
{
    using PitchShifter::clockA;
    using PitchShifter::clockBRunning;
    using PitchShifter::crossfading;
    using PitchShifter::lines;
    using PitchShifter::maxDelaySamples;
    using PitchShifter::rngStates;
};

std::vector<float> shiftSine (PitchShifter& shifter, double frequency, int numSamples)
{
    std::vector<float> out ((size_t) numSamples);
    for (int n = 0; n < numSamples; ++n)
        out[(size_t) n] = shifter.process ((float) std::sin (2.0 * M_PI * frequency * n / sampleRate));
    return out;
}

OpenShifter preparedShifter (double ratio, double jitterCents = 5.0)
{
    OpenShifter shifter;
    shifter.setJitter (jitterCents);
    shifter.prepare (sampleRate, 0x54455354u, 0.0);
    shifter.setRatioNow (ratio, 0.0);
    return shifter;
}

struct Interval
{
    double semitones;
};

class PitchShifterInterval : public ::testing::TestWithParam<Interval>
{
};
} // namespace

TEST_P (PitchShifterInterval, SpectrumPeaksAtTheShiftedFrequency)
{
    const double ratio = std::exp2 (GetParam().semitones / 12.0);
    const double input = 3000.0; // high enough that the grains' smear spans few cents

    auto shifter = preparedShifter (ratio);
    const auto out = shiftSine (shifter, input, (int) (4.5 * sampleRate));
    const probe::Spectrum spectrum ({ out.begin() + (long) (sampleRate / 2), out.end() }, sampleRate,
                                    (int) (sampleRate / 4));

    const double expected = input * ratio;
    const double peak = spectrum.peakFrequency (expected * std::exp2 (-0.5 / 12.0), expected * std::exp2 (0.5 / 12.0));
    EXPECT_LT (std::abs (1200.0 * std::log2 (peak / expected)), 3.0) << "peak at " << peak << " Hz";

    // Neither the input pitch nor the opposite shift survives next to it.
    const double peakPower = spectrum.power (peak);
    EXPECT_LT (spectrum.power (input), peakPower * 1e-3);
    EXPECT_LT (spectrum.power (input / ratio), peakPower * 1e-3);
}

// Grains restart only where their window is zero and glides crossfade, so the
// output never steps by more than the slopes of the shifted sine, the windows
// and the crossfade allow.
TEST_P (PitchShifterInterval, OutputHasNoDiscontinuities)
{
    const double ratio = std::exp2 (GetParam().semitones / 12.0);
    const double input = 50.0;
    auto shifter = preparedShifter (ratio, 12.0);

    const int length = (int) sampleRate;
    float previous = 0.0f;
    float largestStep = 0.0f;
    for (int n = 0; n < 2 * length; ++n)
    {
        if (n == length) // glide to the mirrored interval half way through
            shifter.setRatio (1.0 / ratio, 0.0);
        const float y = shifter.process ((float) std::sin (2.0 * M_PI * input * n / sampleRate));
        largestStep = std::max (largestStep, std::abs (y - previous));
        previous = y;
    }

    const double fastestRatio = std::max (ratio, 1.0 / ratio) * std::exp2 (12.0 / 1200.0);
    const double sineSlope = 2.0 * M_PI * input * fastestRatio / sampleRate;
    const double shortestPeriod = 0.08 * sampleRate;
    const double windowSlope = 2.0 * M_PI / shortestPeriod;
    const double crossfadeSlope = 2.0 / shortestPeriod;
    EXPECT_LT (largestStep, 1.05 * sineSlope + windowSlope + crossfadeSlope);
}

INSTANTIATE_TEST_SUITE_P (Intervals, PitchShifterInterval,
                          ::testing::Values (Interval { 5 }, Interval { 7 }, Interval { 12 },
                                             Interval { -5 }, Interval { -7 }, Interval { -12 }),
                          [] (const auto& info)
                          {
                              const int s = (int) info.param.semitones;
                              return (s < 0 ? "down" : "up") + std::to_string (std::abs (s));
                          });

TEST (PitchShifter, RatiosNearOneAndOutOfRangeAreClamped)
{
    struct Case
    {
        double requested, played;
    };
    const Case cases[] = { { 1.0, std::exp2 (1.0 / 12.0) }, { 0.97, std::exp2 (-1.0 / 12.0) },
                           { 3.0, 2.0 }, { 0.3, 0.5 }, { 1.5, 1.5 } };

    for (const auto& c : cases)
    {
        auto shifter = preparedShifter (c.requested);
        EXPECT_NEAR (shifter.currentRatio(), c.played, 1e-12) << c.requested;
    }
}

TEST (PitchShifter, BufferHoldsTheDeepestReachableDelay)
{
    struct Case
    {
        double sampleRate, fixedGrain;
        int32_t maxDelay;
        size_t lineLength;
    };
    const Case cases[] = { { 48000.0, 0.0, 10063, 16384 }, { 48000.0, 0.12, 10063, 16384 },
                           { 48000.0, 0.2, 11180, 16384 }, { 96000.0, 0.0, 20119, 32768 } };

    for (const auto& c : cases)
    {
        OpenShifter shifter;
        shifter.prepare (c.sampleRate, 1, c.fixedGrain);
        EXPECT_EQ (shifter.maxDelaySamples, c.maxDelay);
        EXPECT_EQ (shifter.lines[0].mask + size_t { 1 }, c.lineLength);
    }
}

// The owners switch a voice between write and process from one sample to the
// next; that must not disturb the grains.
TEST (PitchShifter, WriteKeepsTheGrainsWhereProcessWould)
{
    auto reference = preparedShifter (1.5);
    auto alternating = preparedShifter (1.5);

    for (int n = 0; n < 20000; ++n)
    {
        const float x = (float) std::sin (0.01 * n);
        if (n == 5000)
        {
            reference.setRatio (0.6, 0.18);
            alternating.setRatio (0.6, 0.18);
        }
        const float expected = reference.process (x);
        if ((n / 700) % 2 == 0)
            EXPECT_EQ (alternating.process (x), expected) << n;
        else
            alternating.write (x);
    }
    EXPECT_EQ (alternating.rngStates[0], reference.rngStates[0]);
    EXPECT_EQ (alternating.clockA.phase, reference.clockA.phase);
}

// A silent voice is moved on by whole stretches: grains, random draws, the
// owed window rotations and the buffer must end where single writes leave them,
// also when the stretch starts inside a glide.
TEST (PitchShifter, RepeatedWriteIsSingleWrites)
{
    struct Case { double ratio, glideTo; int32_t count; float x; };
    for (const auto c : { Case { 2.0, 0.0, 30000, 0.0f }, Case { 0.5, 0.0, 12345, 0.25f }, Case { 1.5, 0.7, 20000, 0.0f },
                          Case { 1.5, 0.0, 7, -1.0f } })
    {
        auto single = preparedShifter (c.ratio);
        auto repeated = preparedShifter (c.ratio);
        for (int n = 0; n < 1000; ++n)
        {
            const float x = (float) std::sin (0.01 * n);
            single.process (x);
            repeated.process (x);
        }
        if (c.glideTo > 0.0)
        {
            single.setRatio (c.glideTo, 0.0);
            repeated.setRatio (c.glideTo, 0.0);
        }

        for (int n = 0; n < c.count; ++n)
            single.write (c.x);
        repeated.writeRepeated (c.x, c.count);

        EXPECT_EQ (repeated.rngStates[0], single.rngStates[0]) << c.ratio;
        EXPECT_EQ (repeated.clockA.phase, single.clockA.phase) << c.ratio;
        EXPECT_EQ (repeated.clockA.pendingRotations, single.clockA.pendingRotations) << c.ratio;
        EXPECT_EQ (repeated.lines[0].writeIndex, single.lines[0].writeIndex) << c.ratio;
        EXPECT_EQ (repeated.lines[0].buffer, single.lines[0].buffer) << c.ratio;
        for (int n = 0; n < 2000; ++n)
            ASSERT_EQ (repeated.process (0.5f), single.process (0.5f)) << c.ratio << " " << n;
    }
}

TEST (PitchShifter, GlideRequestsDuringACrossfadeKeepOnlyTheLast)
{
    auto shifter = preparedShifter (2.0);
    shifter.setRatio (1.5, 0.0); // automatic grain: 0.08 s -> 0.1 s, runs on a second clock
    EXPECT_TRUE (shifter.crossfading);
    EXPECT_TRUE (shifter.clockBRunning);

    shifter.setRatio (0.7, 0.0);
    shifter.setRatio (0.6, 0.0);
    for (int n = 0; n < 4810; ++n)
        shifter.write (0.0f);

    // The first glide has ended and the last request took over at once.
    EXPECT_TRUE (shifter.crossfading);
    EXPECT_FALSE (shifter.clockBRunning); // 1.5 and 0.6 share the 0.1 s grain
    EXPECT_DOUBLE_EQ (shifter.currentRatio(), 1.5);

    for (int n = 0; n < 4800; ++n)
        shifter.write (0.0f);
    EXPECT_FALSE (shifter.crossfading);
    EXPECT_DOUBLE_EQ (shifter.currentRatio(), 0.6);
}

TEST (PitchShifter, RepeatingTheRatioInForceChangesNothing)
{
    auto shifter = preparedShifter (1.5);
    const uint32_t before = shifter.rngStates[0];
    shifter.setRatio (1.5, 0.0);
    EXPECT_FALSE (shifter.crossfading);
    EXPECT_EQ (shifter.rngStates[0], before);
}

TEST (PitchShifter, FirstOutputAfterResetIsSilent)
{
    auto shifter = preparedShifter (2.0);
    for (int n = 0; n < 1000; ++n)
        shifter.process (1.0f);
    shifter.reset();
    EXPECT_EQ (shifter.process (1.0f), 0.0f);
}

// Owners hand the shifters runs of samples, whose input goes into the lines
// ahead of the reads: each sample must still come out as one step at a time
// gives it, where a glide ends inside a run, for a shifter that reads another's
// line, and for two read together on one clock or on two.
TEST (PitchShifter, RunsGiveTheSamplesOfSingleSteps)
{
    struct Case
    {
        const char* name;
        double grainB; // the reader's fixed grain: the writer's (0.12 s) shares its clock
        double glideTo;
    };
    const Case cases[] = { { "one clock", 0.12, 1.25 }, { "two clocks", 0.2, 0.0 }, { "one clock, no glide", 0.12, 0.0 } };

    for (const auto& c : cases)
    {
        // a writes the line that b reads; c runs alone on its own line.
        PitchShifter stepA, stepB, stepC, runA, runB, runC;
        runB.readLinesOf (runA);
        const auto setUp = [] (PitchShifter& shifter, uint32_t seed, double grain, double ratio) {
            shifter.prepare (sampleRate, seed, grain);
            shifter.setRatioNow (ratio, 0.0);
        };
        for (auto* shifter : { &stepA, &runA, &stepC, &runC })
            setUp (*shifter, 0x41414141u, 0.12, 1.6);
        for (auto* shifter : { &stepB, &runB })
            setUp (*shifter, 0x42424242u, c.grainB, 0.6);

        const int length = 12000;
        std::vector<float> x ((size_t) length);
        for (int n = 0; n < length; ++n)
            x[(size_t) n] = (float) std::sin (0.03 * n) * (float) std::cos (0.0011 * n);

        // Runs of 1 to 64 samples, in a shuffled order.
        constexpr int longestHere = 64;
        const int longest = std::min ({ longestHere, runA.longestRun(), runB.longestRun(), runC.longestRun() });
        bool glided = c.glideTo <= 0.0;
        for (int start = 0, m = 0, step = 1; start < length; start += m, step = step * 37 % longestHere + 1)
        {
            m = std::min ({ step, longest, length - start });
            if (! glided && start >= 3000)
            {
                for (auto* shifter : { &stepA, &runA, &stepC, &runC })
                    shifter->setRatio (c.glideTo, 0.0);
                glided = true;
            }

            float ya[longestHere], yb[longestHere], yc[longestHere];
            const float* in = x.data() + start;
            vorla::testing::inTestedBuild ([&] (auto build) {
                using Build = decltype (build);
                PitchShifter::processTwo<Build> (runA, in, runB, in, ya, yb, m);
                runC.process<Build> (in, yc, m);
            });
            for (int k = 0; k < m; ++k)
            {
                ASSERT_EQ (ya[k], stepA.process (in[k])) << c.name << " at " << start + k;
                ASSERT_EQ (yb[k], stepB.process (in[k])) << c.name << " at " << start + k;
                ASSERT_EQ (yc[k], stepC.process (in[k])) << c.name << " at " << start + k;
            }
        }
    }
}
