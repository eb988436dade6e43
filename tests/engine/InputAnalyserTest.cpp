#include "engine/modules/InputAnalyser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <functional>

using namespace vorla;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int controlInterval = 32;

// The analyser's state, opened for the tests.
struct OpenAnalyser : InputAnalyser
{
    using InputAnalyser::charge;
    using InputAnalyser::levelDb;
    using InputAnalyser::releaseSeconds;
    using InputAnalyser::smoothedSwell;
    using InputAnalyser::sustained;
    using InputAnalyser::swellSeconds;
    using InputAnalyser::swellTarget;
};

// Drives the analyser the way the engine does: a tick every control interval,
// the per-sample part on every sample.
struct AnalyserRig
{
    OpenAnalyser analyser;
    int sample = 0;

    AnalyserRig()
    {
        analyser.prepare (sampleRate, controlInterval);
        analyser.setBloom (0.5f, 1.0f);
    }

    // Runs for the given seconds; input gives the sample for a time in seconds.
    void run (double seconds, const std::function<float (double)>& input, const std::function<void()>& perTick = {})
    {
        const int n = (int) (seconds * sampleRate);
        for (int i = 0; i < n; ++i, ++sample)
        {
            if (sample % controlInterval == 0)
            {
                analyser.controlTick();
                if (perTick)
                    perTick();
            }
            const float x = input (sample / sampleRate);
            analyser.process (&x, &x, 1, nullptr);
        }
    }
};

float sine (double t) { return 0.3f * (float) std::sin (2.0 * M_PI * 330.0 * t); }
float silence (double) { return 0.0f; }
} // namespace

TEST (InputAnalyser, SilenceLeavesEverythingAtRest)
{
    AnalyserRig rig;
    rig.run (1.0, silence);
    EXPECT_EQ (rig.analyser.levelDb, -120.0f);
    EXPECT_FALSE (rig.analyser.sustained);
    EXPECT_EQ (rig.analyser.charge, 0.0f);
    EXPECT_EQ (rig.analyser.smoothedSwell, 0.0f);
}

TEST (InputAnalyser, SwellRisesWithASustainedSoundAndFallsAfterIt)
{
    AnalyserRig rig;
    auto& a = rig.analyser;

    // Nothing swells before the sound has been held for the shortest charge.
    rig.run (0.25, sine);
    EXPECT_EQ (a.swellTarget, 0.0f);
    EXPECT_TRUE (a.sustained);

    rig.run (1.75, sine);
    EXPECT_GT (a.smoothedSwell, 0.95f);
    EXPECT_NEAR (a.levelDb, 20.0f * std::log10 (0.3f), 0.5f);

    // After the sound stops the gate closes within a quarter second and the
    // swell lets go; its release (0.3 s here) follows the decay.
    a.updateRelease (3.0);
    rig.run (0.25, silence);
    EXPECT_FALSE (a.sustained);

    float previous = a.swellTarget;
    bool neverRose = true;
    rig.run (1.25, silence, [&] {
        neverRose = neverRose && a.swellTarget <= previous;
        previous = a.swellTarget;
    });
    EXPECT_TRUE (neverRose);
    EXPECT_LT (a.smoothedSwell, 0.05f);
}

// Bursts shorter than the shortest charge never let the swell start, however
// long they go on: each new attack starts the charge over.
TEST (InputAnalyser, ShortBurstsNeverSwell)
{
    struct Case
    {
        double onSeconds, offSeconds;
    };
    for (const auto c : { Case { 0.06, 0.24 }, Case { 0.15, 0.15 }, Case { 0.25, 0.5 } })
    {
        AnalyserRig rig;
        const double period = c.onSeconds + c.offSeconds;
        float largest = 0.0f;
        rig.run (5.0, [&] (double t) { return std::fmod (t, period) < c.onSeconds ? sine (t) : 0.0f; },
                 [&] { largest = std::max (largest, rig.analyser.swellTarget); });
        EXPECT_EQ (largest, 0.0f) << c.onSeconds << " s on, " << c.offSeconds << " s off";
    }
}

TEST (InputAnalyser, BloomShortensTheSustainNeededForAFullSwell)
{
    struct Case
    {
        float bloom, scale, seconds;
    };
    for (const auto c : { Case { 0.0f, 1.0f, 1.2f }, Case { 1.0f, 1.0f, 0.525f }, Case { 1.0f, 0.8f, 0.42f },
                          Case { 1.0f, 0.5f, 0.4f } })
    {
        OpenAnalyser a;
        a.prepare (sampleRate, controlInterval);
        a.setBloom (c.bloom, c.scale);
        EXPECT_NEAR (a.swellSeconds, c.seconds, 1e-6f);
    }
}

TEST (InputAnalyser, ReleaseFollowsTheDecayWithinTheVoicingsLimits)
{
    struct Case
    {
        double scale, max, decay, release;
    };
    for (const auto c : { Case { 0.1, 0.3, 4.0, 0.3 }, Case { 0.25, 3.0, 4.0, 1.0 }, Case { 0.25, 3.0, 20.0, 3.0 },
                          Case { 0.15, 1.5, 0.1, 0.05 }, Case { 0.15, 1.5, 0.0, 0.3 }, Case { 0.15, 1.5, NAN, 0.3 } })
    {
        OpenAnalyser a;
        a.prepare (sampleRate, controlInterval);
        a.setReleaseTimes (c.scale, c.max);
        a.updateRelease (c.decay);
        EXPECT_DOUBLE_EQ (a.releaseSeconds, c.release);
    }
}
