/*
 * Tests ReverbEngine's frame handling: the control interval at each sample rate, when control
 * ticks fall across blocks, empty or null blocks, output that does not depend on block size, and
 * keeping the caller's flush-to-zero setting. It also tests the dry/wet mix and bypass crossfade,
 * bad input samples, the held input-peak meter and idle detection. Each test builds its own engine
 * through preparedEngine, which prepares it and then applies a snapshot. Buffers are fed through
 * processInBlocks or processSilence. EngineTestAccess reads private state such as the samples
 * until the next tick, the tank and its lines, the wet buffer and the output gains.
 */
#include "engine/ParameterMapping.h"
#include "engine/ReverbEngine.h"
#include "support/EngineTestAccess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>
#include <xmmintrin.h>

using namespace vorla;
using Access = EngineTestAccess;

namespace
{
// Non-finite values that the tests put into the input or into the tank state.
constexpr float nanF = std::numeric_limits<float>::quiet_NaN();
constexpr float infF = std::numeric_limits<float>::infinity();

// A default snapshot leaves every parameter at its default.
std::unique_ptr<ReverbEngine> preparedEngine (double sampleRate, int32_t maxBlock, const ParameterSnapshot& snapshot = {})
{
    auto engine = std::make_unique<ReverbEngine>();
    engine->prepare (sampleRate, maxBlock);
    engine->setParameters (snapshot);
    return engine;
}

// Only mix differs from the default snapshot.
ParameterSnapshot withMix (float mix)
{
    ParameterSnapshot s;
    s.mix = mix;
    return s;
}

// Sample 0 is always 0 because the phase starts at zero; for example, 440 Hz at 48 kHz gives about
// 109 samples per cycle.
std::vector<float> tone (int n, double frequency, double sampleRate, float level = 0.5f)
{
    std::vector<float> v (static_cast<size_t> (n));
    for (int i = 0; i < n; ++i)
        v[static_cast<size_t> (i)] = level * static_cast<float> (std::sin (6.283185307179586 * frequency * i / sampleRate));
    return v;
}

// Processes both channels in host blocks of the given size.
void processInBlocks (ReverbEngine& engine, std::vector<float>& left, std::vector<float>& right, int blockSize)
{
    for (size_t position = 0; position < left.size(); position += static_cast<size_t> (blockSize))
    {
        // The last call may be shorter: 8192 samples in blocks of 7 gives 1170 calls of 7 and one
        // call of 2.
        const auto n = std::min (left.size() - position, static_cast<size_t> (blockSize));
        engine.process (left.data() + position, right.data() + position, static_cast<int32_t> (n));
    }
}

void processSilence (ReverbEngine& engine, int n)
{
    // The vectors are zero-filled, so the engine gets true silence.
    std::vector<float> l (static_cast<size_t> (n)), r (static_cast<size_t> (n));
    engine.process (l.data(), r.data(), n);
}
} // namespace

//==============================================================================
TEST (EngineFrame, ControlIntervalFollowsTheSampleRate)
{
    struct Case { double rate; int32_t interval; };
    // The table matches rate / 1500 rounded to the nearest whole number, with a minimum of 1:
    // 44100 gives 29.4 → 29, 22050 gives 14.7 → 15, and 700 gives 0.47, which is raised to 1.
    for (const auto c : { Case { 44100, 29 }, Case { 48000, 32 }, Case { 96000, 64 }, Case { 192000, 128 },
                          Case { 22050, 15 }, Case { 2249, 1 }, Case { 1000, 1 }, Case { 700, 1 } })
    {
        ReverbEngine engine;
        engine.prepare (c.rate, 64);
        EXPECT_EQ (engine.controlInterval(), c.interval) << c.rate;
    }
}

TEST (EngineFrame, FirstSampleAfterResetRunsATick)
{
    auto engine = preparedEngine (48000, 64);
    processSilence (*engine, 10);
    engine->reset();
    // A count of 0 means the next sample runs a tick, and after that tick the count restarts at
    // interval - 1.
    ASSERT_EQ (Access::samplesUntilTick (*engine), 0);
    processSilence (*engine, 1);
    EXPECT_EQ (Access::samplesUntilTick (*engine), engine->controlInterval() - 1);
}

TEST (EngineFrame, TicksStayEvenlySpacedAcrossBlocksAndSubBlocks)
{
    // Ticks run at samples 0, I, 2I, ... after reset, whatever the block sizes.
    for (const int blockSize : { 1, 5, 7, 64, 300 })
    {
        // Blocks of 64 and 300 are larger than the prepared maximum of 16, and the tick spacing
        // must still hold for them.
        auto engine = preparedEngine (44100, 16);
        const int32_t interval = engine->controlInterval();
        int processed = 0;
        for (int round = 0; round < 40; ++round)
        {
            processSilence (*engine, blockSize);
            processed += blockSize;
            ASSERT_EQ (Access::samplesUntilTick (*engine), interval - 1 - (processed - 1) % interval) << "block " << blockSize;
        }
    }
}

TEST (EngineFrame, EmptyOrNullBlocksChangeNothing)
{
    auto engine = preparedEngine (48000, 64);
    float sample = 0.5f;
    engine->process (&sample, &sample, 0);
    engine->process (nullptr, &sample, 1);
    engine->process (&sample, nullptr, 1);
    // No tick ran, so the count is still 0, and no sample was written.
    EXPECT_EQ (Access::samplesUntilTick (*engine), 0);
    EXPECT_EQ (sample, 0.5f);
}

TEST (EngineFrame, BlockSizeDoesNotChangeTheOutput)
{
    // A mix, tint and bypass change ramping across many block and sub-block boundaries.
    auto run = [] (int blockSize)
    {
        ParameterSnapshot start;
        start.mix = 0.2f;
        auto engine = preparedEngine (48000, 512, start);
        ParameterSnapshot changed = start;
        changed.mix = 0.9f;
        changed.tint = 0.7f;
        changed.bypass = true;
        engine->setParameters (changed);

        auto left = tone (8192, 440.0, 48000.0);
        auto right = tone (8192, 660.0, 48000.0, 0.8f);
        left[100] = nanF;
        right[2000] = 30000.0f;
        processInBlocks (*engine, left, right, blockSize);
        return std::make_pair (left, right);
    };

    // The reference is one call of 8192 samples, far larger than the prepared 512, so every
    // smaller block size is compared against a single call.
    const auto reference = run (8192);
    for (const int blockSize : { 1, 7, 512 })
    {
        const auto result = run (blockSize);
        for (size_t i = 0; i < reference.first.size(); ++i)
        {
            // NaN never compares equal, so the NaN that reaches left at sample 100 is checked with
            // isnan.
            if (std::isnan (reference.first[i]))
                ASSERT_TRUE (std::isnan (result.first[i])) << i;
            else
                ASSERT_EQ (result.first[i], reference.first[i]) << "block " << blockSize << " sample " << i;
            ASSERT_EQ (result.second[i], reference.second[i]) << "block " << blockSize << " sample " << i;
        }
    }
}

TEST (EngineFrame, FlushToZeroSettingIsRestored)
{
    // Bits 15 and 6 of MXCSR are the SSE flush-to-zero and denormals-are-zero bits. The engine is
    // run once with both bits cleared and once with both set.
    const unsigned int found = _mm_getcsr();
    for (const unsigned int setting : { found & ~0x8040u, found | 0x8040u })
    {
        _mm_setcsr (setting);
        auto engine = preparedEngine (48000, 64);
        processSilence (*engine, 200);
        // The low six bits are sticky exception flags that any rounding sets.
        constexpr unsigned int exceptionFlags = 0x3fu;
        // After processing, every bit except the exception flags must be exactly as set before the
        // engine ran.
        EXPECT_EQ (_mm_getcsr() & ~exceptionFlags, setting & ~exceptionFlags);
    }
    // Puts back the thread's original setting so later tests are not affected.
    _mm_setcsr (found);
}

//==============================================================================
TEST (EngineMix, MixZeroPassesTheInputBitForBit)
{
    ParameterSnapshot s = withMix (0.0f);
    // Tint is set to 1 to show that at mix 0 it still leaves the dry samples untouched. The 3.0
    // level shows the dry path does not clip either.
    s.tint = 1.0f;
    auto engine = preparedEngine (48000, 256, s);
    auto left = tone (4096, 330.0, 48000.0, 3.0f);
    auto right = tone (4096, 50.0, 48000.0, 0.999f);
    const auto inLeft = left, inRight = right;
    processInBlocks (*engine, left, right, 1000);
    EXPECT_EQ (left, inLeft);
    EXPECT_EQ (right, inRight);
}

TEST (EngineMix, BypassReachesTheInputBitForBitAfter30ms)
{
    const double rate = 44100.0;
    // 0.03 × 44100 = 1323 samples of crossfade.
    const int fade = static_cast<int> (0.03 * rate);
    ParameterSnapshot off = withMix (0.5f);
    ParameterSnapshot on = off;
    on.bypass = true;

    // A twin that is never bypassed: the chain runs on under the bypass, so once
    // the crossfade back has ended both give the same output.
    auto engine = preparedEngine (rate, 512, off);
    auto twin = preparedEngine (rate, 512, off);
    engine->setParameters (on);

    auto left = tone (fade + 500, 300.0, rate);
    auto right = tone (fade + 500, 500.0, rate);
    const auto inLeft = left, inRight = right;
    auto twinLeft = left, twinRight = right;
    processInBlocks (*engine, left, right, 128);
    processInBlocks (*twin, twinLeft, twinRight, 128);

    // Halfway through the fade, at sample 661, the output still differs from the input.
    EXPECT_NE (left[static_cast<size_t> (fade / 2)], inLeft[static_cast<size_t> (fade / 2)]) << "fades, not jumps";
    // From sample 1322 on, the bypassed output is the input exactly.
    for (size_t i = static_cast<size_t> (fade - 1); i < left.size(); ++i)
    {
        ASSERT_EQ (left[i], inLeft[i]) << i;
        ASSERT_EQ (right[i], inRight[i]) << i;
    }

    engine->setParameters (off);
    // Both engines get the original tone again, so the engine coming out of bypass can be compared
    // with the twin, which was never bypassed.
    left = twinLeft = inLeft;
    right = twinRight = inRight;
    processInBlocks (*engine, left, right, 128);
    processInBlocks (*twin, twinLeft, twinRight, 128);
    EXPECT_NE (left[static_cast<size_t> (fade / 2)], twinLeft[static_cast<size_t> (fade / 2)]) << "fades back";
    for (size_t i = static_cast<size_t> (fade - 1); i < left.size(); ++i)
    {
        ASSERT_EQ (left[i], twinLeft[i]) << i;
        ASSERT_EQ (right[i], twinRight[i]) << i;
    }
}

TEST (EngineMix, BadInputSamples)
{
    // The wet side processes a bad sample as 0, so everything but that sample
    // matches a run with a 0 in its place. At that sample the dry path and the
    // bypass carry it as received, except that a dry gain of exactly 0 removes it.
    struct Case { float mix; bool bypass; float input; bool passes; };
    // passes marks the cases where the bad value is expected to reach sample 50 of the output. At
    // mix 1 the dry gain is exactly 0, so the value is removed there.
    for (const auto c : { Case { 1.0f, false, nanF, false }, Case { 1.0f, false, infF, false },
                          Case { 1.0f, false, -infF, false }, Case { 1.0f, false, 20000.0f, false },
                          Case { 0.5f, false, 20000.0f, true }, Case { 0.0f, false, nanF, true },
                          Case { 0.0f, false, 20000.0f, true }, Case { 1.0f, true, nanF, true },
                          Case { 1.0f, true, -infF, true } })
    {
        ParameterSnapshot s = withMix (c.mix);
        s.bypass = c.bypass;
        auto run = [&] (float sample)
        {
            auto engine = preparedEngine (48000, 64, s);
            auto left = tone (3000, 200.0, 48000.0);
            auto right = tone (3000, 300.0, 48000.0);
            left[50] = right[50] = sample;
            processInBlocks (*engine, left, right, 64);
            return std::make_pair (left, right);
        };
        const auto result = run (c.input);
        // The reference run has 0 at sample 50, which is how the wet side sees any bad sample.
        const auto reference = run (0.0f);

        const auto label = testing::Message() << "mix " << c.mix << " bypass " << c.bypass << " input " << c.input;
        for (size_t i = 0; i < result.first.size(); ++i)
        {
            if (i == 50 && c.passes)
                continue;
            ASSERT_EQ (result.first[i], reference.first[i]) << label << " sample " << i;
            ASSERT_EQ (result.second[i], reference.second[i]) << label << " sample " << i;
        }
        // Subtracting anything from NaN gives NaN, so a NaN that passes through is checked by
        // kind, not by difference.
        if (c.passes && std::isnan (c.input))
            EXPECT_TRUE (std::isnan (result.first[50])) << label;
        else if (c.passes)
            EXPECT_EQ (result.first[50] - reference.first[50], dryWetGains (c.bypass ? 0.0f : c.mix).dry * c.input) << label;
    }
}

//==============================================================================
TEST (PeakHold, ShowsPeaksAtOnceAndReleasesInHoldPeriods)
{
    PeakHold hold;
    constexpr int32_t holdSamples = 100;
    struct Step { float value; int32_t n; float shown; };
    // Each step feeds n samples of one value and expects the level shown afterwards. The level
    // falls only when a hold period ends, and then only to the largest value of that period. A
    // larger value shows at once, even after a single sample.
    const Step steps[] = {
        { 0.5f, 40, 0.5f },  // a new peak shows at once
        { 0.2f, 40, 0.5f },  // and holds
        { 0.3f, 40, 0.5f },
        { 0.1f, 40, 0.3f },  // the period ends: the largest value seen in it
        { 0.1f, 40, 0.3f },
        { 0.0f, 40, 0.3f },
        { 0.0f, 40, 0.1f },
        { 0.7f, 1, 0.7f },
    };
    for (const auto& s : steps)
        EXPECT_EQ (hold.update (s.value, s.n, holdSamples), s.shown);
}

TEST (EngineMeters, InputPeakIsClampedAndHeld)
{
    struct Case { float left, right, shown; };
    // The peak is the largest magnitude over both channels. 20000 and infinity are clamped to
    // 10000. A NaN is ignored, so the other channel's 0.25 shows. Two NaNs show 0.
    for (const auto c : { Case { 0.5f, 0.1f, 0.5f }, Case { -0.7f, 0.2f, 0.7f }, Case { 20000.0f, 0.0f, 10000.0f },
                          Case { infF, 0.0f, 10000.0f }, Case { nanF, 0.25f, 0.25f }, Case { -nanF, nanF, 0.0f } })
    {
        auto engine = preparedEngine (48000, 64);
        std::vector<float> left (64, 0.0f), right (64, 0.0f);
        left[10] = c.left;
        right[20] = c.right;
        engine->process (left.data(), right.data(), 64);
        EXPECT_EQ (engine->meters().inputPeak.load(), c.shown) << c.left << ", " << c.right;
    }
}

TEST (EngineMeters, SingleLoudSampleHoldsForATenthOfASecond)
{
    auto engine = preparedEngine (48000, 64);
    std::vector<float> left (64, 0.0f), right (64, 0.0f);
    left[0] = 0.8f;
    engine->process (left.data(), right.data(), 64);
    EXPECT_EQ (engine->meters().inputPeak.load(), 0.8f);

    // shownFor counts from the block that held the 0.8 sample. The loop ends when the meter drops,
    // or after one second as a limit.
    int shownFor = 64;
    while (engine->meters().inputPeak.load() == 0.8f && shownFor < 48000)
    {
        processSilence (*engine, 64);
        shownFor += 64;
    }
    // 4800 samples is 0.1 s at 48 kHz. The meter is only checked every 64 samples, so the
    // tolerance is one block.
    EXPECT_GE (shownFor - 64, 4800);
    EXPECT_LE (shownFor - 64, 4800 + 64);
    EXPECT_EQ (engine->meters().inputPeak.load(), 0.0f);
}

TEST (EngineMeters, ResetClearsTheMeters)
{
    auto engine = preparedEngine (48000, 64);
    std::vector<float> left (64, 0.9f), right (64, 0.9f);
    engine->process (left.data(), right.data(), 64);
    ASSERT_GT (engine->meters().inputPeak.load(), 0.0f);
    engine->reset();
    EXPECT_EQ (engine->meters().inputPeak.load(), 0.0f);
    processSilence (*engine, 64);
    // If only the displayed value had been zeroed, the held 0.9 would reappear on the next block.
    EXPECT_EQ (engine->meters().inputPeak.load(), 0.0f) << "the hold was cleared too";
}

//==============================================================================
TEST (EngineIdle, WakesOnTheFirstAudibleSample)
{
    struct Case { float input; bool wakes; };
    // The wake level lies between 0.5e-9 and 1e-9 in magnitude, and the sign does not matter. A
    // huge or non-finite sample does not wake the engine.
    for (const auto c : { Case { 1e-9f, true }, Case { -1e-9f, true }, Case { 0.5e-9f, false }, Case { 20000.0f, false },
                          Case { nanF, false }, Case { infF, false } })
    {
        auto engine = preparedEngine (48000, 64);
        ASSERT_TRUE (engine->isIdle());
        // The silent samples place the single test sample after sample 0.
        processSilence (*engine, 5);
        std::vector<float> left { c.input }, right { 0.0f };
        engine->process (left.data(), right.data(), 1);
        EXPECT_EQ (engine->isIdle(), ! c.wakes) << c.input;
    }
}

TEST (EngineIdle, GoesIdleAfterTheThresholdInWholeControlIntervals)
{
    for (const double rate : { 44100.0, 96000.0 })
    {
        auto engine = preparedEngine (rate, 256);
        const int32_t interval = engine->controlInterval();
        // Just loud enough to wake the engine, too quiet to set the tank ringing.
        std::vector<float> left { 1e-9f }, right { 0.0f };
        engine->process (left.data(), right.data(), 1); // sample 0, after the first tick
        ASSERT_FALSE (engine->isIdle());

        // The tick at sample I still sees the loud sample; silence is counted
        // from the tick at 2I on, one interval per tick.
        const int32_t ticksNeeded = (Access::idleThreshold (*engine) + interval - 1) / interval + 1;
        const int32_t idleAt = ticksNeeded * interval;
        // Samples 0 to idleAt - 1 have now run, so the tick at sample idleAt is still to come, and
        // the one following sample runs it.
        processSilence (*engine, idleAt - 1);
        EXPECT_FALSE (engine->isIdle()) << rate;
        processSilence (*engine, 1);
        EXPECT_TRUE (engine->isIdle()) << rate;

        // While idle the wet signal is 0 and the output is the dry path alone.
        std::vector<float> l (256, 0.5e-9f), r (256, -0.5e-9f);
        engine->process (l.data(), r.data(), 256);
        EXPECT_TRUE (engine->isIdle());
        // The output must equal the engine's current dry gain times the input, with nothing added
        // from the wet side.
        EXPECT_EQ (l[255], Access::dryGain (Access::output (*engine)).value() * 0.5e-9f);
        EXPECT_EQ (Access::wetLeft (*engine)[255], 0.0f);
    }
}

// Sanitised input cannot put a NaN into the loop, but should one ever get
// there it must not circulate through an idle engine and come out on waking.
TEST (EngineIdle, ANonFiniteLoopCountsAsLoudAndIsCleared)
{
    auto engine = preparedEngine (48000, 512);
    // Fills the tank with 0.1 s of tone before its state is corrupted.
    auto left = tone (4800, 440.0, 48000.0), right = left;
    processInBlocks (*engine, left, right, 512);

    auto& tank = Access::tank (Access::chain (*engine));
    Access::dampState (tank)[3] = nanF;
    auto& line = Access::line (tank, 5);
    std::fill (line.buffer.begin(), line.buffer.end(), nanF);
    EXPECT_EQ (tank.peakLevel(), infF);

    bool wentIdle = false;
    // Gives up after 40 seconds of silence, which is 3750 blocks of 512.
    for (int block = 0; block < 48000 * 40 / 512 && ! wentIdle; ++block)
    {
        processSilence (*engine, 512);
        wentIdle = engine->isIdle();
    }
    ASSERT_TRUE (wentIdle);
    // Going idle must also have cleared the loop, not just muted it.
    EXPECT_LT (tank.peakLevel(), 1e-9f);

    left = tone (48000, 440.0, 48000.0);
    right = left;
    processInBlocks (*engine, left, right, 512);
    // After waking with a second of tone, every output sample must be finite, so no NaN came back
    // out of the loop.
    for (size_t i = 0; i < left.size(); ++i)
        ASSERT_TRUE (std::isfinite (left[i]) && std::isfinite (right[i])) << i;
}
