#include "modules/BurnSaturator.h"

#include "blocks/FilterLanes.h"
#include "blocks/Maths.h"
#include "blocks/Samples.h"
#include "blocks/Shortcuts.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace vorla
{
namespace
{
    constexpr float twoThirds = 0.6666667f;

    // Cubic soft clip x - x^3/3, flat at +-2/3 beyond +-1.
    Float4 cubicClip (Float4 x) noexcept
    {
        const Float4 cubic = x - x * x * x * Float4::fill (0.33333334f);
        const Float4 clipped = select (x <= Float4::fill (-1.0f), Float4::fill (-twoThirds), cubic);
        return select (x >= Float4::fill (1.0f), Float4::fill (twoThirds), clipped);
    }

    Float4 cubicClipAntiderivative (Float4 x) noexcept
    {
        const Float4 m = magnitude (x);
        const Float4 x2 = x * x;
        const Float4 inside = x2 * Float4::fill (0.5f) - x2 * x2 * Float4::fill (0.083333336f);
        const Float4 outside = Float4::fill (twoThirds) * m - Float4::fill (0.25f);
        return select (m >= Float4::fill (1.0f), outside, inside);
    }

    // First-order antiderivative anti-aliasing of the cubic clip between the
    // previous input b and the present input a, lane by lane. Every case is
    // computed and the right one chosen: the cases follow the signal, so
    // branches on them would be mispredicted. Only inputs that hardly move
    // (closer than 1e-4, rare in a driven signal) take the clip of their
    // midpoint, which is left out when no lane needs it.
    Float4 adaaCubicClip (Float4 a, Float4 b) noexcept
    {
        const Float4 one = Float4::fill (1.0f);
        const Float4 minusOne = Float4::fill (-1.0f);
        const Float4 difference = a - b;
        Float4 y = (cubicClipAntiderivative (a) - cubicClipAntiderivative (b)) / difference;
        const Mask4 close = magnitude (difference) < Float4::fill (1.0e-4f);
        if (plainRendering || close.bits() != 0)
            y = select (close, cubicClip ((a + b) * Float4::fill (0.5f)), y);
        y = select ((a <= minusOne) & (b <= minusOne), Float4::fill (-twoThirds), y);
        return select ((a >= one) & (b >= one), Float4::fill (twoThirds), y);
    }

    void designOnePoles (OnePoleSection (&sections)[2], double frequency, double sampleRate) noexcept
    {
        const float G = onePoleCoefficient (std::min (frequency, 0.49 * sampleRate), sampleRate);
        sections[0].coefficient = sections[1].coefficient = G;
    }
} // namespace

void BurnSaturator::prepare (double newSampleRate, int newControlInterval)
{
    controlInterval = std::max (newControlInterval, 1);
    sampleRate = newSampleRate;

    fastEnvelopeCoefficient = static_cast<float> (maths::exp (-1.0 / (0.15 * sampleRate)));
    slowEnvelopeCoefficient = static_cast<float> (maths::exp (-1.0 / (2.0 * sampleRate)));
    makeupLimit = maths::pow (10.0f, 1.2f);

    for (int c = 0; c < 2; ++c)
    {
        inputHighPass[c].design (110.0, 0.7071, sampleRate);
        toneHighPass[c].design (110.0, 0.7071, sampleRate);
        toneLowPass[c].design (5000.0, 0.6, sampleRate);
    }
    designOnePoles (stageLowPass, 3400.0, sampleRate);
    designOnePoles (scoopLow, 550.0, sampleRate);
    designOnePoles (scoopHigh, 1800.0, sampleRate);

    burnAmount.setLength (std::max (static_cast<int32_t> (0.05 * sampleRate / controlInterval), 1));
    reset();
}

void BurnSaturator::reset() noexcept
{
    burnAmount.snapTo (burnAmount.target);
    initialised = false;
    clearStates();
    statesCleared = true;
    mapParameters (burnAmount.target, 0.0f, 0.0f);
    settleGlides();
    clipCount = sampleCount = 0;
    active = burnAmount.target > 0.0f;
}

void BurnSaturator::setBurn (float burn, bool snap) noexcept
{
    if (snap)
    {
        burnAmount.snapTo (burn);
        initialised = false;
    }
    else
    {
        burnAmount.setTarget (burn);
    }

    if (burn > 0.0f && ! active)
    {
        active = true;
        statesCleared = true;
        clearStates();
    }
}

void BurnSaturator::mapParameters (float burn, float wetScale, float exponentScale) noexcept
{
    static constexpr float trimDb[5] { 0.0f, 0.8f, 0.82f, 0.77f, 0.64f };

    // The same inputs map to the same targets, which are still in place.
    if (! mappedInputs.changed ({ burn, wetScale, exponentScale }))
        return;

    const float b = clampUnit (burn);
    drive.target = maths::pow (10.0f, (12.0f * b + 12.0f) * 0.05f);
    stageGain.target = maths::pow (10.0f, (6.0f * b + 6.0f) * 0.05f);
    makeupExponent.target = b * 0.5f * exponentScale;

    const float x = 4.0f * b;
    const int i = std::min (static_cast<int> (x), 3);
    const float t = trimDb[i] + (trimDb[i + 1] - trimDb[i]) * (x - static_cast<float> (i));
    trim.target = maths::pow (10.0f, t * 0.05f);

    wet.target = std::sqrt (b) * wetScale;
}

void BurnSaturator::settleGlides() noexcept
{
    for (auto* g : { &drive, &stageGain, &makeupExponent, &trim, &wet })
        g->snapTo (g->target);
}

void BurnSaturator::clearStates() noexcept
{
    fastEnvelope = slowEnvelope = 0.0f;
    for (int c = 0; c < 2; ++c)
    {
        inputHighPass[c].clear();
        toneLowPass[c].clear();
        toneHighPass[c].clear();
        stageLowPass[c].state = 0.0f;
        scoopLow[c].state = 0.0f;
        scoopHigh[c].state = 0.0f;
        previousInput[c] = previousStage[c] = 0.0f;
    }
}

void BurnSaturator::controlTick() noexcept
{
    const float b = burnAmount.next();

    const float levelDb = fastEnvelope > 0.0f ? std::max (20.0f * maths::log10 (fastEnvelope), -200.0f) : -200.0f;
    // A near-silent wet signal is left alone; the make-up comes in only above -66 dB.
    const float wetScale = clampUnit ((levelDb + 72.0f) / 12.0f);
    const float exponentScale = clampUnit ((levelDb + 66.0f) / 24.0f);

    if (initialised)
    {
        settleGlides();
        mapParameters (b, wetScale, exponentScale);
        for (auto* g : { &drive, &stageGain, &makeupExponent, &trim, &wet })
            g->retarget (g->target, controlInterval);
    }
    else
    {
        mapParameters (b, wetScale, exponentScale);
        settleGlides();
    }
    initialised = true;

    if (b == 0.0f && burnAmount.target == 0.0f && wet.now == 0.0f && wet.target == 0.0f)
        active = false;
}

void BurnSaturator::process (float* left, float* right, int32_t n) noexcept
{
    if (n <= 0)
        return;
    statesCleared = false;
    for (int32_t start = 0; start < n; start += maxRun)
        processRun (left + start, right + start, std::min (n - start, maxRun));
    sampleCount += n;
}

void BurnSaturator::processRun (float* left, float* right, int32_t n) noexcept
{
    // Pass after pass over the run, each with its glides, envelopes, filters
    // and previous values in registers; the arithmetic is the single step's,
    // sample by sample. The recursive parts go sample by sample with both
    // channels in lanes 0 and 1; the clip stages, which only look back at
    // inputs, take two samples at a time (channel pairs of samples i and i + 1
    // in lanes 0, 1 and 2, 3); the make-up's power is a call, which would push
    // the other passes' states out of the registers on every sample.
    // Channel pairs are stored as two floats per sample.
    float highPassed[2 * maxRun], driven[2 * maxRun], drivenBefore[2 * maxRun];
    float stageIn[2 * maxRun], stageInBefore[2 * maxRun], clipped[2 * maxRun];
    float level[maxRun], held[maxRun], scale[maxRun];
    const auto pairAt = [] (const float* pairs, int32_t i) { return Float4::loadPair (pairs + 2 * i); };
    // The clip stages of an odd run read one pair beyond it.
    if (n % 2 != 0)
        for (float* pairs : { driven, drivenBefore, stageIn, stageInBefore })
            pairs[2 * n] = pairs[2 * n + 1] = 0.0f;

    // The input high-pass and the envelopes; the drive relative to the
    // envelope, so that the clip depth does not depend on the level.
    {
        Glide driveNow = drive;
        PairLanes inputFilter (inputHighPass[0], inputHighPass[1]);
        float fast = fastEnvelope, slow = slowEnvelope;
        Float4 previousIn = Float4::pair (previousInput[0], previousInput[1]);
        for (int32_t i = 0; i < n; ++i)
        {
            const float D = driveNow.next();
            const Float4 h = inputFilter.highPass (Float4::pair (left[i], right[i]));
            const float hL = h.lane<0>(), hR = h.lane<1>();

            fast = std::max ({ fast * fastEnvelopeCoefficient, 1.0e-4f, std::abs (hL), std::abs (hR) });
            slow = std::max (slow * slowEnvelopeCoefficient, fast);
            const float e = std::max (0.001f, fast);
            const Float4 s = Float4::fill (D / e);

            h.storeLowPair (highPassed + 2 * i);
            (s * h).storeLowPair (driven + 2 * i);
            (s * previousIn).storeLowPair (drivenBefore + 2 * i);
            level[i] = e;
            held[i] = slow;
            previousIn = h;
        }
        drive = driveNow;
        inputFilter.store (inputHighPass[0], inputHighPass[1]);
        fastEnvelope = fast;
        slowEnvelope = slow;
        previousInput[0] = previousIn.lane<0>();
        previousInput[1] = previousIn.lane<1>();
    }

    // The first clip stage; a sample counts as clipped when either channel's
    // driven input goes beyond +-1.
    {
        int64_t clips = 0;
        for (int32_t i = 0; i < n; i += 2)
        {
            const Float4 a = Float4::load (driven + 2 * i);
            adaaCubicClip (a, Float4::load (drivenBefore + 2 * i)).store (clipped + 2 * i);
            const int beyond = (Float4::fill (1.0f) < magnitude (a)).bits();
            clips += ((beyond & 3) != 0 ? 1 : 0) + ((beyond & 12) != 0 ? 1 : 0);
        }
        clipCount += clips;
    }

    // The low-pass between the stages, and the second stage's gain.
    {
        Glide stageGainNow = stageGain;
        OnePolePair stageFilter (stageLowPass);
        Float4 previousOut = Float4::pair (previousStage[0], previousStage[1]);
        for (int32_t i = 0; i < n; ++i)
        {
            const Float4 gain = Float4::fill (stageGainNow.next());
            const Float4 l = stageFilter.lowPass (pairAt (clipped, i));
            (gain * l).storeLowPair (stageIn + 2 * i);
            (gain * previousOut).storeLowPair (stageInBefore + 2 * i);
            previousOut = l;
        }
        stageGain = stageGainNow;
        stageFilter.store (stageLowPass);
        previousStage[0] = previousOut.lane<0>();
        previousStage[1] = previousOut.lane<1>();
    }

    // The second clip stage.
    for (int32_t i = 0; i < n; i += 2)
        adaaCubicClip (Float4::load (stageIn + 2 * i), Float4::load (stageInBefore + 2 * i)).store (clipped + 2 * i);

    // The make-up lifts a tail that falls away from its recent peaks; the
    // output scale then undoes the level normalisation of the drive.
    {
        Glide exponentNow = makeupExponent, trimNow = trim;
        for (int32_t i = 0; i < n; ++i)
        {
            const float P = exponentNow.next();
            const float T = trimNow.next();

            // At a ratio of exactly 1 the power is 1, so it is only evaluated above that.
            float makeup = 1.0f;
            if (P > 0.0f)
            {
                const float ratio = held[i] / level[i];
                if (ratio > 1.0f)
                    makeup = std::min (maths::pow (ratio, P), makeupLimit);
            }
            scale[i] = T * level[i] * makeup;
        }
        makeupExponent = exponentNow;
        trim = trimNow;
    }

    // The scoop, the fixed tone, and the blend by the wet amount.
    {
        Glide wetNow = wet;
        // 550..1800 Hz scooped out: both low-passes hear the same signal, the
        // 1800 Hz pair in lanes 0 and 1, the 550 Hz pair in 2 and 3.
        OnePolePair scoop (scoopHigh, scoopLow);
        PairLanes toneLow (toneLowPass[0], toneLowPass[1]);
        PairLanes toneHigh (toneHighPass[0], toneHighPass[1]);
        for (int32_t i = 0; i < n; ++i)
        {
            const float W = wetNow.next();

            const Float4 z = Float4::fill (scale[i]) * pairAt (clipped, i);
            const Float4 scooped = scoop.lowPass (lowHalves (z, z));
            const Float4 u = (z - scooped) + highHalves (scooped, scooped);
            const Float4 w = toneHigh.highPass (toneLow.lowPass (u));

            // The saturated signal takes the place of the high-passed input by
            // W; the content under 110 Hz passes unchanged.
            const Float4 out = Float4::pair (left[i], right[i]) + (w - pairAt (highPassed, i)) * Float4::fill (W);
            left[i] = out.lane<0>();
            right[i] = out.lane<1>();
        }
        wet = wetNow;
        scoop.store (scoopHigh, scoopLow);
        toneLow.store (toneLowPass[0], toneLowPass[1]);
        toneHigh.store (toneHighPass[0], toneHighPass[1]);
    }
}

void BurnSaturator::idle() noexcept
{
    if (plainRendering || ! statesCleared)
    {
        clearStates();
        statesCleared = true;
    }
}

void BurnSaturator::flush() noexcept
{
    flushTiny (fastEnvelope);
    flushTiny (slowEnvelope);
    for (int c = 0; c < 2; ++c)
    {
        inputHighPass[c].flush();
        toneLowPass[c].flush();
        toneHighPass[c].flush();
        flushTiny (stageLowPass[c].state);
        flushTiny (scoopLow[c].state);
        flushTiny (scoopHigh[c].state);
        flushTiny (previousInput[c]);
        flushTiny (previousStage[c]);
    }
}

float BurnSaturator::takeActivity() noexcept
{
    const float activity = sampleCount < 1 ? 0.0f
                                           : static_cast<float> (clipCount) / static_cast<float> (sampleCount) * wet.target;
    clipCount = sampleCount = 0;
    return activity;
}
} // namespace vorla
