// What the engine hands back: never a subnormal value, and meters that another
// thread can read while blocks run.

#include "engine/ReverbEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>
#include <xmmintrin.h>

using namespace vorla;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;

ParameterSnapshot everyModuleActive()
{
    ParameterSnapshot s;
    s.choir = s.bloom = s.feed = s.breathe = s.burn = s.width = 1.0f;
    s.mode = 3;
    s.lowcut = s.hazelowcut = 200.0f;
    s.highcut = s.hazehighcut = 8000.0f;
    return s;
}

ParameterSnapshot withMix (ParameterSnapshot s, float mix)
{
    s.mix = mix;
    return s;
}

// One block of the test material: a short loud burst, then a long stretch of
// silence in which every tail decays through the range of the subnormals, with
// a stretch of subnormal input in the middle of it.
float testSample (int64_t n)
{
    if (n < 2400)
        return std::sin (0.05f * static_cast<float> (n)) * 0.8f;
    if (n > 96000 && n < 144000)
        return (n & 1) != 0 ? 1e-40f : -3e-39f;
    return 0.0f;
}
} // namespace

// The host's thread runs with flush-to-zero off; the engine sets it for itself.
TEST (EngineOutput, HoldsNoSubnormalValues)
{
    struct Case
    {
        const char* name;
        ParameterSnapshot snapshot;
    };
    const Case cases[] = {
        { "defaults", {} },
        { "every module", everyModuleActive() },
        { "dry only", withMix ({}, 0.0f) },
        { "wet only", withMix (everyModuleActive(), 1.0f) },
    };

    const unsigned int found = _mm_getcsr();
    _mm_setcsr (found & ~0x8040u);

    for (const auto& c : cases)
    {
        auto engine = std::make_unique<ReverbEngine>();
        engine->prepare (sampleRate, blockSize);
        std::vector<float> left (blockSize), right (blockSize);
        int64_t subnormals = 0;

        for (int64_t start = 0; start < static_cast<int64_t> (10 * sampleRate); start += blockSize)
        {
            for (int i = 0; i < blockSize; ++i)
                left[static_cast<size_t> (i)] = right[static_cast<size_t> (i)] = testSample (start + i);

            engine->setParameters (c.snapshot);
            engine->process (left.data(), right.data(), blockSize);

            for (int i = 0; i < blockSize; ++i)
                subnormals += (std::fpclassify (left[static_cast<size_t> (i)]) == FP_SUBNORMAL)
                              + (std::fpclassify (right[static_cast<size_t> (i)]) == FP_SUBNORMAL);
        }
        EXPECT_EQ (subnormals, 0) << c.name;
    }

    _mm_setcsr (found);
}

// The editor reads the meters on its own thread while the audio thread writes
// them; every value it sees lies in the meter's range.
TEST (EngineMeters, CanBeReadByAnotherThreadWhileBlocksRun)
{
    auto engine = std::make_unique<ReverbEngine>();
    engine->prepare (sampleRate, blockSize);
    std::atomic<bool> stop { false };
    std::atomic<int64_t> outOfRange { 0 };

    std::thread editor ([&] {
        const auto& m = engine->meters();
        const auto within = [] (const std::atomic<float>& meter, float top) {
            const float v = meter.load (std::memory_order_relaxed);
            return v >= 0.0f && v <= top;
        };
        while (! stop.load())
            if (! (within (m.swell, 1.0f) && within (m.inputPeak, 10000.0f) && within (m.wetPeak, 10000.0f)
                   && within (m.burnActivity, 10000.0f) && within (m.breatheDepth, 1.0f)))
                ++outOfRange;
    });

    std::vector<float> left (blockSize), right (blockSize);
    for (int64_t start = 0; start < static_cast<int64_t> (sampleRate); start += blockSize)
    {
        for (int i = 0; i < blockSize; ++i)
            left[static_cast<size_t> (i)] = right[static_cast<size_t> (i)] = 0.5f * std::sin (0.01f * static_cast<float> (start + i));
        engine->setParameters (everyModuleActive());
        engine->process (left.data(), right.data(), blockSize);
    }

    stop = true;
    editor.join();
    EXPECT_EQ (outOfRange.load(), 0);
    EXPECT_GT (engine->meters().inputPeak.load(), 0.0f);
}
