/*
 * Implements the shimmer loop's control and audio paths. prepare designs the filters, gives each
 * shifter pair its own fixed seeds, sets ramp lengths and ends with reset. setParameters records
 * targets, or snaps to them. controlTick runs once per control interval: it advances the ramps,
 * recomputes the loop level behind levelInputs, glides the high-pass and shine frequencies, and
 * redesigns a filter pair only when its frequency moved. process then renders a run from these
 * per-tick lines. Its scratch arrays hold maxRun samples, so n must not exceed maxRun.
 */
#include "modules/BloomModule.h"

#include "blocks/Curves.h"
#include "blocks/FilterLanes.h"
#include "blocks/Maths.h"
#include "blocks/Random.h"
#include "blocks/Shortcuts.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorla
{
namespace
{
    // Every filter section here uses a Q of about 1/sqrt 2.
    constexpr double filterQ = 0.7071;

    // Intervals 0 and 1 are 5 and 7 semitones up, about 1.335 and 1.498. Any other value gives an
    // octave.
    float shiftRatio (int interval) noexcept
    {
        switch (interval)
        {
            case 0: return maths::exp2 (5.0f / 12.0f);
            case 1: return maths::exp2 (7.0f / 12.0f);
            default: return 2.0f;
        }
    }

} // namespace

float bloomLevelDb (float amount, float taming) noexcept
{
    // Written as not-greater, so that NaN also returns -infinity.
    if (! (amount > 0.0f))
        return -std::numeric_limits<float>::infinity();

    // Amount 0.5 gives 10·log10 0.5 − 1.5 ≈ −4.51 dB, and amount 1 gives −1.5 dB, which is power
    // 10^-0.15.
    float db = 10.0f * maths::log10 (amount) - 1.5f;
    if (taming > 0.0f && amount > 0.5f)
    {
        // A straight line in power from 0.5 * 10^-0.15 at half amount to
        // 10^-0.3 at full amount, where the plain law would reach 10^-0.15.
        const double a = 0.5 * maths::pow (10.0, -0.15);
        const double c = maths::pow (10.0, -0.3);
        const double p = maths::pow (10.0, db / 10.0);
        // gentle equals a at amount 0.5 and c at amount 1. With full taming, amount 1 gives
        // 10·log10 10^-0.3 = −3 dB instead of −1.5 dB.
        const double gentle = a + 2.0 * (c - a) * (amount - 0.5);
        // The blend is made in power, not in dB, and taming is capped at 1.
        db = static_cast<float> (10.0 * maths::log10 (p + (gentle - p) * std::min (taming, 1.0f)));
    }
    return db;
}

float bloomLevelDb (const LinearRamp& amount, const LinearRamp& levelTaming) noexcept
{
    // While the ramps move, the louder side of each counts.
    return bloomLevelDb (std::max (amount.target, amount.value()), std::min (levelTaming.target, levelTaming.value()));
}

void BloomModule::prepare (double newSampleRate, int newControlInterval)
{
    sampleRate = newSampleRate;
    // Kept at least 1, since it later divides the control rate and every per-sample step.
    controlInterval = std::max (newControlInterval, 1);
    const double controlRate = sampleRate / controlInterval;

    up.prepare (sampleRate, { fourCharSeed ("SHIM"), fourCharSeed ("MMER") }, 0.0);
    down.prepare (sampleRate, { fourCharSeed ("DOWN"), fourCharSeed ("NIGH") }, 0.0);

    for (auto& section : outputHighPass)
        section.design (90.0, filterQ, sampleRate);

    // Ramps last about 50 ms in control ticks. At 48 kHz with interval 32 the control rate is 1500
    // Hz, giving 75 ticks.
    const auto rampTicks = std::max (static_cast<int32_t> (0.05 * controlRate), 1);
    // This is a one-pole coefficient for a 70 ms time constant in ticks: exp(−1/105) ≈ 0.9905 at
    // 1500 Hz.
    shineCoefficient = highPassCoefficient = static_cast<float> (maths::exp (-1.0 / (0.07 * controlRate)));

    amount.setLength (rampTicks);
    // snapTo comes before setLength, because setLength drops any running ramp and sets current to
    // target.
    upperGain.snapTo (1.0f);
    upperGain.setLength (rampTicks);
    for (auto* ramp : { &lowerGain, &levelTaming })
    {
        ramp->snapTo (0.0f);
        ramp->setLength (rampTicks);
    }

    highPassHz = highPassTarget = 90.0f;
    // reset reads the ramps' values, so it must come after they are set.
    reset();
}

void BloomModule::reset() noexcept
{
    for (auto& section : inputLowPass)
        section.clear();
    for (auto& section : outputHighPass)
        section.clear();
    up.reset();
    down.reset();

    level = {};
    upperGainNow = upperGain.value();
    lowerGainNow = lowerGain.value();
    upperGainStep = lowerGainStep = 0.0f;

    // The next control tick designs both filter pairs afresh.
    designedLowPassHz = designedHighPassHz = 0.0f;
}

void BloomModule::setParameters (float bloom, int interval, float shineValue, int mode, const ModeVoicing& voicing,
                                 bool snap) noexcept
{
    const float a = bloom;
    const float s = shineValue;

    // The gentler level curve tames fourths and fifths, except in dusk where
    // both directions already share the level.
    const float r = shiftRatio (interval);
    // Taming applies only to intervals 0 and 1, and not in mode 3.
    const float taming = interval == 0 || interval == 1 ? (mode == 3 ? 0.0f : 1.0f) : 0.0f;
    const float grain = voicing.bloomGrainSeconds;
    const double upRatio = r;
    const double downRatio = 1.0 / upRatio;

    const double jitter = voicing.bloomJitterCents;
    up.setJitter (jitter);
    down.setJitter (jitter);

    if (snap)
    {
        amount.snapTo (a);
        upperGain.snapTo (voicing.upperGain);
        lowerGain.snapTo (voicing.lowerGain);
        levelTaming.snapTo (taming);
        shine = shineTarget = s;
        highPassHz = highPassTarget = voicing.bloomHighPassHz;
        upperGainNow = voicing.upperGain;
        lowerGainNow = voicing.lowerGain;
        upperGainStep = lowerGainStep = 0.0f;
        up.setRatioNow (upRatio, grain);
        down.setRatioNow (downRatio, grain);
    }
    else
    {
        amount.setTarget (a);
        upperGain.setTarget (voicing.upperGain);
        lowerGain.setTarget (voicing.lowerGain);
        levelTaming.setTarget (taming);
        shineTarget = s;
        highPassTarget = voicing.bloomHighPassHz;
        // The shifters are given a new ratio only when the interval or the grain changed;
        // otherwise they are left alone.
        if (interval != lastInterval || grain != lastGrainSeconds)
        {
            up.setRatio (upRatio, grain);
            down.setRatio (downRatio, grain);
        }
    }

    // These are recorded on a snap too, so the next smooth call compares against the snapped
    // values.
    lastInterval = interval;
    lastGrainSeconds = grain;
}

void BloomModule::controlTick (double decaySeconds, double loopSeconds) noexcept
{
    // Each interval's line starts exactly where the last one aimed.
    level.now = level.target;
    const float a = amount.next();
    const float taming = levelTaming.next();
    if (levelInputs.changed ({ a, taming, decaySeconds, loopSeconds }))
    {
        // A longer decay sums more passes, so the loop injects less: the level
        // keeps the loop's summed power at the bloom level.
        const float levelDb = bloomLevelDb (a, taming);
        // Per-pass gain for a decay of 60 dB over decaySeconds. A 0.1 s loop with a 2 s decay
        // gives 10^-0.15 ≈ 0.708.
        const double gainPerPass = maths::pow (10.0, -3.0 * loopSeconds / decaySeconds);
        // This is the geometric sum of squared pass gains, times 0.25. With a gain of 0.708, 1 −
        // 0.501 = 0.499, so passEnergy ≈ 0.501.
        const double passEnergy = 0.25 / (1.0 - gainPerPass * gainPerPass);
        const auto target = static_cast<float> (std::sqrt (maths::pow (10.0, levelDb / 10.0) / (0.375 * passEnergy)));
        // Any non-finite result becomes 0, which silences the loop.
        levelTarget = std::isfinite (target) ? target : 0.0f;
    }
    level.retarget (levelTarget, controlInterval);

    upperGainNow = upperGain.value();
    // value is read before next, so the step spans from this tick's start to the ramp's next value
    // over one interval.
    upperGainStep = (upperGain.next() - upperGainNow) / static_cast<float> (controlInterval);
    lowerGainNow = lowerGain.value();
    lowerGainStep = (lowerGain.next() - lowerGainNow) / static_cast<float> (controlInterval);

    // A one-pole glide towards the target. It snaps to the target within 0.01 Hz, so that
    // redesigns stop.
    highPassHz = highPassTarget + (highPassHz - highPassTarget) * highPassCoefficient;
    if (std::abs (highPassHz - highPassTarget) < 0.01f)
        highPassHz = highPassTarget;
    if (plainRendering || highPassHz != designedHighPassHz)
    {
        for (auto& section : outputHighPass)
            section.design (highPassHz, filterQ, sampleRate);
        designedHighPassHz = highPassHz;
    }

    // The upward shifters never see content above 0.4 * sampleRate / ratio;
    // shine opens the band from 3 kHz to 12 kHz.
    double ratio = 1.0;
    // The upward pair's ratio lowers the alias limit only while that pair is, or is heading to be,
    // audible; otherwise the ratio stays 1.
    if (upperGainNow > 0.0f || upperGain.target > 0.0f)
        ratio = up.currentRatio();
    shine = shineTarget + (shine - shineTarget) * shineCoefficient;
    // This equals 0.4·sampleRate/ratio. At 48 kHz with an octave shift it is 9.6 kHz.
    const auto aliasLimit = static_cast<float> (0.8 * sampleRate / (2.0 * static_cast<float> (ratio)));
    if (shineInput.changed ({ shine }))
        shineLowPassHz = 3000.0f * maths::pow (4.0f, shine);
    const float lowPassHz = std::min (aliasLimit, shineLowPassHz);
    if (plainRendering || lowPassHz != designedLowPassHz)
    {
        for (auto& section : inputLowPass)
            section.design (lowPassHz, filterQ, sampleRate);
        designedLowPassHz = lowPassHz;
    }

    if (loudestLevelInputs.changed ({ amount.target, amount.value(), levelTaming.target, levelTaming.value() }))
        loudestLevel = bloomLevelDb (amount, levelTaming);
}

// Out of line: inlined into the engine's sample loop, its stages leave the
// chain around them short of registers.
template <typename Build>
[[gnu::noinline]] void BloomModule::process (const float* tankLeft, const float* tankRight, const float* swell, float* outLeft,
                                             float* outRight, int32_t n) noexcept
{
    // Stage after stage over the run, each keeping its state in registers.
    float upper[maxRun], lower[maxRun], gain[maxRun];
    // The per-sample gains are built first, so the later stages only multiply.
    for (int32_t k = 0; k < n; ++k)
    {
        upper[k] = upperGainNow += upperGainStep;
        lower[k] = lowerGainNow += lowerGainStep;
        // swell is read per sample, so it must hold n values.
        gain[k] = level.next() * swell[k];
    }

    float xL[maxRun], xR[maxRun];
    PairLanes lowPass (inputLowPass[0], inputLowPass[1]);
    for (int32_t k = 0; k < n; ++k)
    {
        const Float4 x = lowPass.lowPass (Float4::pair (tankLeft[k], tankRight[k]));
        xL[k] = x.lane<0>();
        xR[k] = x.lane<1>();
    }
    // store puts the lanes' filter state back into the sections; without it the run's filtering
    // would be lost.
    lowPass.store (inputLowPass[0], inputLowPass[1]);

    // A silent pair only writes, which keeps its grains current at little
    // cost; a gain of 0 with no step stays so for the run.
    float sL[maxRun], sR[maxRun];
    float yL[maxRun], yR[maxRun];
    const auto shift = [&] (StereoPitchShifter& pair)
    {
        // Each call gets at most longestRun samples.
        for (int32_t start = 0, run = pair.longestRun(); start < n; start += run)
            pair.process<Build> ({ xL + start, xR + start }, { yL + start, yR + start }, std::min (run, n - start));
    };
    // This is tested after the gain loop, so upperGainNow is the run's final value. A zero value
    // with zero step means every entry of upper was 0.
    if (upperGainNow == 0.0f && upperGainStep == 0.0f)
    {
        up.write ({ xL, xR }, n);
        // sL and sR are zeroed here because the downward stage adds into them.
        std::fill_n (sL, n, 0.0f);
        std::fill_n (sR, n, 0.0f);
    }
    else
    {
        shift (up);
        for (int32_t k = 0; k < n; ++k)
        {
            sL[k] = yL[k] * upper[k];
            sR[k] = yR[k] * upper[k];
        }
    }

    if (lowerGainNow == 0.0f && lowerGainStep == 0.0f)
    {
        // Nothing is added to sL and sR here, so they keep the upward result.
        down.write ({ xL, xR }, n);
    }
    else
    {
        shift (down);
        for (int32_t k = 0; k < n; ++k)
        {
            sL[k] += yL[k] * lower[k];
            sR[k] += yR[k] * lower[k];
        }
    }

    // The feed path's cubic clip, applied to half the signal and doubled, bounds
    // the loop's contribution to +-2 before the level.
    PairLanes highPass (outputHighPass[0], outputHighPass[1]);
    for (int32_t k = 0; k < n; ++k)
    {
        const Float4 highPassed = highPass.highPass (Float4::pair (sL[k], sR[k]));
        const Float4 y = Float4::fill (2.0f) * feedSoftClip (Float4::fill (0.5f) * highPassed) * Float4::fill (gain[k]);
        outLeft[k] = y.lane<0>();
        outRight[k] = y.lane<1>();
    }
    highPass.store (outputHighPass[0], outputHighPass[1]);
}

// Both builds are instantiated here, the AVX2 one between the build macros.
template void BloomModule::process<PlainBuild> (const float*, const float*, const float*, float*, float*, int32_t) noexcept;
VORLA_BEGIN_AVX2_BUILD
template void BloomModule::process<Avx2Build> (const float*, const float*, const float*, float*, float*, int32_t) noexcept;
VORLA_END_AVX2_BUILD

void BloomModule::flush() noexcept
{
    for (auto& section : inputLowPass)
        section.flush();
    for (auto& section : outputHighPass)
        section.flush();
}
} // namespace vorla
