#include "WetChain.h"

#include "ChannelMixing.h"
#include "ControlLaws.h"
#include "OnePole.h"
#include "ParameterMapping.h"
#include "SampleSafety.h"
#include "SectionPair.h"
#include "SoftClip.h"

#include <algorithm>
#include <cmath>

namespace vorla
{
void WetChain::prepare (double newSampleRate, int32_t newControlInterval, int32_t maxBlockSize)
{
    sampleRate = newSampleRate;
    controlInterval = newControlInterval;
    choirInput.assign (static_cast<size_t> (maxBlockSize), 0.0f);
    earlyAmount.setLength (std::max (static_cast<int32_t> (0.05 * sampleRate), 1));

    // q 0.7 and a gain of A^2 at the centre.
    const double bellA = std::pow (10.0, -0.075);
    bellLeft.design (300.0, 0.7 * bellA, sampleRate);
    bellRight = bellLeft;
    bellFactor = static_cast<float> ((bellA * bellA - 1.0) * bellLeft.k);

    haze.prepare (sampleRate, controlInterval);
    choir.prepare (sampleRate);
    diffuser.prepare (sampleRate);
    tank.prepare (sampleRate, controlInterval);
    bloom.prepare (sampleRate, controlInterval);
    feed.prepare (sampleRate, controlInterval);
    for (auto* pair : { &hazeCut, &dryCut })
        pair->prepare (sampleRate, controlInterval);
}

void WetChain::reset() noexcept
{
    std::fill (choirInput.begin(), choirInput.end(), 0.0f);
    haze.reset();
    choir.reset();
    choirSilence = 0;
    diffuser.reset();
    tank.reset();
    bloom.reset();
    previousTank[0] = previousTank[1] = 0.0f;
    bellLeft.clear();
    bellRight.clear();
    feed.reset();
    for (auto* pair : { &hazeCut, &dryCut })
        pair->reset();
}

void WetChain::setParameters (const ParameterSnapshot& s, const ModeVoicing& voicing, bool snap) noexcept
{
    earlyAmount.setTarget (earlyTapAmount (s.space, s.decay), snap);
    haze.setHaze (s.haze, s.rate, snap);
    haze.setVibrato (voicing.hazeVibrato, snap);
    choir.setParameters (s.choir, s.interval, voicing, snap);
    // "space" scales tank and diffuser together, 0.5x to 2x.
    const double sizeScale = std::exp2 ((static_cast<double> (s.space) - 0.5) * 2.0);
    tank.setSize (100.0 * sizeScale, snap);
    diffuser.setSize (sizeScale, snap);
    diffuser.setStretch (voicing.diffuserStretch, snap);
    tank.setDecay (s.decay, s.shine, snap);
    tank.setModulation (voicing.tankModCents, snap);
    bloom.setParameters (s.bloom, s.interval, s.shine, s.mode, voicing, snap);
    feed.setFeed (s.feed, snap);
    for (auto* pair : { &hazeCut, &dryCut })
        pair->setCutoffs (s.hazelowcut, s.hazehighcut, snap);
}

double WetChain::controlTick (bool idle, const InputAnalyser& analyser) noexcept
{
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

    const double loopSeconds = totalLoopSeconds (diffuser.meanDelay(), haze.centreShift, tank.meanLineSeconds(),
                                                 sizeFading, tank.meanLoopBeforeChange);
    if (hazeRateInput.changed ({ haze.log2Rate }))
        hazeRateHz = std::exp2 (haze.log2Rate);
    if (bloomLevelInputs.changed ({ bloom.amount.target, bloom.amount.value(), bloom.levelTaming.target,
                                    bloom.levelTaming.value() }))
        bloomLevel = bloomLevelDb (bloom.amount, bloom.levelTaming);
    feed.controlTick (analyser.levelDb, decaySeconds, tank.meanLoopSeconds, loopSeconds, 0.8f, haze.amount.value(),
                      bloomLevel, feedSwell (analyser.smoothedSwell, analyser.swellTarget), hazeRateHz);
    for (auto* pair : { &hazeCut, &dryCut })
        pair->controlTick();
    return decaySeconds;
}

const float* WetChain::monoInput (const float* hostLeft, const float* hostRight, int32_t n) noexcept
{
    for (int32_t i = 0; i < n; ++i)
        choirInput[static_cast<size_t> (i)] = (sanitiseSample (hostLeft[i]) + sanitiseSample (hostRight[i])) * 0.5f;
    return choirInput.data();
}

void WetChain::beginSubBlock (const float* hostLeft, const float* hostRight, int32_t n, bool idle) noexcept
{
    choirWrittenAhead = ! idle && ! choir.isActive();
    if (choirWrittenAhead)
        choir.write (monoInput (hostLeft, hostRight, n), n);
}

void WetChain::endSubBlock() noexcept
{
    writeChoirSilence();
}

void WetChain::idle (const float* hostLeft, const float* hostRight, int32_t n) noexcept
{
    // The choir's voices keep running on the input, so they sound at once on waking.
    if (! choirWrittenAhead)
    {
        if (hostLeft == nullptr)
        {
            choirSilence += n;
        }
        else
        {
            writeChoirSilence();
            choir.write (monoInput (hostLeft, hostRight, n), n);
        }
    }

    earlyAmount.advance (n);
    // An idle tick lands a pair on its settings at once, so further ones
    // change nothing: one stands for any number of samples.
    for (auto* pair : { &hazeCut, &dryCut })
        pair->idleTick();
}

void WetChain::wake() noexcept
{
    writeChoirSilence();
    tank.settleModulation();
}

void WetChain::writeChoirSilence() noexcept
{
    choir.writeSilence (choirSilence);
    choirSilence = 0;
}

void WetChain::process (float left, float right, float swell, ChainFrame& frame) noexcept
{
    float bloomL = 0.0f, bloomR = 0.0f;
    bloom.process (previousTank[0], previousTank[1], swell, &bloomL, &bloomR);

    // The feed path returns the tank's previous output to the front of the chain.
    // Both channels at once, in lanes 0 and 1.
    const float feedGain = feed.feedGain.next();
    const float levelGain = feed.levelGain.next();
    const __m128 fedBack = channelPair (previousTank[0], previousTank[1]);
    const __m128 fed = _mm_mul_ps (_mm_sub_ps (fedBack, onePoleLowPass (feed.feedHighPass, fedBack)), _mm_set1_ps (feedGain));
    const float fedL = leftOf (fed), fedR = rightOf (fed);
    feed.energy += (fedL * fedL + fedR * fedR) * 0.5f;

    // +1 dB into the clip and -1 dB after it, under the energy limiter.
    const __m128 driven = _mm_mul_ps (_mm_mul_ps (fed, _mm_set1_ps (levelGain)), _mm_set1_ps (1.1220185f));
    const __m128 smoothed = onePoleLowPass (feed.feedLowPass, _mm_mul_ps (feedSoftClip (driven), _mm_set1_ps (0.8912509f)));
    const float feedL = leftOf (smoothed), feedR = rightOf (smoothed);

    // The choir sings on the mono input; while it does, the dry input reaches
    // the haze at the choir's dry gain, with the voices added.
    const float mono = (left + right) * 0.5f;
    float inL = left, inR = right;
    if (choir.isActive())
    {
        frame.choirActive = true;
        choir.process (mono, &frame.choirLeft, &frame.choirRight);
        inL = left * choir.dryGain + frame.choirLeft;
        inR = right * choir.dryGain + frame.choirRight;
    }
    else if (! choirWrittenAhead)
    {
        choir.write (mono);
    }
    frame.chorusLeft = choir.chorusLeft;
    frame.chorusRight = choir.chorusRight;
    frame.choirOutputGain = choir.outputLowPassGain;

    haze.process (feedL + inL, feedR + inR, &frame.hazeLeft, &frame.hazeRight);
    float dL = left, dR = right;
    CutFilterPair::processActive (hazeCut, &frame.hazeLeft, &frame.hazeRight, dryCut, &dL, &dR);

    // The reverb hears the dry input, the haze and the bloom, spread over eight
    // channels as alternating mid and side.
    const float sumL = 0.6f * dL + 0.8f * frame.hazeLeft + bloomL;
    const float sumR = 0.6f * dR + 0.8f * frame.hazeRight + bloomR;
    const float mid = 0.35355338f * (sumL + sumR);
    const float side = 0.35355338f * (sumL - sumR);
    float channels[8] = { mid, side, mid, side, mid, side, mid, side };

    diffuser.process (channels);

    // The early tap: the diffused input and the tank's half-length taps, raised
    // for small spaces and short decays.
    const float early = earlyAmount.next(); // steps every sample, used or not
    float earlyL = 0.0f, earlyR = 0.0f;
    if (early != 0.0f)
        downmix8to2 (channels, &earlyL, &earlyR);

    tank.process (channels, &previousTank[0], &previousTank[1], &frame.verbLeft, &frame.verbRight);

    if (early != 0.0f)
    {
        float tapL = 0.0f, tapR = 0.0f;
        tank.extraTaps (&tapL, &tapR);
        frame.verbLeft += early * (earlyL + 0.7f * tapL);
        frame.verbRight += early * (earlyR + 0.7f * tapR);
    }
}

void WetChain::shape (ChainFrame* frames, int32_t count) noexcept
{
    for (int32_t k = 0; k < count; ++k)
    {
        auto& frame = frames[k];

        // The tank's tone: a one-pole low-pass with the damping of a 50 ms line
        // (a coefficient of 0 passes the signal unchanged).
        // Both channels at once, in lanes 0 and 1.
        const __m128 t = _mm_set1_ps (tank.toneCoefficient += tank.toneStep);
        auto* const toneState = reinterpret_cast<__m64*> (tank.toneState);
        const __m128 toned = _mm_sub_ps (_mm_mul_ps (_mm_add_ps (t, _mm_set1_ps (1.0f)), channelPair (frame.verbLeft, frame.verbRight)),
                                         _mm_mul_ps (t, _mm_loadl_pi (_mm_setzero_ps(), toneState)));
        _mm_storel_pi (toneState, toned);

        const __m128 dipped = _mm_add_ps (toned, _mm_mul_ps (_mm_set1_ps (bellFactor), SectionPair { bellLeft, bellRight }.tick (toned).bp));
        frame.verbLeft = leftOf (dipped);
        frame.verbRight = rightOf (dipped);

        // The choir's output filters run while it sounds and until they have rung out.
        frame.choirHeard = frame.choirActive || choir.outputRinging;
        if (frame.choirHeard)
        {
            const __m128 lowPassed = SectionPair { choir.outputLowPass[0], choir.outputLowPass[1] }.lowPass (channelPair (frame.choirLeft, frame.choirRight));
            const __m128 y = _mm_add_ps (_mm_mul_ps (lowPassed, _mm_set1_ps (frame.choirOutputGain)), channelPair (frame.chorusLeft, frame.chorusRight));
            const __m128 highPassed = highPass4 (choir.leftHighPass, choir.rightHighPass, y);
            frame.choirLeft = leftOf (highPassed);
            frame.choirRight = rightOf (highPassed);
            choir.outputRinging = choir.outputFiltersRinging();
        }
    }
}

void WetChain::flush() noexcept
{
    bellLeft.flush();
    bellRight.flush();
    haze.flush();
    choir.flush();
    tank.flush();
    bloom.flush();
    feed.flush();
    for (auto* pair : { &hazeCut, &dryCut })
        pair->flush();
}

float WetChain::checkedTankPeak() noexcept
{
    const float peak = tank.peakLevel();
    if (! std::isfinite (peak))
        tank.clearLoop();
    return peak;
}

int32_t WetChain::longestTail() const noexcept
{
    int32_t longest = controlInterval - 3;
    longest += diffuser.maxDelaySamples() + tank.maxLength + tank.maxModulationSamples;
    longest += bloom.upLeft.maxDelaySamples;
    longest += static_cast<int32_t> (haze.lines[0].mask);
    return longest;
}
} // namespace vorla
