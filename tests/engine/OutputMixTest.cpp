#include "engine/OutputMix.h"
#include "engine/ReverbEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

using namespace vorla;

namespace
{
constexpr double rate = 48000.0;

OutputLimiters preparedLimiters()
{
    OutputLimiters l;
    l.prepare (rate);
    return l;
}
} // namespace

TEST (WetLimiter, SoftKneeFromMinusOneDb)
{
    struct Case { float in, out; };
    const float knee = 0.0747999f, threshold = 0.8912509f;
    for (const auto c : { Case { 0.5f, 0.5f }, Case { 0.89f, 0.89f }, Case { 0.95f, threshold + knee * std::tanh ((0.95f - threshold) / knee) },
                          Case { -2.0f, -(threshold + knee * std::tanh ((2.0f - threshold) / knee)) }, Case { 100.0f, 0.9660508f } })
    {
        auto limiters = preparedLimiters();
        float l = c.in, r = 0.25f * c.in;
        limiters.limitWet (l, r);
        EXPECT_NEAR (l, c.out, 2e-6f) << c.in;
        EXPECT_NEAR (r, 0.25f * c.out, 1e-6f) << "same gain on both channels, " << c.in;
    }
    auto limiters = preparedLimiters();
    float l = 0.95f, r = 0.0f;
    limiters.limitWet (l, r);
    EXPECT_NEAR (l, 0.9403f, 1e-4f);
}

TEST (WetLimiter, ReleaseAdaptsBetween50And800ms)
{
    LimiterDetector d;
    d.setup (rate);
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
    for (const auto c : { Case { 0.9f, 0.5f, ceiling - 0.9f }, Case { -0.9f, -0.5f, -(ceiling - 0.9f) },
                          Case { 0.9f, -0.5f, -0.5f }, Case { 0.3f, 0.6f, 0.6f },
                          Case { 1.2f, 0.3f, 0.0f }, Case { 1.2f, 0.0f, 0.0f } })
    {
        auto limiters = preparedLimiters();
        float l = c.wet, r = c.wet;
        limiters.applyCeiling (c.dry, c.dry, l, r);
        EXPECT_NEAR (l, c.wetOut, 1e-6f) << c.dry << " + " << c.wet;
        EXPECT_EQ (l, r);
    }
}

TEST (OutputCeiling, OneFactorForBothChannelsAndAHeldRelease)
{
    auto limiters = preparedLimiters();
    float l = 0.5f, r = 0.1f;
    limiters.applyCeiling (0.9f, 0.0f, l, r);
    EXPECT_NEAR (l + 0.9f, 0.9660509f, 1e-6f);
    EXPECT_NEAR (r, 0.1f * (0.9660509f - 0.9f) / 0.5f, 1e-6f) << "the other channel follows";

    // The reduction is held after the peak and released slowly.
    l = r = 0.5f;
    limiters.applyCeiling (0.0f, 0.0f, l, r);
    EXPECT_LT (l, 0.1f);
    for (int i = 0; i < 48000; ++i)
    {
        l = r = 0.5f;
        limiters.applyCeiling (0.0f, 0.0f, l, r);
    }
    EXPECT_EQ (l, 0.5f);
}

//==============================================================================
class MixToOutput : public testing::Test
{
protected:
    void SetUp() override
    {
        engine = std::make_unique<ReverbEngine>();
        engine->prepare (rate, 64);
        ParameterSnapshot s;
        s.mix = 0.5f;
        engine->setParameters (s);
    }

    // One sub-block of a steady wet signal under a dry signal whose first
    // sample is `first`; returns the left output.
    std::vector<float> mix (float first)
    {
        std::fill (engine->dryLeft.begin(), engine->dryLeft.end(), 0.1f);
        std::fill (engine->dryRight.begin(), engine->dryRight.end(), 0.1f);
        std::fill (engine->wetLeft.begin(), engine->wetLeft.end(), 0.3f);
        std::fill (engine->wetRight.begin(), engine->wetRight.end(), 0.3f);
        engine->dryLeft[0] = first;
        std::vector<float> left (64), right (64);
        engine->mixToOutput (left.data(), right.data(), 64);
        return left;
    }

    std::unique_ptr<ReverbEngine> engine;
};

TEST_F (MixToOutput, ABadDrySampleDoesNotDuckTheWetSignal)
{
    const auto reference = mix (0.1f);
    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 20000.0f, -1e30f })
    {
        SetUp();
        const auto result = mix (bad);
        EXPECT_EQ (engine->limiters.ceilingEnvelope, 0.0f) << bad;
        for (size_t i = 1; i < result.size(); ++i)
            ASSERT_EQ (result[i], reference[i]) << bad << " sample " << i;
    }
}

TEST_F (MixToOutput, ATrueDryPeakStillMakesRoom)
{
    const auto result = mix (1.8f);
    EXPECT_EQ (result[0], engine->dryGain.value() * 1.8f) << "the dry part is never scaled down; the wet part goes";
    EXPECT_GT (engine->limiters.ceilingEnvelope, 9.0f) << "a full reduction, releasing slowly";
    EXPECT_LT (result[1], engine->dryGain.value() * 0.1f + engine->wetGain.value() * 0.3f * 0.2f) << "and stays down";
}

//==============================================================================
TEST (TiltStage, TintZeroPassesExactlyAndTintTilts)
{
    struct Case { float tint; double frequency; float gain; };
    for (const auto c : { Case { 0.0f, 50.0, 1.0f }, Case { 0.0f, 9000.0, 1.0f }, Case { 1.0f, 20.0, 0.5012f },
                          Case { 1.0f, 16000.0, 1.9953f }, Case { -1.0f, 20.0, 1.9953f }, Case { -1.0f, 16000.0, 0.5012f } })
    {
        auto engine = std::make_unique<ReverbEngine>();
        engine->prepare (rate, 4800);
        ParameterSnapshot s;
        s.tint = c.tint;
        engine->setParameters (s);

        // Ten blocks of 0.1 s: the last one is well settled.
        double inPower = 0.0, outPower = 0.0;
        for (int block = 0; block < 10; ++block)
        {
            for (size_t i = 0; i < 4800; ++i)
                engine->wetLeft[i] = engine->wetRight[i] = static_cast<float> (std::sin (6.283185307179586 * c.frequency * static_cast<double> (block * 4800 + static_cast<int> (i)) / rate));
            const auto in = engine->wetLeft;
            engine->applyTilt (4800);
            if (c.tint == 0.0f)
                ASSERT_EQ (engine->wetLeft, in);
            inPower = outPower = 0.0;
            for (size_t i = 0; i < 4800; ++i)
            {
                inPower += in[i] * in[i];
                outPower += engine->wetLeft[i] * engine->wetLeft[i];
            }
        }
        EXPECT_NEAR (std::sqrt (outPower / inPower), c.gain, 0.01f * c.gain) << "tint " << c.tint << " at " << c.frequency;
    }
}

TEST (TiltStage, ReportsTheWetPeakSkippingNaN)
{
    auto engine = std::make_unique<ReverbEngine>();
    engine->prepare (rate, 8);
    engine->setParameters ({});
    const float left[] = { 0.1f, -0.4f, 0.2f, std::numeric_limits<float>::quiet_NaN() };
    const float right[] = { 0.3f, 0.35f, 0.0f, 0.1f };
    std::copy (left, left + 4, engine->wetLeft.begin());
    std::copy (right, right + 4, engine->wetRight.begin());
    EXPECT_EQ (engine->applyTilt (4), 0.4f);
}
