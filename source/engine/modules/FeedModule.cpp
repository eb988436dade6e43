/*
 * Computes the gain at which the tank's previous output is fed back, and applies it. Once per
 * control tick, controlTick updates four things: a duck gain from levelDb, an energy-limiter gain
 * from the fed-back rms, a held swell, and the feed law's target. Per sample, process high-passes
 * the tank pair, scales it by the feed gain, drives it through a soft clip under the limiter gain,
 * and low-passes it. process adds up energy that the next controlTick averages and clears. prepare
 * must run first; it ends with reset.
 */
#include "modules/FeedModule.h"

#include "ParameterTable.h"
#include "blocks/Curves.h"
#include "blocks/FilterLanes.h"
#include "blocks/Filters.h"
#include "blocks/Maths.h"
#include "blocks/Samples.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorla
{
namespace
{
    // Haze share of the margin: how much the haze's own smearing may carry.
    double hazeShare (float hazeAmount, float hazeRateHz) noexcept
    {
        // A NaN rate falls back to the parameter's default; any other rate is clamped to the
        // parameter's range.
        const float rate = std::isnan (hazeRateHz) ? params::rate.range.defaultValue
                                                   : std::clamp (hazeRateHz, params::rate.range.min, params::rate.range.max);
        // Grows as the square root of rate over 0.4 Hz and stops at 1 from 0.4 Hz up. For example,
        // 0.1 Hz gives 0.5.
        const float rateFactor = std::min (std::sqrt (rate / 0.4f), 1.0f);

        // A faster haze needs more of it for the same share: 0.45 at 0.8 Hz and
        // below, up to 0.9 at the fastest rate.
        double scale = 0.45;
        if (hazeRateHz > 0.8f)
            scale = 0.45 + 0.45 * std::min (maths::log2 (hazeRateHz / 0.8) / maths::log2 (2.5624999403953552), 1.0);

        // Example: an amount of 0.3 at 0.4 Hz gives 0.3 × 1 / 0.45 ≈ 0.667.
        const double share = hazeAmount * rateFactor / scale;
        // Negative or NaN shares fail the comparison and give 0.
        return share > 0.0 ? std::min (share, 1.0) : 0.0;
    }

    // The feed law: the gain that lets the loop carry the level it may.
    float feedLaw (double decaySeconds, double meanDelaySeconds, double totalSeconds, float reference,
                   float hazeAmount, float bloomDb, float swellHold, float hazeRateHz, float amount, float duck) noexcept
    {
        // The level the loop may carry, in dB.
        const double gainPerPass = maths::pow (10.0, -3.0 * meanDelaySeconds / decaySeconds);
        // Sums the energy over all passes as a geometric series. Example: a 0.1 s mean delay and a
        // 2 s decay give a gain of ≈0.708 per pass, so passEnergy ≈ 0.25 / 0.499 ≈ 0.50.
        const double passEnergy = 0.25 / (1.0 - gainPerPass * gainPerPass);

        double bloomPower = 0.0;
        // bloomDb is -infinity while the bloom is off, so the bloom costs nothing then. The held
        // swell lowers it in dB (20·log10 of the hold).
        if (swellHold >= 0.001f && std::isfinite (bloomDb))
            bloomPower = maths::pow (10.0, (bloomDb + 20.0 * maths::log10 (std::min (1.0f, swellHold))) / 10.0);

        const double y = hazeShare (hazeAmount, hazeRateHz);
        const double loopTerm = 60.0 * totalSeconds / (1.5 * decaySeconds);
        // A negative cube-root of summed cubes, so the larger term dominates. With no haze and
        // loopTerm 0 the margin is -16 dB; full haze lifts it to -3 dB. A 0.5 s total with a 2 s
        // decay gives loopTerm 10, and with no haze about -17.2 dB.
        const double margin = -std::cbrt (maths::pow (16.0 - 13.0 * y, 3.0) + maths::pow (loopTerm, 3.0));

        // The bloom's power comes out of a -1 dB budget.
        const double budget = maths::pow (10.0, -0.1) - bloomPower;
        // If the bloom uses up the budget, headroom is fixed at -40 dB.
        const double headroom = budget > 0.0001 ? 10.0 * maths::log10 (budget) : -40.0;
        const double levelDbAllowed = std::min (headroom, margin);

        // A negative amount feeds nothing.
        auto target = static_cast<float> (maths::pow (10.0, levelDbAllowed / 20.0) * std::sqrt (std::max (amount, 0.0f))
                                          / (std::sqrt (passEnergy) * reference))
                      * duck;
        // A zero reference can make this infinite or NaN; either gives 0.
        return std::isfinite (target) ? target : 0.0f;
    }
} // namespace

void FeedModule::prepare (double newSampleRate, int newControlInterval) noexcept
{
    sampleRate = newSampleRate;
    // An interval of at least 1 keeps the control rate and the per-tick divisions finite.
    controlInterval = std::max (newControlInterval, 1);
    const double controlRate = sampleRate / controlInterval;

    // Cutoffs are capped at 0.49 × rate so they stay below Nyquist at low rates.
    const float highPass = onePoleCoefficient (std::min (150.0, 0.49 * sampleRate), sampleRate);
    const float lowPass = onePoleCoefficient (std::min (6500.0, 0.49 * sampleRate), sampleRate);
    for (int c = 0; c < 2; ++c)
    {
        feedHighPass[c].coefficient = highPass;
        feedLowPass[c].coefficient = lowPass;
    }

    // 50 ms of ticks, at least one. At 48 kHz with an interval of 32 that is 75 ticks.
    feedAmount.setLength (std::max (static_cast<int32_t> (0.05 * controlRate), 1));

    duckFallCoefficient = smoothingCoefficient (0.01, controlRate);
    duckRiseCoefficient = smoothingCoefficient (0.3, controlRate);
    levelFallCoefficient = smoothingCoefficient (0.04, controlRate);
    levelRiseCoefficient = smoothingCoefficient (1.5, controlRate);
    meanSquareCoefficient = smoothingCoefficient (0.075, controlRate);
    swellHoldCoefficient = smoothingCoefficient (0.05, controlRate);

    // Clears the state under the new coefficients.
    reset();
}

void FeedModule::reset() noexcept
{
    duck = 1.0f;
    for (int c = 0; c < 2; ++c)
        feedHighPass[c].state = feedLowPass[c].state = 0.0f;
    levelGain = { 1.0f, 0.0f, 1.0f };
    // A pending feed target lands at once.
    feedAmount.snapTo (feedAmount.target);
    meanSquare = energy = swellHold = 0.0f;
    feedGain = {};
}

void FeedModule::setFeed (float feed, bool snap) noexcept
{
    feedAmount.setTarget (feed, snap);
}

void FeedModule::controlTick (float levelDb, double decaySeconds, double meanDelaySeconds, double totalSeconds,
                              float reference, float hazeAmount, float bloomDb, float swell, float hazeRateHz) noexcept
{
    // Ducking: 0 dB at -60 dB of input down to -7.5 dB at -30 dB and above;
    // falls within 10 ms, recovers over 300 ms.
    const float loudness = std::clamp ((levelDb + 60.0f) / 30.0f, 0.0f, 1.0f);
    // The duck target is recomputed only when the clamped loudness changes. Example: -45 dB gives
    // loudness 0.5, so duckTarget ≈ 10^-0.1875 ≈ 0.649.
    if (loudnessInput.changed ({ loudness }))
        duckTarget = maths::pow (10.0f, -7.5f * loudness * 0.05f);
    // Uses the fast coefficient while the duck falls toward a lower target.
    duck = duckTarget + (duck - duckTarget) * (duck > duckTarget ? duckFallCoefficient : duckRiseCoefficient);

    // Energy limiter: keeps the fed-back rms under -12 dB.
    const float meanEnergy = energy / static_cast<float> (controlInterval);
    // Gives the mean square per sample when the runs since the last tick add up to one control
    // interval.
    energy = 0.0f;
    meanSquare = meanEnergy + (meanSquare - meanEnergy) * meanSquareCoefficient;
    const float rms = std::sqrt (meanSquare);
    constexpr float rmsLimit = 0.25118864f; // 10^-0.6
    // Example: an rms of 0.5 gives a limit of about 0.502.
    const float limit = rms > rmsLimit ? rmsLimit / rms : 1.0f;

    const float oldLevel = levelGain.target;
    // The glide restarts from its last target, so each tick's ramp joins the previous one without
    // a jump.
    levelGain.now = oldLevel;
    levelGain.retarget (limit + (oldLevel - limit) * (oldLevel > limit ? levelFallCoefficient : levelRiseCoefficient),
                        controlInterval);

    const float s = std::isnan (swell) ? 1.0f : std::clamp (swell, 0.0f, 1.0f);
    // A peak hold that decays; a NaN swell counts as 1.
    swellHold = std::max (swellHold * swellHoldCoefficient, s);

    const float amount = feedAmount.next();
    // The feed law is evaluated only when one of its ten inputs differs from the previous tick's.
    if (lawInputs.changed ({ decaySeconds, meanDelaySeconds, totalSeconds, reference, hazeAmount, bloomDb, swellHold,
                             hazeRateHz, amount, duck }))
        lawTarget = feedLaw (decaySeconds, meanDelaySeconds, totalSeconds, reference, hazeAmount, bloomDb, swellHold,
                             hazeRateHz, amount, duck);

    feedGain.now = feedGain.target;
    feedGain.retarget (lawTarget, controlInterval);
}

void FeedModule::process (const float* tankLeft, const float* tankRight, float* outLeft, float* outRight, int32_t n) noexcept
{
    // Ramps, filters and the energy held in registers over the run.
    Glide gainNow = feedGain, levelNow = levelGain;
    // Working copies; they are written back after the loop, or the next run would restart from
    // stale state.
    OnePolePair highPass (feedHighPass), lowPass (feedLowPass);
    float energyNow = energy;
    for (int32_t k = 0; k < n; ++k)
    {
        // Both channels at once, in lanes 0 and 1.
        const float gain = gainNow.next();
        const float level = levelNow.next();
        const Float4 fedBack = Float4::pair (tankLeft[k], tankRight[k]);
        // The high-pass is the input minus its low-passed part.
        const Float4 fed = (fedBack - highPass.lowPass (fedBack)) * Float4::fill (gain);
        const float fedL = fed.lane<0>(), fedR = fed.lane<1>();
        // The mean of the two channels' squares, taken before the clip, for the limiter.
        energyNow += (fedL * fedL + fedR * fedR) * 0.5f;

        // +1 dB into the clip and -1 dB after it, under the energy limiter.
        const Float4 driven = fed * Float4::fill (level) * Float4::fill (1.1220185f);
        const Float4 smoothed = lowPass.lowPass (feedSoftClip (driven) * Float4::fill (0.8912509f));
        outLeft[k] = smoothed.lane<0>();
        outRight[k] = smoothed.lane<1>();
    }
    feedGain = gainNow;
    levelGain = levelNow;
    highPass.store (feedHighPass);
    lowPass.store (feedLowPass);
    energy = energyNow;
}

void FeedModule::flush() noexcept
{
    for (int c = 0; c < 2; ++c)
    {
        // Flushes the recursive filter states so that decaying tails do not linger as tiny values.
        flushTiny (feedHighPass[c].state);
        flushTiny (feedLowPass[c].state);
    }
    flushTiny (meanSquare);
    flushTiny (swellHold);
}
} // namespace vorla
