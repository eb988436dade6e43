/*
 * process rejects empty or null buffers, then runs processBlock for the engine's build, which cuts
 * the host block into sub-blocks of at most maxBlockSize under one flush-to-zero scope. Each
 * sub-block copies the input while measuring its peak and whether it is all +0, then walks it
 * between control ticks: leading quiet samples of an idle engine take processIdle, the rest wake
 * the engine and pass through analyser, wet chain and wet mix in runs. The output stage mixes wet
 * and dry into the host buffers; modules are flushed once per host block before the meters are
 * published.
 */
#include "ReverbEngine.h"

#include "blocks/Lanes.h"
#include "blocks/Samples.h"
#include "blocks/ScopedFlushToZero.h"
#include "blocks/Shortcuts.h"
#include "modules/ModeVoicing.h"

#include <algorithm>
#include <cmath>

namespace vorla
{
namespace
{
    // Copies a channel, taking its peak as trackPeak does (four samples at a
    // time: NaN never wins a max, and the largest magnitude is the same
    // whatever the order). Returns whether every sample was +0, bit for bit.
    bool copyAndTrackPeak (const float* from, float* to, int32_t n, float& peak) noexcept
    {
        // Starting the lanes from the incoming peak lets one peak run across both channels; OR-ing
        // the raw bits catches any set bit, including the sign of −0.
        Float4 peaks = Float4::fill (peak);
        Float4 bits = Float4::fill (0.0f);
        int32_t i = 0;
        for (; i + 4 <= n; i += 4)
        {
            const Float4 x = Float4::load (from + i);
            x.store (to + i);
            bits = orBits (bits, x);
            peaks = max (magnitude (x), peaks); // a NaN first operand gives the second
        }
        float each[4];
        peaks.store (each);
        // The four lane maxima fold into the scalar peak; the loop below covers the last n mod 4
        // samples, e.g. 2 of 10.
        for (const float p : each)
            trackPeak (peak, p);

        bool allZero = allBitsZero (bits);
        for (; i < n; ++i)
        {
            to[i] = from[i];
            trackPeak (peak, from[i]);
            allZero = allZero && positiveZero (from[i]);
        }
        return allZero;
    }
} // namespace

void ReverbEngine::prepare (double sampleRate, int32_t newMaxBlockSize)
{
    // At least 1, so the sub-block loop always moves on; the four buffers hold one sub-block each.
    maxBlockSize = std::max (newMaxBlockSize, 1);
    for (auto* v : { &dryLeft, &dryRight, &wetLeft, &wetRight })
        v->assign (static_cast<size_t> (maxBlockSize), 0.0f);

    // The clock is prepared first because the analyser, chain and wet mix take its interval; the
    // idle gate needs the chain's longest tail.
    clock.prepare (sampleRate);

    analyser.prepare (sampleRate, clock.interval());
    chain.prepare (sampleRate, clock.interval(), maxBlockSize);
    wetMix.prepare (sampleRate, clock.interval());
    output.prepare (sampleRate);
    meterPublisher.prepare (sampleRate);
    idleGate.prepare (chain.longestTail());
    reset();
}

void ReverbEngine::reset()
{
    for (auto* v : { &dryLeft, &dryRight, &wetLeft, &wetRight })
        std::fill (v->begin(), v->end(), 0.0f);

    analyser.reset();
    chain.reset();
    wetMix.reset();
    output.reset();
    clock.reset();
    idleGate.reset();
    meterPublisher.reset();
    // The next setParameters passes true as its snap flag once, then clears it.
    snap = true;
}

void ReverbEngine::setParameters (const ParameterSnapshot& snapshot) noexcept
{
    const ParameterSnapshot s = sanitised (snapshot);
    const ModeVoicing voicing = ModeVoicing::forMode (s.mode);
    const bool snapNow = snap;
    snap = false;

    chain.setParameters (s, voicing, snapNow);
    wetMix.setParameters (s, snapNow);
    output.setParameters (s, snapNow);
    analyser.setBloom (s.bloom, voicing.swellTimeScale);
    analyser.setReleaseTimes (voicing.swellReleaseScale, voicing.swellReleaseMax);
}

EngineBuild machineBuild() noexcept
{
#if VORLA_AVX2_BUILD
    // Found once, on the first call.
    static const bool machineHasAvx2 = []
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2") != 0;
    }();
    if (machineHasAvx2)
        return EngineBuild::avx2;
#endif
    return EngineBuild::plain;
}

// The whole block inlined into each build's instance, so that all of it runs
// on that build's instructions (where link-time optimisation reaches across
// the engine's files).
template <typename Build>
[[gnu::flatten]] void ReverbEngine::processBlock (float* left, float* right, int32_t numSamples) noexcept
{
    const ScopedFlushToZero flushToZero;

    for (int32_t position = 0; position < numSamples; position += maxBlockSize)
    {
        // With 1200 samples and maxBlockSize 512 the sub-blocks are 512, 512 and 176.
        const int32_t length = std::min (numSamples - position, maxBlockSize);
        processSubBlock<Build> (left + position, right + position, length);
    }

    flush();
    meterPublisher.publishBlock (analyser.swell(), wetMix.breatheDepthDb() / -30.0f);
}

void ReverbEngine::process (float* left, float* right, int32_t numSamples) noexcept
{
    if (numSamples < 1 || left == nullptr || right == nullptr)
        return;

    // The tag's type selects which processBlock instance runs.
    inBuild (build, [&] (auto tag) { processBlock<decltype (tag)> (left, right, numSamples); });
}

void ReverbEngine::flush() noexcept
{
    analyser.flush();
    chain.flush();
    wetMix.flush();
    output.flush();
}

template <typename Build>
[[gnu::always_inline]] inline void ReverbEngine::processSubBlock (float* left, float* right, int32_t n) noexcept
{
    float inputPeak = 0.0f;
    const bool leftZero = copyAndTrackPeak (left, dryLeft.data(), n, inputPeak);
    // The right channel's copy comes first in the expression so && never skips it; the input
    // counts as +0 only when both channels are.
    inputPositiveZero = copyAndTrackPeak (right, dryRight.data(), n, inputPeak) && leftZero;
    idleWetSamples = 0;
    chain.beginSubBlock (dryLeft.data(), dryRight.data(), n, idleGate.isIdle());

    for (int32_t i = 0; i < n;)
    {
        if (clock.samplesUntilTick() == 0)
        {
            controlTick();
            clock.tickRan();
        }

        // Up to the next tick: while idle the quiet samples need only the
        // upkeep; the first loud one wakes the chain for the rest.
        const int32_t run = plainRendering ? 1 : std::min (n - i, clock.samplesUntilTick());
        int32_t quiet = 0;
        if (idleGate.isIdle())
        {
            // quiet counts the leading samples handled as idle: the whole run when the sub-block
            // is all +0, otherwise what quietRun returns.
            quiet = inputPositiveZero && ! plainRendering ? run : IdleGate::quietRun (dryLeft.data() + i, dryRight.data() + i, run);
            if (quiet > 0)
                processIdle (i, quiet);
        }
        if (quiet < run)
            processChain<Build> (i + quiet, run - quiet);

        clock.advance (run);
        i += run;
    }

    chain.endSubBlock();

    const float wetPeak = output.process (dryLeft.data(), dryRight.data(), wetLeft.data(), wetRight.data(), left, right, n, idleWetSamples);
    meterPublisher.publishSubBlock (inputPeak, wetPeak, wetMix.takeBurnActivity(), n);
}

void ReverbEngine::controlTick() noexcept
{
    analyser.controlTick();
    // The chain's tick yields the decay time that sets the analyser's release, and the wet mix
    // reads the analyser's level after its tick.
    const double decaySeconds = chain.controlTick (idleGate.isIdle(), analyser);
    analyser.updateRelease (decaySeconds);
    wetMix.controlTick (analyser.levelInDb());
    // The tank is looked at only while the silence is counted.
    const float tankPeak = idleGate.isIdle() ? 0.0f : chain.checkedTankPeak();
    idleGate.controlTick (tankPeak, chain.choirTail(), clock.interval());
}

void ReverbEngine::sanitise (int32_t index, int32_t n) noexcept
{
    for (int32_t k = 0; k < n; ++k)
    {
        // The gate hears the louder channel after sanitising, so NaN or over-range input counts as
        // silence.
        runLeft[k] = sanitiseSample (dryLeft[static_cast<size_t> (index + k)]);
        runRight[k] = sanitiseSample (dryRight[static_cast<size_t> (index + k)]);
        idleGate.hear (std::max (std::abs (runLeft[k]), std::abs (runRight[k])));
    }
}

void ReverbEngine::processIdle (int32_t index, int32_t count) noexcept
{
    // Idle samples leave the wet pair at +0 and are counted for the output stage.
    std::fill_n (wetLeft.begin() + index, count, 0.0f);
    std::fill_n (wetRight.begin() + index, count, 0.0f);
    idleWetSamples += count;

    const float* const hostLeft = dryLeft.data() + index;
    const float* const hostRight = dryRight.data() + index;
    if (! plainRendering && (inputPositiveZero || (allPositiveZero (hostLeft, count) && allPositiveZero (hostRight, count))))
    {
        // Exact +0 input adds nothing to the input peak, and the analyser and
        // the choir soon have nothing left to do with it.
        analyser.processSilence (count);
        chain.idle (nullptr, nullptr, count);
    }
    else
    {
        // Quiet input that is not exact +0 is still analysed, in chunks of at most maxRun, with no
        // swell output.
        for (int32_t start = index; start < index + count; start += maxRun)
        {
            const int32_t n = std::min (index + count - start, maxRun);
            sanitise (start, n);
            analyser.process (runLeft, runRight, n, nullptr);
        }
        chain.idle (hostLeft, hostRight, count);
    }
    wetMix.idle (count);
}

template <typename Build>
[[gnu::always_inline]] inline void ReverbEngine::processChain (int32_t index, int32_t count) noexcept
{
    // The first sample is loud: it wakes an idle engine.
    if (idleGate.isIdle())
    {
        // Gate and chain wake before the loud sample is processed, so it gets the full path.
        idleGate.wake();
        chain.wake();
    }

    for (int32_t start = index; start < index + count;)
    {
        // Each run is bounded by the chain's longest run; the analyser's swell for it feeds the
        // chain, whose result the wet mix writes at this run's offset.
        const int32_t n = std::min (index + count - start, chain.longestRun());
        sanitise (start, n);
        analyser.process (runLeft, runRight, n, runSwell);
        chain.process<Build> (runLeft, runRight, runSwell, n, chainRun);
        wetMix.render (chainRun, n, wetLeft.data() + start, wetRight.data() + start);
        start += n;
    }
}

template void ReverbEngine::processBlock<PlainBuild> (float*, float*, int32_t) noexcept;
VORLA_BEGIN_AVX2_BUILD
template void ReverbEngine::processBlock<Avx2Build> (float*, float*, int32_t) noexcept;
VORLA_END_AVX2_BUILD
} // namespace vorla
