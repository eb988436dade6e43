/*
 * A stereo saturator. Each sample is high-passed at 110 Hz and driven relative to a fast envelope,
 * so the clip depth does not follow the level. It then passes two anti-aliased cubic clip stages
 * with a 3400 Hz one-pole between them. The result is scaled back by the envelope, trim and
 * make-up, scooped, tone-filtered and added as the wet-weighted difference from the input.
 * controlTick, once per controlInterval samples, maps the gliding burn amount and the envelope
 * level onto the glide targets that process reads every sample. prepare must run first, and
 * takeActivity reports the clipped share of samples scaled by wet.
 */
#include "engine/BurnSaturator.h"

#include "engine/SampleSafety.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace vorla
{
namespace
{
    constexpr float twoThirds = 0.6666667f;

    // Both comparisons fail for NaN, which is why it lands on 0.
    float clampUnit (float x) noexcept { return x > 0.0f ? std::min (x, 1.0f) : 0.0f; } // NaN gives 0

    // Cubic soft clip x - x^3/3, flat at +-2/3 beyond +-1.
    float cubicClip (float x) noexcept
    {
        if (x >= 1.0f)
            return twoThirds;
        if (x <= -1.0f)
            return -twoThirds;
        return x - x * x * x * 0.33333334f;
    }

    float cubicClipAntiderivative (float x) noexcept
    {
        // The outer branch joins the inner one: at x = 1 both give 0.41667 (0.5 - 0.08333 and
        // 0.66667 - 0.25).
        if (std::abs (x) >= 1.0f)
            return twoThirds * std::abs (x) - 0.25f;
        const float x2 = x * x;
        return x2 * 0.5f - x2 * x2 * 0.083333336f;
    }

    // First-order antiderivative anti-aliasing of the cubic clip between the
    // previous input b and the present input a.
    float adaaCubicClip (float a, float b) noexcept
    {
        // With both ends on the same flat side, the quotient is exactly 2/3, so it is returned
        // without a cancelling subtraction.
        if (a >= 1.0f && b >= 1.0f)
            return twoThirds;
        if (a <= -1.0f && b <= -1.0f)
            return -twoThirds;
        // Nearly equal ends would divide by a tiny difference, so the clip is taken at their
        // midpoint instead.
        if (std::abs (a - b) < 1.0e-4f)
            return cubicClip ((a + b) * 0.5f);
        return (cubicClipAntiderivative (a) - cubicClipAntiderivative (b)) / (a - b);
    }

    void designOnePoles (OnePoleSection (&sections)[2], double frequency, double sampleRate) noexcept
    {
        // The frequency is capped at 0.49 times the sample rate before the coefficient is made.
        const float G = onePoleCoefficient (std::min (frequency, 0.49 * sampleRate), sampleRate);
        sections[0].coefficient = sections[1].coefficient = G;
    }
} // namespace

void BurnSaturator::prepare (double newSampleRate, int newControlInterval)
{
    controlInterval = std::max (newControlInterval, 1);
    sampleRate = newSampleRate;

    // exp(-1/(tau*fs)) gives time constants of 0.15 s and 2 s; makeupLimit is 10^1.2, about 15.85
    // (+24 dB).
    fastEnvelopeCoefficient = static_cast<float> (std::exp (-1.0 / (0.15 * sampleRate)));
    slowEnvelopeCoefficient = static_cast<float> (std::exp (-1.0 / (2.0 * sampleRate)));
    makeupLimit = std::pow (10.0f, 1.2f);

    for (int c = 0; c < 2; ++c)
    {
        inputHighPass[c].design (110.0, 0.7071, sampleRate);
        toneHighPass[c].design (110.0, 0.7071, sampleRate);
        toneLowPass[c].design (5000.0, 0.6, sampleRate);
    }
    designOnePoles (stageLowPass, 3400.0, sampleRate);
    designOnePoles (scoopLow, 550.0, sampleRate);
    designOnePoles (scoopHigh, 1800.0, sampleRate);

    // The burn glide lasts about 50 ms counted in control ticks: 48 kHz with an interval of 32
    // gives 2400/32 = 75 ticks, and at least 1.
    burnAmount.setLength (std::max (static_cast<int32_t> (0.05 * sampleRate / controlInterval), 1));
    reset();
}

void BurnSaturator::reset() noexcept
{
    burnAmount.snapTo (burnAmount.target);
    initialised = false;
    clearStates();
    statesCleared = true;
    // Zero scales leave wet and the make-up exponent at 0 after a reset, so the first ticks fade
    // them in.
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

    // Waking from inactive clears every state, so no history left from before the sleep is heard.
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

    const float b = clampUnit (burn);
    // Drive spans 12..24 dB (about 3.98 to 15.85) and stage gain 6..12 dB as burn goes 0..1.
    drive.target = std::pow (10.0f, (12.0f * b + 12.0f) * 0.05f);
    stageGain.target = std::pow (10.0f, (6.0f * b + 6.0f) * 0.05f);
    makeupExponent.target = b * 0.5f * exponentScale;

    // Trim interpolates five points at burn 0, 0.25, 0.5, 0.75 and 1. For b = 0.6: x = 2.4, i = 2,
    // t = 0.82 - 0.05*0.4 = 0.80 dB. The cap at 3 keeps b = 1 on the last segment.
    const float x = 4.0f * b;
    const int i = std::min (static_cast<int> (x), 3);
    const float t = trimDb[i] + (trimDb[i + 1] - trimDb[i]) * (x - static_cast<float> (i));
    trim.target = std::pow (10.0f, t * 0.05f);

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

    const float levelDb = fastEnvelope > 0.0f ? std::max (20.0f * std::log10 (fastEnvelope), -200.0f) : -200.0f;
    // A near-silent wet signal is left alone; the make-up comes in only above -66 dB.
    const float wetScale = clampUnit ((levelDb + 72.0f) / 12.0f);
    // The exponent scale climbs from 0 at -66 dB to 1 at -42 dB; the wet scale above goes from 0
    // at -72 dB to 1 at -60 dB.
    const float exponentScale = clampUnit ((levelDb + 66.0f) / 24.0f);

    // Glides first jump to the previous targets, then run linearly to the new ones over one
    // control interval. The first tick jumps straight to its values.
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

    // Sleep needs burn, its target, and wet's value and target all at zero.
    if (b == 0.0f && burnAmount.target == 0.0f && wet.now == 0.0f && wet.target == 0.0f)
        active = false;
}

void BurnSaturator::process (float* left, float* right) noexcept
{
    statesCleared = false;
    const float D = drive.next();
    const float G = stageGain.next();
    const float P = makeupExponent.next();
    const float T = trim.next();
    const float W = wet.next();

    const float h[2] { inputHighPass[0].highPass (*left), inputHighPass[1].highPass (*right) };

    // A decaying peak follower floored at 1e-4; the slow envelope never falls below it.
    fastEnvelope = std::max ({ fastEnvelope * fastEnvelopeCoefficient, 1.0e-4f, std::abs (h[0]), std::abs (h[1]) });
    slowEnvelope = std::max (slowEnvelope * slowEnvelopeCoefficient, fastEnvelope);
    // The 0.001 floor bounds s: with drive at most about 15.85, s stays under 15850.
    const float e = std::max (0.001f, fastEnvelope);

    // Drive relative to the envelope: the clip depth does not depend on the level.
    const float s = D / e;
    const float a[2] { s * h[0], s * h[1] };

    // The make-up lifts a tail that falls away from its recent peaks. At a
    // ratio of exactly 1 the power is 1, so it is only evaluated above that.
    float makeup = 1.0f;
    if (P > 0.0f)
    {
        const float ratio = slowEnvelope / e;
        if (ratio > 1.0f)
            makeup = std::min (std::pow (ratio, P), makeupLimit);
    }
    const float S = T * e * makeup;

    float* const io[2] { left, right };
    for (int c = 0; c < 2; ++c)
    {
        // The previous input is kept undriven and scaled by this sample's s, so both ends of the
        // anti-aliasing use the same drive.
        const float y1 = adaaCubicClip (a[c], s * previousInput[c]);
        previousInput[c] = h[c];

        const float l = stageLowPass[c].lowPass (y1);
        const float y2 = adaaCubicClip (G * l, G * previousStage[c]);
        previousStage[c] = l;

        const float z = S * y2;
        const float u = z - scoopHigh[c].lowPass (z) + scoopLow[c].lowPass (z); // 550..1800 Hz scooped out
        const float w = toneHighPass[c].highPass (toneLowPass[c].lowPass (u));

        *io[c] += (w - h[c]) * W;
    }

    ++sampleCount;
    // Counts samples where either driven input reaches the flat part of the clip.
    if (std::abs (a[0]) > 1.0f || std::abs (a[1]) > 1.0f)
        ++clipCount;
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
    // For example, 30 clipped samples of 100 with a wet target of 0.8 give 0.24; an empty count
    // gives 0.
    const float activity = sampleCount < 1 ? 0.0f
                                           : static_cast<float> (clipCount) / static_cast<float> (sampleCount) * wet.target;
    clipCount = sampleCount = 0;
    return activity;
}
} // namespace vorla
