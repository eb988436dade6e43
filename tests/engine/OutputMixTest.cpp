/*
 * Tests the output limiters and the output stage. They cover the wet limiter's soft knee and
 * adaptive release, and the ceiling that trims only the wet signal so dry plus wet stays under it.
 * They also check that run-based limiting matches sample-by-sample limiting bit for bit, that a
 * bad dry sample leaves the wet signal alone, and the tilt stage's gains and peak report. The
 * limiters keep envelope and detector state between calls, so each case builds a new prepared set
 * at 48 kHz.
 */
#include "engine/modules/OutputLimiters.h"
#include "engine/OutputStage.h"
#include "engine/blocks/Random.h"
#include "support/EngineTestAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using namespace vorla;
using Access = EngineTestAccess;

namespace
{
// Every test runs at this rate; the 48000 literals in the loops and expectations assume it.
constexpr double rate = 48000.0;

// Returned by value, so each case starts from a newly prepared envelope instead of one left over
// from an earlier case.
OutputLimiters preparedLimiters()
{
    OutputLimiters l;
    l.prepare (rate);
    return l;
}

// One sample through the wet limiter, and through the ceiling.
void limitWet (OutputLimiters& limiters, float& wetL, float& wetR)
{
    // limitWet pulls input through an index-to-pair source; this one ignores the index and hands
    // back the current pair, then writes the limited pair over it.
    limiters.limitWet ([&] (int32_t) { return Float4::pair (wetL, wetR); }, &wetL, &wetR, 1);
}

void applyCeiling (OutputLimiters& limiters, float dryL, float dryR, float& wetL, float& wetR)
{
    // Dry is taken by value because the ceiling reads it but only changes the wet samples.
    limiters.applyCeiling (&dryL, &dryR, &wetL, &wetR, 1);
}
} // namespace

TEST (WetLimiter, SoftKneeFromMinusOneDb)
{
    struct Case { float in, out; };
    // The threshold is −1 dB as amplitude. Above it, the output is threshold + knee·tanh((x −
    // threshold)/knee), so large inputs approach threshold + knee = 0.9660508, which the 100 case
    // expects.
    const float knee = 0.0747999f, threshold = 0.8912509f;
    for (const auto c : { Case { 0.5f, 0.5f }, Case { 0.89f, 0.89f }, Case { 0.95f, threshold + knee * std::tanh ((0.95f - threshold) / knee) },
                          Case { -2.0f, -(threshold + knee * std::tanh ((2.0f - threshold) / knee)) }, Case { 100.0f, 0.9660508f } })
    {
        auto limiters = preparedLimiters();
        // The right channel is a quarter of the left, so equal scaling on both channels shows that
        // one gain is applied to the pair.
        float l = c.in, r = 0.25f * c.in;
        limitWet (limiters, l, r);
        EXPECT_NEAR (l, c.out, 2e-6f) << c.in;
        EXPECT_NEAR (r, 0.25f * c.out, 1e-6f) << "same gain on both channels, " << c.in;
    }
    // With a silent right channel, 0.95 maps to 0.9403, the same value the tanh formula gives for
    // 0.95 above. The left peak alone sets the gain.
    auto limiters = preparedLimiters();
    float l = 0.95f, r = 0.0f;
    limitWet (limiters, l, r);
    EXPECT_NEAR (l, 0.9403f, 1e-4f);
}

TEST (WetLimiter, ReleaseAdaptsBetween50And800ms)
{
    LimiterDetector d;
    d.setup (rate);
    // 1 − 20/48000 is the per-sample coefficient for a 50 ms release (1/0.05 = 20). After 5 s of
    // continuous limiting it stretches to 800 ms, then returns to 50 ms within 2 s of rest.
    EXPECT_FLOAT_EQ (d.update (false), 1.0f - 20.0f / 48000.0f);
    for (int i = 0; i < 5 * 48000; ++i)
        d.update (true);
    EXPECT_NEAR (d.update (true), 1.0f - 1.0f / (0.8f * 48000.0f), 1e-7f);
    for (int i = 0; i < 2 * 48000; ++i)
        d.update (false);
    EXPECT_NEAR (d.update (false), 1.0f - 20.0f / 48000.0f, 1e-7f);
}

TEST (OutputCeiling, TurnsOnlyTheWetPartDown)
{
    struct Case { float dry, wet, wetOut; };
    const float ceiling = 0.9660509f;
    // Dry plus wet is held at the ceiling by shrinking the wet part. For 0.9 + 0.5 the wet part
    // becomes 0.0660509. Opposite signs or a sum under the ceiling pass unchanged. Dry alone above
    // the ceiling silences the wet part, and dry is never touched.
    for (const auto c : { Case { 0.9f, 0.5f, ceiling - 0.9f }, Case { -0.9f, -0.5f, -(ceiling - 0.9f) },
                          Case { 0.9f, -0.5f, -0.5f }, Case { 0.3f, 0.6f, 0.6f },
                          Case { 1.2f, 0.3f, 0.0f }, Case { 1.2f, 0.0f, 0.0f } })
    {
        auto limiters = preparedLimiters();
        float l = c.wet, r = c.wet;
        applyCeiling (limiters, c.dry, c.dry, l, r);
        EXPECT_NEAR (l, c.wetOut, 1e-6f) << c.dry << " + " << c.wet;
        EXPECT_EQ (l, r);
    }
}

TEST (OutputCeiling, OneFactorForBothChannelsAndAHeldRelease)
{
    auto limiters = preparedLimiters();
    float l = 0.5f, r = 0.1f;
    // The left sum of 1.4 sets the factor (0.9660509 − 0.9)/0.5 ≈ 0.132, and the right wet sample
    // gets the same factor even though its own sum is small.
    applyCeiling (limiters, 0.9f, 0.0f, l, r);
    EXPECT_NEAR (l + 0.9f, 0.9660509f, 1e-6f);
    EXPECT_NEAR (r, 0.1f * (0.9660509f - 0.9f) / 0.5f, 1e-6f) << "the other channel follows";

    // The reduction is held after the peak and released slowly.
    l = r = 0.5f;
    // With no dry signal at all, the wet sample is still cut below 0.1 because the reduction is
    // held past the peak.
    applyCeiling (limiters, 0.0f, 0.0f, l, r);
    EXPECT_LT (l, 0.1f);
    for (int i = 0; i < 48000; ++i)
    {
        l = r = 0.5f;
        applyCeiling (limiters, 0.0f, 0.0f, l, r);
    }
    // Exact equality shows that after one second the reduction is released all the way back to
    // unity.
    EXPECT_EQ (l, 0.5f);
}

// A run takes shortcuts while the stages rest (the ceiling four samples at a
// time); it gives what single samples give, through rest, action, release and
// rest again, with the stages starting to act anywhere in a run.
TEST (OutputLimiters, RunsGiveWhatSingleSamplesGive)
{
    // Two sets fed identical input: one limits per sample, the other per 64-sample run, and their
    // outputs and states must match.
    auto single = preparedLimiters(), batched = preparedLimiters();
    constexpr int run = 64;
    // A fixed seed makes the noise, and so any mismatch, repeatable.
    Xorshift32 random { 0x51ab1e5u };
    int sample = 0;
    // Cycles of 8 s: the level rises over 1 s until both stages act, stays
    // there for 1 s, then stays low long enough for the stages to rest.
    for (int block = 0; block < 2 * 8 * 48000 / run; ++block)
    {
        float wetLeft[run], wetRight[run], dryLeft[run], dryRight[run];
        for (int k = 0; k < run; ++k, ++sample)
        {
            const float t = static_cast<float> (sample % (8 * 48000)) / 48000.0f;
            // The level ramps from 0.1 to 1.3 over the first second, holds at 1.3 for a second,
            // then drops to 0.1 for the remaining six.
            const float level = t < 1.0f ? 0.1f + 1.2f * t : (t < 2.0f ? 1.3f : 0.1f);
            wetLeft[k] = level * random.nextSigned();
            wetRight[k] = 0.5f * wetLeft[k];
            dryLeft[k] = 0.5f * level * random.nextSigned();
            dryRight[k] = 0.1f;
        }

        float leftOne[run], rightOne[run];
        for (int k = 0; k < run; ++k)
        {
            leftOne[k] = wetLeft[k];
            rightOne[k] = wetRight[k];
            // Same stage order as the batched path: wet limiter first, then the ceiling on its
            // output.
            limitWet (single, leftOne[k], rightOne[k]);
            applyCeiling (single, dryLeft[k], dryRight[k], leftOne[k], rightOne[k]);
        }
        float leftRun[run], rightRun[run];
        batched.limitWet ([&] (int32_t k) { return Float4::pair (wetLeft[k], wetRight[k]); }, leftRun, rightRun, run);
        batched.applyCeiling (dryLeft, dryRight, leftRun, rightRun, run);
        // Both sets are flushed at the same point so their envelopes and detectors are compared on
        // the same footing.
        single.flush();
        batched.flush();

        for (int k = 0; k < run; ++k)
        {
            // Exact equality: the run shortcuts must be bit-identical to per-sample processing,
            // not merely close.
            ASSERT_EQ (leftRun[k], leftOne[k]) << "block " << block << ", sample " << k;
            ASSERT_EQ (rightRun[k], rightOne[k]) << "block " << block << ", sample " << k;
        }
        ASSERT_EQ (batched.wetEnvelope, single.wetEnvelope) << block;
        ASSERT_EQ (batched.ceilingEnvelope, single.ceilingEnvelope) << block;
        ASSERT_EQ (batched.ceilingDetector.slow, single.ceilingDetector.slow) << block;
    }
    // Six seconds at low level at the end of the last cycle must bring both detectors back to
    // rest.
    EXPECT_TRUE (single.wetDetector.atRest() && single.ceilingDetector.atRest()) << "at rest again at the end";
}

//==============================================================================
class MixToOutput : public testing::Test
{
protected:
    // Each test gets a fresh output stage at mix 0.5, so ramps and limiter state never carry over.
    void SetUp() override
    {
        output = std::make_unique<OutputStage>();
        output->prepare (rate);
        ParameterSnapshot s;
        s.mix = 0.5f;
        output->setParameters (s, true);
    }

    // One sub-block of a steady wet signal under a dry signal whose first
    // sample is `first`; returns the left output.
    std::vector<float> mix (float first)
    {
        // Steady 0.1 dry and 0.3 wet over 64 samples; only the first dry sample varies between
        // calls.
        std::vector<float> dryLeft (64, 0.1f), dryRight (64, 0.1f), wetLeft (64, 0.3f), wetRight (64, 0.3f);
        dryLeft[0] = first;
        std::vector<float> left (64), right (64);
        output->process (dryLeft.data(), dryRight.data(), wetLeft.data(), wetRight.data(), left.data(), right.data(), 64, 0);
        return left;
    }

    float dryGain() { return Access::dryGain (*output).value(); }
    float wetGain() { return Access::wetGain (*output).value(); }
    float ceilingEnvelope() { return Access::limiters (*output).ceilingEnvelope; }

    std::unique_ptr<OutputStage> output;
};

TEST_F (MixToOutput, ABadDrySampleDoesNotDuckTheWetSignal)
{
    const auto reference = mix (0.1f);
    // NaN, infinity and out-of-range finite values must all be treated as not real peaks. The
    // envelope stays at zero and every sample after the first matches the reference exactly.
    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 20000.0f, -1e30f })
    {
        // SetUp is called again so each bad value starts from an untouched stage.
        SetUp();
        const auto result = mix (bad);
        EXPECT_EQ (ceilingEnvelope(), 0.0f) << bad;
        for (size_t i = 1; i < result.size(); ++i)
            ASSERT_EQ (result[i], reference[i]) << bad << " sample " << i;
    }
}

TEST_F (MixToOutput, ATrueDryPeakStillMakesRoom)
{
    // A finite 1.8 dry peak is real, so the ceiling acts: dry passes at its full gain while the
    // wet part is reduced.
    const auto result = mix (1.8f);
    EXPECT_EQ (result[0], dryGain() * 1.8f) << "the dry part is never scaled down; the wet part goes";
    EXPECT_GT (ceilingEnvelope(), 9.0f) << "a full reduction, releasing slowly";
    // One sample later the wet part is still under a fifth of its nominal contribution, since the
    // reduction is held.
    EXPECT_LT (result[1], dryGain() * 0.1f + wetGain() * 0.3f * 0.2f) << "and stays down";
}

//==============================================================================
// With mix 1 and a level the limiters leave alone, the output is the tilted wet pair.
TEST (TiltStage, TintZeroPassesExactlyAndTintTilts)
{
    struct Case { float tint; double frequency; float gain; };
    // 0.5012 and 1.9953 are −6 dB and +6 dB. Tint 1 cuts 20 Hz and lifts 16 kHz by about that
    // much, tint −1 mirrors it, and tint 0 leaves both untouched.
    for (const auto c : { Case { 0.0f, 50.0, 1.0f }, Case { 0.0f, 9000.0, 1.0f }, Case { 1.0f, 20.0, 0.5012f },
                          Case { 1.0f, 16000.0, 1.9953f }, Case { -1.0f, 20.0, 1.9953f }, Case { -1.0f, 16000.0, 0.5012f } })
    {
        OutputStage output;
        output.prepare (rate);
        ParameterSnapshot s;
        s.tint = c.tint;
        s.mix = 1.0f;
        output.setParameters (s, true);

        // Ten blocks of 0.1 s: the last one is well settled.
        const std::vector<float> dry (4800, 0.0f);
        std::vector<float> wet (4800), left (4800), right (4800);
        double inPower = 0.0, outPower = 0.0;
        for (int block = 0; block < 10; ++block)
        {
            for (size_t i = 0; i < 4800; ++i)
                wet[i] = 0.25f * static_cast<float> (std::sin (6.283185307179586 * c.frequency * static_cast<double> (block * 4800 + static_cast<int> (i)) / rate));
            output.process (dry.data(), dry.data(), wet.data(), wet.data(), left.data(), right.data(), 4800, 0);
            // At tint 0 every block must match the input bit for bit, not just in level.
            if (c.tint == 0.0f)
                ASSERT_EQ (left, wet);
            // Powers are reset each block, so only the last, settled block sets the measured gain.
            inPower = outPower = 0.0;
            for (size_t i = 0; i < 4800; ++i)
            {
                inPower += wet[i] * wet[i];
                outPower += left[i] * left[i];
            }
        }
        // The RMS ratio must land within 1% of the expected shelf gain.
        EXPECT_NEAR (std::sqrt (outPower / inPower), c.gain, 0.01f * c.gain) << "tint " << c.tint << " at " << c.frequency;
    }
}

TEST (TiltStage, ReportsTheWetPeakSkippingNaN)
{
    OutputStage output;
    output.prepare (rate);
    output.setParameters ({}, true);
    const float dry[4] {}, wetLeft[] = { 0.1f, -0.4f, 0.2f, std::numeric_limits<float>::quiet_NaN() };
    const float wetRight[] = { 0.3f, 0.35f, 0.0f, 0.1f };
    float left[4], right[4];
    // The returned peak is the largest magnitude across both wet channels: |−0.4| beats the
    // right's 0.35, and the NaN is skipped.
    EXPECT_EQ (output.process (dry, dry, wetLeft, wetRight, left, right, 4, 0), 0.4f);
}
