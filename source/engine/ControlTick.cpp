#include "ControlLaws.h"
#include "ReverbEngine.h"
#include "SampleSafety.h"

#include <algorithm>
#include <cmath>
#include <emmintrin.h>

namespace vorla
{
double tankDecaySeconds (float log2DecayTarget, float log2DecayApplied, float log2DecayHeld, bool sizeFading) noexcept
{
    const float applied = sizeFading ? std::max (log2DecayApplied, log2DecayHeld) : log2DecayApplied;
    return std::max (std::exp2 (static_cast<double> (log2DecayTarget)), std::exp2 (static_cast<double> (applied)));
}

double totalLoopSeconds (double diffuserMeanDelay, double hazeCentreShift, double tankMeanLineSeconds,
                         bool sizeFading, double meanLoopBeforeChange) noexcept
{
    const double tankMean = sizeFading ? std::max (tankMeanLineSeconds, meanLoopBeforeChange) : tankMeanLineSeconds;
    return diffuserMeanDelay + (hazeCentreShift + 0.016) + tankMean;
}

float bloomLevelDb (const LinearRamp& amount, const LinearRamp& levelTaming) noexcept
{
    // While the ramps move, the louder side of each counts.
    return bloomLevelDb (std::max (amount.target, amount.value()), std::min (levelTaming.target, levelTaming.value()));
}

float feedSwell (float smoothedSwell, float swellTarget) noexcept
{
    return std::min (std::max (smoothedSwell, swellTarget) + 0.02f, 1.0f);
}

void ReverbEngine::controlTick() noexcept
{
    analyser.controlTick();
    if (idle)
    {
        // While silent, tap and size changes take effect at once instead of gliding.
        haze.ticked = false;
        diffuser.applyPending();
        tank.applyPendingSize();
    }
    haze.controlTick();
    diffuser.controlTick();
    if (idle)
        tank.idleTick();
    else
        tank.controlTick();
    const bool sizeFading = tank.sizeFade < 1.0f;
    if (decayInputs.changed ({ tank.log2DecayTarget, tank.log2DecayApplied, tank.log2DecayHeld, sizeFading ? 1.0 : 0.0 }))
        decaySeconds = tankDecaySeconds (tank.log2DecayTarget, tank.log2DecayApplied, tank.log2DecayHeld, sizeFading);
    bloom.controlTick (decaySeconds, tank.meanLoopSeconds);
    analyser.updateRelease (decaySeconds);

    const double loopSeconds = totalLoopSeconds (diffuser.meanDelay(), haze.centreShift, tank.meanLineSeconds(),
                                                 sizeFading, tank.meanLoopBeforeChange);
    if (hazeRateInput.changed ({ haze.log2Rate }))
        hazeRateHz = std::exp2 (haze.log2Rate);
    if (bloomLevelInputs.changed ({ bloom.amount.target, bloom.amount.value(), bloom.levelTaming.target,
                                    bloom.levelTaming.value() }))
        bloomLevel = bloomLevelDb (bloom.amount, bloom.levelTaming);
    feed.controlTick (analyser.levelDb, decaySeconds, tank.meanLoopSeconds, loopSeconds, 0.8f, haze.amount.value(),
                      bloomLevel, feedSwell (analyser.smoothedSwell, analyser.swellTarget), hazeRateHz);
    burn.controlTick();
    breathe.controlTick (analyser.levelDb);
    for (auto* pair : { &verbCut, &hazeCut, &choirCut, &dryCut })
        pair->controlTick();

    if (! idle)
    {
        // A loop state that is not finite would ring for ever, and come out
        // when the engine wakes: it counts as loud, and the loop starts again
        // from silence.
        const float tankPeak = tank.peakLevel();
        if (! std::isfinite (tankPeak))
            tank.clearLoop();

        // Idle once input and tank have been silent for longer than anything can ring.
        if (inputPeakSinceTick < 1e-9f && tankPeak < 1e-9f)
        {
            silentSamples += controlInterval;
            const int32_t choirTail = choir.isActive() ? choir.tailSamples : 0;
            idle = silentSamples >= idleThreshold + choirTail;
        }
        else
        {
            silentSamples = 0;
        }
    }
    inputPeakSinceTick = 0.0f;
}

inline float ReverbEngine::analyseInput (int32_t i, float& left, float& right) noexcept
{
    left = sanitiseSample (dryLeft[i]);
    right = sanitiseSample (dryRight[i]);

    analyser.process (left, right);

    const float m = std::max (std::abs (left), std::abs (right));
    inputPeakSinceTick = std::max (inputPeakSinceTick, m);
    return m;
}

void ReverbEngine::processSample (int32_t i) noexcept
{
    float left, right;
    const float m = analyseInput (i, left, right);

    if (idle)
    {
        if (m < 1e-9f)
        {
            wetLeft[i] = wetRight[i] = 0.0f;
            ++idleWetSamples;
            idleSample ((left + right) * 0.5f);
            return;
        }
        idle = false;
        silentSamples = 0;
        writeChoirSilence();
        tank.settleModulation();
    }

    auto& frame = chainFrames[static_cast<size_t> (pendingFrames++)];
    frame = ChainFrame {};
    runChain (left, right, analyser.smoothedSwell, frame);
}

int32_t ReverbEngine::silentStretch (int32_t i, int32_t limit) const noexcept
{
    if (inputPositiveZero)
        return limit;

    // A sample is loud when its magnitude is at least 1e-9 and, to pass the
    // sanitising, at most 10000 (NaN fails both); four at a time.
    const auto loud = [] (float x) { return std::abs (x) >= 1e-9f && std::abs (x) <= 10000.0f; };
    const __m128 magnitudeBits = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const __m128 quiet = _mm_set1_ps (1e-9f);
    const __m128 largest = _mm_set1_ps (10000.0f);
    const auto loudLanes = [&] (const float* x)
    {
        const __m128 m = _mm_and_ps (_mm_loadu_ps (x), magnitudeBits);
        return _mm_movemask_ps (_mm_and_ps (_mm_cmpge_ps (m, quiet), _mm_cmple_ps (m, largest)));
    };

    int32_t count = 0;
    while (count + 4 <= limit && (loudLanes (dryLeft.data() + i + count) | loudLanes (dryRight.data() + i + count)) == 0)
        count += 4;
    while (count < limit && ! loud (dryLeft[i + count]) && ! loud (dryRight[i + count]))
        ++count;
    return count;
}

void ReverbEngine::processIdleStretch (int32_t i, int32_t count) noexcept
{
    // What processSample does for each of these idle, silent samples, with the
    // upkeep of all of them done at once.
    std::fill_n (wetLeft.begin() + i, count, 0.0f);
    std::fill_n (wetRight.begin() + i, count, 0.0f);
    idleWetSamples += count;
    if (inputPositiveZero || (allPositiveZero (dryLeft.data() + i, count) && allPositiveZero (dryRight.data() + i, count)))
    {
        // Exact +0 input adds nothing to the input peak, and the analyser and
        // the choir soon have nothing left to do with it.
        analyser.processSilence (count);
        if (! choirWrittenAhead)
            choirSilence += count;
    }
    else
    {
        for (int32_t j = i; j < i + count; ++j)
        {
            float left, right;
            analyseInput (j, left, right);
            choirInput[static_cast<size_t> (j)] = (left + right) * 0.5f;
        }
        if (! choirWrittenAhead)
        {
            writeChoirSilence();
            choir.write (choirInput.data() + i, count);
        }
    }
    idleUpkeep (count);
}

void ReverbEngine::idleSample (float monoInput) noexcept
{
    // The choir's voices keep running on the input, so they sound at once on waking.
    if (! choirWrittenAhead)
    {
        writeChoirSilence();
        choir.write (monoInput);
    }
    idleUpkeep (1);
}

void ReverbEngine::writeChoirSilence() noexcept
{
    choir.writeSilence (choirSilence);
    choirSilence = 0;
}

void ReverbEngine::idleUpkeep (int32_t samples) noexcept
{
    // Smoothers keep moving while idle, so the chain wakes up on current values.
    for (auto* r : { &hazeBlend, &verbBlend, &hazeGain, &width })
        r->advance (samples);
    earlyAmount.advance (samples);

    if (! burn.statesCleared)
    {
        burn.clearStates();
        burn.statesCleared = true;
    }
    // A glide at rest on a positive gain stays exactly there.
    const auto resting = [] (const Glide& g) { return g.step == 0.0f && g.now > 0.0f; };
    if (! (resting (breathe.verbGain) && resting (breathe.hazeDuckGain)))
        for (int32_t i = 0; i < samples; ++i)
            breathe.advanceGains();

    // An idle tick lands a pair on its settings at once, so further ones
    // change nothing: one stands for any number of samples.
    for (auto* pair : { &verbCut, &hazeCut, &choirCut, &dryCut })
        pair->idleTick();
}
} // namespace vorla
