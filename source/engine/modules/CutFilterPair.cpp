/*
 * Implements the stereo band limiter's control and sample paths. setCutoffs turns the cut
 * frequencies into log2 targets. Each controlTick moves the positions toward those targets,
 * designs the sections there and spreads the change in a1, a2 and a3 over controlInterval
 * per-sample steps. process and processTwo apply one step per sample to the left sections, mirror
 * them to the right, run both high-passes and then both low-passes on Float4 lanes, and crossfade
 * by wet. reset, snap and idleTick skip the glide and design the sections at once through
 * applyNow.
 */
#include "modules/CutFilterPair.h"

#include "blocks/FilterLanes.h"
#include "blocks/Maths.h"

#include <algorithm>
#include <cmath>

namespace vorla
{
namespace
{
constexpr float sqrt2 = 1.41421356f;

void copyCoefficients (const StateVariableFilter& from, StateVariableFilter& to) noexcept
{
    to.a1 = from.a1;
    to.a2 = from.a2;
    to.a3 = from.a3;
    to.k = from.k;
}
} // namespace

void CutFilterPair::prepare (double newSampleRate, int newControlInterval)
{
    // Clamped to at least 1 because controlTick divides the coefficient change by it.
    controlInterval = std::max (newControlInterval, 1);
    sampleRate = newSampleRate;
    // One-pole smoothing per control tick with a 30 ms time constant: at 48 kHz and an interval of
    // 32, 1 - exp(-32 / 1440) ≈ 0.022.
    positionCoefficient = static_cast<float> (1.0 - maths::exp (-newControlInterval / (0.03 * sampleRate)));
    // The wet fade lasts 30 ms in samples, so at 48 kHz it takes 1440 samples and the step is
    // about 0.000694. The max keeps the divisor at 1 or more for very low rates.
    wetStep = 1.0f / static_cast<float> (std::max (std::llround (0.03 * sampleRate), 1LL));
    reset();
}

void CutFilterPair::reset() noexcept
{
    // Each name decays to a pointer to its two sections, so all eight filter states are cleared.
    for (auto* s : { leftHighPass, rightHighPass, leftLowPass, rightLowPass })
    {
        s[0].clear();
        s[1].clear();
    }

    // Positions jump to the targets, and applyNow also cancels any glide, so nothing moves after a
    // reset.
    lowPosition = lowTarget;
    highPosition = highTarget;
    applyNow();
    wet = 0.0f;

    // A pair in use fades in from dry after a reset.
    active = ! targetsAtEnds();
}

void CutFilterPair::setCutoffs (float lowHz, float highHz, bool snap) noexcept
{
    float lo = lowHz;
    float hi = highHz;

    // Keep at least an octave between the cuts, about their geometric centre.
    if (hi < 2.0f * lo)
    {
        // The clamp keeps both cuts inside 20 Hz..20 kHz. For example, lo 1000 and hi 1500 give a
        // centre of about 1224.7, so lo becomes about 866 and hi about 1732, one octave apart.
        const float centre = std::clamp (std::sqrt (hi * lo), 20.0f * sqrt2, 20000.0f / sqrt2);
        lo = centre / sqrt2;
        hi = centre * sqrt2;
    }

    // Targets are kept in log2 Hz so the glide moves evenly in octaves.
    lowTarget = static_cast<float> (maths::log2 (static_cast<double> (lo)));
    highTarget = static_cast<float> (maths::log2 (static_cast<double> (hi)));

    if (! targetsAtEnds())
        active = true;

    if (snap)
    {
        lowPosition = lowTarget;
        highPosition = highTarget;
        applyNow();
        // The fade is skipped as well: wet lands on its final value.
        wet = targetsAtEnds() ? 0.0f : 1.0f;
    }
}

void CutFilterPair::controlTick() noexcept
{
    // A glide already started still finishes through stepsLeft in process.
    if (! active || (lowPosition == lowTarget && highPosition == highTarget))
        return;

    const auto approach = [this] (float& position, float target)
    {
        position += (target - position) * positionCoefficient;
        // Snapping within 1e-4 octave lets the exact equality tests here and in fadingOut become
        // true.
        if (std::abs (target - position) <= 1e-4f)
            position = target;
    };
    approach (lowPosition, lowTarget);
    approach (highPosition, highTarget);

    const auto designs = designSections();
    const StateVariableFilter* designed[4] = { &designs.highPass[0], &designs.highPass[1], &designs.lowPass[0], &designs.lowPass[1] };
    const StateVariableFilter* present[4] = { &leftHighPass[0], &leftHighPass[1], &leftLowPass[0], &leftLowPass[1] };
    // Spreading the change over controlInterval samples lets the coefficients reach the new design
    // by the next tick.
    const auto steps = static_cast<float> (controlInterval);

    for (int s = 0; s < 4; ++s)
    {
        const float targets[3] = { designed[s]->a1, designed[s]->a2, designed[s]->a3 };
        const float now[3] = { present[s]->a1, present[s]->a2, present[s]->a3 };
        for (int c = 0; c < 3; ++c)
        {
            // Four floats per section in the order a1, a2, a3, k, so stepCoefficients can move a
            // section with one vector load.
            coefficientTargets[s * 4 + c] = targets[c];
            coefficientSteps[s * 4 + c] = (targets[c] - now[c]) / steps;
        }
        // k does not glide: its target is the present section's k and its step is 0.
        coefficientTargets[s * 4 + 3] = present[s]->k;
        coefficientSteps[s * 4 + 3] = 0.0f;
    }
    stepsLeft = controlInterval;
}

CutFilterPair::Designs CutFilterPair::designSections() const noexcept
{
    Designs d;
    designButterworth4 (d.highPass, maths::exp2 (static_cast<double> (lowPosition)), sampleRate);
    designButterworth4 (d.lowPass, maths::exp2 (static_cast<double> (highPosition)), sampleRate);
    return d;
}

void CutFilterPair::applyNow() noexcept
{
    const auto designs = designSections();
    for (int s = 0; s < 2; ++s)
    {
        copyCoefficients (designs.highPass[s], leftHighPass[s]);
        copyCoefficients (designs.lowPass[s], leftLowPass[s]);
    }
    stepsLeft = 0;
    copyLeftToRight();
}

void CutFilterPair::stepCoefficients() noexcept
{
    StateVariableFilter* const left[4] = { &leftHighPass[0], &leftHighPass[1], &leftLowPass[0], &leftLowPass[1] };
    StateVariableFilter* const right[4] = { &rightHighPass[0], &rightHighPass[1], &rightLowPass[0], &rightLowPass[1] };
    // The last step stores the exact targets, so summed steps cannot drift away from the design.
    const bool last = --stepsLeft == 0;

    // a1, a2, a3 and k of a section in one vector (k + 0 is k: damping is positive).
    for (int s = 0; s < 4; ++s)
    {
        const Float4 next = last ? Float4::load (coefficientTargets + s * 4)
                                 : Float4::load (&left[s]->a1) + Float4::load (coefficientSteps + s * 4);
        next.store (&left[s]->a1);
        // Right sections always take the left ones' coefficients.
        next.store (&right[s]->a1);
    }
}

void CutFilterPair::copyLeftToRight() noexcept
{
    for (int s = 0; s < 2; ++s)
    {
        copyCoefficients (leftHighPass[s], rightHighPass[s]);
        copyCoefficients (leftLowPass[s], rightLowPass[s]);
    }
}

void CutFilterPair::process (float* left, float* right) noexcept
{
    if (stepsLeft > 0)
        stepCoefficients();

    // Left is in lane 0 and right in lane 1: the two high-pass sections run first, then the two
    // low-pass sections.
    const Float4 x = Float4::pair (*left, *right);
    const Float4 highPassed = highPass4 (leftHighPass, rightHighPass, x);
    const Float4 y = SectionPair { leftLowPass[1], rightLowPass[1] }.lowPass (SectionPair { leftLowPass[0], rightLowPass[0] }.lowPass (highPassed));
    mixFiltered (x, y, left, right);
}

void CutFilterPair::processTwo (CutFilterPair& a, float* aLeft, float* aRight, CutFilterPair& b, float* bLeft, float* bRight) noexcept
{
    if (a.stepsLeft > 0)
        a.stepCoefficients();
    if (b.stepsLeft > 0)
        b.stepCoefficients();

    // a's pair in lanes 0 and 1, b's in lanes 2 and 3.
    using Sections = StateVariableFilter (CutFilterPair::*)[2];
    const auto quad = [&] (Sections left, Sections right, int s)
    {
        return SectionQuad { { &(a.*left)[s], &(a.*right)[s], &(b.*left)[s], &(b.*right)[s] } };
    };
    const Float4 x = lowHalves (Float4::pair (*aLeft, *aRight), Float4::pair (*bLeft, *bRight));
    Float4 y = x;
    for (int s = 0; s < 2; ++s)
        y = quad (&CutFilterPair::leftHighPass, &CutFilterPair::rightHighPass, s).highPass (y);
    for (int s = 0; s < 2; ++s)
        y = quad (&CutFilterPair::leftLowPass, &CutFilterPair::rightLowPass, s).lowPass (y);

    a.mixFiltered (x, y, aLeft, aRight);
    // highHalves moves b's lanes 2 and 3 into lanes 0 and 1, where mixFiltered reads them.
    b.mixFiltered (highHalves (x, x), highHalves (y, y), bLeft, bRight);
}

void CutFilterPair::mixFiltered (Float4 x, Float4 y, float* left, float* right) noexcept
{
    const bool fading = fadingOut();
    // Wet moves one step per sample toward 0 while fading out and toward 1 otherwise.
    wet = fading ? std::max (wet - wetStep, 0.0f) : std::min (wet + wetStep, 1.0f);

    if (wet > 0.0f)
    {
        const Float4 mixed = x + (y - x) * Float4::fill (wet);
        *left = mixed.lane<0>();
        *right = mixed.lane<1>();
    }
    else if (fading)
    {
        // Faded out: the samples stay dry and the pair switches itself off.
        active = false;
        // reset clears the states and, since the targets are at the ends, leaves active false.
        reset();
    }
}

void CutFilterPair::idleTick() noexcept
{
    if (! active)
        return;

    // While the engine idles nothing is heard: land on the settings at once.
    if (lowPosition != lowTarget || highPosition != highTarget || stepsLeft > 0)
    {
        // Nothing is heard while idling, so the positions land on the targets without a glide.
        lowPosition = lowTarget;
        highPosition = highTarget;
        applyNow();
    }

    if (targetsAtEnds())
    {
        active = false;
        reset();
    }
    else
    {
        // Full wet means a pair that is still in use needs no fade-in on waking.
        wet = 1.0f;
    }
}

void CutFilterPair::flush() noexcept
{
    for (auto* s : { leftHighPass, rightHighPass, leftLowPass, rightLowPass })
    {
        s[0].flush();
        s[1].flush();
    }
}
} // namespace vorla
