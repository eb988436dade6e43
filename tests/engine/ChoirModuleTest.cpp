#include "engine/modules/ChoirModule.h"

#include "SpectrumProbe.h"
#include "support/EngineBuilds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace vorla;

namespace
{
constexpr double sampleRate = 48000.0;

// The choir's state and its voices before the output filters, opened for the tests.
struct OpenChoir : ChoirModule
{
    using ChoirModule::amount;
    using ChoirModule::chorus;
    using ChoirModule::chorusGain;
    using ChoirModule::dryGain;
    using ChoirModule::lastAmount;
    using ChoirModule::normaliser;
    using ChoirModule::outputLowPassGain;
    using ChoirModule::thirdVoiceGain;
    using ChoirModule::voiceGain;
    using ChoirModule::write;
    using ChoirModule::writeSilence;

    void process (float x, float* left, float* right) noexcept
    {
        SungRun sung;
        vorla::testing::inTestedBuild ([&] (auto build) { sing<decltype (build)> (&x, 1, sung); });
        *left = sung.voiceLeft[0];
        *right = sung.voiceRight[0];
    }
};

constexpr int segmentLength = 8192;
constexpr double binHz = sampleRate / segmentLength;

double centsBetween (double a, double b) { return 1200.0 * std::log2 (a / b); }

// Power-weighted mean frequency of the band within 150 cents of f, on the
// spectrum's bin grid. Grains smear a line over tens of cents at low pitches
// (two grain rates wide), so its centre is only found by weighing the whole
// lobe, not by its tallest point.
double lineCentre (const probe::Spectrum& spectrum, double f)
{
    double weighted = 0.0, total = 0.0;
    for (int bin = (int) std::ceil (f * std::exp2 (-0.125) / binHz); bin * binHz <= f * std::exp2 (0.125); ++bin)
    {
        const double p = spectrum.power (bin * binHz);
        weighted += p * bin * binHz;
        total += p;
    }
    return weighted / total;
}

struct ModeCase
{
    const char* name;
    int mode;
    bool upward, downward;
};

class ChoirModuleMode : public ::testing::TestWithParam<ModeCase>
{
};
} // namespace

// A 440 Hz tone through the full choir at a fifth: the voice pairs sit a
// detune either side of the interval (left sharp above, right flat above and
// the mirror below), the third voices an octave away; which directions sound
// follows the mode. Each grain draws up to 5 cents of random detune, so a line
// is placed within a few cents.
TEST_P (ChoirModuleMode, PartialsSitWhereTheModePutsThem)
{
    const auto& param = GetParam();
    const auto voicing = ModeVoicing::forMode (param.mode);

    OpenChoir choir;
    choir.prepare (sampleRate);
    choir.setParameters (1.0f, 1, voicing, true);

    const int length = (int) (5.5 * sampleRate);
    std::vector<float> left ((size_t) length), right ((size_t) length);
    for (int n = 0; n < length; ++n)
        choir.process ((float) (0.5 * std::sin (2.0 * M_PI * 440.0 * n / sampleRate)), &left[(size_t) n], &right[(size_t) n]);

    const auto settled = (long) (sampleRate / 2);
    const probe::Spectrum leftSpectrum ({ left.begin() + settled, left.end() }, sampleRate, segmentLength);
    const probe::Spectrum rightSpectrum ({ right.begin() + settled, right.end() }, sampleRate, segmentLength);

    const double detune = voicing.choirDetuneCents;
    struct Partial
    {
        const probe::Spectrum& spectrum;
        double cents;
        bool upward;
    };
    const Partial partials[] = {
        { leftSpectrum, 700.0 + detune, true },   { rightSpectrum, 700.0 - detune, true },
        { leftSpectrum, 1200.0, true },           { rightSpectrum, 1200.0, true },
        { leftSpectrum, -700.0 - detune, false }, { rightSpectrum, -700.0 + detune, false },
        { leftSpectrum, -1200.0, false },         { rightSpectrum, -1200.0, false },
    };

    double loudest = 0.0;
    for (const auto& p : partials)
        loudest = std::max (loudest, p.spectrum.power (440.0 * std::exp2 (p.cents / 1200.0)));

    for (const auto& p : partials)
    {
        const double expected = 440.0 * std::exp2 (p.cents / 1200.0);
        const bool sounds = p.upward ? param.upward : param.downward;
        if (sounds)
        {
            const double centre = lineCentre (p.spectrum, expected);
            EXPECT_LT (std::abs (centsBetween (centre, expected)), 5.0) << "partial at " << p.cents << " cents, centre " << centre;
            EXPECT_GT (p.spectrum.power (expected), loudest * 0.05) << "partial at " << p.cents << " cents";
        }
        else
        {
            EXPECT_LT (p.spectrum.power (expected), loudest * 1e-5) << "partial at " << p.cents << " cents";
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Modes, ChoirModuleMode,
                          ::testing::Values (ModeCase { "off", 0, true, false }, ModeCase { "day", 1, true, false },
                                             ModeCase { "night", 2, false, true }, ModeCase { "dusk", 3, true, true }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (ChoirModule, MixingLawsAcrossTheAmount)
{
    struct Case
    {
        float amount, chorusGain, voiceGain, dryGain, thirdVoiceGain, normaliser, outputLowPassGain;
    };
    const Case cases[] = {
        { 0.25f, 0.2809f, 0.0f, 1.0f, 0.0f, 1.0f, 0.5f },
        { 0.5f, 0.5618f, 0.0f, 1.0f, 0.0f, 1.0f, 0.5f },
        { 0.625f, 0.5618f, 0.447214f, 0.894427f, 0.0f, 1.0f, 0.5f },
        { 1.0f, 0.5618f, 0.893576f, 0.448912f, 0.707107f, 0.816497f, 0.75f },
    };

    OpenChoir choir;
    choir.prepare (sampleRate);
    for (const auto& c : cases)
    {
        choir.setParameters (c.amount, 1, ModeVoicing::forMode (0), true);
        float l, r;
        choir.process (0.0f, &l, &r);
        EXPECT_NEAR (choir.chorusGain, c.chorusGain, 1e-6) << c.amount;
        EXPECT_NEAR (choir.voiceGain, c.voiceGain, 1e-6) << c.amount;
        EXPECT_NEAR (choir.dryGain, c.dryGain, 1e-6) << c.amount;
        EXPECT_NEAR (choir.thirdVoiceGain, c.thirdVoiceGain, 1e-6) << c.amount;
        EXPECT_NEAR (choir.normaliser, c.normaliser, 1e-6) << c.amount;
        EXPECT_NEAR (choir.outputLowPassGain, c.outputLowPassGain, 1e-6) << c.amount;
    }
}

// The laws are only recomputed where they can change; every sample of a ramp
// must still carry exactly the values a full computation gives.
TEST (ChoirModule, RampedMixingLawsEqualAFullComputation)
{
    OpenChoir choir, reference;
    choir.prepare (sampleRate);
    reference.prepare (sampleRate);
    const auto voicing = ModeVoicing::forMode (3);
    choir.setParameters (0.0f, 1, voicing, true);

    float l, r;
    for (const float target : { 1.0f, 0.3f, 0.7f, 0.6f, 0.0f, 0.55f })
    {
        choir.setParameters (target, 1, voicing, false);
        for (int n = 0; n < (int) (0.06 * sampleRate); ++n)
        {
            choir.process (0.0f, &l, &r);

            reference.amount.snapTo (choir.lastAmount);
            reference.lastAmount = -1.0f; // forces every law
            reference.process (0.0f, &l, &r);

            ASSERT_EQ (choir.chorusGain, reference.chorusGain) << choir.lastAmount;
            ASSERT_EQ (choir.voiceGain, reference.voiceGain) << choir.lastAmount;
            ASSERT_EQ (choir.dryGain, reference.dryGain) << choir.lastAmount;
            ASSERT_EQ (choir.thirdVoiceGain, reference.thirdVoiceGain) << choir.lastAmount;
            ASSERT_EQ (choir.normaliser, reference.normaliser) << choir.lastAmount;
            ASSERT_EQ (choir.outputLowPassGain, reference.outputLowPassGain) << choir.lastAmount;
        }
    }
}

namespace
{
// Two choirs set up alike: one written sample by sample, one in blocks.
struct ChoirPair
{
    ChoirPair (int mode, float amount, int interval) : voicing (ModeVoicing::forMode (mode))
    {
        single.prepare (sampleRate);
        block.prepare (sampleRate);
        setAmount (amount, interval);
    }

    void setAmount (float amount, int interval)
    {
        single.setParameters (amount, interval, voicing, true);
        block.setParameters (amount, interval, voicing, true);
    }

    OpenChoir single, block;
    ModeVoicing voicing;
};

// Feeds both choirs the same tone: they must sound the same, sample for sample.
void expectSameSound (OpenChoir& single, OpenChoir& block)
{
    for (int n = 0; n < 12000; ++n)
    {
        float singleLeft, singleRight, blockLeft, blockRight;
        const float x = 0.3f * (float) std::sin (0.021 * n);
        single.process (x, &singleLeft, &singleRight);
        block.process (x, &blockLeft, &blockRight);
        ASSERT_EQ (blockLeft, singleLeft) << n;
        ASSERT_EQ (blockRight, singleRight) << n;
    }
}
} // namespace

// An inactive choir is written a block at a time, voice by voice; it must end
// where sample-by-sample writes leave it, ready to sound the same.
TEST (ChoirModule, BlockWriteIsSingleWrites)
{
    ChoirPair choirs (3, 0.0f, 1);
    auto& single = choirs.single;
    auto& block = choirs.block;

    std::vector<float> input (1000);
    for (size_t n = 0; n < input.size(); ++n)
        input[n] = 0.5f * (float) std::sin (0.013 * (double) n);
    for (const float x : input)
        single.write (x);
    block.write (input.data(), (int32_t) input.size());

    choirs.setAmount (1.0f, 1);
    expectSameSound (single, block);
}

// An idle engine writes +0 to the choir in one go: once the automatic gain and
// the low-passes have settled, the rest moves only ramps, phases and clocks.
// The choir must come out of it where +0 written sample by sample leaves it.
TEST (ChoirModule, SilenceWrittenAtOnceIsSingleWrites)
{
    ChoirPair choirs (2, 0.8f, 0);
    auto& single = choirs.single;
    auto& block = choirs.block;
    for (int n = 0; n < 3000; ++n)
    {
        float l, r;
        const float x = 0.4f * (float) std::sin (0.017 * n);
        single.process (x, &l, &r);
        block.process (x, &l, &r);
    }

    for (int n = 0; n < 40000; ++n)
        single.write (0.0f);
    block.writeSilence (40000);

    EXPECT_EQ (block.chorus.phase, single.chorus.phase);
    expectSameSound (single, block);
}
