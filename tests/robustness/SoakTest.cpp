// Long runs of hostile input and parameter values through the whole engine.
// VORLA_SOAK_SECONDS sets the seconds of audio per sample rate (60 unless set).

#include "engine/ReverbEngine.h"
#include "support/EngineTestAccess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <random>
#include <vector>

using namespace vorla;

namespace
{
constexpr float nanF = std::numeric_limits<float>::quiet_NaN();
constexpr float infF = std::numeric_limits<float>::infinity();
constexpr int largestHostBlock = 4096;

double soakSeconds()
{
    if (const char* text = std::getenv ("VORLA_SOAK_SECONDS"))
        return std::max (std::atof (text), 0.1);
    return 60.0;
}

// Random input of many kinds, each held for a while: noise, DC, full-scale
// squares, values far below the smallest normal float and silence, with single
// NaN, infinite and absurdly loud samples scattered over all of them.
class HostileInput
{
public:
    HostileInput (double sampleRate, uint32_t seed) : rate (sampleRate), random (seed) {}

    void fill (float* left, float* right, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            if (--remaining <= 0)
                startSegment();

            float l = 0.0f, r = 0.0f;
            switch (kind)
            {
                case Kind::noise: l = level * uniform (-1.0f, 1.0f); r = level * uniform (-1.0f, 1.0f); break;
                case Kind::dc: l = level; r = -0.5f * level; break;
                case Kind::square:
                    phase += frequency / rate;
                    phase -= std::floor (phase);
                    l = phase < 0.5 ? 1.0f : -1.0f;
                    r = -l;
                    break;
                case Kind::tiny: l = (i & 1) != 0 ? 1e-40f : -1e-40f; r = 1e-40f; break;
                case Kind::silence: break;
            }

            if (uniform (0.0f, 1.0f) < 2e-4f)
                (uniform (0.0f, 1.0f) < 0.5f ? l : r) = oddSample();

            left[i] = l;
            right[i] = r;
        }
    }

private:
    enum class Kind { noise, dc, square, tiny, silence };

    float uniform (float low, float high) { return std::uniform_real_distribution<float> (low, high) (random); }

    float oddSample()
    {
        const float choices[] = { nanF, infF, -infF, 20000.0f, -20000.0f, 1e-40f };
        return choices[random() % std::size (choices)];
    }

    void startSegment()
    {
        kind = static_cast<Kind> (random() % 5);
        level = uniform (-1.0f, 1.0f);
        frequency = std::exp (uniform (std::log (20.0f), std::log (8000.0f)));
        remaining = static_cast<int64_t> (uniform (0.02f, 3.0f) * static_cast<float> (rate));
    }

    double rate;
    std::mt19937 random;
    Kind kind = Kind::silence;
    float level = 0.0f;
    double frequency = 100.0, phase = 0.0;
    int64_t remaining = 0;
};

// Mostly values inside the range, now and then far outside it, NaN or infinite.
float wildValue (std::mt19937& random, const ParamRange& range)
{
    const auto pick = std::uniform_int_distribution<int> (0, 99) (random);
    if (pick < 3)
        return nanF;
    if (pick < 6)
        return infF;
    if (pick < 9)
        return -infF;
    if (pick < 13)
        return std::uniform_real_distribution<float> (-1e6f, 1e6f) (random);
    if (pick < 16)
        return pick % 2 == 0 ? range.min : range.max;
    return std::uniform_real_distribution<float> (range.min, range.max) (random);
}

ParameterSnapshot wildSnapshot (std::mt19937& random)
{
    ParameterSnapshot s;
    for (const auto* p : parameterLayout)
        if (p->field.value != nullptr)
            s.*(p->field.value) = wildValue (random, p->range);

    const int32_t oddIndices[] = { -1, 3, 4, 7, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max() };
    const auto pick = std::uniform_int_distribution<int> (0, 19) (random);
    s.interval = pick == 0 ? oddIndices[random() % std::size (oddIndices)] : static_cast<int32_t> (random() % 3);
    s.mode = pick == 1 ? oddIndices[random() % std::size (oddIndices)] : static_cast<int32_t> (random() % 4);
    s.bypass = pick == 2;
    return s;
}

struct SoakFindings
{
    int64_t samples = 0;
    int64_t nonFinite = 0;      // outputs that are not finite although the host's sample was
    int64_t aboveCeiling = 0;   // outputs beyond the ceiling with the wet path alone
    int64_t badMeters = 0;      // meter values outside 0..10000 or not finite
    int64_t firstFault = -1;    // sample position of the first fault
};

bool meterIsSane (const std::atomic<float>& meter, float top)
{
    const float v = meter.load (std::memory_order_relaxed);
    return v >= 0.0f && v <= top;
}

class Soak : public testing::TestWithParam<double>
{
};
} // namespace

// Sections of a few seconds take turns: in one every parameter is random on
// every block; in the other mix is 1 and bypass off, so the output is the wet
// path alone and must stay within the ceiling. Non-finite host samples reach
// the output only where the dry path or the bypass carries them (mix below 1).
TEST_P (Soak, RandomParametersAndHostileInput)
{
    const double sampleRate = GetParam();
    std::mt19937 random (static_cast<uint32_t> (sampleRate));
    HostileInput input (sampleRate, static_cast<uint32_t> (sampleRate) ^ 0x736f616bu);

    auto engine = std::make_unique<ReverbEngine>();
    const int maxBlocks[] = { 64, 512, 1024, 4096 };
    engine->prepare (sampleRate, maxBlocks[random() % std::size (maxBlocks)]);

    const float ceiling = EngineTestAccess::limiters (EngineTestAccess::output (*engine)).ceiling * (1.0f + 1e-6f);
    const auto total = static_cast<int64_t> (soakSeconds() * sampleRate);
    const auto sectionLength = static_cast<int64_t> (4.0 * sampleRate);
    const auto settle = static_cast<int64_t> (0.1 * sampleRate); // longer than the mix and bypass ramps

    std::vector<float> left (largestHostBlock), right (largestHostBlock), inLeft (largestHostBlock), inRight (largestHostBlock);
    SoakFindings findings;

    for (int64_t position = 0; position < total;)
    {
        const auto n = std::uniform_int_distribution<int> (1, largestHostBlock) (random);
        const auto section = position / sectionLength;
        const bool wetOnly = section % 2 == 1;
        const bool settled = position % sectionLength >= settle;

        auto snapshot = wildSnapshot (random);
        if (wetOnly)
        {
            snapshot.mix = 1.0f;
            snapshot.bypass = false;
        }

        input.fill (inLeft.data(), inRight.data(), n);
        std::copy_n (inLeft.data(), n, left.data());
        std::copy_n (inRight.data(), n, right.data());

        engine->setParameters (snapshot);
        engine->process (left.data(), right.data(), n);

        for (int i = 0; i < n; ++i)
        {
            const float out[] = { left[static_cast<size_t> (i)], right[static_cast<size_t> (i)] };
            const float in[] = { inLeft[static_cast<size_t> (i)], inRight[static_cast<size_t> (i)] };
            for (int c = 0; c < 2; ++c)
            {
                const bool wetAlone = wetOnly && settled;
                const bool fault = std::isfinite (out[c]) ? wetAlone && std::abs (out[c]) > ceiling
                                                          : wetAlone || std::isfinite (in[c]);
                if (fault)
                {
                    ++(std::isfinite (out[c]) ? findings.aboveCeiling : findings.nonFinite);
                    if (findings.firstFault < 0)
                        findings.firstFault = position + i;
                }
            }
        }

        const auto& m = engine->meters();
        if (! (meterIsSane (m.inputPeak, 10000.0f) && meterIsSane (m.wetPeak, 10000.0f) && meterIsSane (m.burnActivity, 10000.0f)
               && meterIsSane (m.swell, 1.0f) && meterIsSane (m.breatheDepth, 1.0f)))
            ++findings.badMeters;

        position += n;
        findings.samples = position;
    }

    EXPECT_EQ (findings.nonFinite, 0) << "first fault at sample " << findings.firstFault;
    EXPECT_EQ (findings.aboveCeiling, 0) << "first fault at sample " << findings.firstFault;
    EXPECT_EQ (findings.badMeters, 0);
    RecordProperty ("samples", std::to_string (findings.samples));
}

INSTANTIATE_TEST_SUITE_P (SampleRates, Soak, testing::Values (44100.0, 48000.0, 96000.0, 192000.0),
                          [] (const testing::TestParamInfo<double>& info) { return std::to_string (static_cast<int> (info.param)); });
