/*
 * Checks the laws that turn parameter values into gains and control quantities, at their ends,
 * midpoints and with NaN or out-of-range input. It also checks mode voicing for unknown modes and
 * how the reverb engine's setParameters handles ramps. The first call after prepare or reset jumps
 * every ramp to its target, and later calls ramp over set lengths. Repeating the same snapshot
 * leaves every ramp at rest.
 */
#include "engine/modules/BloomModule.h"
#include "engine/modules/FdnDesign.h"
#include "engine/ParameterMapping.h"
#include "engine/modules/ModeVoicing.h"
#include "engine/ReverbEngine.h"
#include "engine/blocks/Curves.h"
#include "engine/WetChain.h"
#include "engine/WetMix.h"
#include "support/EngineTestAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

using namespace vorla;
using Access = EngineTestAccess;

namespace
{
constexpr float nanF = std::numeric_limits<float>::quiet_NaN();
constexpr float infF = std::numeric_limits<float>::infinity();
} // namespace

TEST (GainLaws, DryWet)
{
    struct Case { float mix, dry, wet; };
    // Mix is clamped to 0..1. At 0.5 both gains are 0.5946 (about −4.5 dB), so their sum is above
    // 1.
    for (const auto c : { Case { 0.0f, 1.0f, 0.0f }, Case { -1.0f, 1.0f, 0.0f }, Case { 1.0f, 0.0f, 1.0f },
                          Case { 2.0f, 0.0f, 1.0f }, Case { 0.5f, 0.5946036f, 0.5946036f } })
    {
        const auto g = dryWetGains (c.mix);
        EXPECT_FLOAT_EQ (g.dry, c.dry) << c.mix;
        EXPECT_FLOAT_EQ (g.wet, c.wet) << c.mix;
    }
    // The ends must give exact zeros, not merely near ones.
    EXPECT_EQ (dryWetGains (0.0f).wet, 0.0f);
    EXPECT_EQ (dryWetGains (1.0f).dry, 0.0f);
}

TEST (GainLaws, Blend)
{
    struct Case { float blend, haze, verb; };
    // Verb rises from 0 to 1 over the first half while haze stays at 1; haze then falls to 0 over
    // the second half.
    for (const auto c : { Case { 0.0f, 1.0f, 0.0f }, Case { 0.25f, 1.0f, 0.5f }, Case { 0.5f, 1.0f, 1.0f },
                          Case { 0.75f, 0.5f, 1.0f }, Case { 1.0f, 0.0f, 1.0f } })
    {
        const auto g = blendGains (c.blend);
        EXPECT_EQ (g.haze, c.haze) << c.blend;
        EXPECT_EQ (g.verb, c.verb) << c.blend;
    }
}

TEST (GainLaws, Tilt)
{
    struct Case { float tint, low, high; };
    // Tint ±1 gives mirrored ±6 dB shelves, with low and high gains whose product stays 1.
    for (const auto c : { Case { 0.0f, 1.0f, 1.0f }, Case { 1.0f, 0.50118723f, 1.9952623f }, Case { -1.0f, 1.9952623f, 0.50118723f } })
    {
        const auto g = tiltGains (c.tint);
        EXPECT_FLOAT_EQ (g.low, c.low) << c.tint;
        EXPECT_FLOAT_EQ (g.high, c.high) << c.tint;
    }
    // Tint 0 must give exactly 1 on both shelves, which the tilt stage's bit-exact pass relies on.
    EXPECT_EQ (tiltGains (0.0f).low, 1.0f);
    EXPECT_EQ (tiltGains (0.0f).high, 1.0f);
}

TEST (GainLaws, HazeGain)
{
    struct Case { float haze, gain; };
    // Haze 0 gives −2 dB (0.7943). The gain is flat at exactly 1 from 0.375 to 0.45, and reaches
    // +1 dB at 0.7 and 1.2302688 at 1.
    for (const auto c : { Case { 0.0f, 0.7943282f }, Case { 0.05f, 0.8560517f }, Case { 0.375f, 1.0f },
                          Case { 0.45f, 1.0f }, Case { 0.7f, 1.1220185f }, Case { 1.0f, 1.2302688f } })
        EXPECT_FLOAT_EQ (hazeGainFor (c.haze), c.gain) << c.haze;
}

TEST (GainLaws, EarlyTapAmount)
{
    struct Case { float space, decay, amount; };
    // Space 0 keeps the full early taps whatever the decay. At space 1 the amount is 0.5 for a 0.5
    // s decay and 0 from 3 s up.
    for (const auto c : { Case { 0.0f, 12.0f, 1.0f }, Case { 1.0f, 0.5f, 0.5f }, Case { 0.5f, 4.0f, 0.35355338f },
                          Case { 1.0f, 3.0f, 0.0f }, Case { 1.0f, 12.0f, 0.0f } })
        EXPECT_FLOAT_EQ (earlyTapAmount (c.space, c.decay), c.amount) << c.space << ", " << c.decay;
}

TEST (GainLaws, WidthSideGains)
{
    struct Case { float width, haze, verb; };
    // Width 1 gives 0.9 on both paths, and width 0 and NaN both give 0. Between them the haze side
    // gain sits above the verb's.
    for (const auto c : { Case { 0.7f, 0.52623105f, 0.5f }, Case { 1.0f, 0.9f, 0.9f }, Case { 0.0f, 0.0f, 0.0f },
                          Case { 0.35f, 0.30224037f, 0.25f }, Case { nanF, 0.0f, 0.0f } })
    {
        const auto g = widthSideGains (c.width);
        EXPECT_NEAR (g.haze, c.haze, 1e-5f) << c.width;
        EXPECT_FLOAT_EQ (g.verb, c.verb) << c.width;
    }
}

TEST (GainLaws, FeedSoftClip)
{
    struct Case { float in, out; };
    // The clip reaches ±1 exactly at ±3 and stays there, even for −infinity; 1 maps to 7/9.
    for (const auto c : { Case { 3.0f, 1.0f }, Case { -3.0f, -1.0f }, Case { 50.0f, 1.0f }, Case { -infF, -1.0f },
                          Case { 1.0f, 0.7777778f }, Case { -1.0f, -0.7777778f }, Case { 0.0f, 0.0f } })
        EXPECT_FLOAT_EQ (feedSoftClip (c.in), c.out) << c.in;
}

TEST (ControlLaws, BloomLevel)
{
    // A ramp snapped to a value, so its current value and target agree.
    auto ramp = [] (float v) { LinearRamp r; r.snapTo (v); return r; };
    struct Case { float amount, taming, db; };
    // Full amount with no taming gives −1.5 dB, and full taming lowers that to −3 dB. An amount of
    // 0.1 lowers it to −11.5 dB.
    for (const auto c : { Case { 1.0f, 0.0f, -1.5f }, Case { 1.0f, 1.0f, -3.0f }, Case { 0.5f, 1.0f, -4.5103f },
                          Case { 0.1f, 0.0f, -11.5f } })
        EXPECT_NEAR (bloomLevelDb (ramp (c.amount), ramp (c.taming)), c.db, 1e-3f) << c.amount << ", " << c.taming;

    // Zero amount must give exactly −infinity dB, not a very low finite level.
    EXPECT_EQ (bloomLevelDb (ramp (0.0f), ramp (0.0f)), -std::numeric_limits<float>::infinity());

    // While a ramp runs, the larger amount and the smaller taming count.
    LinearRamp rising = ramp (0.0f);
    rising.setLength (10);
    rising.setTarget (1.0f);
    rising.next();
    // One step into a 10-step rise from 0 to 1, the level is already that of amount 1 (−1.5 dB),
    // because the rising target counts.
    EXPECT_NEAR (bloomLevelDb (rising, ramp (0.0f)), -1.5f, 1e-5f);
}

TEST (ControlLaws, DecayAndLoopTimes)
{
    // The flagged call doubles 4 s to 8 s. With both later arguments at −1000 the flagged call
    // stays at the unflagged 4 s.
    EXPECT_DOUBLE_EQ (tankDecaySeconds (2.0f, 1.0f, 3.0f, false), 4.0);
    EXPECT_DOUBLE_EQ (tankDecaySeconds (2.0f, 1.0f, 3.0f, true), 8.0);
    EXPECT_DOUBLE_EQ (tankDecaySeconds (2.0f, -1000.0f, -1000.0f, true), 4.0);
    // These loop times must give 0.137 s exactly in double precision.
    EXPECT_DOUBLE_EQ (totalLoopSeconds (0.02, 0.001, 0.1), 0.137);
    EXPECT_FLOAT_EQ (feedSwell (0.3f, 0.5f), 0.52f);
    // feedSwell gives 0.52 for 0.3 and is capped at 1 for 0.99.
    EXPECT_FLOAT_EQ (feedSwell (0.99f, 0.5f), 1.0f);
}

//==============================================================================
TEST (ModeVoicing, UnknownModesAreOff)
{
    // Any mode outside the known ones, including negatives, falls back to the off voicing: upper
    // gain 1, lower 0 and a 90 Hz bloom high-pass.
    for (const int32_t mode : { 0, 4, 7, -1 })
    {
        const auto v = ModeVoicing::forMode (mode);
        EXPECT_EQ (v.upperGain, 1.0f);
        EXPECT_EQ (v.lowerGain, 0.0f);
        EXPECT_EQ (v.bloomHighPassHz, 90.0f);
    }
    EXPECT_EQ (ModeVoicing::forMode (2).lowerGain, 1.0f);
    EXPECT_EQ (ModeVoicing::forMode (3).upperGain, ModeVoicing::forMode (3).lowerGain);
}

//==============================================================================
class SetParametersTest : public testing::Test
{
protected:
    void SetUp() override
    {
        engine = std::make_unique<ReverbEngine>();
        // Prepared at 48 kHz with 256-sample blocks, so ramp lengths below are in samples at that
        // rate.
        engine->prepare (48000.0, 256);
    }

    // These return references to the engine's live ramps, so tests read their value, target and
    // remaining steps directly.
    LinearRamp& dryGain() { return Access::dryGain (Access::output (*engine)); }
    LinearRamp& wetGain() { return Access::wetGain (Access::output (*engine)); }
    LinearRamp& tiltLow() { return Access::tiltLow (Access::output (*engine)); }
    LinearRamp& tiltHigh() { return Access::tiltHigh (Access::output (*engine)); }
    LinearRamp& bypass() { return Access::bypass (Access::output (*engine)); }
    LinearRamp& hazeBlend() { return Access::hazeBlend (Access::wetMix (*engine)); }
    LinearRamp& verbBlend() { return Access::verbBlend (Access::wetMix (*engine)); }
    LinearRamp& hazeGain() { return Access::hazeGain (Access::wetMix (*engine)); }
    LinearRamp& width() { return Access::width (Access::wetMix (*engine)); }
    SmoothstepRamp& earlyAmount() { return Access::earlyAmount (Access::chain (*engine)); }

    std::unique_ptr<ReverbEngine> engine;
};

TEST_F (SetParametersTest, FirstCallJumpsLaterCallsRamp)
{
    ParameterSnapshot s;
    s.mix = 0.3f;
    engine->setParameters (s);
    // The first call uses up the pending jump, so the snap flag is cleared afterwards.
    EXPECT_FALSE (Access::snapsNext (*engine));
    EXPECT_EQ (dryGain().value(), dryWetGains (0.3f).dry);
    EXPECT_EQ (wetGain().value(), dryWetGains (0.3f).wet);
    EXPECT_EQ (dryGain().remaining, 0);

    s.mix = 0.7f;
    engine->setParameters (s);
    EXPECT_EQ (dryGain().value(), dryWetGains (0.3f).dry) << "still at the old value";
    // 2400 samples is 50 ms at 48 kHz.
    EXPECT_EQ (dryGain().remaining, 2400);
    EXPECT_EQ (wetGain().target, dryWetGains (0.7f).wet);

    // reset sets the snap again, so the next setParameters jumps instead of ramping.
    engine->reset();
    engine->setParameters (s);
    EXPECT_EQ (dryGain().remaining, 0) << "reset makes the next call jump again";
    EXPECT_EQ (dryGain().value(), dryWetGains (0.7f).dry);
}

TEST_F (SetParametersTest, RepeatingASnapshotLeavesEveryRampAtRest)
{
    ParameterSnapshot s;
    s.mix = 0.8f;
    s.tint = -0.4f;
    s.blend = 0.9f;
    s.haze = 0.2f;
    s.width = 0.3f;
    s.space = 0.1f;
    s.bypass = true;
    engine->setParameters (s);
    // Sending the same snapshot each block must not restart any ramp, or values would keep
    // restarting their ramps.
    for (int block = 0; block < 3; ++block)
    {
        engine->setParameters (s);
        for (auto* r : { &dryGain(), &wetGain(), &hazeBlend(), &verbBlend(), &tiltLow(), &tiltHigh(), &bypass(), &hazeGain(), &width() })
            EXPECT_EQ (r->remaining, 0);
        EXPECT_EQ (earlyAmount().remaining, 0);
    }
    EXPECT_EQ (bypass().value(), 1.0f);
    // The test takes 4.0 as the decay of a snapshot that does not set one.
    EXPECT_FLOAT_EQ (earlyAmount().next(), earlyTapAmount (0.1f, 4.0f));
}

TEST_F (SetParametersTest, RampLengths)
{
    // The first call with defaults uses up the jump, so the next call ramps.
    engine->setParameters ({});
    ParameterSnapshot s;
    s.mix = 0.9f;
    s.tint = 0.5f;
    s.bypass = true;
    s.width = 0.1f;
    engine->setParameters (s);
    // Mix and width ramp over 50 ms (2400 samples); tilt and bypass ramp over 30 ms (1440
    // samples).
    EXPECT_EQ (dryGain().remaining, 2400);
    EXPECT_EQ (width().remaining, 2400);
    EXPECT_EQ (tiltLow().remaining, 1440);
    EXPECT_EQ (bypass().remaining, 1440);
}
