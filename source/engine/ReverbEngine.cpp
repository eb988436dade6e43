#include "ReverbEngine.h"

#include "OnePole.h"
#include "SampleSafety.h"
#include "ScopedFlushToZero.h"

#include <algorithm>
#include <cmath>
#include <emmintrin.h>

namespace vorla
{
namespace
{
    int32_t samplesFor (double seconds, double sampleRate) noexcept
    {
        return std::max (static_cast<int32_t> (seconds * sampleRate), 1);
    }

    // Meters show 0..10000; NaN and negative values show as 0.
    float meterValue (float v) noexcept
    {
        return v > 0.0f ? std::min (v, 10000.0f) : 0.0f;
    }

    // Copies a channel, taking its peak as trackPeak does (four samples at a
    // time: NaN never wins a max, and the largest magnitude is the same
    // whatever the order). Returns whether every sample was +0, bit for bit.
    bool copyAndTrackPeak (const float* from, float* to, int32_t n, float& peak) noexcept
    {
        const __m128 magnitudeBits = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        __m128 peaks = _mm_set1_ps (peak);
        __m128i bits = _mm_setzero_si128();
        int32_t i = 0;
        for (; i + 4 <= n; i += 4)
        {
            const __m128 x = _mm_loadu_ps (from + i);
            _mm_storeu_ps (to + i, x);
            bits = _mm_or_si128 (bits, _mm_castps_si128 (x));
            peaks = _mm_max_ps (_mm_and_ps (x, magnitudeBits), peaks); // a NaN first operand gives the second
        }
        alignas (16) float lanes[4];
        _mm_store_ps (lanes, peaks);
        for (const float p : lanes)
            trackPeak (peak, p);

        bool allZero = _mm_movemask_epi8 (_mm_cmpeq_epi32 (bits, _mm_setzero_si128())) == 0xffff;
        for (; i < n; ++i)
        {
            to[i] = from[i];
            trackPeak (peak, from[i]);
            allZero = allZero && positiveZero (from[i]);
        }
        return allZero;
    }
} // namespace

void ReverbEngine::prepare (double newSampleRate, int32_t newMaxBlockSize)
{
    sampleRate = newSampleRate;
    maxBlockSize = std::max (newMaxBlockSize, 1);
    holdSamples = samplesFor (0.1, sampleRate);

    for (auto* v : { &dryLeft, &dryRight, &wetLeft, &wetRight, &choirInput })
        v->assign (static_cast<size_t> (maxBlockSize), 0.0f);

    const int32_t gainRampLength = samplesFor (0.05, sampleRate);
    for (auto* r : { &dryGain, &wetGain, &hazeBlend, &verbBlend, &hazeGain, &width })
        r->setLength (gainRampLength);
    earlyAmount.setLength (gainRampLength);
    for (auto* r : { &tiltLow, &tiltHigh, &bypass })
        r->setLength (samplesFor (0.03, sampleRate));

    tiltCoefLeft = tiltCoefRight = onePoleCoefficient (std::min (800.0, 0.49 * sampleRate), sampleRate);

    designButterworth4 (sideHighPass, 120.0, sampleRate);

    // A -3 dB bell at 300 Hz with q 0.7.
    const double bellA = std::pow (10.0, -0.075);
    bellLeft.design (300.0, 0.7 * bellA, sampleRate);
    bellRight = bellLeft;
    bellFactor = static_cast<float> ((bellA * bellA - 1.0) * bellLeft.k);

    controlInterval = std::max (static_cast<int32_t> (std::lround (sampleRate / 1500.0)), 1);
    chainFrames.assign (static_cast<size_t> (controlInterval), ChainFrame {});

    haze.prepare (sampleRate, controlInterval);
    choir.prepare (sampleRate);
    diffuser.prepare (sampleRate);
    tank.prepare (sampleRate, controlInterval);
    bloom.prepare (sampleRate, controlInterval);
    analyser.prepare (sampleRate, controlInterval);
    feed.prepare (sampleRate, controlInterval);
    burn.prepare (sampleRate, controlInterval);
    breathe.prepare (sampleRate, controlInterval);
    for (auto* pair : { &verbCut, &hazeCut, &choirCut, &dryCut })
        pair->prepare (sampleRate, controlInterval);

    limiters.prepare (sampleRate);
    idleThreshold = computeIdleThreshold();
    reset();
}

int32_t ReverbEngine::computeIdleThreshold() const noexcept
{
    // The longest time a sound can still be ringing somewhere in the chain.
    int32_t longestTail = controlInterval - 3;
    longestTail += diffuser.maxDelaySamples() + tank.maxLength + tank.maxModulationSamples;
    longestTail += bloom.upLeft.maxDelaySamples;
    longestTail += static_cast<int32_t> (haze.lines[0].mask);
    return longestTail;
}

void ReverbEngine::reset()
{
    for (auto* v : { &dryLeft, &dryRight, &wetLeft, &wetRight, &choirInput })
        std::fill (v->begin(), v->end(), 0.0f);
    tiltStateLeft = tiltStateRight = 0.0f;

    haze.reset();
    choir.reset();
    choirSilence = 0;
    diffuser.reset();
    tank.reset();
    bloom.reset();

    previousTank[0] = previousTank[1] = 0.0f;
    lastWidth = -1.0f;
    for (auto& section : sideHighPass)
        section.clear();
    bellLeft.clear();
    bellRight.clear();

    analyser.reset();
    feed.reset();
    burn.reset();
    breathe.reset();
    for (auto* pair : { &verbCut, &hazeCut, &choirCut, &dryCut })
        pair->reset();

    limiters.reset();

    controlCountdown = 0;
    idle = true;
    silentSamples = 0;
    inputPeakSinceTick = 0.0f;
    for (auto* m : { &meters.swell, &meters.inputPeak, &meters.wetPeak, &meters.burnActivity, &meters.breatheDepth })
        m->store (0.0f, std::memory_order_relaxed);
    inputHold = wetHold = burnHold = PeakHold {};
    snap = true;
}

// Built for AVX2 and for any x86-64 (without fused multiply-add, so both give
// the same samples); the loader picks one for the machine. The whole chain is
// inlined into each, so all of it runs on that build's instructions. Only the
// plain build under ThreadSanitizer (the loader picks a clone before the
// sanitizer's runtime is up, and that crashes) and under clang (which refuses
// clones of a flattened function).
// Windows has no loader that picks clones (ELF's ifunc): there the two builds
// are functions of their own, and one is picked when the module loads.
#if defined(__clang__) || defined(__SANITIZE_THREAD__)
  #define VORLA_BLOCK_BUILDS __attribute__ ((flatten))
#elif defined(_WIN32)
  #define VORLA_BLOCK_BUILDS __attribute__ ((always_inline)) inline
  #define VORLA_BLOCK_DISPATCH 1
#else
  #define VORLA_BLOCK_BUILDS __attribute__ ((flatten, target_clones ("avx2", "default")))
#endif

namespace
{
    // Local to this file, so no other sees two definitions.
    VORLA_BLOCK_BUILDS void processBlock (ReverbEngine& engine, float* left, float* right, int32_t numSamples) noexcept
    {
        const ScopedFlushToZero flushToZero;

        for (int32_t position = 0; position < numSamples; position += engine.maxBlockSize)
        {
            const int32_t length = std::min (numSamples - position, engine.maxBlockSize);
            engine.processSubBlock (left + position, right + position, length);
        }

        engine.flushStates();

        engine.meters.swell.store (engine.analyser.smoothedSwell, std::memory_order_relaxed);
        engine.meters.breatheDepth.store (engine.breathe.depthDb / -30.0f, std::memory_order_relaxed);
    }

#if VORLA_BLOCK_DISPATCH
    __attribute__ ((flatten)) void processBlockDefault (ReverbEngine& engine, float* left, float* right, int32_t numSamples) noexcept
    {
        processBlock (engine, left, right, numSamples);
    }

    __attribute__ ((flatten, target ("avx2"))) void processBlockAvx2 (ReverbEngine& engine, float* left, float* right, int32_t numSamples) noexcept
    {
        processBlock (engine, left, right, numSamples);
    }

    // Chosen once, when the module is loaded.
    const auto processBlockForThisCpu = []
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2") ? processBlockAvx2 : processBlockDefault;
    }();
#endif
} // namespace

void ReverbEngine::process (float* left, float* right, int32_t numSamples) noexcept
{
    if (numSamples < 1 || left == nullptr || right == nullptr)
        return;

#if VORLA_BLOCK_DISPATCH
    processBlockForThisCpu (*this, left, right, numSamples);
#else
    processBlock (*this, left, right, numSamples);
#endif
}

void ReverbEngine::flushStates() noexcept
{
    flushTiny (tiltStateLeft);
    flushTiny (tiltStateRight);
    for (auto& section : sideHighPass)
        section.flush();
    bellLeft.flush();
    bellRight.flush();

    haze.flush();
    choir.flush();
    tank.flush();
    bloom.flush();
    analyser.flush();
    feed.flush();
    burn.flush();
    breathe.flush();
    for (auto* pair : { &verbCut, &hazeCut, &choirCut, &dryCut })
        pair->flush();

    limiters.flush();
}

void ReverbEngine::processSubBlock (float* left, float* right, int32_t n) noexcept
{
    float inputPeak = 0.0f;
    const bool leftZero = copyAndTrackPeak (left, dryLeft.data(), n, inputPeak);
    inputPositiveZero = copyAndTrackPeak (right, dryRight.data(), n, inputPeak) && leftZero;
    idleWetSamples = 0;

    // The choir's parameters change only between blocks, so one that is not
    // active now stays so for the sub-block and nothing hears it: its voices
    // are kept running in one go instead of sample by sample in the chain.
    // (While idle the upkeep loop writes it, next to the analyser's filters.)
    choirWrittenAhead = ! idle && ! choir.isActive();
    if (choirWrittenAhead)
    {
        for (int32_t i = 0; i < n; ++i)
            choirInput[static_cast<size_t> (i)] = (sanitiseSample (left[i]) + sanitiseSample (right[i])) * 0.5f;
        choir.write (choirInput.data(), n);
    }

    // The countdown carries across sub-blocks and blocks, so ticks stay evenly
    // spaced however the host cuts its buffers.
    for (int32_t i = 0; i < n;)
    {
        if (--controlCountdown < 0)
        {
            renderOutput (i);
            controlTick();
            controlCountdown = controlInterval - 1;
        }

        // While idle, the silent samples up to the next tick need only the upkeep.
        const int32_t stretch = idle ? silentStretch (i, std::min (n - i, controlCountdown + 1)) : 0;
        if (stretch > 0)
        {
            processIdleStretch (i, stretch);
            controlCountdown -= stretch - 1;
            i += stretch;
        }
        else
        {
            processSample (i);
            ++i;
        }
    }

    renderOutput (n);
    writeChoirSilence();

    const float wetPeak = applyTilt (n);
    mixToOutput (left, right, n);

    const float burnActivity = burn.takeActivity();
    meters.inputPeak.store (inputHold.update (meterValue (inputPeak), n, holdSamples), std::memory_order_relaxed);
    meters.wetPeak.store (wetHold.update (meterValue (wetPeak), n, holdSamples), std::memory_order_relaxed);
    meters.burnActivity.store (burnHold.update (meterValue (burnActivity), n, holdSamples), std::memory_order_relaxed);
}
} // namespace vorla
