#include "blocks/PitchShifter.h"

#include "blocks/Maths.h"
#include "blocks/Numbers.h"
#include "blocks/Random.h"
#include "blocks/Shortcuts.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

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

    // Each four-lane group's sum in lane order, times a scale, as sumInLaneOrder
    // gives it, for up to four samples at once: their products transposed, so
    // that the sums run down the lanes instead of across them. Lanes 0..3 sum
    // into the first output, lanes 4..7 (of an eight-lane type) into the second.
    template <typename Lanes>
    struct LaneSums
    {
        Lanes r0 {}, r1 {}, r2 {}, r3 {}; // the newest sample's products in r3
        int32_t count = 0;
        int32_t first = 0;                 // the oldest sample held

        [[gnu::always_inline]] explicit LaneSums (int32_t firstSample) noexcept : first (firstSample) {}

        // Takes one sample's products; writes all four sums once it holds four.
        [[gnu::always_inline]] void add (const Lanes& products, float scale, float* a, float* b) noexcept
        {
            r0 = r1;
            r1 = r2;
            r2 = r3;
            r3 = products;
            if (++count == 4)
                write (scale, a, b);
        }

        // Writes the sums of the samples held.
        [[gnu::always_inline]] void write (float scale, float* a, float* b) noexcept
        {
            const int32_t held = count;
            if (held == 0)
                return;
            for (; count < 4; ++count)
            {
                r0 = r1;
                r1 = r2;
                r2 = r3;
                r3 = Lanes {};
            }
            transpose (r0, r1, r2, r3);
            const Lanes sums = ((((Lanes::fill (0.0f) + r0) + r1) + r2) + r3) * Lanes::fill (scale);

            constexpr bool pair = ! std::is_same_v<Lanes, Float4>;
            if (held == 4)
            {
                if constexpr (pair)
                {
                    sums.lowHalf().store (a + first);
                    sums.highHalf().store (b + first);
                }
                else
                {
                    sums.store (a + first);
                }
            }
            else
            {
                float all[8] {};
                sums.store (all);
                for (int32_t i = 0; i < held; ++i)
                {
                    a[first + i] = all[i];
                    if constexpr (pair)
                        b[first + i] = all[4 + i];
                }
            }
            first += held;
            count = 0;
        }
    };
} // namespace

//==============================================================================
void GrainClock::start (double period) noexcept
{
    periodSamples = period;
    cosStep = maths::cos (twoPi / period);
    sinStep = maths::sin (twoPi / period);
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
    cosValue = maths::cos (theta);
    sinValue = maths::sin (theta);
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
template <int channels>
void GrainShifter<channels>::prepare (double newSampleRate, const PerChannel<uint32_t>& newSeeds, double newFixedGrainSeconds)
{
    sampleRate = newSampleRate;
    fixedGrainSeconds = newFixedGrainSeconds > 0.0 ? std::min (newFixedGrainSeconds, 0.25) : 0.0;

    // Deepest delays any tap can reach with the largest jitter an owner sets
    // (12 cents) and the full start offset.
    const double b = maths::exp2 (0.01);
    const double s = 2.0 * b - 1.0 + startSpread;
    const double sr = sampleRate;
    const double reach = std::max ({ 0.08 * sr * s + 2.0,
                                     0.1 * sr * (shortGrainAbove * b - 1.0 + startSpread) + 2.0,
                                     0.1 * sr * (1.0 - 0.5 / b + startSpread) + 2.0,
                                     0.18 * sr * s + 2.0,
                                     fixedGrainSeconds * sr * s + 2.0 });

    const auto reachSamples = static_cast<int32_t> (std::ceil (reach));
    maxDelaySamples = reachSamples + 4;
    for (int c = 0; c < channels; ++c)
    {
        if (lineWriter == nullptr)
            lines[c].setSize (static_cast<uint32_t> (std::max (8, reachSamples + 12)));
        seeds[c] = newSeeds[c] != 0 ? newSeeds[c] : fallbackSeed;
    }
    reset();
}

template <int channels>
void GrainShifter<channels>::reset() noexcept
{
    for (int c = 0; c < channels; ++c)
    {
        lines[c].clear();
        rngStates[c] = seeds[c];
    }

    const double period = grainPeriod (targetRatio);
    clockA.start (period);
    clockBRunning = false;
    activeConfig = 0;
    crossfade = 0.0f;
    crossfading = false;

    for (int i = 0; i < 2; ++i)
        setConfigRatio (i, targetRatio, period);
    rollConfig (0);
    rollConfig (1);
}

template <int channels>
void GrainShifter<channels>::setConfigRatio (int configIndex, double ratio, double period) noexcept
{
    for (auto& channel : configs)
    {
        channel[configIndex].ratio = ratio;
        channel[configIndex].periodSamples = period;
    }
}

template <int channels>
void GrainShifter<channels>::setRatio (double ratio, double grainArgument) noexcept
{
    const double r = clampRatio (ratio);
    targetRatio = r;
    grainSeconds = clampGrainArgument (grainArgument);
    const double period = grainPeriod (r);

    if (crossfading)
        return;

    const auto& active = configs[0][activeConfig];
    if (active.ratio == r && active.periodSamples == period)
        return;

    const int incoming = 1 - activeConfig;
    setConfigRatio (incoming, r, period);

    // The same period can share the running clock; a new one needs its own.
    clockBRunning = period != clockA.periodSamples;
    if (clockBRunning)
        clockB.start (period);

    rollConfig (incoming);
    crossfading = true;
    crossfadeStep = static_cast<float> (1.0 / period);
}

template <int channels>
void GrainShifter<channels>::setRatioNow (double ratio, double grainArgument) noexcept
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

    for (int i = 0; i < 2; ++i)
        setConfigRatio (i, r, period);
    rollConfig (0);
    rollConfig (1);
}

template <int channels>
template <typename Build>
[[gnu::always_inline]] inline auto GrainShifter<channels>::grainProducts (int configIndex, const GrainClock::Taps& taps,
                                                                         const Lines& from, uint32_t back) const noexcept
    -> Products<Build>
{
    // Delay of each tap: its start less its slope times its grain position.
    if constexpr (channels == 1)
    {
        const auto& config = configs[0][configIndex];
        const Double2 d01 = Double2::load (config.tapStart) - Double2::load (config.tapSlope) * taps.pos01;
        const Double2 d23 = Double2::load (config.tapStart + 2) - Double2::load (config.tapSlope + 2) * taps.pos23;
        return from[0]->readCubic4 (d01, d23, from[0]->writeIndex - back) * taps.window;
    }
    else
    {
        // Both channels' four taps in one eight-lane read, left in lanes 0..3.
        const auto pos = Double4<Build>::join (taps.pos01, taps.pos23);
        return readCubic8<Build> (*from[0], from[0]->writeIndex - back, tapDelays<Build> (0, configIndex, pos), *from[1],
                                  from[1]->writeIndex - back, tapDelays<Build> (1, configIndex, pos))
             * Float8<Build>::twice (taps.window);
    }
}

template <int channels>
template <typename Build>
[[gnu::always_inline]] inline void GrainShifter<channels>::sumGrains (const Products<Build>& products, PerChannel<float>& out) noexcept
{
    // The four taps of each channel summed in tap order.
    if constexpr (channels == 1)
    {
        out[0] = sumInLaneOrder (products);
    }
    else
    {
        out[0] = sumInLaneOrder (products.lowHalf());
        out[1] = sumInLaneOrder (products.highHalf());
    }
}

template <int channels>
int32_t GrainShifter<channels>::longestRun() const noexcept
{
    if constexpr (plainRendering)
        return 1;
    // A tap reads at most two samples deeper than the deepest delay, which is
    // maxDelaySamples - 4; the samples written ahead must stay beyond it.
    return static_cast<int32_t> (line (0).mask) + 1 - (maxDelaySamples - 4) - 3;
}

template <int channels>
template <typename Build>
void GrainShifter<channels>::processTwo (GrainShifter& a, const float* xa, GrainShifter& b, const float* xb, float* ya, float* yb,
                                         int32_t n) noexcept
{
    static_assert (channels == 1, "two mono shifters");
    a.writeLines ({ xa }, n);
    b.writeLines ({ xb }, n);
    a.catchUpClocks();
    b.catchUpClocks();

    // A glide ends within a run but none starts: glide samples come first.
    const int32_t k = a.crossfading || b.crossfading ? glideTwo<Build> (a, b, ya, yb, n) : 0;
    if (k == n)
        return;

    // Two clocks that stand alike go on alike: then one serves both.
    if (b.clockA.inStepWith (a.clockA))
        readTwo<Build, true> (a, b, ya, yb, k, n);
    else
        readTwo<Build, false> (a, b, ya, yb, k, n);
}

template <int channels>
template <typename Build>
int32_t GrainShifter<channels>::glideTwo (GrainShifter& a, GrainShifter& b, float* ya, float* yb, int32_t n) noexcept
{
    int32_t k = 0;
    for (; k < n && (a.crossfading || b.crossfading); ++k)
    {
        const auto back = static_cast<uint32_t> (n - 1 - k);
        float y[1];
        a.step<Build> (back, y);
        ya[k] = y[0];
        b.step<Build> (back, y);
        yb[k] = y[0];
    }
    return k;
}

template <int channels>
template <typename Build, bool oneClock>
[[gnu::always_inline]] inline void GrainShifter<channels>::readTwo (GrainShifter& a, GrainShifter& b, float* ya, float* yb,
                                                                    int32_t from, int32_t n) noexcept
{
    // As step does it outside a glide, each on its active configuration, a's
    // grains in lanes 0..3 and b's in lanes 4..7 of one read.
    using D4 = Double4<Build>;
    const DelayLine& lineA = a.line (0);
    const DelayLine& lineB = b.line (0);
    LaneSums<Float8<Build>> sums (from);
    for (int32_t k = from; k < n; ++k)
    {
        const int restartA = a.clockA.advance (true);
        if (restartA >= 0)
            a.restartActiveGrains (restartA);
        const int restartB = oneClock ? restartA : b.clockA.advance (true);
        if (restartB >= 0)
            b.restartActiveGrains (restartB);

        const auto tapsA = a.clockA.tapWindows();
        const auto tapsB = oneClock ? tapsA : b.clockA.tapWindows();
        const auto back = static_cast<uint32_t> (n - 1 - k);
        const auto products = readCubic8<Build> (lineA, lineA.writeIndex - back,
                                                 a.tapDelays<Build> (0, a.activeConfig, D4::join (tapsA.pos01, tapsA.pos23)),
                                                 lineB, lineB.writeIndex - back,
                                                 b.tapDelays<Build> (0, b.activeConfig, D4::join (tapsB.pos01, tapsB.pos23)))
                            * Float8<Build>::join (tapsA.window, tapsB.window);
        sums.add (products, 0.5f, ya, yb); // the four windows sum to 2
    }
    sums.write (0.5f, ya, yb);
    if (oneClock)
        b.clockA = a.clockA;
}

template <int channels>
void GrainShifter<channels>::readLinesOf (const GrainShifter& writer) noexcept
{
    lineWriter = &writer;
    for (auto& own : lines)
        own = DelayLine {};
}

template <int channels>
template <typename Build>
void GrainShifter<channels>::process (const PerChannel<const float*>& in, const PerChannel<float*>& out, int32_t n) noexcept
{
    writeLines (in, n);
    catchUpClocks();

    // A glide ends within a run but none starts: glide samples come first,
    // then the rest on the active configuration and clock A alone.
    int32_t k = 0;
    PerChannel<float> y;
    for (; k < n && crossfading; ++k)
    {
        stepGliding<Build> (static_cast<uint32_t> (n - 1 - k), y);
        for (int c = 0; c < channels; ++c)
            out[c][k] = y[c];
    }

    const Lines from = lineSources();
    LaneSums<Products<Build>> sums (k);
    for (; k < n; ++k)
    {
        const int restart = clockA.advance (true);
        if (restart >= 0)
            restartActiveGrains (restart);
        // The four windows sum to 2.
        sums.add (grainProducts<Build> (activeConfig, clockA.tapWindows(), from, static_cast<uint32_t> (n - 1 - k)), 0.5f,
                  out[0], out[channels - 1]);
    }
    sums.write (0.5f, out[0], out[channels - 1]);
}

template <int channels>
template <typename Build>
[[gnu::always_inline]] inline void GrainShifter<channels>::step (uint32_t back, PerChannel<float>& out) noexcept
{
    if (crossfading)
        return stepGliding<Build> (back, out);

    // Outside a glide: one configuration on clock A at full weight.
    advanceClocks (true);
    sumGrains<Build> (grainProducts<Build> (activeConfig, clockA.tapWindows(), lineSources(), back), out);
    for (auto& y : out)
        y *= 0.5f; // the four windows sum to 2
}

template <int channels>
template <typename Build>
[[gnu::always_inline]] inline void GrainShifter<channels>::stepGliding (uint32_t back, PerChannel<float>& out) noexcept
{
    advanceClocks (true);

    auto taps = clockA.tapWindows();
    const Lines from = lineSources();

    PerChannel<float> y {};
    if constexpr (channels == 1)
    {
        if (crossfade > 0.0f && crossfade < 1.0f)
        {
            // Both configurations' grains in one eight-lane read of the line,
            // the active one's in lanes 0..3, the incoming one's in 4..7.
            const auto incoming = clockBRunning ? clockB.tapWindows() : taps;
            using D4 = Double4<Build>;
            const uint32_t newest = from[0]->writeIndex - back;
            const auto products = readCubic8<Build> (*from[0], newest, tapDelays<Build> (0, activeConfig, D4::join (taps.pos01, taps.pos23)),
                                                     *from[0], newest,
                                                     tapDelays<Build> (0, 1 - activeConfig, D4::join (incoming.pos01, incoming.pos23)))
                                * Float8<Build>::join (taps.window, incoming.window);
            y[0] = sumInLaneOrder (products.lowHalf()) * (1.0f - crossfade) + sumInLaneOrder (products.highHalf()) * crossfade;
            advanceCrossfade();
            out[0] = y[0] * 0.5f; // the four windows sum to 2
            return;
        }
    }

    if (crossfade < 1.0f)
    {
        sumGrains<Build> (grainProducts<Build> (activeConfig, taps, from, back), y);
        for (auto& v : y)
            v *= 1.0f - crossfade;
    }

    if (crossfade > 0.0f)
    {
        if (clockBRunning)
            taps = clockB.tapWindows();
        PerChannel<float> incoming;
        sumGrains<Build> (grainProducts<Build> (1 - activeConfig, taps, from, back), incoming);
        for (int c = 0; c < channels; ++c)
            y[c] += incoming[c] * crossfade;
    }

    advanceCrossfade();
    for (int c = 0; c < channels; ++c)
        out[c] = y[c] * 0.5f; // the four windows sum to 2
}

template <int channels>
void GrainShifter<channels>::write (const PerChannel<const float*>& in, int32_t n) noexcept
{
    writeLines (in, n);

    // A glide lasts one grain and may run a second clock: it goes sample by sample.
    int32_t done = 0;
    for (; done < n && (crossfading || plainRendering); ++done)
    {
        advanceClocks (plainRendering);
        advanceCrossfade();
    }
    if (done < n)
        advanceClockA (n - done);
}

template <int channels>
void GrainShifter<channels>::writeRepeated (float x, int32_t n) noexcept
{
    PerChannel<float> frame;
    std::fill_n (frame, channels, x);
    for (; n > 0 && (crossfading || plainRendering); --n)
        write (frame);
    if (n <= 0)
        return;

    if (lineWriter == nullptr)
        for (auto& own : lines)
            own.writeRepeated (x, static_cast<uint32_t> (n));
    advanceClockA (n);
}

template <int channels>
void GrainShifter<channels>::advanceClockA (int32_t n) noexcept
{
    clockA.advanceBy (n, [this] (int tap) { restartActiveGrains (tap); });
}

template <int channels>
double GrainShifter<channels>::currentRatio() const noexcept
{
    const double active = configs[0][activeConfig].ratio;
    return crossfading ? std::max (active, configs[0][1 - activeConfig].ratio) : active;
}

//==============================================================================
template <int channels>
double GrainShifter<channels>::grainPeriod (double ratio) const noexcept
{
    double seconds = fixedGrainSeconds;
    if (seconds <= 0.0)
        seconds = grainSeconds > 0.0 ? grainSeconds : (ratio > shortGrainAbove ? 0.08 : 0.1);
    return seconds * sampleRate;
}

template <int channels>
double GrainShifter<channels>::nextUnit (int channel) noexcept
{
    Xorshift32 generator { rngStates[channel] };
    const double u = generator.nextUnit();
    rngStates[channel] = generator.state;
    return u;
}

template <int channels>
void GrainShifter<channels>::rerollTap (int channel, GrainConfig& config, int tap) noexcept
{
    const double jitter = maths::exp2 ((2.0 * nextUnit (channel) - 1.0) * jitterCents / 1200.0);
    const double slope = jitter * config.ratio - 1.0;
    config.tapSlope[tap] = slope;

    // An upward tap starts deep enough to come up to the offset by the grain's end.
    const double period = config.periodSamples;
    config.tapStart[tap] = nextUnit (channel) * (startSpread * period) + 2.0 + period * std::max (slope, 0.0);
}

template <int channels>
void GrainShifter<channels>::rollConfig (int configIndex) noexcept
{
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < 4; ++k)
            rerollTap (c, configs[c][configIndex], k);
}

template <int channels>
void GrainShifter<channels>::restartActiveGrains (int tap) noexcept
{
    // Clock A drives both configurations unless the incoming one has its own.
    for (int c = 0; c < channels; ++c)
    {
        if (clockBRunning)
        {
            rerollTap (c, configs[c][activeConfig], tap);
        }
        else
        {
            rerollTap (c, configs[c][0], tap);
            rerollTap (c, configs[c][1], tap);
        }
    }
}

template <int channels>
void GrainShifter<channels>::finishCrossfade() noexcept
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

template class GrainShifter<1>;
template void GrainShifter<1>::process<PlainBuild> (const PerChannel<const float*>&, const PerChannel<float*>&, int32_t) noexcept;
template void GrainShifter<1>::processTwo<PlainBuild> (GrainShifter&, const float*, GrainShifter&, const float*, float*, float*,
                                                       int32_t) noexcept;
template int32_t GrainShifter<1>::glideTwo<PlainBuild> (GrainShifter&, GrainShifter&, float*, float*, int32_t) noexcept;
template class GrainShifter<2>;
template void GrainShifter<2>::process<PlainBuild> (const PerChannel<const float*>&, const PerChannel<float*>&, int32_t) noexcept;
VORLA_BEGIN_AVX2_BUILD
template void GrainShifter<1>::process<Avx2Build> (const PerChannel<const float*>&, const PerChannel<float*>&, int32_t) noexcept;
template void GrainShifter<1>::processTwo<Avx2Build> (GrainShifter&, const float*, GrainShifter&, const float*, float*, float*,
                                                      int32_t) noexcept;
template int32_t GrainShifter<1>::glideTwo<Avx2Build> (GrainShifter&, GrainShifter&, float*, float*, int32_t) noexcept;
template void GrainShifter<2>::process<Avx2Build> (const PerChannel<const float*>&, const PerChannel<float*>&, int32_t) noexcept;
VORLA_END_AVX2_BUILD
} // namespace vorla
