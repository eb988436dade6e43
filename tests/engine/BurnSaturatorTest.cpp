#include "engine/modules/BurnSaturator.h"
#include "engine/ReverbEngine.h"

#include "SpectrumProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

using namespace vorla;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int controlInterval = 32;

struct Output
{
    std::vector<float> left, right;
    float activity = 0.0f; // of the last 512 samples
};

// Runs the saturator as the engine does: a control tick every interval, the
// wet pair through process while active, the activity read per sub-block.
Output saturate (float burn, const std::function<float (int)>& input, int length)
{
    BurnSaturator saturator;
    saturator.prepare (sampleRate, controlInterval);
    saturator.setBurn (burn, true);

    Output out;
    out.left.resize ((size_t) length);
    out.right.resize ((size_t) length);
    for (int n = 0; n < length; ++n)
    {
        if (n % controlInterval == 0)
            saturator.controlTick();
        float l = input (n), r = l;
        if (saturator.isActive())
            saturator.process (&l, &r, 1);
        out.left[(size_t) n] = l;
        out.right[(size_t) n] = r;
        if ((n + 1) % 512 == 0)
            out.activity = saturator.takeActivity();
    }
    return out;
}

std::function<float (int)> sine (double frequency, double amplitude)
{
    return [=] (int n) { return (float) (amplitude * std::sin (2.0 * M_PI * frequency * n / sampleRate)); };
}

probe::Spectrum settledSpectrum (const std::vector<float>& signal)
{
    return { { signal.begin() + (long) (sampleRate / 2), signal.end() }, sampleRate, 8192 };
}
} // namespace

// The cubic clip is odd-symmetric: a clean tone gains odd harmonics, not even ones.
TEST (BurnSaturator, ToneGainsOddHarmonics)
{
    const auto out = saturate (1.0f, sine (1000.0, 0.3), (int) (1.5 * sampleRate));
    const auto spectrum = settledSpectrum (out.left);

    const double fundamental = spectrum.power (1000.0);
    for (const double harmonic : { 3000.0, 5000.0 })
        EXPECT_GT (spectrum.power (harmonic), fundamental * 1e-3) << harmonic << " Hz";
    for (const double harmonic : { 2000.0, 4000.0 })
        EXPECT_LT (spectrum.power (harmonic), spectrum.power (3000.0) * 1e-3) << harmonic << " Hz";
}

// The saturated signal only replaces the part above the 110 Hz split; a 30 Hz
// tone keeps its level but for the 7 % that the gentle split lets through.
TEST (BurnSaturator, ContentBelowTheLowSplitPassesUntouched)
{
    const auto low = sine (30.0, 0.5);
    const auto high = sine (1000.0, 0.3);
    const auto mixed = [&] (int n) { return low (n) + high (n); };
    const int length = (int) (2.5 * sampleRate);

    const auto out = saturate (1.0f, mixed, length);
    std::vector<float> in ((size_t) length);
    for (int n = 0; n < length; ++n)
        in[(size_t) n] = mixed (n);

    const auto before = settledSpectrum (in);
    const auto after = settledSpectrum (out.left);
    EXPECT_NEAR (10.0 * std::log10 (after.power (30.0) / before.power (30.0)), 0.0, 1.0);
    EXPECT_GT (after.power (3000.0), before.power (3000.0) * 1e3) << "the high part is saturated";
}

TEST (BurnSaturator, ActivityIsZeroForQuietInputAndRisesWhenItClips)
{
    const int length = (int) (0.5 * sampleRate);
    EXPECT_EQ (saturate (1.0f, sine (1000.0, 1e-5), length).activity, 0.0f);
    EXPECT_GT (saturate (1.0f, sine (1000.0, 0.5), length).activity, 0.5f);
}

// A run goes through the saturator pass after pass; any run length, odd ones
// and ones beyond a pass's capacity included, gives what single samples give.
TEST (BurnSaturator, RunsOfAnyLengthGiveWhatSingleSamplesGive)
{
    constexpr int interval = 200;
    const int length = (int) (0.3 * sampleRate);
    // A clipping tone that falls away, so that the make-up lifts it, with
    // channels that differ.
    const auto input = [] (int n, int channel)
    {
        return (float) (0.8 * std::exp (-n / 3000.0) * std::sin (0.07 * n + channel));
    };

    for (const int run : { 2, 3, 63, 64, 65, interval })
    {
        BurnSaturator single, batched;
        for (auto* s : { &single, &batched })
        {
            s->prepare (sampleRate, interval);
            s->setBurn (1.0f, true);
        }
        float mostActive = 0.0f;
        for (int start = 0; start < length; start += interval)
        {
            std::vector<float> left[2], right[2];
            for (int k = 0; k < 2; ++k)
                for (int n = start; n < start + interval; ++n)
                {
                    left[k].push_back (input (n, 0));
                    right[k].push_back (input (n, 1));
                }

            single.controlTick();
            batched.controlTick();
            for (int n = 0; n < interval; ++n)
                single.process (&left[0][(size_t) n], &right[0][(size_t) n], 1);
            for (int n = 0; n < interval; n += run)
                batched.process (&left[1][(size_t) n], &right[1][(size_t) n], std::min (run, interval - n));

            ASSERT_EQ (left[1], left[0]) << "run " << run << " from " << start;
            ASSERT_EQ (right[1], right[0]) << "run " << run << " from " << start;
            const float activity = single.takeActivity();
            ASSERT_EQ (batched.takeActivity(), activity) << "run " << run;
            mostActive = std::max (mostActive, activity);
        }
        EXPECT_GT (mostActive, 0.0f) << "it clipped";
    }
}

TEST (BurnSaturator, BurnZeroStaysInactive)
{
    // The saturator's state, opened for the test.
    struct OpenSaturator : BurnSaturator
    {
        using BurnSaturator::statesCleared;
    } saturator;
    saturator.prepare (sampleRate, controlInterval);
    saturator.setBurn (0.0f, true);
    saturator.controlTick();
    EXPECT_FALSE (saturator.isActive());

    saturator.setBurn (0.5f, false);
    EXPECT_TRUE (saturator.isActive());
    EXPECT_TRUE (saturator.statesCleared);
}

// The engine's meter shows the clipping of the wet signal (here the haze alone).
TEST (BurnSaturator, EngineMeterShowsClipping)
{
    for (const double amplitude : { 1e-5, 0.5 })
    {
        auto engine = std::make_unique<ReverbEngine>();
        engine->prepare (sampleRate, 512);
        ParameterSnapshot snapshot;
        snapshot.burn = 1.0f;
        snapshot.blend = 0.0f;
        engine->setParameters (snapshot);

        std::vector<float> left (512), right (512);
        int sample = 0;
        for (int block = 0; block < (int) (0.3 * sampleRate / 512); ++block)
        {
            for (int n = 0; n < 512; ++n, ++sample)
                left[(size_t) n] = right[(size_t) n] = sine (1000.0, amplitude) (sample);
            engine->process (left.data(), right.data(), 512);
        }

        if (amplitude < 1e-3)
            EXPECT_EQ (engine->meters().burnActivity.load(), 0.0f);
        else
            EXPECT_GT (engine->meters().burnActivity.load(), 0.5f);
    }
}
