#include "engine/ReverbEngine.h"
#include "OpenNetwork.h"
#include "support/EngineTestAccess.h"

#include "DecayFit.h"
#include "engine/blocks/Random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace vorla;

// The reverb core inside the engine: spread, diffuser, tank and output stage,
// all wet, with haze, choir, bloom, feed, breathe and burn off.
namespace
{
constexpr int blockSize = 512;

ParameterSnapshot reverbOnly (float decay, float shine)
{
    ParameterSnapshot s;
    s.haze = 0.0f;
    s.choir = 0.0f;
    s.bloom = 0.0f;
    s.feed = 0.0f;
    s.breathe = 0.0f;
    s.burn = 0.0f;
    s.mix = 1.0f;
    s.blend = 1.0f;
    s.decay = decay;
    s.shine = shine;
    return s;
}

struct Stereo
{
    std::vector<float> left, right;
};

class ReverbCore
{
public:
    ReverbCore (double rate, const ParameterSnapshot& s) : sampleRate (rate), snapshot (s)
    {
        engine->prepare (sampleRate, blockSize);
        engine->setParameters (snapshot);
    }

    // Runs the input through the engine in host blocks.
    Stereo render (Stereo input)
    {
        for (size_t position = 0; position < input.left.size(); position += blockSize)
        {
            const auto n = (int32_t) std::min (input.left.size() - position, (size_t) blockSize);
            engine->setParameters (snapshot);
            engine->process (input.left.data() + position, input.right.data() + position, n);
        }
        return input;
    }

    Stereo impulseResponse (double seconds, float level = 0.1f)
    {
        Stereo in { std::vector<float> ((size_t) (seconds * sampleRate)), {} };
        in.left[0] = level;
        in.right = in.left;
        return render (in);
    }

    const double sampleRate;
    ParameterSnapshot snapshot;
    std::unique_ptr<ReverbEngine> engine = std::make_unique<ReverbEngine>();
};

// An octave band of a signal: fourth-order Butterworth high-pass and low-pass
// half an octave either side of the centre.
std::vector<float> octaveBand (const std::vector<float>& x, double centre, double sampleRate)
{
    StateVariableFilter highPass[2], lowPass[2];
    designButterworth4 (highPass, centre / std::sqrt (2.0), sampleRate);
    designButterworth4 (lowPass, centre * std::sqrt (2.0), sampleRate);
    std::vector<float> y (x.size());
    for (size_t i = 0; i < x.size(); ++i)
        y[i] = lowPass[1].lowPass (lowPass[0].lowPass (highPass4 (highPass, x[i])));
    return y;
}

// The decay times the damping law gives to an octave band: each line's loss
// per pass through its designed filter, averaged over the band. Well mixed,
// the network decays at the mean loss over the mean length; where the lines'
// losses differ widely (strong damping, held at the pole limit) the slowest
// lines hold the tail a little longer, up to the slowest line's own decay.
struct BandDecay
{
    double mixed, slowestLine;
};

BandDecay designedDecay (const OpenNetwork& tank, double centre)
{
    constexpr int points = 9;
    double lossDb[8] {};
    for (int k = 0; k < points; ++k)
    {
        const double frequency = centre * std::exp2 ((k - (points - 1) / 2.0) / (points - 1));
        const double w = 2.0 * M_PI * frequency / tank.sampleRate;
        for (int i = 0; i < 8; ++i)
        {
            const std::complex<double> h = (double) tank.loopGainTarget[i]
                                         / (1.0 + (double) tank.dampCoefficientTarget[i] * std::polar (1.0, -w));
            lossDb[i] -= 20.0 * std::log10 (std::abs (h)) / points;
        }
    }

    double meanLoss = 0.0, meanLength = 0.0, slowest = 0.0;
    for (int i = 0; i < 8; ++i)
    {
        meanLoss += lossDb[i] / 8.0;
        meanLength += tank.lengths[i] / 8.0;
        slowest = std::max (slowest, 60.0 * tank.lengths[i] / (lossDb[i] * tank.sampleRate));
    }
    return { 60.0 * meanLength / (meanLoss * tank.sampleRate), slowest };
}

// The decay time of an octave band of the impulse response, fitted once the
// diffuser and the first passes through the tank have filled it, over a window
// of several loop times. The band filter runs twice, so that the slower bands
// below stay out of the measurement.
constexpr double buildUp = 0.25;

double fitSpan (double expected) { return std::max (0.6, 0.5 * expected); }

double bandDecay (const std::vector<float>& response, double centre, double sampleRate, double expected)
{
    return decayfit::reverbTime (octaveBand (octaveBand (response, centre, sampleRate), centre, sampleRate),
                                 sampleRate, buildUp, fitSpan (expected));
}

struct DecayCase
{
    double rate;
    float decay, shine;
};

class ReverbCoreDecay : public ::testing::TestWithParam<DecayCase>
{
};

// Decay times follow the damping law: the decay time at low frequencies,
// shortened towards high frequencies as shine falls, at every sample rate (the
// law is designed at 48 kHz and re-matched at the others).
TEST_P (ReverbCoreDecay, FollowsDecayAndShineAcrossTheSpectrum)
{
    const auto c = GetParam();

    OpenNetwork reference;
    reference.prepare (c.rate, 32);
    reference.setDecay (c.decay, c.shine, true);

    // The law: near 0 Hz every line decays in the decay time itself.
    const auto low = designedDecay (reference, 10.0);
    EXPECT_NEAR (low.mixed, c.decay, 0.01 * c.decay);
    EXPECT_NEAR (low.slowestLine, c.decay, 0.01 * c.decay);

    ReverbCore core (c.rate, reverbOnly (c.decay, c.shine));
    const auto response = core.impulseResponse (buildUp + fitSpan (c.decay) + 0.4 * c.decay + 0.1);
    double previous = 2.0 * c.decay;
    for (const double band : { 125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0 })
    {
        const auto expected = designedDecay (reference, band);
        const double measured = bandDecay (response.left, band, c.rate, expected.mixed);
        EXPECT_GE (measured, 0.9 * expected.mixed) << band << " Hz at " << c.rate << " Hz";
        EXPECT_LE (measured, 1.1 * expected.slowestLine) << band << " Hz at " << c.rate << " Hz";

        // Darker as the bands rise, unless shine leaves the highs alone.
        if (c.shine < 1.0f)
        {
            EXPECT_LT (measured, previous * 1.05) << band;
        }
        previous = measured;
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, ReverbCoreDecay,
                          ::testing::Values (DecayCase { 44100.0, 2.0f, 0.0f },
                                             DecayCase { 44100.0, 4.0f, 1.0f },
                                             DecayCase { 48000.0, 1.0f, 1.0f },
                                             DecayCase { 48000.0, 2.0f, 0.0f },
                                             DecayCase { 48000.0, 4.0f, 0.5f },
                                             DecayCase { 96000.0, 2.0f, 0.0f },
                                             DecayCase { 96000.0, 4.0f, 0.5f }));

Stereo stereoNoise (double seconds, double sampleRate, uint32_t seed)
{
    Xorshift32 random { seed };
    Stereo s { std::vector<float> ((size_t) (seconds * sampleRate)), {} };
    s.right.resize (s.left.size());
    for (size_t i = 0; i < s.left.size(); ++i)
    {
        s.left[i] = 0.25f * random.nextSigned();
        s.right[i] = 0.25f * random.nextSigned();
    }
    return s;
}

TEST (ReverbCore, WidthZeroGivesIdenticalChannels)
{
    // Both paths: the haze at its default level beside the reverb.
    auto s = reverbOnly (3.0f, 0.5f);
    s.haze = 0.45f;
    s.blend = 0.5f;
    s.width = 0.0f;
    ReverbCore core (48000.0, s);
    const auto out = core.render (stereoNoise (1.0, 48000.0, 0x57494454u));

    double energy = 0.0;
    for (size_t i = 0; i < out.left.size(); ++i)
    {
        ASSERT_EQ (out.left[i], out.right[i]) << i;
        energy += (double) out.left[i] * out.left[i];
    }
    EXPECT_GT (energy, 1.0);
}

// Energy of a signal below 40 Hz (fourth-order low-pass).
double lowEnergy (const std::vector<float>& x, double sampleRate)
{
    StateVariableFilter lowPass[2];
    lowPass[0].design (40.0, butterworthQ1, sampleRate);
    lowPass[1].design (40.0, butterworthQ2, sampleRate);
    double e = 0.0;
    for (const float v : x)
    {
        const float y = lowPass[1].lowPass (lowPass[0].lowPass (v));
        e += (double) y * y;
    }
    return e;
}

TEST (ReverbCore, BassIsMonoAtFullWidth)
{
    auto s = reverbOnly (3.0f, 0.5f);
    s.width = 1.0f;
    ReverbCore core (48000.0, s);
    const auto out = core.render (stereoNoise (3.0, 48000.0, 0x42415353u));

    std::vector<float> mid (out.left.size()), side (out.left.size());
    for (size_t i = 0; i < mid.size(); ++i)
    {
        mid[i] = out.left[i] + out.right[i];
        side[i] = out.left[i] - out.right[i];
    }

    // Wide above 120 Hz, but in the deep bass the side is at least 30 dB under
    // the mid (a fourth-order high-pass at 120 Hz: 38 dB down at 40 Hz).
    double midAll = 0.0, sideAll = 0.0;
    for (size_t i = 0; i < mid.size(); ++i)
    {
        midAll += (double) mid[i] * mid[i];
        sideAll += (double) side[i] * side[i];
    }
    EXPECT_GT (sideAll, 0.25 * midAll);
    EXPECT_LT (lowEnergy (side, 48000.0), 1e-3 * lowEnergy (mid, 48000.0));
}

struct StabilityCase
{
    double rate;
    int mode;
};

class ReverbCoreStability : public ::testing::TestWithParam<StabilityCase>
{
};

// The longest decay at the largest size, undamped, under loud noise stays
// finite and bounded, then rings out to exact zeros and goes idle.
TEST_P (ReverbCoreStability, LongestDecayRingsOutToSilence)
{
    const auto c = GetParam();
    auto s = reverbOnly (12.0f, 1.0f);
    s.space = 1.0f;
    s.mode = c.mode;
    ReverbCore core (c.rate, s);

    auto loud = stereoNoise (3.0, c.rate, 0x53544142u);
    for (auto* channel : { &loud.left, &loud.right })
        for (auto& v : *channel)
            v *= 4.0f; // full scale
    const auto out = core.render (loud);
    float peak = 0.0f;
    for (size_t i = 0; i < out.left.size(); ++i)
    {
        ASSERT_TRUE (std::isfinite (out.left[i]) && std::isfinite (out.right[i])) << i;
        peak = std::max ({ peak, std::abs (out.left[i]), std::abs (out.right[i]) });
    }
    EXPECT_LT (peak, 1.0f);
    EXPECT_LT (EngineTestAccess::tank (EngineTestAccess::chain (*core.engine)).peakLevel(), 100.0f);

    // -180 dB takes three times the decay; idle follows once everything has
    // been silent for the longest tail.
    const auto blockSeconds = (double) blockSize / c.rate;
    Stereo silence { std::vector<float> (blockSize), std::vector<float> (blockSize) };
    double seconds = 0.0;
    while (! core.engine->isIdle() && seconds < 60.0)
    {
        const auto tail = core.render (silence);
        for (size_t i = 0; i < tail.left.size(); ++i)
            ASSERT_TRUE (std::isfinite (tail.left[i]) && std::isfinite (tail.right[i]));
        seconds += blockSeconds;
    }
    EXPECT_TRUE (core.engine->isIdle());
    EXPECT_LT (seconds, 50.0);

    const auto after = core.render (silence);
    for (size_t i = 0; i < after.left.size(); ++i)
    {
        ASSERT_EQ (after.left[i], 0.0f);
        ASSERT_EQ (after.right[i], 0.0f);
    }
}

INSTANTIATE_TEST_SUITE_P (Modes, ReverbCoreStability,
                          ::testing::Values (StabilityCase { 44100.0, 0 },
                                             StabilityCase { 48000.0, 2 }, // night: deepest modulation, stretched diffuser
                                             StabilityCase { 96000.0, 3 }));

// For a person to look at: the impulse response of the default reverb, all wet.
TEST (ReverbCore, WritesImpulseResponse)
{
    ReverbCore core (48000.0, reverbOnly (4.0f, 0.5f));
    const auto response = core.impulseResponse (3.0, 1.0f);
    std::ofstream csv (std::string (VORLA_TEST_OUTPUT_DIR) + "/reverb-impulse-response.csv");
    csv << "seconds,left,right\n";
    for (size_t i = 0; i < response.left.size(); ++i)
        csv << (double) i / 48000.0 << ',' << response.left[i] << ',' << response.right[i] << '\n';
    EXPECT_TRUE (csv.good());
}
} // namespace
