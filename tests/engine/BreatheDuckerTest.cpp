#include "engine/modules/BreatheDucker.h"
#include "engine/ReverbEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace vorla;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int controlInterval = 32;
constexpr double controlRate = sampleRate / controlInterval;

// The ducker's state, opened for the tests.
struct OpenDucker : BreatheDucker
{
    using BreatheDucker::active;
    using BreatheDucker::depthDb;
    using BreatheDucker::envelope;
    using BreatheDucker::hazeDuckGain;
    using BreatheDucker::verbGain;
};

// Runs the ducker like the engine does: a tick, then a control interval of
// samples advancing the gains.
void run (BreatheDucker& ducker, float levelDb, double seconds)
{
    for (int tick = 0; tick < (int) (seconds * controlRate); ++tick)
    {
        ducker.controlTick (levelDb);
        for (int n = 0; n < controlInterval; ++n)
            ducker.nextGains();
    }
}

struct AmountCase
{
    float amount;
    float depthDb;            // under a steady loud input
    double releaseSeconds;    // for the envelope to fall by a factor of 10
};

class BreatheDuckerAmount : public ::testing::TestWithParam<AmountCase>
{
};
} // namespace

// A steady loud input ducks the reverb by the full depth and the haze by a
// third of it; on silence the depth is held for 80 ms, then released.
TEST_P (BreatheDuckerAmount, DucksHoldsAndReleases)
{
    const auto& c = GetParam();
    OpenDucker ducker;
    ducker.prepare (sampleRate, controlInterval);
    ducker.setAmount (c.amount, true);
    ASSERT_TRUE (ducker.active);

    run (ducker, -20.0f, 0.3);
    EXPECT_NEAR (ducker.depthDb, c.depthDb, 0.01);
    EXPECT_NEAR (ducker.verbGain.now, std::pow (10.0, c.depthDb / 20.0), 1e-3);
    EXPECT_NEAR (ducker.hazeDuckGain.now, std::pow (10.0, c.depthDb / 60.0), 1e-3);

    const float held = ducker.depthDb;
    run (ducker, -120.0f, 0.075);
    EXPECT_EQ (ducker.depthDb, held) << "still in the 80 ms hold";

    run (ducker, -120.0f, 0.01 + c.releaseSeconds);
    EXPECT_NEAR (ducker.envelope, 0.1f, 0.01f);
    EXPECT_NEAR (ducker.depthDb, held * 0.1f, std::abs (held) * 0.01f);

    run (ducker, -120.0f, 8.0);
    EXPECT_NEAR (ducker.verbGain.now, 1.0f, 1e-4);
    EXPECT_NEAR (ducker.hazeDuckGain.now, 1.0f, 1e-4);
}

INSTANTIATE_TEST_SUITE_P (Amounts, BreatheDuckerAmount,
                          ::testing::Values (AmountCase { 1.0f, -30.0f, 1.2 },
                                             AmountCase { 0.75f, -19.485572f, 0.4 * std::sqrt (3.0) },
                                             AmountCase { 0.5f, -10.606602f, 0.4 },
                                             AmountCase { 0.25f, -3.75f, 0.4 }));

// Below -55 dB the input counts as silence, above -35 dB as fully loud.
TEST (BreatheDucker, LevelScale)
{
    struct Case
    {
        float levelDb, envelope;
    };
    for (const auto& c : { Case { -70.0f, 0.0f }, Case { -55.0f, 0.0f }, Case { -45.0f, 0.5f },
                           Case { -35.0f, 1.0f }, Case { 0.0f, 1.0f }, Case { NAN, 0.0f } })
    {
        OpenDucker ducker;
        ducker.prepare (sampleRate, controlInterval);
        ducker.setAmount (1.0f, true);
        run (ducker, c.levelDb, 0.3);
        EXPECT_NEAR (ducker.envelope, c.envelope, 1e-4) << c.levelDb;
    }
}

TEST (BreatheDucker, GoesInactiveOnceRampedToZeroAndGainsAreBackAtOne)
{
    OpenDucker ducker;
    ducker.prepare (sampleRate, controlInterval);
    ducker.setAmount (1.0f, true);
    run (ducker, -20.0f, 0.2);

    ducker.setAmount (0.0f, false);
    run (ducker, -20.0f, 0.1);
    EXPECT_EQ (ducker.depthDb, 0.0f);
    EXPECT_FALSE (ducker.active);
    EXPECT_EQ (ducker.verbGain.now, 1.0f);
    EXPECT_EQ (ducker.hazeDuckGain.now, 1.0f);
}

// The engine publishes the depth after every block: full under a loud input,
// kept through the hold, gone once the input has been silent for a while.
TEST (BreatheDucker, EngineMeterFollowsTheDepth)
{
    auto engine = std::make_unique<ReverbEngine>();
    engine->prepare (sampleRate, 512);
    ParameterSnapshot snapshot;
    snapshot.breathe = 1.0f;
    engine->setParameters (snapshot);

    std::vector<float> left (512), right (512);
    int sample = 0;
    const auto play = [&] (double amplitude, double seconds)
    {
        for (int block = 0; block < (int) (seconds * sampleRate / 512); ++block)
        {
            for (int n = 0; n < 512; ++n, ++sample)
                left[(size_t) n] = right[(size_t) n] = (float) (amplitude * std::sin (2.0 * M_PI * 440.0 * sample / sampleRate));
            engine->process (left.data(), right.data(), 512);
        }
    };

    EXPECT_EQ (engine->meters().breatheDepth.load(), 0.0f);
    play (0.5, 0.3);
    EXPECT_NEAR (engine->meters().breatheDepth.load(), 1.0f, 0.01f);
    play (0.0, 0.03);
    EXPECT_GT (engine->meters().breatheDepth.load(), 0.9f) << "held";
    play (0.0, 3.0);
    EXPECT_LT (engine->meters().breatheDepth.load(), 0.01f);
}
