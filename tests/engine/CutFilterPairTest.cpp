/*
 * Tests a low and high cut filter pair by opening its private state through a derived struct and
 * driving it with a runner that copies the engine's cadence of control ticks. Steady sines measure
 * the corners and slopes at three sample rates. Other tests check how the targets are held an
 * octave apart, and how the pair switches off at the ends of the range by fading, snapping or
 * idling. The two-pair path and the register-block path must match each pair processed alone, bit
 * for bit.
 */
#include "engine/modules/CutFilterPair.h"
#include "engine/blocks/Random.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

using namespace vorla;

namespace
{
constexpr double sampleRate = 48000.0;

// The pair's state, opened for the tests.
struct OpenPair : CutFilterPair
{
    using CutFilterPair::active;
    using CutFilterPair::controlInterval;
    using CutFilterPair::highTarget;
    using CutFilterPair::lowPosition;
    using CutFilterPair::lowTarget;
    using CutFilterPair::stepsLeft;
    using CutFilterPair::wet;
};

OpenPair preparedPair (double rate = sampleRate)
{
    OpenPair pair;
    // The control interval is the rate over 1500, rounded: 48000 gives 32 samples, 44100 gives 29
    // (29.4), and 96000 gives 64.
    pair.prepare (rate, (int) std::lround (rate / 1500.0));
    return pair;
}

// Runs the pair as the engine does: a control tick every interval, process
// only while active.
struct Runner
{
    OpenPair& pair;
    int countdown = 0;

    void step (float& left, float& right)
    {
        // Countdown starts at 0, so the first step ticks before any sample is processed. After
        // that it is reset to interval − 1 and ticks again every controlInterval samples.
        if (--countdown < 0)
        {
            pair.controlTick();
            countdown = pair.controlInterval - 1;
        }
        // An inactive pair is skipped entirely, so its samples pass untouched; later tests compare
        // against exactly this.
        if (pair.active)
            pair.process (&left, &right);
    }
};

// Gain in dB of a steady sine through the pair, left channel.
double sineGainDb (OpenPair& pair, double rate, double frequency)
{
    Runner runner { pair };
    const double w = 2.0 * M_PI * frequency / rate;
    // Half a second lets the glide and filter transients die away, then half a second is measured;
    // only the left channel is compared.
    const int settle = (int) (rate * 0.5);
    const int measure = (int) (rate * 0.5);
    double in = 0.0, out = 0.0;
    for (int n = 0; n < settle + measure; ++n)
    {
        const float x = (float) std::sin (w * n);
        float l = x, r = x;
        runner.step (l, r);
        if (n >= settle)
        {
            in += (double) x * x;
            out += (double) l * l;
        }
    }
    // This is a power ratio. At a Butterworth corner the power halves, which gives the −3.01 dB
    // the corner test expects.
    return 10.0 * std::log10 (out / in);
}

TEST (CutFilterPair, EndsOfTheRange)
{
    // The ends of the range are kept as log2 of hertz, which is why the targets below are read
    // back through exp2.
    EXPECT_EQ (CutFilterPair::lowEnd, (float) std::log2 (20.0));
    EXPECT_EQ (CutFilterPair::highEnd, (float) std::log2 (20000.0));
}

struct Corner
{
    double rate, lowHz, highHz;
};

class CutFilterPairCorners : public ::testing::TestWithParam<Corner>
{
};

TEST_P (CutFilterPairCorners, AreFourthOrderButterworth)
{
    const auto c = GetParam();
    auto pair = preparedPair (c.rate);
    pair.setCutoffs ((float) c.lowHz, (float) c.highHz, true);

    // -3 dB at each corner; an octave outside it a fourth-order slope:
    // 10 log10 (1 + 2^8) = 24.1 dB down.
    EXPECT_NEAR (sineGainDb (pair, c.rate, c.lowHz), -3.01, 0.1);
    EXPECT_NEAR (sineGainDb (pair, c.rate, c.highHz), -3.01, 0.1);
    // Only the low corner is checked an octave out. For example, at 44100 Hz the 250 Hz corner is
    // measured at 125 Hz.
    EXPECT_NEAR (sineGainDb (pair, c.rate, c.lowHz * 0.5), -24.1, 0.3);
    // The geometric mean of the corners lies deep in the passband, e.g. √(100·12000) ≈ 1095 Hz, so
    // it should pass at 0 dB.
    EXPECT_NEAR (sineGainDb (pair, c.rate, std::sqrt (c.lowHz * c.highHz)), 0.0, 0.1);
}

INSTANTIATE_TEST_SUITE_P (Rates, CutFilterPairCorners,
                          ::testing::Values (Corner { 44100.0, 250.0, 4000.0 },
                                             Corner { 48000.0, 100.0, 12000.0 },
                                             Corner { 96000.0, 500.0, 16000.0 }));

TEST (CutFilterPair, CutsKeepAnOctaveApart)
{
    auto pair = preparedPair();
    // 1000 and 1200 Hz are less than an octave apart. Both are pushed out around their geometric
    // centre of ≈1095.4 Hz, to ≈774.6 and ≈1549.2 Hz.
    pair.setCutoffs (1000.0f, 1200.0f, false);
    const double centre = std::sqrt (1000.0 * 1200.0);
    EXPECT_NEAR (std::exp2 (pair.lowTarget), centre / std::sqrt (2.0), 0.01);
    EXPECT_NEAR (std::exp2 (pair.highTarget), centre * std::sqrt (2.0), 0.01);

    // With both cuts at the top end, the high target stays at 20000 Hz and the low one is pushed
    // an octave below it, to 10000 Hz.
    pair.setCutoffs (20000.0f, 20000.0f, false);
    EXPECT_NEAR (std::exp2 (pair.lowTarget), 10000.0, 0.01);
    EXPECT_NEAR (std::exp2 (pair.highTarget), 20000.0, 0.01);
}

TEST (CutFilterPair, AtTheEndsFromTheStartStaysOff)
{
    auto pair = preparedPair();
    // 20 Hz and 20 kHz are the ends of the range. Snapped there, the pair never turns on, not even
    // after a tick.
    pair.setCutoffs (20.0f, 20000.0f, true);
    EXPECT_FALSE (pair.active);
    pair.controlTick();
    EXPECT_FALSE (pair.active);
}

TEST (CutFilterPair, ReturningToTheEndsFadesOutSwitchesOffAndPassesTheInput)
{
    auto pair = preparedPair();
    pair.setCutoffs (300.0f, 3000.0f, true);
    ASSERT_TRUE (pair.active);

    Runner runner { pair };
    Xorshift32 random { 0x43555453u };
    float l = 0.0f, r = 0.0f;
    for (int n = 0; n < 4800; ++n)
    {
        l = random.nextSigned();
        r = random.nextSigned();
        runner.step (l, r);
    }

    pair.setCutoffs (20.0f, 20000.0f, false);
    int n = 0;
    // The loop stops on the sample the pair switches off, so n counts how long that took. The
    // 48000 bound makes a pair that never switches off fail rather than hang.
    for (; n < 48000 && pair.active; ++n)
    {
        l = random.nextSigned();
        r = random.nextSigned();
        runner.step (l, r);
    }
    EXPECT_FALSE (pair.active);
    // 24000 samples is half a second at 48 kHz.
    EXPECT_LT (n, 24000); // the cuts glide out, then a 30 ms fade

    // Once off, the runner skips process, so every sample must come out exactly as it went in.
    for (int k = 0; k < 4800; ++k)
    {
        const float x = random.nextSigned(), y = random.nextSigned();
        l = x;
        r = y;
        runner.step (l, r);
        ASSERT_EQ (l, x);
        ASSERT_EQ (r, y);
    }
}

TEST (CutFilterPair, SnapToTheEndsSwitchesOffOnTheNextSample)
{
    auto pair = preparedPair();
    pair.setCutoffs (300.0f, 3000.0f, true);
    EXPECT_EQ (pair.wet, 1.0f);

    // Snapping to the ends drops wet to 0 at once. A single direct process call then switches the
    // pair off and returns the input unchanged.
    pair.setCutoffs (20.0f, 20000.0f, true);
    EXPECT_EQ (pair.wet, 0.0f);
    float l = 0.25f, r = -0.5f;
    pair.process (&l, &r);
    EXPECT_FALSE (pair.active);
    EXPECT_EQ (l, 0.25f);
    EXPECT_EQ (r, -0.5f);
}

TEST (CutFilterPair, IdleLandsOnTheSettingsAtOnce)
{
    auto pair = preparedPair();
    pair.setCutoffs (20.0f, 20000.0f, true);
    // A gliding change away from the ends turns the pair on. idleTick then lands the position on
    // its target and wet at full, without gliding.
    pair.setCutoffs (200.0f, 20000.0f, false);
    ASSERT_TRUE (pair.active);
    pair.idleTick();
    EXPECT_EQ (pair.lowPosition, pair.lowTarget);
    EXPECT_EQ (pair.wet, 1.0f);

    // Going back to the ends while idle switches the pair off on the next idle tick.
    pair.setCutoffs (20.0f, 20000.0f, false);
    pair.idleTick();
    EXPECT_FALSE (pair.active);
}
} // namespace

// Two pairs run in one pass give what each gives alone, while their
// coefficients glide and as one of them fades out and switches off.
TEST (CutFilterPair, TwoAtOnceAreEachAlone)
{
    auto a = preparedPair(), b = preparedPair(), aAlone = preparedPair(), bAlone = preparedPair();
    a.setCutoffs (200.0f, 8000.0f, true);
    b.setCutoffs (150.0f, 9000.0f, true);
    // The twins are copied after the cutoffs are set, so each pair and its twin start from
    // identical state.
    aAlone = a;
    bAlone = b;

    Xorshift32 random { 0x51f15e5u };
    for (int n = 0; n < 20000; ++n)
    {
        // At sample 3000 pair a heads for the ends, gliding out and then fading off. At 5000 pair
        // b glides to new cutoffs.
        if (n == 3000)
            for (auto* pair : { &a, &aAlone })
                pair->setCutoffs (20.0f, 20000.0f, false);
        if (n == 5000)
            for (auto* pair : { &b, &bAlone })
                pair->setCutoffs (400.0f, 3000.0f, false);
        // All four pairs tick on the same schedule, every control interval.
        if (n % a.controlInterval == 0)
            for (auto* pair : { &a, &b, &aAlone, &bAlone })
                pair->controlTick();

        float x[4] = { random.nextSigned(), random.nextSigned(), random.nextSigned(), random.nextSigned() };
        float y[4] = { x[0], x[1], x[2], x[3] };
        // The branches mirror the runner's rule. The shared pass is used only while both pairs are
        // on; otherwise the samples of an inactive pair are left as they are, just as its twin
        // skips them.
        if (a.active && b.active)
            CutFilterPair::processTwo (a, &x[0], &x[1], b, &x[2], &x[3]);
        else if (b.active)
            b.process (&x[2], &x[3]);
        if (aAlone.active)
            aAlone.process (&y[0], &y[1]);
        if (bAlone.active)
            bAlone.process (&y[2], &y[3]);
        for (int k = 0; k < 4; ++k)
            ASSERT_EQ (x[k], y[k]) << n << " " << k;
        // Pair a and its twin must switch off on the same sample.
        ASSERT_EQ (a.active, aAlone.active) << n;
    }
    EXPECT_FALSE (a.active);
    EXPECT_TRUE (b.active);
}

// Pairs run in registers over a control interval give what they give sample
// by sample: while one glides and fades in, while the other glides, while
// both glide, and settled.
TEST (CutFilterPair, BlockInRegistersIsSampleBySample)
{
    auto a = preparedPair(), b = preparedPair();
    // Pair a is set without snapping, so it glides and fades in from the start; pair b snaps
    // straight to its cutoffs.
    a.setCutoffs (200.0f, 8000.0f, false);
    b.setCutoffs (90.0f, 3000.0f, true);
    auto aAlone = a, bAlone = b;

    Xorshift32 random { 0x2c1b3c6du };
    // Each round covers one control interval of samples.
    const int n = a.controlInterval;
    std::vector<std::array<float, 4>> block ((size_t) n), expected ((size_t) n);
    int settledRounds = 0;
    for (int round = 0; round < 1400; ++round)
    {
        if (round == 600)
            for (auto* pair : { &b, &bAlone })
                pair->setCutoffs (400.0f, 3000.0f, false);
        if (round == 1250)
            for (auto* pair : { &a, &aAlone, &b, &bAlone })
                pair->setCutoffs (60.0f, 12000.0f, false);
        for (auto* pair : { &a, &b, &aAlone, &bAlone })
            pair->controlTick();
        // Both pairs must qualify for the register path after every tick, or the comparison below
        // would not exercise it.
        ASSERT_TRUE (a.inRegisters() && b.inRegisters()) << round;
        // This counts rounds in which neither pair glides nor fades, so the check at the end
        // proves the settled case was covered.
        if (a.stepsLeft == 0 && b.stepsLeft == 0 && a.wet == 1.0f && b.wet == 1.0f)
            ++settledRounds;

        for (int i = 0; i < n; ++i)
            for (int k = 0; k < 4; ++k)
                block[(size_t) i][(size_t) k] = expected[(size_t) i][(size_t) k] = random.nextSigned();

        // For sample i, the callback hands over four pointers: pair a's left and right, then pair
        // b's.
        CutFilterPair::processTwoInRegisters (a, b, n, [&block] (int32_t i) {
            auto& x = block[(size_t) i];
            return std::array<float*, 4> { &x[0], &x[1], &x[2], &x[3] };
        });
        // The twins process the same values one sample at a time as the reference.
        for (auto& x : expected)
            CutFilterPair::processTwo (aAlone, &x[0], &x[1], bAlone, &x[2], &x[3]);

        for (int i = 0; i < n; ++i)
            for (int k = 0; k < 4; ++k)
                ASSERT_EQ (block[(size_t) i][(size_t) k], expected[(size_t) i][(size_t) k]) << round << " " << i << " " << k;
    }
    EXPECT_GT (settledRounds, 0);
}
