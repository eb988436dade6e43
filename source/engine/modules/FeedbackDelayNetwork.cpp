#include "modules/FeedbackDelayNetwork.h"

#include "blocks/ChannelMixing.h"
#include "blocks/Curves.h"
#include "blocks/Maths.h"
#include "blocks/Numbers.h"
#include "blocks/Random.h"
#include "blocks/Samples.h"
#include "blocks/Shortcuts.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace vorla
{
namespace
{
constexpr double largestSizeMs = 200.0;
constexpr double smallestSizeMs = 50.0;

// Modulation read offsets never exceed the excursion at 10 cents (the LFO curve
// overshoots its points by at most a quarter, which the 0.8 absorbs); this
// margin keeps the interpolation taps clear of the write position.
constexpr int32_t readMargin = 16;

// 0.05 s line whose damping the output tone filter reproduces, times -60 dB's 3.
constexpr double toneLineFactor = 3.0 * 0.05;

static_assert (DelayLine::guard >= sincTaps - 1, "a read's eight taps must be one contiguous run");

// Where each line's read of one sample lies: its whole delay behind the newest
// sample, and where the kernel row nearest to the fraction starts.
struct TapPlaces
{
    int32_t whole[FeedbackDelayNetwork::numLines];
    int32_t kernel[FeedbackDelayNetwork::numLines];
};

// The places of the eight reads at delays base plus offsets (four lines a
// vector), clamped so that all taps stay inside each buffer whatever the
// modulation (min and max taken exactly as std::min (p, limit) and
// std::max (3.0, p) take them).
template <typename Build>
[[gnu::always_inline]] inline void placeTaps (const Double4<Build> (&base)[2], const Double4<Build> (&limit)[2],
                                              const Double4<Build> (&offsets)[2], TapPlaces& places) noexcept
{
    using D4 = Double4<Build>;
    for (int h = 0; h < 2; ++h)
    {
        const D4 position = max (min (limit[h], base[h] + offsets[h]), D4::fill (3.0));
        const auto w = truncate (position);
        const D4 fraction = position - D4::from (w);
        shiftLeft<3> (truncate (fraction * D4::fill (512.0) + D4::fill (0.5))).store (places.kernel + 4 * h);
        w.store (places.whole + 4 * h);
    }
}

// The eight tap products of line i's reads of n samples from sample `first` of
// the run on. Sample k's read lies k samples ahead of the last write. Line by
// line, so that the line's buffer, mask and write position stay in registers.
template <typename Build>
[[gnu::always_inline]] inline void sincProducts (const DelayLine& line, const SincTable& reversed, int i, const TapPlaces* places,
                                                 int32_t first, int32_t n, float (*products)[FeedbackDelayNetwork::numLines][sincTaps]) noexcept
{
    // Samples whole + 4 down to whole - 3 behind the newest lie in ascending
    // memory order (the guard past the end keeps the run contiguous), so they
    // meet taps 7..0 of the reversed row: one eight-lane product.
    const float* const kernels = reversed.front().data(); // the rows one after another
    const float* const buffer = line.buffer.data();
    const uint32_t mask = line.mask;
    const uint32_t oldest = line.writeIndex - 4u + static_cast<uint32_t> (first);
    for (int32_t k = 0; k < n; ++k)
    {
        const float* s = buffer + ((oldest + static_cast<uint32_t> (k) - static_cast<uint32_t> (places[k].whole[i])) & mask);
        (Float8<Build>::load (s) * Float8<Build>::load (kernels + places[k].kernel[i])).store (products[k][i]);
    }
}

// The reads of eight lines from their tap products: the halves of each line's
// products added (lane j then holds the products of taps 7 - j and 3 - j), and
// each read then (p0 + p2) + (p1 + p3) of those partial sums: lines 0..3 in
// lanes 0..3, lines 4..7 in lanes 4..7, transposed so that the eight results
// come out as one vector. Summed in this order the eight products equal their
// sum in tap order only up to the last place's rounding, not bit for bit.
template <typename Build>
[[gnu::always_inline]] inline Float8<Build> sumProducts (const float (&products)[FeedbackDelayNetwork::numLines][sincTaps]) noexcept
{
    using F8 = Float8<Build>;
    F8 q[4];
    for (int i = 0; i < 4; ++i)
    {
        const F8 low = F8::load (products[i]), high = F8::load (products[i + 4]);
        q[i] = lowHalves (low, high) + highHalves (low, high);
    }
    transpose (q[0], q[1], q[2], q[3]);
    return (q[0] + q[2]) + (q[1] + q[3]);
}

// The early tap's pair from the eight lines' half-length taps: rows 1 and 2 of
// the eight-point transform, each sum in line order.
template <typename T>
[[gnu::always_inline]] inline void halfTapPair (const T (&x)[FeedbackDelayNetwork::numLines], T scale, T& left, T& right) noexcept
{
    left = scale * (((((((x[0] - x[1]) - x[2]) + x[3]) + x[4]) - x[5]) - x[6]) + x[7]);
    right = scale * (((((((x[0] - x[1]) + x[2]) - x[3]) - x[4]) + x[5]) - x[6]) + x[7]);
}

// Stores the first `count` (up to four) lanes of v at to.
inline void storeFirst (Float4 v, float* to, int32_t count) noexcept
{
    if (count >= 4)
    {
        v.store (to);
        return;
    }
    float lanes[4];
    v.store (lanes);
    std::copy_n (lanes, count, to);
}

// Four samples of the network's outputs at once, from its rows of those
// samples: the two downmixes from `low` (channels 0..3 of the raw reads, then of
// the weighted ones) and `high` (channels 4..7 alike), and the Householder
// feedback from `states`, each line's four samples in its row of `feedback`.
// Every sum runs over the channels in the same order as one sample's does.
template <typename Build>
[[gnu::always_inline]] inline void mixFour (const float (*low)[8], const float (*high)[8], const float (*states)[8], int32_t count,
                                            float* feedbackLeft, float* feedbackRight, float* outLeft, float* outRight,
                                            float* feedback, int32_t stride) noexcept
{
    using F8 = Float8<Build>;
    // Transposed, each vector holds one channel of the four samples: the raw
    // reads in lanes 0..3, the weighted ones in lanes 4..7.
    F8 c0 = F8::load (low[0]), c1 = F8::load (low[1]), c2 = F8::load (low[2]), c3 = F8::load (low[3]);
    F8 c4 = F8::load (high[0]), c5 = F8::load (high[1]), c6 = F8::load (high[2]), c7 = F8::load (high[3]);
    transpose (c0, c1, c2, c3);
    transpose (c4, c5, c6, c7);
    const F8 scale = F8::fill (hadamardScale);
    const F8 left = (((((((c0 - c1) + c2) - c3) + c4) - c5) + c6) - c7) * scale;
    const F8 right = (((((((c0 + c1) - c2) - c3) + c4) + c5) - c6) - c7) * scale;
    storeFirst (left.lowHalf(), feedbackLeft, count);
    storeFirst (right.lowHalf(), feedbackRight, count);
    storeFirst (left.highHalf(), outLeft, count);
    storeFirst (right.highHalf(), outRight, count);

    // Lines 0..3 in lanes 0..3, lines 4..7 in lanes 4..7; each line gets itself
    // minus a quarter of the sum of all eight.
    F8 s0 = F8::load (states[0]), s1 = F8::load (states[1]), s2 = F8::load (states[2]), s3 = F8::load (states[3]);
    transpose (s0, s1, s2, s3);
    Float4 sum = Float4::fill (0.0f) + s0.lowHalf();
    sum = ((sum + s1.lowHalf()) + s2.lowHalf()) + s3.lowHalf();
    sum = (((sum + s0.highHalf()) + s1.highHalf()) + s2.highHalf()) + s3.highHalf();
    const F8 quarter = F8::twice (Float4::fill (0.25f) * sum);
    const F8 lines[4] { s0 - quarter, s1 - quarter, s2 - quarter, s3 - quarter };
    for (int i = 0; i < 4; ++i)
    {
        lines[i].lowHalf().store (feedback + i * stride);
        lines[i].highHalf().store (feedback + (i + 4) * stride);
    }
}
} // namespace

void FeedbackDelayNetwork::prepare (double newSampleRate, int32_t newControlInterval)
{
    sampleRate = newSampleRate;
    controlInterval = std::max (newControlInterval, 1);
    const double controlRate = sampleRate / controlInterval;

    poleLimit = maths::exp (-0.05235987755982989); // a 400 Hz one-pole at the reference rate
    rateDiffers = sampleRate != dampingReferenceRate;
    const double matchHz = std::min (0.25 * sampleRate, 8000.0);
    cosReference = maths::cos (2.0 * pi * matchHz / dampingReferenceRate);
    cosActual = maths::cos (2.0 * pi * matchHz / sampleRate);

    sincTable = &sharedReversedSincTable();

    maxModulationSamples = 0;
    maxLength = 0;
    sizeFadeStep = 1.0f / static_cast<float> (std::max (std::llround (0.05 * sampleRate), 1LL));
    meanLoopCoefficient = 1.0 - maths::exp (-controlInterval / (0.05 * sampleRate));
    setLengths (sizeMs);

    const auto longest = loopLengths (largestSizeMs, sampleRate);
    const auto shortest = loopLengths (smallestSizeMs, sampleRate);
    runLimit = maxRun;
    for (int i = 0; i < numLines; ++i)
    {
        const int32_t length = longest[(size_t) i];
        maxLength = std::max (maxLength, length);

        baseDepth[i] = modulationBaseDepth (lfoRatesHz[i], sampleRate);
        const int32_t excursion = modulationExcursion (baseDepth[i]);
        maxModulationSamples = std::max (maxModulationSamples, excursion);

        // A run's reads must find only samples written before it: the sinc
        // taps reach three samples newer than the modulated delay, and the
        // half-length taps read after the run's own writes.
        const int32_t shortestDelay = shortest[(size_t) i] - 1;
        runLimit = std::min ({ runLimit, shortestDelay - excursion - 3, (shortestDelay + 2) / 2 });

        auto& line = lines[i];
        line.setSize (static_cast<uint32_t> (std::max (excursion + readMargin + length, 8)));
        readLimit[i] = static_cast<double> (line.mask) - 5.0;

        lfos[i].seed = usableSeed (0x464E4400u + static_cast<uint32_t> (i) * 0x1EEFu);
        lfos[i].reseed();
        lfos[i].increment = lfoRatesHz[i] / controlRate;
    }

    runLimit = std::max (runLimit, 1);

    decaySmoothing = static_cast<float> (maths::exp (-1.0 / (0.1 * controlRate)));
    ratioSmoothing = static_cast<float> (maths::exp (-1.0 / (0.07 * controlRate)));
    modulationCoefficient = static_cast<float> (maths::exp (-1.0 / controlRate));
    modulationCentsTarget = modulationCents = 6.0f;

    reset();
}

void FeedbackDelayNetwork::reset() noexcept
{
    clearLoop();

    for (auto& lfo : lfos)
        lfo.reseed();

    toneStep = 0.0f;

    std::fill (std::begin (outputGain), std::end (outputGain), 1.0f);
    std::fill (std::begin (outputGainTarget), std::end (outputGainTarget), 1.0f);
    std::fill (std::begin (outputGainStep), std::end (outputGainStep), 0.0f);
    outputFade = -1.0f;

    std::fill (std::begin (modulationStep), std::end (modulationStep), 0.0);
    std::fill (std::begin (loopGainStep), std::end (loopGainStep), 0.0f);
    std::fill (std::begin (dampCoefficientStep), std::end (dampCoefficientStep), 0.0f);

    modulationCents = modulationCentsTarget;
    setDepthCents (modulationCents);

    owedTicks = 0;
    double offsets[numLines];
    lfoSteps (offsets);
    for (int i = 0; i < numLines; ++i)
        modulation[i] = modulationTarget[i] = offsets[i];

    snapSizeToTarget();
}

void FeedbackDelayNetwork::setLengths (double ms) noexcept
{
    sizeMs = ms;
    const auto newLengths = loopLengths (ms, sampleRate);
    for (int i = 0; i < numLines; ++i)
    {
        lengths[i] = newLengths[(size_t) i];
        delays[i] = lengths[i] - 1;
    }
    outputFade = -1.0f;
}

void FeedbackDelayNetwork::setDepthCents (float cents) noexcept
{
    depthCents = cents;
    depthScale = depthScaleFor (cents);
}

void FeedbackDelayNetwork::snapSizeToTarget() noexcept
{
    setLengths (sizeTargetMs);
    sizeFade = 1.0f;
    log2DecayApplied = log2RatioApplied = -1000.0f;
    meanLoopSeconds = currentMeanLineSeconds();
}

void FeedbackDelayNetwork::setSize (double ms, bool snap) noexcept
{
    sizeTargetMs = ms;

    if (snap && sizeTargetMs != sizeMs)
        snapSizeToTarget();
}

void FeedbackDelayNetwork::applyPendingSize() noexcept
{
    if (sizeFade < 1.0f || sizeTargetMs != sizeMs)
        snapSizeToTarget();
}

void FeedbackDelayNetwork::setDecay (float seconds, float shine, bool snap) noexcept
{
    log2DecayTarget = maths::log2 (seconds);
    log2RatioTarget = log2RatioOfShine (shine);

    if (! snap)
        return;

    log2Decay = log2DecayTarget;
    log2Ratio = log2RatioTarget;
    designDamping (maths::exp2 (static_cast<double> (log2Decay)), maths::exp2 (static_cast<double> (log2Ratio)));

    std::copy (std::begin (loopGainTarget), std::end (loopGainTarget), loopGain);
    std::copy (std::begin (dampCoefficientTarget), std::end (dampCoefficientTarget), dampCoefficient);
    log2DecayApplied = log2Decay;
    log2RatioApplied = log2Ratio;
    std::fill (std::begin (loopGainStep), std::end (loopGainStep), 0.0f);
    std::fill (std::begin (dampCoefficientStep), std::end (dampCoefficientStep), 0.0f);

    toneCoefficient = toneTarget;
    toneStep = 0.0f;

    designOutputGains (log2Decay, crossfadeWeight());
    std::copy (std::begin (outputGainTarget), std::end (outputGainTarget), outputGain);
    std::fill (std::begin (outputGainStep), std::end (outputGainStep), 0.0f);
}

void FeedbackDelayNetwork::setModulation (float cents, bool snap) noexcept
{
    modulationCentsTarget = cents;

    if (snap)
    {
        modulationCents = cents;
        setDepthCents (cents);
    }
}

void FeedbackDelayNetwork::controlTick (bool idle) noexcept
{
    if (idle)
        applyPendingSize();
    if (idle && ! plainRendering)
    {
        idleTick();
    }
    else
    {
        settleModulation();
        const bool crossfading = updateLaws();

        double targets[numLines];
        lfoSteps (targets);
        for (int i = 0; i < numLines; ++i)
        {
            modulation[i] = modulationTarget[i];
            modulationTarget[i] = targets[i];
            modulationStep[i] = (modulationTarget[i] - modulation[i]) / controlInterval;
        }

        updateMeanLoop (crossfading);
    }

    const bool sizeFading = sizeFade < 1.0f;
    if (decayInputs.changed ({ log2DecayTarget, log2DecayApplied, log2DecayHeld, sizeFading ? 1.0 : 0.0 }))
        heldDecaySeconds = tankDecaySeconds (log2DecayTarget, log2DecayApplied, log2DecayHeld, sizeFading);
}

void FeedbackDelayNetwork::idleTick() noexcept
{
    const bool crossfading = updateLaws();

    // The owed steps are made at the depth they were taken at.
    if (owedTicks > 0 && std::memcmp (&depthScale, &owedDepthScale, sizeof (depthScale)) != 0)
        settleModulation();
    owedDepthScale = depthScale;
    if (++owedTicks == maxOwedTicks)
        settleModulation();

    updateMeanLoop (crossfading);
}

void FeedbackDelayNetwork::settleModulation() noexcept
{
    if (owedTicks == 0)
        return;

    // After n ticks the modulation starts from the (n - 1)th tick's target.
    double previous[numLines];
    std::copy (std::begin (modulationTarget), std::end (modulationTarget), previous);
    if (owedTicks > 1)
    {
        for (auto& lfo : lfos)
            lfo.advanceBy (owedTicks - 1);
        lfoOffsets (owedDepthScale, previous);
    }
    for (auto& lfo : lfos)
        lfo.advance();
    double targets[numLines];
    lfoOffsets (owedDepthScale, targets);
    for (int i = 0; i < numLines; ++i)
    {
        modulation[i] = previous[i];
        modulationTarget[i] = targets[i];
        modulationStep[i] = (modulationTarget[i] - modulation[i]) / controlInterval;
    }
    owedTicks = 0;
}

bool FeedbackDelayNetwork::updateLaws() noexcept
{
    const float a = 1.0f / static_cast<float> (controlInterval);

    if (sizeFade >= 1.0f && sizeTargetMs != sizeMs)
    {
        const double before = currentMeanLineSeconds();
        std::copy (std::begin (delays), std::end (delays), previousDelays);
        setLengths (sizeTargetMs);

        if (! std::equal (std::begin (delays), std::end (delays), previousDelays))
        {
            // Until the crossfade ends, report the longer of the old and new decays.
            log2DecayHeld = log2DecayApplied;
            log2DecayApplied = log2RatioApplied = -1000.0f;
            meanLoopBeforeChange = before;
            sizeFade = 0.0f;
        }
    }

    const bool crossfading = sizeFade < 1.0f;

    if (! crossfading)
    {
        for (int i = 0; i < numLines; ++i)
        {
            loopGain[i] = loopGainTarget[i];
            dampCoefficient[i] = dampCoefficientTarget[i];
        }
    }

    toneCoefficient = toneTarget;

    log2Decay = (log2Decay - log2DecayTarget) * decaySmoothing + log2DecayTarget;
    if (std::abs (log2Decay - log2DecayTarget) <= 1e-5f)
        log2Decay = log2DecayTarget;
    log2Ratio = (log2Ratio - log2RatioTarget) * ratioSmoothing + log2RatioTarget;
    if (std::abs (log2Ratio - log2RatioTarget) <= 1e-5f)
        log2Ratio = log2RatioTarget;

    if (plainRendering || log2Decay != log2DecayApplied || log2Ratio != log2RatioApplied)
    {
        designDamping (maths::exp2 (static_cast<double> (log2Decay)), maths::exp2 (static_cast<double> (log2Ratio)));
        log2DecayApplied = log2Decay;
        log2RatioApplied = log2Ratio;
    }

    // During a size crossfade the loop gains arrive when it ends, but never
    // faster than over one control interval.
    float o = a;
    if (crossfading)
    {
        log2DecayHeld = std::max (log2DecayHeld, log2DecayApplied);
        o = std::min (sizeFadeStep / std::max (1.0f - sizeFade, sizeFadeStep), a);
    }

    for (int i = 0; i < numLines; ++i)
    {
        loopGainStep[i] = (loopGainTarget[i] - loopGain[i]) * o;
        dampCoefficientStep[i] = (dampCoefficientTarget[i] - dampCoefficient[i]) * o;
    }

    toneStep = (toneTarget - toneCoefficient) * a;

    for (int i = 0; i < numLines; ++i)
        outputGain[i] = outputGainTarget[i];

    float v = 1.0f;
    if (crossfading)
        v = smoothstep (std::min (static_cast<float> (controlInterval) * sizeFadeStep + sizeFade, 1.0f));

    if (plainRendering || log2Decay != outputLog2Decay || v != outputFade)
        designOutputGains (log2Decay, v);

    for (int i = 0; i < numLines; ++i)
        outputGainStep[i] = (outputGainTarget[i] - outputGain[i]) * a;

    modulationCents = (modulationCents - modulationCentsTarget) * modulationCoefficient + modulationCentsTarget;
    if (std::abs (modulationCents - modulationCentsTarget) <= 0.001f)
        modulationCents = modulationCentsTarget;
    if (modulationCents != depthCents)
        setDepthCents (modulationCents);
    return crossfading;
}

void FeedbackDelayNetwork::updateMeanLoop (bool crossfading) noexcept
{
    // The mean loop time falls at once and rises smoothly.
    double mean = currentMeanLineSeconds();
    if (crossfading)
        mean = std::min (mean, meanLoopBeforeChange);
    if (meanLoopSeconds > mean)
        meanLoopSeconds = mean;
    else
        meanLoopSeconds += (mean - meanLoopSeconds) * meanLoopCoefficient;
}

void FeedbackDelayNetwork::lfoSteps (double (&offsets)[numLines]) noexcept
{
    for (auto& lfo : lfos)
        lfo.advance();
    lfoOffsets (depthScale, offsets);
}

void FeedbackDelayNetwork::lfoOffsets (double scale, double (&offsets)[numLines]) const noexcept
{
    // Four lines' curves at once, each lane as RandomLfo::value gives it: the
    // points transposed so that each vector holds one point of four lines,
    // handed over from the newest.
    for (int h = 0; h < numLines; h += 4)
    {
        const RandomLfo* const l = lfos + h;
        Float4 p[4] { Float4::load (l[0].points), Float4::load (l[1].points), Float4::load (l[2].points), Float4::load (l[3].points) };
        transpose (p[0], p[1], p[2], p[3]);
        const Float4 newestFirst[4] { p[3], p[2], p[1], p[0] };
        const Float4 t = toFloats (Double2::of (l[0].phase, l[1].phase), Double2::of (l[2].phase, l[3].phase));
        float u[4];
        (Float4::fill (0.8f) * interpolateCubic (t, newestFirst)).store (u);
        for (int j = 0; j < 4; ++j)
            offsets[h + j] = static_cast<double> (u[j]) * baseDepth[h + j] * scale;
    }
}

float FeedbackDelayNetwork::crossfadeWeight() const noexcept
{
    return sizeFade < 1.0f ? smoothstep (sizeFade) : 1.0f;
}

double FeedbackDelayNetwork::meanLineSeconds() const noexcept
{
    const double mean = currentMeanLineSeconds();
    return sizeFade < 1.0f ? std::max (mean, meanLoopBeforeChange) : mean;
}

double FeedbackDelayNetwork::currentMeanLineSeconds() const noexcept
{
    double sum = 0.0;
    for (const auto length : lengths)
        sum += length;
    return sum / (8.0 * sampleRate);
}

template <typename Build>
[[gnu::always_inline]] inline void FeedbackDelayNetwork::halfLengthTaps (int32_t first, int32_t n, bool fading, const float* fadeWeights, float* left,
                                                                         float* right) const noexcept
{
    // Line by line: sample k reads as after its own write, k + 1 samples ahead
    // of the last one, so a line's taps of successive samples lie one after
    // another; read straight from the line where they lie before the end of
    // its guard, else from a copy. Delays are never negative: the halving is a
    // shift.
    const float* const weights = fadeWeights + first;
    float copies[2][numLines][maxRun];
    const float* now[numLines];
    const float* old[numLines];
    for (int i = 0; i < numLines; ++i)
    {
        const auto& l = lines[i];
        const auto taps = [&] (int32_t delay, float* copy) -> const float* {
            const uint32_t at = (l.writeIndex - static_cast<uint32_t> (delay + 2) / 2 + static_cast<uint32_t> (first) + 1u) & l.mask;
            if (at + static_cast<uint32_t> (n) <= l.mask + 1 + DelayLine::guard)
                return l.buffer.data() + at;
            const auto untilEnd = static_cast<int32_t> (std::min (static_cast<uint32_t> (n), l.mask + 1 - at));
            copySamples (l.buffer.data() + at, copy, untilEnd);
            copySamples (l.buffer.data(), copy + untilEnd, n - untilEnd);
            return copy;
        };
        now[i] = taps (delays[i], copies[0][i]);
        old[i] = fading ? taps (previousDelays[i], copies[1][i]) : nullptr;
    }

    // Each line's tap, crossfaded from the old one where the weight is below
    // 1; then rows 1 and 2 of the eight-point transform.
    using F8 = Float8<Build>;
    int32_t k = 0;
    for (; k + 8 <= n; k += 8)
    {
        const F8 w = F8::load (weights + k);
        F8 x[numLines], l, r;
        for (int i = 0; i < numLines; ++i)
        {
            x[i] = F8::load (now[i] + k);
            if (fading)
            {
                const F8 o = F8::load (old[i] + k);
                x[i] = select (w < F8::fill (1.0f), (x[i] - o) * w + o, x[i]);
            }
        }
        halfTapPair (x, F8::fill (hadamardScale), l, r);
        l.store (left + first + k);
        r.store (right + first + k);
    }
    for (; k < n; ++k)
    {
        float x[numLines];
        for (int i = 0; i < numLines; ++i)
        {
            x[i] = now[i][k];
            if (fading && weights[k] < 1.0f)
                x[i] = (x[i] - old[i][k]) * weights[k] + old[i][k];
        }
        halfTapPair (x, hadamardScale, left[first + k], right[first + k]);
    }
}

template <typename Build>
[[gnu::noinline]] void FeedbackDelayNetwork::read (int32_t n, const float* early, float* feedbackLeft, float* feedbackRight, float* outLeft,
                                                   float* outRight, float* tapLeft, float* tapRight) noexcept
{
    // A chunk of the run at a time: first where every read of the chunk lies
    // (the eight lines' modulation in two vectors of four), then the reads line
    // by line, then the damping sample by sample; the downmixes and the
    // Householder feedback four samples at a time. The moving values are
    // carried over the run, and a chunk's rows stay in the nearest cache.
    using F8 = Float8<Build>;
    using D4 = Double4<Build>;

    float fadeWeights[maxRun];
    bool fading = false;
    for (int32_t k = 0; k < n; ++k)
    {
        float w = 1.0f;
        if (sizeFade < 1.0f)
        {
            sizeFade = std::min (sizeFade + sizeFadeStep, 1.0f);
            w = smoothstep (sizeFade);
        }
        fadeWeights[k] = w;
        fading = fading || w < 1.0f;
    }

    D4 offset[2], offsetStep[2], limit[2], now[2], before[2];
    for (int h = 0; h < 2; ++h)
    {
        offset[h] = D4::load (modulation + 4 * h);
        offsetStep[h] = D4::load (modulationStep + 4 * h);
        limit[h] = D4::load (readLimit + 4 * h);
        now[h] = D4::from (Int4<Build>::load (delays + 4 * h));
        before[h] = D4::from (Int4<Build>::load (previousDelays + 4 * h));
    }
    F8 gain = F8::load (loopGain), coefficient = F8::load (dampCoefficient), state = F8::load (dampState);
    F8 output = F8::load (outputGain);
    const F8 gainStep = F8::load (loopGainStep), coefficientStep = F8::load (dampCoefficientStep);
    const F8 outputStep = F8::load (outputGainStep);

    constexpr int32_t chunk = 32, group = 4;
    static_assert (chunk % group == 0);
    for (int32_t first = 0; first < n; first += chunk)
    {
        const int32_t m = std::min (chunk, n - first);
        TapPlaces places[chunk], oldPlaces[chunk];
        for (int32_t k = 0; k < m; ++k)
        {
            for (int h = 0; h < 2; ++h)
                offset[h] = offset[h] + offsetStep[h];
            placeTaps<Build> (now, limit, offset, places[k]);
            if (fading)
                placeTaps<Build> (before, limit, offset, oldPlaces[k]);
        }

        // While crossfading, the reads at the old delays first, kept per sample.
        float products[chunk][numLines][sincTaps];
        float oldReads[chunk][numLines];
        if (fading)
        {
            for (int i = 0; i < numLines; ++i)
                sincProducts<Build> (lines[i], *sincTable, i, oldPlaces, first, m, products);
            for (int32_t k = 0; k < m; ++k)
                sumProducts<Build> (products[k]).store (oldReads[k]);
        }
        for (int i = 0; i < numLines; ++i)
            sincProducts<Build> (lines[i], *sincTable, i, places, first, m, products);

        // The damping, sample after sample; what follows from it is mixed
        // four samples at a time (the rows past the run padded with silence).
        float low[chunk][8], high[chunk][8], states[chunk][numLines];
        for (int32_t k = 0; k < m; ++k)
        {
            F8 raw = sumProducts<Build> (products[k]);
            const float w = fadeWeights[first + k];
            if (w < 1.0f)
            {
                const F8 old = F8::load (oldReads[k]);
                raw = (raw - old) * F8::fill (w) + old;
            }

            gain = gain + gainStep;
            coefficient = coefficient + coefficientStep;
            state = gain * raw - coefficient * state;
            output = output + outputStep;
            const F8 weighted = raw * output;

            F8::join (raw.lowHalf(), weighted.lowHalf()).store (low[k]);
            F8::join (raw.highHalf(), weighted.highHalf()).store (high[k]);
            state.store (states[k]);

            if (plainRendering && early[first + k] != 0.0f)
                halfLengthTaps<Build> (first + k, 1, w < 1.0f, fadeWeights, tapLeft, tapRight);
        }
        for (int32_t k = m; k % group != 0; ++k)
            for (auto* row : { low[k], high[k], states[k] })
                std::fill_n (row, 8, 0.0f);

        for (int32_t k = 0; k < m; k += group)
        {
            const int32_t at = first + k;
            mixFour<Build> (low + k, high + k, states + k, m - k, feedbackLeft + at, feedbackRight + at, outLeft + at, outRight + at,
                            &pendingFeedback[0][at], maxRun);
        }
    }

    if (! plainRendering && std::any_of (early, early + n, [] (float e) { return e != 0.0f; }))
        halfLengthTaps<Build> (0, n, fading, fadeWeights, tapLeft, tapRight);

    for (int h = 0; h < 2; ++h)
        offset[h].store (modulation + 4 * h);
    gain.store (loopGain);
    coefficient.store (dampCoefficient);
    state.store (dampState);
    output.store (outputGain);
}

template void FeedbackDelayNetwork::read<PlainBuild> (int32_t, const float*, float*, float*, float*, float*, float*, float*) noexcept;
VORLA_BEGIN_AVX2_BUILD
template void FeedbackDelayNetwork::read<Avx2Build> (int32_t, const float*, float*, float*, float*, float*, float*, float*) noexcept;
VORLA_END_AVX2_BUILD

void FeedbackDelayNetwork::write (const float (&in)[numLines][maxRun], int32_t n) noexcept
{
    // A run at a time (the plain build sample by sample).
    if constexpr (plainRendering)
    {
        for (int32_t k = 0; k < n; ++k)
            for (int i = 0; i < numLines; ++i)
                lines[i].write (pendingFeedback[i][k] + in[i][k]);
        return;
    }

    // Where every line's run lies whole before its end and clear of the start
    // that its guard mirrors, all eight lines together, four samples a vector;
    // else line by line.
    float* to[numLines];
    bool whole = true;
    for (int i = 0; i < numLines; ++i)
    {
        const auto& l = lines[i];
        const uint32_t first = (l.writeIndex + 1) & l.mask;
        to[i] = lines[i].buffer.data() + first;
        whole = whole & (first >= DelayLine::guard) & (first + static_cast<uint32_t> (n) <= l.mask + 1);
    }
    if (whole)
    {
        int32_t k = 0;
        for (; k + 4 <= n; k += 4)
            for (int i = 0; i < numLines; ++i)
                (Float4::load (pendingFeedback[i] + k) + Float4::load (in[i] + k)).store (to[i] + k);
        for (; k < n; ++k)
            for (int i = 0; i < numLines; ++i)
                to[i][k] = pendingFeedback[i][k] + in[i][k];
        for (auto& l : lines)
            l.writeIndex = (l.writeIndex + static_cast<uint32_t> (n)) & l.mask;
        return;
    }

    for (int i = 0; i < numLines; ++i)
    {
        const float* const feedback = pendingFeedback[i];
        const float* const input = in[i];
        lines[i].writeRun (static_cast<uint32_t> (n), [feedback, input] (float* line, uint32_t from, uint32_t count) {
            uint32_t k = 0;
            for (; k + 4 <= count; k += 4)
                (Float4::load (feedback + from + k) + Float4::load (input + from + k)).store (line + k);
            for (; k < count; ++k)
                line[k] = feedback[from + k] + input[from + k];
        });
    }
}

void FeedbackDelayNetwork::colour (float* left, float* right, int32_t n) noexcept
{
    // A one-pole low-pass (a coefficient of 0 passes the signal unchanged);
    // both channels at once, in lanes 0 and 1, the state and the coefficient's
    // ramp kept in registers over the run.
    const Float4 one = Float4::fill (1.0f), step = Float4::fill (toneStep);
    Float4 state = Float4::loadPair (toneState);
    Float4 t = Float4::fill (toneCoefficient);
    for (int32_t k = 0; k < n; ++k)
    {
        t = t + step;
        state = (t + one) * Float4::pair (left[k], right[k]) - t * state;
        left[k] = state.lane<0>();
        right[k] = state.lane<1>();
    }
    toneCoefficient = t.lane<0>();
    state.storeLowPair (toneState);
}

float FeedbackDelayNetwork::peakLevel() const noexcept
{
    float peak = 0.0f;
    bool finite = true;
    for (const auto d : dampState)
    {
        finite = finite && std::isfinite (d);
        peak = std::max (peak, std::abs (d));
    }
    return finite ? peak : std::numeric_limits<float>::infinity();
}

void FeedbackDelayNetwork::clearLoop() noexcept
{
    for (auto& line : lines)
        line.clear();

    std::fill (std::begin (dampState), std::end (dampState), 0.0f);
    toneState[0] = toneState[1] = 0.0f;
}

void FeedbackDelayNetwork::flush() noexcept
{
    for (auto& d : dampState)
        flushTiny (d);
    flushTiny (toneState[0]);
    flushTiny (toneState[1]);
}

void FeedbackDelayNetwork::designDamping (double decaySeconds, double ratio) noexcept
{
    const double sr = sampleRate;
    const double t = decaySeconds;

    // The shine the ratio was made from, to shape each line's ratio by its floor.
    const double shine = shineOfRatio (ratio);

    const double shortestLine = *std::min_element (std::begin (lengths), std::end (lengths)) / sr;
    const double r = lineDampingRatio (ratio, shine, t, shortestLine, dampingReferenceRate);

    const double r50 = shineRatio (shine, t, 0.05, dampingReferenceRate);
    const double m = maths::exp (ln10 * -toneLineFactor * (1.0 / (r50 * t) - 1.0 / t));
    double v = (m - 1.0) / (m + 1.0);
    if (v > 0.0)
        v = 0.0;
    if (v < -poleLimit)
        v = -poleLimit;
    if (v > -1e-6)
        v = 0.0;
    if (rateDiffers)
        v = -rematchPole (-v, cosReference, cosActual);
    toneTarget = static_cast<float> (v);

    for (int i = 0; i < numLines; ++i)
    {
        const double length = lengths[i];
        const double lowGain = maths::exp (ln10 * -3.0 * length / (t * sr));
        const double highGain = maths::exp (ln10 * -3.0 * length / (t * r * sr));

        // y = g x - c y': gain lowGain at 0 Hz and highGain at the Nyquist frequency.
        const double q = lowGain / highGain;
        double c = (1.0 - q) / (1.0 + q);
        double g = (1.0 - c) * highGain;

        if (c < -poleLimit)
        {
            c = -poleLimit;
            g = (1.0 - poleLimit) * lowGain;
        }

        if (rateDiffers)
        {
            c = -rematchPole (-c, cosReference, cosActual);
            g = (1.0 + c) * lowGain;
        }

        loopGainTarget[i] = static_cast<float> (g);
        dampCoefficientTarget[i] = static_cast<float> (c);
    }
}

void FeedbackDelayNetwork::designOutputGains (float log2DecayToUse, float fade) noexcept
{
    double effective[numLines];
    for (int i = 0; i < numLines; ++i)
    {
        if (fade >= 1.0f)
        {
            effective[i] = lengths[i];
        }
        else
        {
            const double old = previousDelays[i] + 1.0;
            effective[i] = old + (lengths[i] - old) * static_cast<double> (fade);
        }
    }

    // Each line is attenuated by the decay it has over line 0, then all are
    // normalised to a mean square of 1.
    const double decaySamples = maths::exp2 (static_cast<double> (log2DecayToUse)) * sampleRate;
    double weights[numLines];
    double sumSquares = 0.0;
    for (int i = 0; i < numLines; ++i)
    {
        weights[i] = maths::exp (ln10 * std::max (effective[i] - effective[0], 0.0) * -3.0 / decaySamples);
        sumSquares += weights[i] * weights[i] * 0.125;
    }

    const double norm = std::sqrt (sumSquares);
    for (int i = 0; i < numLines; ++i)
        outputGainTarget[i] = static_cast<float> (weights[i] / norm);

    outputLog2Decay = log2DecayToUse;
    outputFade = fade;
}
} // namespace vorla
