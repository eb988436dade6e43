#include "engine/ReverbEngine.h"
#include "support/EngineTestAccess.h"

#include "SpectrumProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <tuple>
#include <vector>

using namespace vorla;

// The shimmer loop, the analyser and the feed path running inside the engine.
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

std::unique_ptr<ReverbEngine> preparedEngine (const ParameterSnapshot& snapshot)
{
    auto engine = std::make_unique<ReverbEngine>();
    engine->prepare (sampleRate, blockSize);
    engine->setParameters (snapshot);
    return engine;
}

// Runs a mono input through the engine in host blocks and returns the left output.
std::vector<float> render (ReverbEngine& engine, const ParameterSnapshot& snapshot, std::vector<float> input)
{
    std::vector<float> right (input);
    for (size_t position = 0; position < input.size(); position += blockSize)
    {
        const auto n = (int32_t) std::min (input.size() - position, (size_t) blockSize);
        engine.setParameters (snapshot);
        engine.process (input.data() + position, right.data() + position, n);
    }
    return input;
}

std::vector<float> toneThenSilence (double frequency, float level, double toneSeconds, double totalSeconds)
{
    std::vector<float> v ((size_t) (totalSeconds * sampleRate));
    for (size_t i = 0; i < (size_t) (toneSeconds * sampleRate); ++i)
        v[i] = level * (float) std::sin (2.0 * M_PI * frequency * (double) i / sampleRate);
    return v;
}

// The reverb path alone, all wet, without the feed path and the choir.
ParameterSnapshot shimmerOnly (int mode, int interval)
{
    ParameterSnapshot s;
    s.bloom = 1.0f;
    s.mix = 1.0f;
    s.blend = 1.0f;
    s.feed = 0.0f;
    s.mode = mode;
    s.interval = interval;
    return s;
}

struct Voicing
{
    const char* name;
    int mode;
    bool up, down;
};
} // namespace

class ShimmerEngineMode : public ::testing::TestWithParam<Voicing>
{
};

// After a held tone the tail carries the tone shifted in the directions the
// mode asks for (off and day up, night down, dusk both) and nothing in the other.
TEST_P (ShimmerEngineMode, TailCarriesThePartialsTheModeAsksFor)
{
    const auto v = GetParam();
    const double input = 1000.0;

    for (int interval : { 1, 2 })
    {
        const double ratio = interval == 1 ? std::exp2 (7.0 / 12.0) : 2.0;
        const auto snapshot = shimmerOnly (v.mode, interval);
        auto engine = preparedEngine (snapshot);
        const auto out = render (*engine, snapshot, toneThenSilence (input, 0.1f, 2.5, 4.5));

        // The tail after the tone has stopped.
        const probe::Spectrum tail ({ out.begin() + (long) (2.6 * sampleRate), out.end() }, sampleRate,
                                    (int) (sampleRate / 4));
        const double fundamental = tail.power (input);
        ASSERT_GT (fundamental, 1e-8) << "no tail at all";

        // A partial stands out of the grains' and the tank's noise floor around it.
        auto partial = [&] (double f)
        {
            const double power = tail.power (f);
            const double floor = 0.5 * (tail.power (f * 0.94) + tail.power (f * 1.06));
            return std::make_pair (10.0 * std::log10 (power / fundamental), 10.0 * std::log10 (power / floor));
        };

        for (const auto& [direction, frequency, wanted] : { std::tuple { "up", input * ratio, v.up },
                                                            std::tuple { "down", input / ratio, v.down } })
        {
            const auto [level, prominence] = partial (frequency);
            const auto context = ::testing::Message() << "interval " << interval << ", " << direction << ": " << level
                                                      << " dB, " << prominence << " dB over the floor";
            if (wanted)
            {
                EXPECT_GT (level, -20.0) << context;
                EXPECT_GT (prominence, 20.0) << context;
            }
            else
            {
                EXPECT_LT (level, -40.0) << context;
                EXPECT_LT (prominence, 10.0) << context;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Modes, ShimmerEngineMode,
                          ::testing::Values (Voicing { "off", 0, true, false }, Voicing { "day", 1, true, false },
                                             Voicing { "night", 2, false, true }, Voicing { "dusk", 3, true, true }),
                          [] (const auto& info) { return std::string (info.param.name); });

// Bursts too short for the sustain gate keep the swell at 0, so the bloom adds
// nothing: the output is the same, sample for sample, as with the bloom off.
// A held tone, by contrast, lets the bloom in.
TEST (ShimmerEngine, BurstsTheSustainGateRejectsLeaveTheBloomOut)
{
    std::vector<float> bursts ((size_t) (3.0 * sampleRate));
    for (size_t i = 0; i < bursts.size(); ++i)
        if (std::fmod ((double) i / sampleRate, 0.3) < 0.06)
            bursts[i] = 0.3f * (float) std::sin (2.0 * M_PI * 440.0 * (double) i / sampleRate);
    const auto held = toneThenSilence (440.0, 0.3f, 3.0, 3.0);

    auto withBloom = [] (float bloom, const std::vector<float>& input, float* finalSwell = nullptr)
    {
        auto s = shimmerOnly (0, 2);
        s.bloom = bloom;
        auto engine = preparedEngine (s);
        auto out = render (*engine, s, input);
        if (finalSwell != nullptr)
            *finalSwell = EngineTestAccess::analyser (*engine).targetSwell();
        return out;
    };
    auto sameSamples = [] (const std::vector<float>& a, const std::vector<float>& b)
    {
        return std::equal (a.begin(), a.end(), b.begin(), b.end());
    };

    float swell = -1.0f;
    EXPECT_TRUE (sameSamples (withBloom (1.0f, bursts, &swell), withBloom (0.0f, bursts)));
    EXPECT_EQ (swell, 0.0f);

    EXPECT_FALSE (sameSamples (withBloom (1.0f, held, &swell), withBloom (0.0f, held)));
    EXPECT_GT (swell, 0.9f);
}

// The swell meter follows the analyser: up while a sound is held, down after.
TEST (ShimmerEngine, SwellMeterRisesWithAHeldSoundAndFallsAfter)
{
    const auto snapshot = shimmerOnly (0, 2);
    auto engine = preparedEngine (snapshot);

    render (*engine, snapshot, toneThenSilence (440.0, 0.3f, 2.0, 2.0));
    EXPECT_GT (engine->meters().swell.load(), 0.95f);

    render (*engine, snapshot, toneThenSilence (440.0, 0.0f, 0.0, 1.5));
    EXPECT_LT (engine->meters().swell.load(), 0.05f);
}

// Feed at full with the longest decay and the largest space: after the input
// stops the tail dies away steadily and the engine goes idle.
TEST (ShimmerEngine, FullFeedTailDiesAwayAndGoesIdle)
{
    ParameterSnapshot s;
    s.feed = 1.0f;
    s.decay = 12.0f;
    s.space = 1.0f;
    s.mix = 1.0f;
    auto engine = preparedEngine (s);

    // Ten seconds of noise at -12 dBFS, then silence.
    uint32_t seed = 12345;
    std::vector<float> noise ((size_t) (10.0 * sampleRate));
    for (auto& x : noise)
    {
        seed = seed * 1664525u + 1013904223u;
        x = 0.25f * ((float) (seed >> 8) / 8388608.0f - 1.0f);
    }
    const auto loud = render (*engine, s, noise);
    for (float x : loud)
        ASSERT_TRUE (std::isfinite (x));

    const int second = (int) sampleRate;
    const int maxSeconds = 90;
    std::vector<double> rms;
    int idleAfter = -1;
    for (int k = 0; k < maxSeconds && idleAfter < 0; ++k)
    {
        const auto out = render (*engine, s, std::vector<float> ((size_t) second));
        double sum = 0.0;
        for (float x : out)
        {
            ASSERT_TRUE (std::isfinite (x)) << "second " << k;
            sum += (double) x * x;
        }
        rms.push_back (std::sqrt (sum / second));
        if (engine->isIdle())
            idleAfter = k + 1;
    }

    for (size_t k = 1; k < rms.size(); ++k)
        EXPECT_LE (rms[k], rms[k - 1]) << "second " << k << " after the input stopped";
    EXPECT_GT (idleAfter, 0) << "still ringing " << maxSeconds << " s after the input stopped, at "
                             << 20 * std::log10 (rms.back()) << " dB";
}
