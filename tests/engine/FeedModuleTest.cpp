#include "engine/modules/FeedModule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vorla;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int controlInterval = 32;
constexpr float noBloom = -std::numeric_limits<float>::infinity();

// The module's state, opened for the tests.
struct OpenFeed : FeedModule
{
    using FeedModule::duck;
    using FeedModule::energy;
    using FeedModule::feedGain;
    using FeedModule::levelGain;
};

struct FeedRig
{
    OpenFeed feed;

    explicit FeedRig (float amount)
    {
        feed.prepare (sampleRate, controlInterval);
        feed.setFeed (amount, true);
    }

    // Ticks for the given seconds at a default reverb (4 s decay, 0.1 s mean
    // delay), with the energy the chain would have added per tick.
    void tick (double seconds, float levelDb, float energyPerSample = 0.0f)
    {
        for (int t = 0; t < (int) (seconds * sampleRate / controlInterval); ++t)
        {
            feed.energy = energyPerSample * controlInterval;
            feed.controlTick (levelDb, 4.0, 0.1, 0.15, 0.8f, 0.45f, noBloom, 0.0f, 0.4f);
        }
    }
};
} // namespace

TEST (FeedModule, FeedZeroMutesThePath)
{
    FeedRig rig (1.0f);
    rig.tick (0.1, -120.0f);
    EXPECT_GT (rig.feed.feedGain.target, 0.0f);

    rig.feed.setFeed (0.0f, false);
    rig.tick (0.1, -120.0f);
    EXPECT_EQ (rig.feed.feedGain.target, 0.0f);
}

// With the bloom off and a full haze share the law allows -3 dB at the margin;
// the gain then carries the tank's summed energy: sqrt(1 - g^2) / 0.4.
TEST (FeedModule, GainFollowsTheMarginAndTheTanksEnergy)
{
    FeedRig rig (1.0f);
    rig.tick (0.1, -120.0f);

    const double g = std::pow (10.0, -3.0 * 0.1 / 4.0);
    const double loopTerm = 60.0 * 0.15 / (1.5 * 4.0);
    const double margin = -std::cbrt (27.0 + loopTerm * loopTerm * loopTerm);
    const double expected = std::pow (10.0, margin / 20.0) * std::sqrt (1.0 - g * g) / 0.4;
    EXPECT_NEAR (rig.feed.feedGain.target, expected, 1e-5);
}

TEST (FeedModule, LoudInputDucksTheFeedAndQuietLetsItBack)
{
    FeedRig rig (1.0f);
    rig.tick (0.1, -20.0f);
    EXPECT_NEAR (rig.feed.duck, std::pow (10.0f, -0.375f), 1e-4f);

    rig.tick (2.0, -120.0f);
    EXPECT_NEAR (rig.feed.duck, 1.0f, 1e-3f);
}

// Fed-back rms over -12 dB pulls the limiter down to -12 dB / rms within tens of
// milliseconds; it recovers over seconds.
TEST (FeedModule, EnergyLimiterHoldsTheFedBackLevel)
{
    FeedRig rig (1.0f);
    const float rms = 1.0f;
    rig.tick (0.5, -120.0f, rms * rms);
    EXPECT_NEAR (rig.feed.levelGain.target, std::pow (10.0f, -0.6f) / rms, 1e-3f);

    rig.tick (0.5, -120.0f);
    EXPECT_LT (rig.feed.levelGain.target, 0.9f);
    rig.tick (10.0, -120.0f);
    EXPECT_NEAR (rig.feed.levelGain.target, 1.0f, 1e-3f);
}
