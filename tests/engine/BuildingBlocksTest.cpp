/*
 * Tests the DSP building blocks: ramps, filters, the delay line, repeated sums and random sources.
 * Filters are driven with sines, and measuredGain reads the steady-state gain. That gain is
 * compared with the analogue prototype's magnitude, evaluated at the frequency warped maps to.
 * Each block operation is checked for exact equality against a loop of its single-step
 * counterpart, on state and output alike. These are LinearRamp::fill, DelayLine::writeRepeated and
 * block write, RandomLfo::advanceBy and addWhileBelow.
 */
#include "engine/blocks/DelayLine.h"
#include "engine/blocks/Smoothers.h"
#include "engine/blocks/Numbers.h"
#include "engine/blocks/Filters.h"
#include "engine/blocks/Random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <vector>

using namespace vorla;

namespace
{
constexpr double testRate = 48000.0;
constexpr double twoPi = 2.0 * pi;

// Steady-state gain of a per-sample process at an integer frequency: one second
// to settle, then one second (a whole number of cycles) correlated with the input.
double measuredGain (const std::function<float (float)>& tick, double frequency)
{
    // Here n is one second, 48000 samples. With an integer frequency the window holds whole
    // cycles, so sine and cosine sums separate cleanly.
    const int n = static_cast<int> (testRate);
    for (int i = 0; i < n; ++i)
        tick (static_cast<float> (std::sin (twoPi * frequency * i / testRate)));

    // For an output y = A·sin(phase + φ), re sums to about n·A·cos φ / 2 and im to n·A·sin φ / 2.
    // Their hypot is n·A/2, so scaling by 2/n returns A whatever the phase shift.
    double re = 0.0, im = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double phase = twoPi * frequency * i / testRate;
        const double y = tick (static_cast<float> (std::sin (phase)));
        re += y * std::sin (phase);
        im += y * std::cos (phase);
    }
    return 2.0 * std::hypot (re, im) / n;
}

// Analogue frequency, relative to the corner, that the trapezoidal (bilinear,
// prewarped) design maps a digital frequency to.
double warped (double frequency, double corner)
{
    // The result is 1 at the corner itself. For 7000 Hz against a 1000 Hz corner it is
    // tan(0.458)/tan(0.0654), about 7.52 rather than 7.
    return std::tan (pi * frequency / testRate) / std::tan (pi * corner / testRate);
}
} // namespace

//==============================================================================
TEST (LinearRamp, LastStepLandsExactlyOnTarget)
{
    struct Case { int32_t length; float from, to; };
    // The cases span a single step, a negative start and a target as small as 1e-7. Accumulated
    // float steps could land early or miss, so the test requires the last step to land exactly on
    // the target.
    for (const auto c : { Case { 1, 0.0f, 1.0f }, Case { 3, 0.1f, 0.7f }, Case { 2400, 1.0f, 0.5946036f },
                          Case { 1440, -0.3f, 1.9952623f }, Case { 4800, 0.0f, 1e-7f } })
    {
        LinearRamp r;
        r.setLength (c.length);
        r.snapTo (c.from);
        r.setTarget (c.to);
        for (int32_t i = 1; i < c.length; ++i)
            EXPECT_NE (r.next(), c.to) << "reached early, length " << c.length << " step " << i;
        // Once landed the ramp rests: remaining is 0 and every later next returns the target.
        EXPECT_EQ (r.next(), c.to) << "length " << c.length;
        EXPECT_EQ (r.remaining, 0);
        EXPECT_EQ (r.next(), c.to);
        EXPECT_EQ (r.value(), c.to);
    }
}

TEST (LinearRamp, SameTargetLeavesRunningRampAlone)
{
    LinearRamp r;
    r.setLength (10);
    r.setTarget (1.0f);
    for (int i = 0; i < 4; ++i)
        r.next();
    // The state is captured 4 steps into a 10-step ramp.
    const float current = r.current, step = r.step;
    const int32_t remaining = r.remaining;

    // An unchanged target must not restart the ramp; otherwise setting a parameter again would
    // stretch the change out.
    r.setTarget (1.0f);
    EXPECT_EQ (r.current, current);
    EXPECT_EQ (r.step, step);
    EXPECT_EQ (r.remaining, remaining);

    // A different target restarts a full-length ramp from the present value.
    r.setTarget (0.0f);
    EXPECT_EQ (r.remaining, 10);
    // The step is (target − present value) / length. For example, from a present value of 0.4 it
    // would be ten steps of −0.04.
    EXPECT_FLOAT_EQ (r.step, (0.0f - current) / 10.0f);
    EXPECT_EQ (r.value(), current);
}

TEST (LinearRamp, SnapJumps)
{
    LinearRamp r;
    r.setLength (100);
    r.setTarget (1.0f);
    r.next();
    // A snap ends any running ramp: remaining becomes 0 and the value stays put.
    r.snapTo (0.25f);
    EXPECT_EQ (r.value(), 0.25f);
    EXPECT_EQ (r.next(), 0.25f);
    EXPECT_EQ (r.remaining, 0);
}

TEST (LinearRamp, NanTargetCountsAsChange)
{
    LinearRamp r;
    r.setLength (4);
    // Any comparison with NaN is false, so NaN never counts as the same target. The test pins that
    // the ramp restarts with a full length of 4.
    r.snapTo (std::numeric_limits<float>::quiet_NaN());
    r.setTarget (0.5f);
    EXPECT_EQ (r.remaining, 4);
}

// Filling values in one go gives what single steps give: a ramp that goes on
// past them, one that ends among them (or on the last), one at rest.
TEST (LinearRamp, FillIsSingleSteps)
{
    // Remaining 5 with n 7 or 8 ends mid-fill, 7 with 7 ends on the last value, 30 runs past every
    // n, and 0 is at rest.
    for (const int32_t remaining : { 0, 1, 5, 7, 8, 30 })
        for (const int32_t n : { 0, 1, 7, 8 })
        {
            LinearRamp single;
            // With nothing remaining, a length of 1 is set and no target is given, so the ramp
            // sits at 0.1.
            single.setLength (remaining > 0 ? remaining : 1);
            single.snapTo (0.1f);
            if (remaining > 0)
                single.setTarget (0.8f);
            // The copy is taken before stepping, so both ramps start from identical state.
            LinearRamp filled = single;

            std::vector<float> steps, values (static_cast<size_t> (n));
            for (int32_t k = 0; k < n; ++k)
                steps.push_back (single.next());
            filled.fill (values.data(), n);
            // Vectors are compared exactly, bit for bit, not within a tolerance.
            EXPECT_EQ (values, steps) << remaining << " remaining, " << n;
            EXPECT_EQ (filled.current, single.current) << remaining << " remaining, " << n;
            EXPECT_EQ (filled.remaining, single.remaining) << remaining << " remaining, " << n;
        }
}

//==============================================================================
TEST (SmoothstepRamp, FollowsSCurveAndLandsExactly)
{
    SmoothstepRamp r;
    r.setLength (8);
    // False means no snap; SnapJumpsEvenDuringAChange shows true jumping at once.
    r.setTarget (1.0f, false);
    float previous = 0.0f;
    for (int i = 1; i < 8; ++i)
    {
        const float p = static_cast<float> (i) / 8.0f;
        const float v = r.next();
        // Step i of 8 follows 3p² − 2p³. At i = 2, p = 0.25, the value is 0.0625 · 2.5 = 0.15625.
        EXPECT_FLOAT_EQ (v, p * p * (3.0f - 2.0f * p));
        EXPECT_GT (v, previous);
        previous = v;
    }
    EXPECT_EQ (r.next(), 1.0f);
    EXPECT_EQ (r.next(), 1.0f);
}

TEST (SmoothstepRamp, RequestsDuringAChangeWaitAndOnlyTheLastSurvives)
{
    SmoothstepRamp r;
    r.setLength (4);
    r.setTarget (1.0f, false);
    r.next();
    // These three requests arrive while the first change runs. None of them starts yet, and each
    // replaces the one before it.
    r.setTarget (0.2f, false);
    r.setTarget (0.6f, false);
    r.setTarget (0.4f, false);
    EXPECT_EQ (r.to, 1.0f) << "the running change is not disturbed";

    r.next();
    r.next();
    // On the fourth step the first change lands, and from/to already hold the waiting 1.0 → 0.4
    // change. That change then takes its own four steps.
    EXPECT_EQ (r.next(), 1.0f) << "the running change completes";
    EXPECT_EQ (r.from, 1.0f);
    EXPECT_EQ (r.to, 0.4f);
    for (int i = 0; i < 3; ++i)
        r.next();
    EXPECT_EQ (r.next(), 0.4f);
    EXPECT_EQ (r.next(), 0.4f);
}

TEST (SmoothstepRamp, SnapJumpsEvenDuringAChange)
{
    SmoothstepRamp r;
    r.setLength (100);
    r.setTarget (1.0f, false);
    r.next();
    // True snaps to 0.3 at once, even mid-change, and drops the running change.
    r.setTarget (0.3f, true);
    EXPECT_EQ (r.next(), 0.3f);
    EXPECT_EQ (r.current, 0.3f);
}

//==============================================================================
TEST (StateVariableFilter, MatchesAnalyticResponses)
{
    struct Case { double corner, q, frequency; };
    // The cases cover below, at and above a 1 kHz corner, a resonant q of 2 at its corner, and q
    // 0.5 at 12 kHz near Nyquist.
    for (const auto c : { Case { 1000.0, 0.7071, 100.0 }, Case { 1000.0, 0.7071, 1000.0 }, Case { 1000.0, 0.7071, 7000.0 },
                          Case { 300.0, 2.0, 300.0 }, Case { 5000.0, 0.5, 12000.0 } })
    {
        const double w = warped (c.frequency, c.corner);
        const std::complex<double> s (0.0, w);
        // This is the second-order prototype with s = jw. At the corner, w = 1, low and high both
        // equal q and band equals 1; so q 0.7071 gives 0.7071, about −3 dB.
        const auto denominator = s * s + s / c.q + 1.0;
        const double expectedLow = std::abs (1.0 / denominator);
        const double expectedBand = std::abs (s / denominator);
        const double expectedHigh = std::abs (s * s / denominator);

        // Three separate sections are used so that each output has its own state through
        // measuredGain's two seconds.
        StateVariableFilter low, band, high;
        for (auto* f : { &low, &band, &high })
            f->design (c.corner, c.q, testRate);

        const auto label = testing::Message() << c.corner << " Hz q " << c.q << " at " << c.frequency << " Hz";
        // The tolerance is 0.2 % relative plus 1e-5 absolute, which covers tiny expected gains
        // such as the high pass at 100 Hz.
        EXPECT_NEAR (measuredGain ([&] (float x) { return low.lowPass (x); }, c.frequency), expectedLow, 2e-3 * expectedLow + 1e-5) << label;
        EXPECT_NEAR (measuredGain ([&] (float x) { return band.tick (x).bp; }, c.frequency), expectedBand, 2e-3 * expectedBand + 1e-5) << label;
        EXPECT_NEAR (measuredGain ([&] (float x) { return high.highPass (x); }, c.frequency), expectedHigh, 2e-3 * expectedHigh + 1e-5) << label;
    }
}

TEST (StateVariableFilter, DesignLimitsTheFrequency)
{
    struct Case { double asked, used; };
    // The design frequency is clamped to the range 1 Hz to 0.49 · 48000 = 23520 Hz, so 0 and −50
    // Hz design as 1 Hz and 30 kHz as 23520 Hz. The coefficients must match exactly.
    for (const auto c : { Case { 0.0, 1.0 }, Case { -50.0, 1.0 }, Case { 30000.0, 0.49 * testRate }, Case { 0.49 * testRate, 0.49 * testRate } })
    {
        StateVariableFilter a, b;
        a.design (c.asked, 0.7, testRate);
        b.design (c.used, 0.7, testRate);
        EXPECT_EQ (a.a1, b.a1) << c.asked;
        EXPECT_EQ (a.a2, b.a2) << c.asked;
        EXPECT_EQ (a.a3, b.a3) << c.asked;
    }
}

TEST (StateVariableFilter, FreshSectionPassesNothing)
{
    StateVariableFilter f;
    // A fresh section's first output for an input of 1 is exactly 0 from both the low-pass and the
    // band-pass output.
    EXPECT_EQ (f.lowPass (1.0f), 0.0f);
    EXPECT_EQ (f.tick (1.0f).bp, 0.0f);
}

TEST (HighPass4, IsAFourthOrderButterworth)
{
    for (const double frequency : { 30.0, 60.0, 120.0, 240.0, 1000.0 })
    {
        StateVariableFilter sections[2];
        // Two sections designed at 120 Hz are run in series by highPass4.
        designButterworth4 (sections, 120.0, testRate);
        const double w = warped (frequency, 120.0);
        // This is the fourth-order Butterworth high-pass magnitude w⁴/√(1 + w⁸). At w = 1 it is
        // 1/√2, and at half the corner it falls to about 1/16.
        const double expected = std::pow (w, 4.0) / std::sqrt (1.0 + std::pow (w, 8.0));
        EXPECT_NEAR (measuredGain ([&] (float x) { return highPass4 (sections, x); }, frequency), expected, 2e-3 * expected + 1e-5) << frequency;
    }
}

TEST (OnePole, MatchesAnalyticResponses)
{
    for (const double frequency : { 50.0, 800.0, 3000.0, 15000.0 })
    {
        // The high pass is formed as the input minus the one-pole low pass, each with its own
        // state.
        const float coefficient = onePoleCoefficient (800.0, testRate);
        const double w = warped (frequency, 800.0);
        // These are the first-order magnitudes, summing in power to 1. The tolerance here is
        // relative only.
        const double expectedLow = 1.0 / std::sqrt (1.0 + w * w);
        const double expectedHigh = w / std::sqrt (1.0 + w * w);

        float lowState = 0.0f, highState = 0.0f;
        EXPECT_NEAR (measuredGain ([&] (float x) { return onePoleLowPass (x, coefficient, lowState); }, frequency), expectedLow, 2e-3 * expectedLow) << frequency;
        EXPECT_NEAR (measuredGain ([&] (float x) { return x - onePoleLowPass (x, coefficient, highState); }, frequency), expectedHigh, 2e-3 * expectedHigh) << frequency;
    }
}

//==============================================================================
TEST (DelayLine, SizesToAPowerOfTwo)
{
    struct Case { uint32_t required, length; };
    // Sizes round up to a power of two: 5 becomes 8, and 1025 becomes 2048.
    for (const auto c : { Case { 1, 1 }, Case { 5, 8 }, Case { 1024, 1024 }, Case { 1025, 2048 } })
    {
        DelayLine d;
        d.setSize (c.required);
        // The buffer is the power-of-two length plus guard slots past the end.
        EXPECT_EQ (d.buffer.size(), c.length + d.guard); // the guard mirrors the start
        // The length is a power of two, so masking with length − 1 wraps any index into the
        // buffer.
        EXPECT_EQ (d.mask, c.length - 1);
    }
}

class DelayLineWrap : public testing::Test
{
protected:
    // Sample k is written as the value k, so a read shows how far back it looked;
    // 70 writes into 64 places put the newest samples across the wrap.
    void SetUp() override
    {
        line.setSize (64);
        for (int k = 1; k <= written; ++k)
            line.write (static_cast<float> (k));
        // 70 writes into 64 places wrap the write index back near the start.
        ASSERT_LT (line.writeIndex, 10u);
    }

    DelayLine line;
    static constexpr int written = 70;
};

TEST_F (DelayLineWrap, IntegerReadsAcrossTheWrap)
{
    // Because sample k holds the value k, read(d) must return 70 − d. Delays 5 to 7 straddle the
    // wrap.
    for (const uint32_t d : { 0u, 1u, 5u, 6u, 7u, 30u, 63u })
        EXPECT_EQ (line.read (d), static_cast<float> (written - static_cast<int> (d))) << d;
}

TEST_F (DelayLineWrap, CubicReadIsExactOnALineAndAtWholeDelays)
{
    // Catmull-Rom reproduces a straight line exactly.
    for (const float d : { 1.0f, 2.5f, 5.25f, 6.0f, 6.75f, 7.5f, 40.125f })
        EXPECT_NEAR (line.readCubic (d), static_cast<float> (written) - d, 1e-4f) << d;
    // At a whole delay, the cubic read must equal the integer read exactly.
    EXPECT_EQ (line.readCubic (6.0f), line.read (6));
}

TEST_F (DelayLineWrap, CubicReadClampsItsDelay)
{
    // For a 64-place line, mask − 3 gives an upper clamp of 60.
    const float upper = static_cast<float> (line.mask) - 3.0f;
    struct Case { float asked, used; };
    // Anything below 1 clamps to 1, as does NaN. Anything above 60 clamps to 60, infinity
    // included.
    for (const auto c : { Case { 0.0f, 1.0f }, Case { 0.4f, 1.0f }, Case { -7.0f, 1.0f }, Case { 1000.0f, upper },
                          Case { std::numeric_limits<float>::infinity(), upper },
                          Case { std::numeric_limits<float>::quiet_NaN(), 1.0f } })
        EXPECT_EQ (line.readCubic (c.asked), line.readCubic (c.used)) << c.asked;
}

// Filling the repeated samples in one go leaves the line as single writes
// would, the wrap and the guard past the end included.
TEST (DelayLine, RepeatedWriteIsSingleWrites)
{
    // After 60 writes, 5 stays short of the wrap, 61 crosses it, 64 fills one whole length, and
    // 200 wraps several times.
    for (const uint32_t n : { 0u, 1u, 5u, 61u, 64u, 200u })
    {
        DelayLine single, repeated;
        single.setSize (64);
        repeated.setSize (64);
        for (int k = 1; k <= 60; ++k)
        {
            single.write (static_cast<float> (k));
            repeated.write (static_cast<float> (k));
        }
        for (uint32_t k = 0; k < n; ++k)
            single.write (-2.0f);
        repeated.writeRepeated (-2.0f, n);
        EXPECT_EQ (repeated.writeIndex, single.writeIndex) << n;
        // Comparing whole buffers also checks that the guard copy past the end matches.
        EXPECT_EQ (repeated.buffer, single.buffer) << n;
    }
}

// A run of samples copied in one go leaves the line as single writes would.
TEST (DelayLine, BlockWriteIsSingleWrites)
{
    for (const uint32_t n : { 0u, 1u, 5u, 61u, 64u, 200u })
    {
        DelayLine single, block;
        single.setSize (64);
        block.setSize (64);
        std::vector<float> run (n);
        for (uint32_t k = 0; k < n; ++k)
            run[k] = 100.0f + static_cast<float> (k);
        for (int k = 1; k <= 60; ++k)
        {
            single.write (static_cast<float> (k));
            block.write (static_cast<float> (k));
        }
        for (const float x : run)
            single.write (x);
        block.write (run.data(), n);
        EXPECT_EQ (block.writeIndex, single.writeIndex) << n;
        EXPECT_EQ (block.buffer, single.buffer) << n;
    }
}

// Runs of additions must round exactly as the one-by-one loop does: across
// binades, at the bound, and for a step that lies halfway between two grid
// points of a binade (where rounding to even alternates at first).
TEST (RepeatedSum, RunsRoundLikeSingleAdditions)
{
    struct Case { double x, step, bound; int32_t steps; };
    // Near 3, doubles are 2⁻⁵¹ apart, so adding 2⁻⁶⁰ rounds back to 3.0 and all 1000 steps run. At
    // 7.5 the first addition already misses the bound of 7, so no step is taken.
    const Case cases[] {
        { 0.0, 1.0, 5760.0 * 0.25 * (1.0 - 1e-9), 100000 }, // a grain clock's quarter
        { 0.3, 1.0, 9600.0, 9000 },
        { 1.0 - 1e-12, 1.0, 1e6, 5000 },
        { 0.0, 1.0 / 96000.0, 1.0, 200000 },               // the chorus phase, to its wrap
        { 0.123, 1.0 / 88200.0, 1.0, 50000 },
        { 0.25, 0x1p-20 + 0x1p-54, 1.0, 1000000 },         // halfway between grid points above 0.5
        { 0.5 + 0x1p-53, 0x1p-20 + 0x1p-54, 1.0, 1000000 },
        { 3.0, 0x1p-60, 4.0, 1000 },                       // lost below the grid
        { 7.5, 0.25, 7.0, 10 },                            // already past the bound
    };
    for (const auto& c : cases)
    {
        double looped = c.x;
        int32_t loopedSteps = 0;
        // This is the reference loop: it adds one step at a time while the sum stays below the
        // bound, at most the given number of times.
        for (; loopedSteps < c.steps && looped + c.step < c.bound; ++loopedSteps)
            looped += c.step;

        double run = c.x;
        // The count of steps taken and the final sum must both match the loop exactly.
        EXPECT_EQ (addWhileBelow (run, c.step, c.bound, c.steps), loopedSteps) << c.x << " " << c.step;
        EXPECT_EQ (run, looped) << c.x << " " << c.step;
    }
}

//==============================================================================
TEST (Xorshift32, KnownFirstStateAndRanges)
{
    Xorshift32 g { 1 };
    // The first output from state 1 is pinned exactly, so a change to the shift sequence is
    // caught.
    EXPECT_EQ (g.next(), 270369u);

    // Zero is replaced because an all-zero xorshift state maps only to itself.
    Xorshift32 signedSource { usableSeed (0) };
    Xorshift32 unitSource { fourCharSeed ("haze") };
    // Over 200000 draws, signed values must stay within [−1, 1) and unit values within [0, 1),
    // half-open.
    for (int i = 0; i < 200000; ++i)
    {
        const float s = signedSource.nextSigned();
        ASSERT_GE (s, -1.0f);
        ASSERT_LT (s, 1.0f);
        const double u = unitSource.nextUnit();
        ASSERT_GE (u, 0.0);
        ASSERT_LT (u, 1.0);
    }
}

TEST (Xorshift32, SeedHelpers)
{
    // The four characters are packed in order, with the first in the highest byte.
    EXPECT_EQ (fourCharSeed ("abcd"), 0x61626364u);
    EXPECT_EQ (usableSeed (0), 0x9E3779B9u);
    EXPECT_EQ (usableSeed (7), 7u);
}

//==============================================================================
TEST (RandomLfo, PassesThroughItsPointsAndStaysContinuous)
{
    RandomLfo lfo;
    lfo.seed = fourCharSeed ("lfo1");
    lfo.reseed();
    // Right after reseed, the output sits exactly on points[1].
    EXPECT_EQ (lfo.value(), lfo.points[1]);

    // At 0.01 per step, one segment takes 100 advances, so 1000 advances cross about ten points.
    // No single step may move the output by 0.1 or more.
    lfo.increment = 0.01;
    float previous = lfo.value();
    for (int i = 0; i < 1000; ++i)
    {
        lfo.advance();
        const float v = lfo.value();
        ASSERT_LT (std::abs (v - previous), 0.1f) << "jump at step " << i;
        previous = v;
    }

}

TEST (RandomLfo, AdvancingByACountIsSingleAdvances)
{
    // The increments include a tiny value, 1/3 (which is not exact in binary), and 1.7, which
    // passes more than one segment per advance.
    for (const double increment : { 0.3, 0.29 / 1500.0, 1.0 / 3.0, 1.7 })
    {
        RandomLfo single, counted;
        single.seed = counted.seed = 0x4C464F31u;
        single.reseed();
        counted.reseed();
        single.increment = counted.increment = increment;
        // Neither source is reset between counts, so the checks fall at running totals of 0, 1, 3,
        // 5003 and 128460 advances.
        for (const int32_t n : { 0, 1, 2, 5000, 123457 })
        {
            for (int32_t k = 0; k < n; ++k)
                single.advance();
            counted.advanceBy (n);
            EXPECT_EQ (counted.phase, single.phase) << increment << " " << n;
            EXPECT_EQ (counted.state, single.state) << increment << " " << n;
            EXPECT_EQ (counted.value(), single.value()) << increment << " " << n;
        }
    }
}

TEST (Glide, ReachesItsTargetInOneInterval)
{
    Glide g;
    g.snapTo (1.0f);
    // The glide is retargeted over 32 samples, so 32 calls to next must end within 1e-6 of 0.5.
    g.retarget (0.5f, 32);
    for (int i = 0; i < 32; ++i)
        g.next();
    EXPECT_NEAR (g.now, 0.5f, 1e-6f);
}
