/*
 * Shifts pitch by reading a delay line through four taps a quarter grain apart, each with a delay
 * that changes linearly across its grain under a Hann window. GrainClock tracks the grain phase
 * with a rotating cos/sin pair and, on entering each quarter, names the tap whose window is at
 * zero, which then gets a new random slope and start. A ratio change fills the idle GrainConfig,
 * runs clock B only for a new period, and crossfades over one period before swapping.
 */
#include "engine/PitchShifter.h"

#include "engine/MathConstants.h"
#include "engine/Xorshift32.h"

#include <algorithm>
#include <cmath>

namespace vorla
{
namespace
{
    constexpr double twoPi = 2.0 * pi;
    constexpr double semitoneDown = 0.9438743126816934; // 2^(-1/12)
    constexpr double semitoneUp = 1.0594630943592953;   // 2^(1/12)
    constexpr double shortGrainAbove = 1.5422108254079407; // 2^(7.5/12)
    constexpr double startSpread = 0.15; // random start offset, in grain periods
    constexpr uint32_t fallbackSeed = 0x2545F491u;

    // Ratios within a semitone of 1 would comb against the dry signal.
    double clampRatio (double r) noexcept
    {
        if (r < 1.0)
            return std::clamp (r, 0.5, semitoneDown);
        return r > 2.0 ? 2.0 : (r >= semitoneUp ? r : semitoneUp); // NaN lands on a semitone up
    }

    double clampGrainArgument (double g) noexcept
    {
        // Grain lengths are kept to 0.08..0.18 s; zero, negative or NaN gives 0, which lets
        // grainPeriod choose from the ratio.
        return g > 0.0 ? std::min (std::max (g, 0.08), 0.18) : 0.0;
    }
} // namespace

//==============================================================================
void GrainClock::start (double period) noexcept
{
    periodSamples = period;
    cosStep = std::cos (twoPi / period);
    sinStep = std::sin (twoPi / period);
    phase = 0.0;
    quarter = 0;
    cosValue = 1.0;
    sinValue = 0.0;
}

int GrainClock::advance() noexcept
{
    phase += 1.0;
    if (phase >= periodSamples)
        phase -= periodSamples;

    // Quarter of the period the phase is in: with period 3840, phase 1000 gives q 1.
    const int q = static_cast<int> (phase * 4.0 / periodSamples) & 3;
    if (q == quarter)
    {
        const double c = cosStep * cosValue - sinStep * sinValue;
        sinValue = cosValue * sinStep + cosStep * sinValue;
        cosValue = c;
        return -1;
    }

    // Resynchronise the phasor at each quarter so rotation errors never build up.
    quarter = q;
    const double theta = phase * twoPi / periodSamples;
    cosValue = std::cos (theta);
    sinValue = std::sin (theta);
    // The tap at zero window when this quarter starts: q 0 gives tap 0, q 1 tap 3, q 2 tap 2, q 3
    // tap 1, since tap k sits k quarters ahead and wraps to position 0 there.
    return (4 - q) & 3;
}

void GrainClock::tapWindows (float (&window)[4], double (&pos)[4]) const noexcept
{
    const auto c = static_cast<float> (cosValue);
    const auto s = static_cast<float> (sinValue);
    // Each is 0.5 − 0.5·cos of the tap's own position; a quarter's shift turns cos into −sin, and
    // opposite taps sum to 1.
    window[0] = 0.5f - 0.5f * c;
    window[1] = 0.5f + 0.5f * s;
    window[2] = 0.5f + 0.5f * c;
    window[3] = 0.5f - 0.5f * s;

    for (int k = 0; k < 4; ++k)
    {
        const double p = k * 0.25 * periodSamples + phase;
        pos[k] = p >= periodSamples ? p - periodSamples : p;
    }
}

//==============================================================================
void PitchShifter::prepare (double newSampleRate, uint32_t newSeed, double newFixedGrainSeconds)
{
    sampleRate = newSampleRate;
    fixedGrainSeconds = newFixedGrainSeconds > 0.0 ? std::min (newFixedGrainSeconds, 0.25) : 0.0;

    // Deepest delays any tap can reach with the largest jitter an owner sets
    // (12 cents) and the full start offset.
    const double b = std::exp2 (0.01);
    // Worst slope 2·b − 1 (ratio 2, upward jitter) plus the start spread, per grain: s ≈ 1.164, so
    // at 48 kHz the 0.18 s term gives 8640·1.164 + 2 ≈ 10058 samples.
    const double s = 2.0 * b - 1.0 + startSpread;
    const double sr = sampleRate;
    const double reach = std::max ({ 0.08 * sr * s + 2.0,
                                     0.1 * sr * (shortGrainAbove * b - 1.0 + startSpread) + 2.0,
                                     0.1 * sr * (1.0 - 0.5 / b + startSpread) + 2.0,
                                     0.18 * sr * s + 2.0,
                                     fixedGrainSeconds * sr * s + 2.0 });

    const auto reachSamples = static_cast<int32_t> (std::ceil (reach));
    maxDelaySamples = reachSamples + 4;
    line.setSize (static_cast<uint32_t> (std::max (8, reachSamples + 12)));

    seed = newSeed != 0 ? newSeed : fallbackSeed;
    reset();
}

void PitchShifter::reset() noexcept
{
    line.clear();
    rngState = seed;

    // Both configs take the target ratio with fresh taps on one clock, so no glide is pending.
    const double period = grainPeriod (targetRatio);
    clockA.start (period);
    clockBRunning = false;
    activeConfig = 0;
    crossfade = 0.0f;
    crossfading = false;

    for (auto& config : configs)
    {
        config.ratio = targetRatio;
        config.periodSamples = period;
    }
    rollConfig (configs[0]);
    rollConfig (configs[1]);
}

void PitchShifter::setRatio (double ratio, double grainArgument) noexcept
{
    const double r = clampRatio (ratio);
    targetRatio = r;
    grainSeconds = clampGrainArgument (grainArgument);
    const double period = grainPeriod (r);

    if (crossfading)
        return;

    const auto& active = configs[activeConfig];
    // Nothing changes when the active config already has this ratio and period, so repeated calls
    // start no glide.
    if (active.ratio == r && active.periodSamples == period)
        return;

    auto& incoming = configs[1 - activeConfig];
    incoming.ratio = r;
    incoming.periodSamples = period;

    // The same period can share the running clock; a new one needs its own.
    clockBRunning = period != clockA.periodSamples;
    if (clockBRunning)
        clockB.start (period);

    rollConfig (incoming);
    crossfading = true;
    // The crossfade rises by 1/period per sample and so lasts one grain: 4800 samples for a 0.1 s
    // grain at 48 kHz.
    crossfadeStep = static_cast<float> (1.0 / period);
}

void PitchShifter::setRatioNow (double ratio, double grainArgument) noexcept
{
    const double r = clampRatio (ratio);
    targetRatio = r;
    crossfading = false;
    crossfade = 0.0f;
    clockBRunning = false;

    grainSeconds = clampGrainArgument (grainArgument);
    const double period = grainPeriod (r);
    // Clock A keeps its phase when the period is unchanged; both configs are re-rolled at once,
    // with no crossfade.
    if (period != clockA.periodSamples)
        clockA.start (period);

    for (auto& config : configs)
    {
        config.ratio = r;
        config.periodSamples = period;
    }
    rollConfig (configs[0]);
    rollConfig (configs[1]);
}

float PitchShifter::process (float x) noexcept
{
    advanceClocks (x);

    float window[4];
    double pos[4];
    clockA.tapWindows (window, pos);

    float y = 0.0f;
    // Each side is rendered only while its weight is non-zero; with clock B idle, both configs use
    // clock A's windows.
    if (crossfade < 1.0f)
        y = renderGrains (configs[activeConfig], window, pos) * (1.0f - crossfade);

    if (crossfade > 0.0f)
    {
        if (clockBRunning)
            clockB.tapWindows (window, pos);
        y += renderGrains (configs[1 - activeConfig], window, pos) * crossfade;
    }

    advanceCrossfade();
    return y * 0.5f; // the four windows sum to 2
}

void PitchShifter::write (float x) noexcept
{
    advanceClocks (x);
    advanceCrossfade();
}

double PitchShifter::currentRatio() const noexcept
{
    const double active = configs[activeConfig].ratio;
    return crossfading ? std::max (active, configs[1 - activeConfig].ratio) : active;
}

//==============================================================================
double PitchShifter::grainPeriod (double ratio) const noexcept
{
    double seconds = fixedGrainSeconds;
    // Default grain: 0.08 s above about 1.54 (7.5 semitones), else 0.1 s; ratio 2 at 48 kHz gives
    // 3840 samples.
    if (seconds <= 0.0)
        seconds = grainSeconds > 0.0 ? grainSeconds : (ratio > shortGrainAbove ? 0.08 : 0.1);
    return seconds * sampleRate;
}

double PitchShifter::nextUnit() noexcept
{
    Xorshift32 generator { rngState };
    const double u = generator.nextUnit();
    rngState = generator.state;
    return u;
}

void PitchShifter::rerollTap (GrainConfig& config, int tap) noexcept
{
    // Random detune of the tap: the draw u becomes a factor 2^((2u − 1)·jitterCents/1200), at most
    // about ±0.29 % for 5 cents.
    const double jitter = std::exp2 ((2.0 * nextUnit() - 1.0) * jitterCents / 1200.0);
    // Slope is how many samples the delay shrinks per output sample: ratio 2 gives about 1, ratio
    // 0.5 about −0.5, a growing delay.
    const double slope = jitter * config.ratio - 1.0;
    config.tapSlope[tap] = slope;

    // An upward tap starts deep enough to come up to the offset by the grain's end.
    const double period = config.periodSamples;
    // With period 3840, slope 1 and a draw of 0.5: start 0.5·576 + 2 + 3840 = 4130, falling to 291
    // at the grain's last sample.
    config.tapStart[tap] = nextUnit() * (startSpread * period) + 2.0 + period * std::max (slope, 0.0);
}

void PitchShifter::rollConfig (GrainConfig& config) noexcept
{
    for (int k = 0; k < 4; ++k)
        rerollTap (config, k);
}

void PitchShifter::advanceClocks (float x) noexcept
{
    line.write (x);

    // A tap restarting on clock A gets new values in the active config, and in the other one too
    // when both share clock A.
    const int a = clockA.advance();
    if (a >= 0)
    {
        if (clockBRunning)
        {
            rerollTap (configs[activeConfig], a);
        }
        else
        {
            rerollTap (configs[0], a);
            rerollTap (configs[1], a);
        }
    }

    if (clockBRunning)
    {
        const int b = clockB.advance();
        if (b >= 0)
            rerollTap (configs[1 - activeConfig], b);
    }
}

float PitchShifter::renderGrains (const GrainConfig& config, const float (&window)[4], const double (&pos)[4]) const noexcept
{
    float sum = 0.0f;
    for (int k = 0; k < 4; ++k)
        sum += line.readCubic (config.tapStart[k] - config.tapSlope[k] * pos[k]) * window[k];
    return sum;
}

void PitchShifter::advanceCrossfade() noexcept
{
    if (! crossfading)
        return;

    crossfade += crossfadeStep;
    if (crossfade < 1.0f)
        return;

    crossfade = 0.0f;
    activeConfig = 1 - activeConfig;
    crossfading = false;
    if (clockBRunning)
    {
        // The config now active keeps its own clock's phase, since clock B is copied into A.
        clockA = clockB;
        clockBRunning = false;
    }

    // A request that came in during the glide starts the next one at once.
    setRatio (targetRatio, grainSeconds);
}
} // namespace vorla
