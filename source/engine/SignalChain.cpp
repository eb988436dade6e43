#include "SignalChain.h"

#include "ChannelMixing.h"
#include "OnePole.h"
#include "ReverbEngine.h"
#include "SectionPair.h"

#include <algorithm>
#include <cmath>

namespace vorla
{
SideGains widthSideGains (float w) noexcept
{
    const float n = w > 0.0f ? w : 0.0f; // NaN gives 0
    float haze;
    if (n <= 0.7f)
    {
        haze = 1.4f * std::pow (n, 0.8f);
    }
    else
    {
        const float p = 1.4f * std::pow (0.7f, 0.8f);
        haze = p + std::min ((n - 0.7f) / 0.3f, 1.0f) * (1.8f - p);
    }

    float verb;
    if (std::isnan (w))
        verb = 0.0f;
    else if (w <= 0.7f)
        verb = std::clamp (w / 0.7f, 0.0f, 1.0f);
    else
        verb = 1.0f + std::min ((w - 0.7f) / 0.3f, 1.0f) * 0.79999995f;

    return { 0.5f * haze, 0.5f * verb };
}

namespace
{
    // Each active pair of cuts on its own pair of samples; two at once when both are.
    void processCuts (CutFilterPair& a, float* aLeft, float* aRight, CutFilterPair& b, float* bLeft, float* bRight) noexcept
    {
        if (a.active && b.active)
        {
            CutFilterPair::processTwo (a, aLeft, aRight, b, bLeft, bRight);
            return;
        }
        if (a.active)
            a.process (aLeft, aRight);
        if (b.active)
            b.process (bLeft, bRight);
    }
} // namespace

void ReverbEngine::runChain (float left, float right, float swell, ChainFrame& frame) noexcept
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
    processCuts (hazeCut, &frame.hazeLeft, &frame.hazeRight, dryCut, &dL, &dR);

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

void ReverbEngine::updateSideGains (float w) noexcept
{
    lastWidth = w;
    const auto gains = widthSideGains (w);
    hazeSideGain = gains.haze;
    verbSideGain = gains.verb;
}

void ReverbEngine::renderOutput (int32_t end) noexcept
{
    // The output stage in loops of its own keeps its state in registers: the
    // shaping, the cuts (when they run), the mix, and the burn (whose power
    // call clobbers them). Each part keeps state of its own, so part after
    // part gives what sample after sample gives. Only ticks change their
    // settings, and idle samples (which skip them) only come first in a tick's
    // stretch, so the pending frames are the samples just before end.
    const int32_t start = end - pendingFrames;
    const int32_t count = pendingFrames;
    pendingFrames = 0;
    auto* const frames = chainFrames.data();

    if (! verbCut.active && ! choirCut.active)
    {
        for (int32_t k = 0; k < count; ++k)
        {
            shapeOutput (frames[k]);
            mixOutput (start + k, frames[k]);
        }
    }
    else
    {
        for (int32_t k = 0; k < count; ++k)
            shapeOutput (frames[k]);
        cutOutput (frames, count);
        for (int32_t k = 0; k < count; ++k)
            mixOutput (start + k, frames[k]);
    }

    if (burn.active)
        for (int32_t i = start; i < end; ++i)
            burn.process (&wetLeft[i], &wetRight[i]);
}

void ReverbEngine::cutOutput (ChainFrame* frames, int32_t count) noexcept
{
    if (verbCut.inRegisters() && choirCut.inRegisters())
    {
        for (int32_t k = 0; k < count; ++k)
            frames[k].choirHeard = true;
        CutFilterPair::processTwoInRegisters (verbCut, choirCut, count, [frames] (int32_t k) {
            auto& f = frames[k];
            return std::array<float*, 4> { &f.verbLeft, &f.verbRight, &f.choirLeft, &f.choirRight };
        });
    }
    else
    {
        for (int32_t k = 0; k < count; ++k)
        {
            auto& f = frames[k];
            f.choirHeard = f.choirHeard || choirCut.active;
            processCuts (verbCut, &f.verbLeft, &f.verbRight, choirCut, &f.choirLeft, &f.choirRight);
        }
    }
}

void ReverbEngine::shapeOutput (ChainFrame& frame) noexcept
{
    // The tank's tone: a one-pole low-pass with the damping of a 50 ms line
    // (a coefficient of 0 passes the signal unchanged).
    // Both channels at once, in lanes 0 and 1.
    const __m128 t = _mm_set1_ps (tank.toneCoefficient += tank.toneStep);
    auto* const toneState = reinterpret_cast<__m64*> (tank.toneState);
    const __m128 toned = _mm_sub_ps (_mm_mul_ps (_mm_add_ps (t, _mm_set1_ps (1.0f)), channelPair (frame.verbLeft, frame.verbRight)),
                                     _mm_mul_ps (t, _mm_loadl_pi (_mm_setzero_ps(), toneState)));
    _mm_storel_pi (toneState, toned);

    // A gentle dip at 300 Hz keeps the reverb from getting muddy.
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

void ReverbEngine::mixOutput (int32_t i, ChainFrame& frame) noexcept
{
    if (frame.choirHeard)
    {
        frame.hazeLeft += frame.choirLeft;
        frame.hazeRight += frame.choirRight;
    }

    const float w = width.next();
    if (! (w == lastWidth)) // NaN counts as a change
        updateSideGains (w);

    const float hazeWeight = hazeGain.next() * 1.78f * hazeBlend.next();
    const float verbWeight = verbBlend.next() * 1.78f;

    const float hazeMid = (frame.hazeLeft + frame.hazeRight) * 0.5f;
    const float hazeSide = (frame.hazeLeft - frame.hazeRight) * hazeSideGain;

    // Below 120 Hz the reverb is mono: only the high-passed side is widened.
    const float verbSide = highPass4 (sideHighPass, frame.verbLeft - frame.verbRight) * verbSideGain;
    const float verbMid = (frame.verbLeft + frame.verbRight) * 0.5f;
    float verbL = (verbMid + verbSide) * verbWeight;
    float verbR = (verbMid - verbSide) * verbWeight;

    float hazeDuck = 1.0f;
    if (breathe.active)
    {
        breathe.advanceGains();
        verbL *= breathe.verbGain.now;
        verbR *= breathe.verbGain.now;
        hazeDuck = breathe.hazeDuckGain.now;
    }

    wetLeft[i] = (hazeMid + hazeSide) * hazeDuck * hazeWeight + verbL;
    wetRight[i] = (hazeMid - hazeSide) * hazeDuck * hazeWeight + verbR;
}
} // namespace vorla
