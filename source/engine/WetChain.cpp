/*
 * The wet chain from the host input to the coloured tank output, run block-wise over a run of up
 * to ChainRun::capacity samples. prepare sizes the buffers and designs the bell, and setParameters
 * maps a snapshot onto the modules. controlTick runs the module laws in an order where the tank's
 * decay feeds bloom and feed. Within process, the tank is read first, and bloom and feed then hear
 * its feedback delayed by one sample. The choir, haze, cuts and diffuser follow, then the early
 * tap. The tank is written only at the end.
 */
#include "WetChain.h"

#include "ParameterMapping.h"
#include "blocks/ChannelMixing.h"
#include "blocks/FilterLanes.h"
#include "blocks/Maths.h"
#include "blocks/Samples.h"

#include <algorithm>
#include <cmath>

namespace vorla
{
double totalLoopSeconds (double diffuserMeanDelay, double hazeCentreShift, double tankMeanLineSeconds) noexcept
{
    // Example: a 0.03 s diffuser, a 0.004 s shift and a 0.1 s tank line give 0.03 + 0.02 + 0.1 =
    // 0.15 s.
    return diffuserMeanDelay + (hazeCentreShift + 0.016) + tankMeanLineSeconds;
}

float feedSwell (float smoothedSwell, float swellTarget) noexcept
{
    // Example: 0.3 and 0.5 give 0.52, and 0.99 gives min(1.01, 1) = 1.
    return std::min (std::max (smoothedSwell, swellTarget) + 0.02f, 1.0f);
}

void WetChain::prepare (double sampleRate, int32_t newControlInterval, int32_t maxBlockSize)
{
    controlInterval = newControlInterval;
    mono.assign (static_cast<size_t> (maxBlockSize), 0.0f);
    // The early tap's ramp lasts 50 ms, for example 2400 steps at 48 kHz. setLength also lands the
    // ramp on its target.
    earlyAmount.setLength (std::max (static_cast<int32_t> (0.05 * sampleRate), 1));

    // q 0.7 and a gain of A^2 at the centre.
    const double bellA = maths::pow (10.0, -0.075);
    bellLeft.design (300.0, 0.7 * bellA, sampleRate);
    // Copies the left section's design, so both channels share its coefficients.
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
    runLimit = tank.longestRun();
}

void WetChain::reset() noexcept
{
    std::fill (mono.begin(), mono.end(), 0.0f);
    haze.reset();
    choir.reset();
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
    const double sizeScale = maths::exp2 ((static_cast<double> (s.space) - 0.5) * 2.0);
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
    haze.controlTick (idle);
    diffuser.controlTick (idle);
    tank.controlTick (idle);
    // Read after tank.controlTick, so bloom and feed see this tick's decay.
    const double decaySeconds = tank.decaySeconds();
    bloom.controlTick (decaySeconds, tank.loopSeconds());

    const double loopSeconds = totalLoopSeconds (diffuser.meanDelay(), haze.centreShift(), tank.meanLineSeconds());
    feed.controlTick (analyser.levelInDb(), decaySeconds, tank.loopSeconds(), loopSeconds, 0.8f, haze.amount(),
                      bloom.loudestLevelDb(), feedSwell (analyser.swell(), analyser.targetSwell()), haze.currentRate());
    for (auto* pair : { &hazeCut, &dryCut })
        pair->controlTick();
    return decaySeconds;
}

const float* WetChain::monoInput (const float* hostLeft, const float* hostRight, int32_t n) noexcept
{
    // n must not exceed the maxBlockSize given to prepare, since mono has that many samples.
    for (int32_t i = 0; i < n; ++i)
        mono[static_cast<size_t> (i)] = (sanitiseSample (hostLeft[i]) + sanitiseSample (hostRight[i])) * 0.5f;
    return mono.data();
}

void WetChain::beginSubBlock (const float* hostLeft, const float* hostRight, int32_t n, bool idle) noexcept
{
    if (choir.takesSubBlockAhead (idle))
        choir.write (monoInput (hostLeft, hostRight, n), n);
}

void WetChain::idle (const float* hostLeft, const float* hostRight, int32_t n) noexcept
{
    // Null host pointers hand the choir a null input.
    choir.idle (hostLeft != nullptr ? monoInput (hostLeft, hostRight, n) : nullptr, n);
    // Keeps the early tap's ramp in step with the samples that idling skips.
    earlyAmount.advance (n);
    // An idle tick lands a pair on its settings at once, so further ones
    // change nothing: one stands for any number of samples.
    for (auto* pair : { &hazeCut, &dryCut })
        pair->idleTick();
}

void WetChain::wake() noexcept
{
    choir.wake();
    tank.wake();
}

template <typename Build>
void WetChain::process (const float* left, const float* right, const float* swell, int32_t n, ChainRun& out) noexcept
{
    // The early tap: the diffused input and the tank's half-length taps, raised
    // for small spaces and short decays. Its ramp steps every sample, used or not.
    for (int32_t k = 0; k < n; ++k)
        early[k] = earlyAmount.next();

    // All reads of the tank come before its write at the end of the run.
    tank.read<Build> (n, early, feedbackLeft, feedbackRight, out.verbLeft, out.verbRight, tapLeft, tapRight);

    // The bloom and feed paths hear the tank's feedback pair of the sample before.
    tankLeft[0] = previousTank[0];
    tankRight[0] = previousTank[1];
    copySamples (feedbackLeft, tankLeft + 1, n - 1);
    copySamples (feedbackRight, tankRight + 1, n - 1);
    previousTank[0] = feedbackLeft[n - 1];
    previousTank[1] = feedbackRight[n - 1];

    bloom.process<Build> (tankLeft, tankRight, swell, bloomLeft, bloomRight, n);
    feed.process (tankLeft, tankRight, feedLeft, feedRight, n);

    // The haze hears the feed and the input, with the choir's voices while it sings.
    choir.process<Build> (left, right, n, hazeInLeft, hazeInRight, out.choirLeft, out.choirRight, out.choirHeard);
    // choir.process has put the dry input, with its voices while it sings, into hazeIn; the feed
    // is added on top.
    for (int32_t k = 0; k < n; ++k)
    {
        hazeInLeft[k] = feedLeft[k] + hazeInLeft[k];
        hazeInRight[k] = feedRight[k] + hazeInRight[k];
    }
    haze.process<Build> (hazeInLeft, hazeInRight, out.hazeLeft, out.hazeRight, n);

    // The dry cut filters a copy, so left and right stay unchanged.
    copySamples (left, dryLeft, n);
    copySamples (right, dryRight, n);
    CutFilterPair::processActive (hazeCut, out.hazeLeft, out.hazeRight, dryCut, dryLeft, dryRight, n);

    // The reverb hears the dry input, the haze and the bloom, spread over eight
    // channels as alternating mid and side.
    for (int32_t k = 0; k < n; ++k)
    {
        const float sumL = 0.6f * dryLeft[k] + 0.8f * out.hazeLeft[k] + bloomLeft[k];
        const float sumR = 0.6f * dryRight[k] + 0.8f * out.hazeRight[k] + bloomRight[k];
        // 0.35355338 is 1/√8. Four mids and four sides then carry (sumL² + sumR²) in total, so the
        // spread keeps the energy.
        const float mid = 0.35355338f * (sumL + sumR);
        const float side = 0.35355338f * (sumL - sumR);
        for (int c = 0; c < 8; c += 2)
        {
            channels[c][k] = mid;
            channels[c + 1][k] = side;
        }
    }
    diffuser.process<Build> (channels, n);

    for (int32_t k = 0; k < n; ++k)
    {
        // A zero amount skips the downmix; the ramp was already stepped above.
        if (early[k] == 0.0f)
            continue;
        float earlyLeft, earlyRight;
        float diffused[8];
        for (int c = 0; c < 8; ++c)
            diffused[c] = channels[c][k];
        downmix8to2 (diffused, &earlyLeft, &earlyRight);
        out.verbLeft[k] += early[k] * (earlyLeft + 0.7f * tapLeft[k]);
        out.verbRight[k] += early[k] * (earlyRight + 0.7f * tapRight[k]);
    }
    tank.write (channels, n);

    // Colour runs before the bell, and the bell's lane state is stored back afterwards, so the
    // next run continues from it.
    tank.colour (out.verbLeft, out.verbRight, n);
    PairLanes bell (bellLeft, bellRight);
    const Float4 factor = Float4::fill (bellFactor);
    for (int32_t k = 0; k < n; ++k)
    {
        const Float4 x = Float4::pair (out.verbLeft[k], out.verbRight[k]);
        const Float4 dipped = x + factor * bell.tick (x).bp;
        out.verbLeft[k] = dipped.lane<0>();
        out.verbRight[k] = dipped.lane<1>();
    }
    bell.store (bellLeft, bellRight);
}

// Explicit instantiations for both builds; the AVX2 one sits between the build macros.
template void WetChain::process<PlainBuild> (const float*, const float*, const float*, int32_t, ChainRun&) noexcept;
VORLA_BEGIN_AVX2_BUILD
template void WetChain::process<Avx2Build> (const float*, const float*, const float*, int32_t, ChainRun&) noexcept;
VORLA_END_AVX2_BUILD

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
    // A non-finite peak clears the loop, yet it is still returned as it is.
    if (! std::isfinite (peak))
        tank.clearLoop();
    return peak;
}

int32_t WetChain::longestTail() const noexcept
{
    // The sum of every delay a sound can still pass through, plus the control interval less 3.
    return controlInterval - 3 + diffuser.maxDelaySamples() + tank.longestRing() + bloom.longestDelaySamples()
         + haze.longestDelaySamples();
}
} // namespace vorla
