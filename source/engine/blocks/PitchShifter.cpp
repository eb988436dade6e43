#include "blocks/PitchShifter.h"

#include "blocks/Numbers.h"
#include "blocks/Random.h"
#include "blocks/Shortcuts.h"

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
    quarterEnd = quarterBound (0);
    pendingRotations = 0;
    for (int k = 0; k < 4; ++k)
        tapOffsets[k] = k * 0.25 * period;
    cosValue = 1.0;
    sinValue = 0.0;
}

double GrainClock::quarterBound (int q) const noexcept
{
    return (q + 1) * 0.25 * periodSamples * (1.0 - 1.0e-9);
}

int GrainClock::advanceAcrossBound (bool rotateNow) noexcept
{
    if (phase >= periodSamples)
        phase -= periodSamples;

    const int q = static_cast<int> (phase * 4.0 / periodSamples) & 3;
    quarterEnd = quarterBound (q);
    if (q == quarter)
    {
        step (rotateNow);
        return -1;
    }

    // Resynchronise the phasor at each quarter so rotation errors never build up.
    quarter = q;
    pendingRotations = 0;
    const double theta = phase * twoPi / periodSamples;
    cosValue = std::cos (theta);
    sinValue = std::sin (theta);
    return (4 - q) & 3;
}

GrainClock::Taps GrainClock::tapWindows() const noexcept
{
    // 0.5 + 0.5 * -c is exactly 0.5 - 0.5 * c: one vector for the four windows.
    // The phasor in one conversion, then {-c, s, c, -s} by a shuffle and the signs.
    const Double2 cs = Double2::of (cosValue, sinValue);
    const Float4 phasor = flipSigns (toFloats (cs, cs), Float4::of (-0.0f, 0.0f, 0.0f, -0.0f));
    const Float4 half = Float4::fill (0.5f);
    const Float4 window = half + half * phasor;

    // Each tap's offset plus the phase, less P once it reaches P (subtracting 0 otherwise).
    const Double2 period = Double2::fill (periodSamples);
    const Double2 p = Double2::fill (phase);
    const auto wrap = [period] (Double2 x) { return x - keep (x >= period, period); };
    return { window, wrap (Double2::load (tapOffsets) + p), wrap (Double2::load (tapOffsets + 2) + p) };
}

//==============================================================================
void PitchShifter::prepare (double newSampleRate, uint32_t newSeed, double newFixedGrainSeconds)
{
    sampleRate = newSampleRate;
    fixedGrainSeconds = newFixedGrainSeconds > 0.0 ? std::min (newFixedGrainSeconds, 0.25) : 0.0;

    // Deepest delays any tap can reach with the largest jitter an owner sets
    // (12 cents) and the full start offset.
    const double b = std::exp2 (0.01);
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

inline float PitchShifter::renderGrains (const GrainConfig& config, const GrainClock::Taps& taps) const noexcept
{
    // Delay of each tap: its start less its slope times its grain position.
    const Double2 d01 = Double2::load (config.tapStart) - Double2::load (config.tapSlope) * taps.pos01;
    const Double2 d23 = Double2::load (config.tapStart + 2) - Double2::load (config.tapSlope + 2) * taps.pos23;
    return sumInLaneOrder (line.readCubic4 (d01, d23) * taps.window);
}

float PitchShifter::process (float x) noexcept
{
    clockA.catchUp();
    if (crossfading)
        return processGliding (x);

    // Outside a glide: one configuration on clock A at full weight.
    advanceClocks (x, true);
    return renderGrains (configs[activeConfig], clockA.tapWindows()) * 0.5f; // the four windows sum to 2
}

float PitchShifter::processGliding (float x) noexcept
{
    if (clockBRunning)
        clockB.catchUp();
    advanceClocks (x, true);

    auto taps = clockA.tapWindows();

    float y = 0.0f;
    if (crossfade < 1.0f)
        y = renderGrains (configs[activeConfig], taps) * (1.0f - crossfade);

    if (crossfade > 0.0f)
    {
        if (clockBRunning)
            taps = clockB.tapWindows();
        y += renderGrains (configs[1 - activeConfig], taps) * crossfade;
    }

    advanceCrossfade();
    return y * 0.5f; // the four windows sum to 2
}

void PitchShifter::write (const float* x, int32_t n) noexcept
{
    // A glide lasts one grain and may run a second clock: it goes sample by sample.
    for (; n > 0 && (crossfading || plainRendering); --n)
        write (*x++);
    if (n <= 0)
        return;

    line.write (x, static_cast<uint32_t> (n));
    advanceClockA (n);
}

void PitchShifter::writeRepeated (float x, int32_t n) noexcept
{
    for (; n > 0 && (crossfading || plainRendering); --n)
        write (x);
    if (n <= 0)
        return;

    line.writeRepeated (x, static_cast<uint32_t> (n));
    advanceClockA (n);
}

void PitchShifter::advanceClockA (int32_t n) noexcept
{
    clockA.advanceBy (n, [this] (int tap) { restartActiveGrains (tap); });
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
    const double jitter = std::exp2 ((2.0 * nextUnit() - 1.0) * jitterCents / 1200.0);
    const double slope = jitter * config.ratio - 1.0;
    config.tapSlope[tap] = slope;

    // An upward tap starts deep enough to come up to the offset by the grain's end.
    const double period = config.periodSamples;
    config.tapStart[tap] = nextUnit() * (startSpread * period) + 2.0 + period * std::max (slope, 0.0);
}

void PitchShifter::rollConfig (GrainConfig& config) noexcept
{
    for (int k = 0; k < 4; ++k)
        rerollTap (config, k);
}

void PitchShifter::restartActiveGrains (int tap) noexcept
{
    // Clock A drives both configurations unless the incoming one has its own.
    if (clockBRunning)
    {
        rerollTap (configs[activeConfig], tap);
    }
    else
    {
        rerollTap (configs[0], tap);
        rerollTap (configs[1], tap);
    }
}

void PitchShifter::finishCrossfade() noexcept
{
    crossfade = 0.0f;
    activeConfig = 1 - activeConfig;
    crossfading = false;
    if (clockBRunning)
    {
        clockA = clockB;
        clockBRunning = false;
    }

    // A request that came in during the glide starts the next one at once.
    setRatio (targetRatio, grainSeconds);
}
} // namespace vorla
