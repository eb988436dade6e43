/*
 * Thickens a stereo signal as a chorus: each channel writes into its own delay line and sums five
 * weighted taps, each tap's delay being a centre plus a sine sweep, a random wander and a vibrato,
 * then band-limits the sum with a fourth-order 120 Hz high-pass and a low-pass. The setters only
 * set targets. controlTick smooths them, derives each tap's weight and aim (centre and depths),
 * advances the phases, and gives every tap a per-sample weight step and delay step. process
 * applies those steps sample by sample, so a tick comes between runs. Idle ticks whose laws repeat
 * are only counted, and the phases catch up later in one go.
 */
#include "modules/HazeModule.h"

#include "ParameterTable.h"
#include "blocks/FilterLanes.h"
#include "blocks/Maths.h"
#include "blocks/Numbers.h"
#include "blocks/Random.h"
#include "blocks/Samples.h"
#include "blocks/Shortcuts.h"

#include <algorithm>
#include <cmath>

namespace vorla
{
namespace
{
    // Rest delays in ms, each inside the 7..32 ms window; taps 0 and 1 are always heard, and the
    // last three fade in with the amount.
    constexpr double baseDelayMs[HazeModule::numTaps] { 15.9, 13.1, 18.3, 10.7, 21.2 };
    // Each tap sweeps at its own multiple of the set rate.
    constexpr double sweepRateFactor[HazeModule::numTaps] { 1.0, 1.137, 0.883, 1.271, 0.791 };
    constexpr double wanderRateHz[HazeModule::numTaps] { 0.29, 0.37, 0.23, 0.43, 0.53 };
    constexpr double randomDepthDivisor[HazeModule::numTaps] {
        0.7586400301456451, 0.9679200384616853, 0.6016800239086151, 1.1248800446987155, 1.3864800550937655
    };
    // Start phases in cycles, spread over each cycle after a reset.
    constexpr double resetSweepPhase[HazeModule::numTaps] { 0.0, 0.2, 0.4, 0.6, 0.8 };
    constexpr double resetVibratoPhase[HazeModule::numTaps] { 0.0, 1.0 / 3.0, 2.0 / 3.0, 1.0 / 6.0, 0.5 };

    // The right channel's wander LFOs run 9 % faster than the left's.
    constexpr double rightWanderFactor = 1.09;
    constexpr double minDelaySeconds = 0.007;
    constexpr double maxDelaySeconds = 0.032;
    constexpr double maxDelayStep = 0.035; // samples per sample: 3.5 % of real time
    constexpr double twoPi = 2.0 * pi;

    // Keeps a phase in [0, 1) so that hours of running lose no precision.
    double advancePhase (double phase, double increment) noexcept
    {
        // Subtracting the floor keeps the result in [0, 1), even for a negative sum.
        const double p = phase + increment;
        return p - std::floor (p);
    }

    // advancePhase n times. Sums of a phase and an increment, both not
    // negative, stay whole below 1 (floor 0): those go in runs, wraps singly.
    double advancePhaseBy (double phase, double increment, int32_t n) noexcept
    {
        // Only when both values are non-negative is a sum below 1 sure to need no wrap; otherwise
        // every step goes through advancePhase.
        const bool runs = increment >= 0.0 && phase >= 0.0;
        while (n > 0)
        {
            if (runs && n > 1)
                n -= addWhileBelow (phase, increment, 1.0, n);
            if (n > 0)
            {
                phase = advancePhase (phase, increment);
                --n;
            }
        }
        return phase;
    }

} // namespace

void HazeModule::prepare (double newSampleRate, int newControlInterval)
{
    sampleRate = newSampleRate;
    // An interval below 1 becomes 1, so controlRate stays finite.
    controlInterval = std::max (newControlInterval, 1);
    const double controlRate = sampleRate / controlInterval;

    // Room for the 32 ms limit plus a margin: at 48 kHz, 1536 + 12 = 1548 samples.
    const auto lineLength = static_cast<uint32_t> (std::ceil (maxDelaySeconds * sampleRate)) + 12;
    for (auto& line : lines)
        line.setSize (std::max<uint32_t> (8, lineLength));

    for (int c = 0; c < 2; ++c)
    {
        // The fourth order is made of the two sections highPass[c][0] and [1], which are run in
        // that order.
        designButterworth4 (highPass[c], 120.0, sampleRate);
        lowPass[c].design (std::min (7500.0, 0.49 * sampleRate), 0.7071, sampleRate);

        for (int k = 0; k < numTaps; ++k)
        {
            auto& lfo = lfos[c][k];
            // Each of the ten LFOs gets a seed built from its channel and tap.
            lfo.seed = usableSeed (fourCharSeed ("HAZE") + 101u * static_cast<uint32_t> (c)
                                   + static_cast<uint32_t> (k) * 0x1EEFu);
            lfo.reseed();
            // The increment is in cycles per tick: 0.29 Hz at 1500 ticks per second (48 kHz,
            // interval 32) is about 0.000193.
            lfo.increment = wanderRateHz[k] * (c == 0 ? 1.0 : rightWanderFactor) / controlRate;
        }
    }

    for (int k = 0; k < numTaps; ++k)
        randomDepthLimit[k] = (maths::exp2 (0.002916666666666667) - 1.0) / randomDepthDivisor[k];

    // One-pole smoothing per tick, with time constants of 80, 100 and 200 ms for depth, rate and
    // vibrato; the amount instead ramps linearly over 50 ms of ticks.
    depthCoefficient = static_cast<float> (maths::exp (-1.0 / (0.08 * controlRate)));
    rateCoefficient = static_cast<float> (maths::exp (-1.0 / (0.1 * controlRate)));
    vibratoCoefficient = static_cast<float> (maths::exp (-1.0 / (0.2 * controlRate)));
    amountRamp.setLength (std::max (1, static_cast<int32_t> (0.05 * controlRate)));

    reset();
}

void HazeModule::reset() noexcept
{
    for (int c = 0; c < 2; ++c)
    {
        lines[c].clear();
        highPass[c][0].clear();
        highPass[c][1].clear();
        lowPass[c].clear();
        for (auto& lfo : lfos[c])
            lfo.reseed();
        for (int k = 0; k < numTaps; ++k)
            tapDelay[c][k] = tapDelayStep[c][k] = 0.0;
    }

    for (int k = 0; k < numTaps; ++k)
    {
        tapWeight[k] = tapWeightStep[k] = 0.0f;
        sweepPhase[k] = resetSweepPhase[k];
        vibratoPhase[k] = resetVibratoPhase[k];
    }
    centreShiftSeconds = 0.0;
    placementPending = false;
    owedTicks = 0;

    depthCents = depthTarget;
    log2Rate = log2RateTarget;
    vibrato = vibratoTarget;
    amountRamp.snapTo (amountRamp.target);
    ticked = false;
}

void HazeModule::setHaze (float haze, float rate, bool snap) noexcept
{
    const float h = haze;
    // Depth rises linearly to 9.9 cents at haze 0.45, then grows quadratically, reaching 38 cents
    // at haze 1.
    depthTarget = 22.0f * h;
    if (h > 0.45f)
        depthTarget += 52.89256f * (h - 0.45f) * (h - 0.45f);

    // The rate is smoothed in log2, so glides are even in octaves.
    log2RateTarget = maths::log2 (rate);

    if (snap)
    {
        depthCents = depthTarget;
        log2Rate = log2RateTarget;
        amountRamp.snapTo (h);
        // With ticked false, the next tick sets the weights and places the taps outright instead
        // of ramping to them.
        ticked = false;
    }
    else
    {
        amountRamp.setTarget (h);
    }
}

void HazeModule::setVibrato (float newVibrato, bool snap) noexcept
{
    vibratoTarget = newVibrato;
    if (snap)
        vibrato = vibratoTarget;
}

void HazeModule::controlTick (bool idle) noexcept
{
    // An idle tick counts as unticked, so the tick after it jumps rather than ramps; the shortcut
    // below also relies on this.
    if (idle)
        ticked = false;

    log2Rate = (log2Rate - log2RateTarget) * rateCoefficient + log2RateTarget;
    if (currentRateInput.changed ({ log2Rate }))
        currentRateHz = maths::exp2 (log2Rate);
    depthCents = (depthCents - depthTarget) * depthCoefficient + depthTarget;
    const float m = amountRamp.next();
    vibrato = (vibrato - vibratoTarget) * vibratoCoefficient + vibratoTarget;
    // Once within 1e-4 it snaps, so vibrato reaches exactly 0 and the vibrato branch below
    // switches off.
    if (std::abs (vibrato - vibratoTarget) <= 1.0e-4f)
        vibrato = vibratoTarget;

    const bool lawsRepeat = ! tapLawInputs.changed ({ log2Rate, depthCents, m, vibrato });
    // The shortcut needs an earlier unticked tick to have left placement pending; at 128 owed
    // ticks the clocks are settled, so the count stays bounded.
    if (! plainRendering && ! ticked && placementPending && lawsRepeat)
    {
        // The last tick placed too, from the same laws (so the same rates):
        // weights, centres and depths stand, and the clocks aim the taps when
        // they are placed.
        if (++owedTicks == maxOwedTicks)
            settleClocks();
        ticked = true;
        return;
    }
    // Owed phases catch up at the old rates before any rate changes.
    settleClocks(); // at the rates they were owed at

    if (rateInputs.changed ({ log2Rate, depthCents }))
    {
        rateHz = maths::exp2 (static_cast<double> (log2Rate));

        // A faster sweep goes deeper, softly limited towards 45 cents.
        auto r = static_cast<float> (rateHz);
        r = std::isnan (r) ? 0.4f : std::clamp (r, params::rate.range.min, params::rate.range.max);
        // At a rate of 0.4 Hz, a depth of 38 stays 38, and the limit turns it into 25 +
        // 20·tanh(0.65) ≈ 36.4 cents; four times the rate doubles the depth.
        float cents = std::sqrt (r / 0.4f) * depthCents;
        if (cents > 25.0f)
            cents = 25.0f + 20.0f * maths::tanh ((cents - 25.0f) / 20.0f);
        // The peak relative speed of a read point: 36.4 cents gives about 0.0212.
        speedDeviation = maths::exp2 (cents / 1200.0) - 1.0;
        // 6 Hz at a 0.4 Hz sweep, growing with the fourth root, kept to 3.5..9 Hz.
        vibratoRate = std::clamp (6.0 * maths::pow (std::max (rateHz, 0.0) / 0.4, 0.25), 3.5, 9.0);
    }

    const float share = 0.1f + 0.2f * m; // part of the sweep handed to the wander

    float weight[numTaps] { 1.0f, 1.0f, 0.0f, 0.0f, 0.0f };
    // At m = 0.5, taps 2, 3 and 4 get 0.5, 0.25 and 0; at m = 0 only taps 0 and 1 sound; at m = 1
    // all three extra taps get 0.5.
    for (int k = 2; k < numTaps; ++k)
        weight[k] = 0.5f * std::clamp (3.0f * m + 2.0f - static_cast<float> (k), 0.0f, 1.0f);
    float weightSum = 0.0f;
    for (auto w : weight)
        weightSum += w;
    for (int k = 0; k < numTaps; ++k)
    {
        // Normalised to a sum of 1; taps 0 and 1 keep the sum at 2 or more, so the division never
        // meets 0.
        weight[k] /= weightSum;
        if (ticked)
        {
            // Ramped over one interval, so the weight reaches its aim on the run's last sample.
            tapWeightStep[k] = (weight[k] - tapWeight[k]) / static_cast<float> (controlInterval);
        }
        else
        {
            tapWeight[k] = weight[k];
            tapWeightStep[k] = 0.0f;
        }
    }

    double vibratoDepth = 0.0;
    if (vibrato > 0.0f)
    {
        const double a = std::clamp (static_cast<double> (m), 0.0, 1.0);
        // Vibrato runs from 0 to 6 cents up to amount 0.45, then to 10 cents at amount 1.
        const double vibratoCents = a <= 0.45 ? 6.0 * a / 0.45 : 6.0 + 4.0 * (a - 0.45) / 0.55;
        vibratoDepth = (maths::exp2 (vibratoCents / 1200.0) - 1.0) * vibrato / (twoPi * vibratoRate);
    }

    centreShiftSeconds = 0.0;
    const double m4 = std::min (4.0 * m, 1.0);
    const double sweepShare = 1.0 - share;

    for (int k = 0; k < numTaps; ++k)
    {
        const double sweepRate = rateHz * sweepRateFactor[k];
        // A delay of A·sin(2πft) changes by at most A·2πf seconds per second, so dividing the
        // speed deviation by 2πf gives the amplitude in seconds.
        double sweepDepth = speedDeviation / (twoPi * sweepRate);
        // Wander depth is floored at 0.3 ms, grows with its share of the sweep, and is capped per
        // tap.
        const double randomDepth = std::min (randomDepthLimit[k],
                                             std::max ((0.0015 - sweepShare * sweepDepth) * m4, 0.0003)
                                                 + share * sweepDepth);

        // Keep the whole swing inside the 7..32 ms window: move the centre up
        // or down only as far as needed, then shrink what still does not fit.
        const double base = baseDelayMs[k] / 1000.0;
        // Distance to the nearer window edge: a 15.9 ms tap has min(16.1, 8.9) = 8.9 ms.
        double headroom = std::min (maxDelaySeconds - base, base - minDelaySeconds);
        double centre = base;
        const double swing = sweepShare * sweepDepth + randomDepth + vibratoDepth;
        if (swing > headroom)
        {
            // A swing of at most 12.5 ms, half the 25 ms window, keeps the clamp's lower bound
            // below its upper bound.
            const double limitedSwing = std::min (swing, 0.0125);
            centre = std::clamp (base, limitedSwing + minDelaySeconds, maxDelaySeconds - limitedSwing);
            headroom = std::min (maxDelaySeconds - centre, centre - minDelaySeconds);
            if (weight[k] > 0.0f)
                centreShiftSeconds = std::max (centreShiftSeconds, centre - base);
        }
        // The wander gets what the vibrato leaves, up to its own depth; the sweep then shrinks to
        // fit the remainder, never below 0.
        const double wanderDepth = std::min (std::max (headroom - vibratoDepth, 0.0), randomDepth);
        if (sweepShare * sweepDepth + wanderDepth + vibratoDepth > headroom)
            sweepDepth = std::max ((headroom - wanderDepth - vibratoDepth) / sweepShare, 0.0);

        aims[k] = { wanderDepth, sweepShare * sweepDepth, centre, vibratoDepth };
    }
    // The clocks advance before targets are read, so the targets describe the end of the coming
    // interval.
    advanceClocks (1);

    if (ticked)
    {
        if (placementPending)
            placeTaps();
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < numTaps; ++k)
                tapDelayStep[c][k] = std::clamp ((tapTarget (k, c) - tapDelay[c][k]) / controlInterval,
                                                 -maxDelayStep, maxDelayStep);
    }
    else
    {
        // After a reset, snap or idle tick the taps are not ramped; the next process or tick
        // places them.
        placementPending = true;
    }

    ticked = true;
}

void HazeModule::advanceClocks (int32_t ticks) noexcept
{
    // A phase steps by rate * (interval / sampleRate), the tick's length in
    // seconds; (rate * interval) / sampleRate equals it only up to the last
    // place's rounding, not bit for bit.
    const double tickSeconds = controlInterval / sampleRate;
    for (int k = 0; k < numTaps; ++k)
    {
        sweepPhase[k] = advancePhaseBy (sweepPhase[k], rateHz * sweepRateFactor[k] * tickSeconds, ticks);
        vibratoPhase[k] = advancePhaseBy (vibratoPhase[k], vibratoRate * tickSeconds, ticks);
        for (auto& channel : lfos)
            channel[k].advanceBy (ticks);
    }
}

void HazeModule::settleClocks() noexcept
{
    if (owedTicks > 0)
        advanceClocks (owedTicks);
    owedTicks = 0;
}

double HazeModule::tapTarget (int tap, int channel) const noexcept
{
    const auto& aim = aims[tap];
    const double offset = channel == 0 ? 0.0 : 0.25; // right sweep a quarter cycle ahead
    const double wander = 0.8 * lfos[channel][tap].value();
    // The target is in samples: the centre plus the wander and the sweep, all in seconds, times
    // the sample rate.
    double target = (wander * aim.wanderDepth + aim.sweepAmplitude * maths::sin (twoPi * (sweepPhase[tap] + offset)) + aim.centre)
                  * sampleRate;
    if (aim.vibratoDepth > 0.0)
        target += maths::sin (twoPi * (vibratoPhase[tap] + offset)) * sampleRate * aim.vibratoDepth;
    return target;
}

void HazeModule::placeTaps() noexcept
{
    // Settling first makes the jump land on phases that count every owed tick.
    settleClocks();
    placementPending = false;
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < numTaps; ++k)
        {
            tapDelay[c][k] = tapTarget (k, c);
            tapDelayStep[c][k] = 0.0;
        }
}

template <typename Build>
void HazeModule::process (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int32_t n) noexcept
{
    // Taps are placed by a tick; ticks come between runs.
    if (placementPending)
        placeTaps();

    // The taps over the run, with their weights and delays in registers. The
    // first four taps of both channels are read together, left in lanes 0..3
    // and right in 4..7, whatever their weights: a weight of 0 adds exactly
    // nothing, as the buffers hold only finite samples. The last tap of both
    // channels (left in lane 0, right in 1) is read only while it counts.
    using D4 = Double4<Build>;
    constexpr int last = numTaps - 1;
    Float4 weights = Float4::load (tapWeight);
    const Float4 weightSteps = Float4::load (tapWeightStep);
    float lastWeight = tapWeight[last];
    const float lastWeightStep = tapWeightStep[last];
    D4 delays[2], delaySteps[2];
    for (int c = 0; c < 2; ++c)
    {
        delays[c] = D4::load (tapDelay[c]);
        delaySteps[c] = D4::load (tapDelayStep[c]);
    }
    Double2 lastDelays = Double2::of (tapDelay[0][last], tapDelay[1][last]);
    const Double2 lastDelaySteps = Double2::of (tapDelayStep[0][last], tapDelayStep[1][last]);

    // Holds one run, so n must not exceed maxRun.
    float sums[2][maxRun];
    for (int32_t k = 0; k < n; ++k)
    {
        // The steps are added before each read, so after n = controlInterval samples the delays
        // and weights stand on their targets.
        lines[0].write (inLeft[k]);
        lines[1].write (inRight[k]);
        weights = weights + weightSteps;
        lastWeight += lastWeightStep;
        // The last tap's read is skipped only while its weight is exactly 0 and not moving.
        const bool lastTapHeard = ! (lastWeight == 0.0f && lastWeightStep == 0.0f);

        for (int c = 0; c < 2; ++c)
            delays[c] = delays[c] + delaySteps[c];
        // Reads four taps from each line at once, with the same four weights applied to both
        // halves.
        const auto products = readCubic8<Build> (lines[0], delays[0], lines[1], delays[1]) * Float8<Build>::twice (weights);
        sums[0][k] = sumInLaneOrder (products.lowHalf());
        sums[1][k] = sumInLaneOrder (products.highHalf());

        lastDelays = lastDelays + lastDelaySteps;
        if (lastTapHeard)
        {
            const Float4 lastTaps = readCubicPair (lines[0], lines[1], lastDelays) * Float4::fill (lastWeight);
            sums[0][k] += lastTaps.lane<0>();
            sums[1][k] += lastTaps.lane<1>();
        }
    }

    // The stepped weights and delays are stored, so the next tick's steps start from where this
    // run ended.
    weights.store (tapWeight);
    tapWeight[last] = lastWeight;
    double lastDelay[2];
    lastDelays.store (lastDelay);
    for (int c = 0; c < 2; ++c)
    {
        delays[c].store (tapDelay[c]);
        tapDelay[c][last] = lastDelay[c];
    }

    // Then the band limits, in registers too.
    PairLanes firstHighPass (highPass[0][0], highPass[1][0]);
    PairLanes secondHighPass (highPass[0][1], highPass[1][1]);
    PairLanes band (lowPass[0], lowPass[1]);
    for (int32_t k = 0; k < n; ++k)
    {
        // Two high-pass sections and then the low-pass, with left in lane 0 and right in lane 1.
        const Float4 y = band.lowPass (secondHighPass.highPass (firstHighPass.highPass (Float4::pair (sums[0][k], sums[1][k]))));
        outLeft[k] = y.lane<0>();
        outRight[k] = y.lane<1>();
    }
    firstHighPass.store (highPass[0][0], highPass[1][0]);
    secondHighPass.store (highPass[0][1], highPass[1][1]);
    band.store (lowPass[0], lowPass[1]);
}

// Explicit instantiations for the plain build and, inside its build markers, the AVX2 build.
template void HazeModule::process<PlainBuild> (const float*, const float*, float*, float*, int32_t) noexcept;
VORLA_BEGIN_AVX2_BUILD
template void HazeModule::process<Avx2Build> (const float*, const float*, float*, float*, int32_t) noexcept;
VORLA_END_AVX2_BUILD

void HazeModule::flush() noexcept
{
    for (int c = 0; c < 2; ++c)
    {
        // Only the filters are flushed; the lines, taps and phases are left untouched.
        highPass[c][0].flush();
        highPass[c][1].flush();
        lowPass[c].flush();
    }
}
} // namespace vorla
