#include "OutputStage.h"

#include "ParameterMapping.h"
#include "blocks/Filters.h"
#include "blocks/Samples.h"
#include "blocks/Shortcuts.h"

#include <algorithm>
#include <type_traits>
#include <utility>

namespace vorla
{
void OutputStage::prepare (double sampleRate)
{
    const auto samplesFor = [sampleRate] (double seconds) { return std::max (static_cast<int32_t> (seconds * sampleRate), 1); };
    for (auto* r : { &dryGain, &wetGain })
        r->setLength (samplesFor (0.05));
    for (auto* r : { &tiltLow, &tiltHigh, &bypass })
        r->setLength (samplesFor (0.03));
    for (auto& section : tiltFilter)
        section.coefficient = onePoleCoefficient (std::min (800.0, 0.49 * sampleRate), sampleRate);
    limiters.prepare (sampleRate);
}

void OutputStage::reset() noexcept
{
    for (auto& section : tiltFilter)
        section.state = 0.0f;
    limiters.reset();
}

void OutputStage::setParameters (const ParameterSnapshot& s, bool snap) noexcept
{
    const auto mixGains = dryWetGains (s.mix);
    const auto tiltGain = tiltGains (s.tint);
    dryGain.setTarget (mixGains.dry, snap);
    wetGain.setTarget (mixGains.wet, snap);
    tiltLow.setTarget (tiltGain.low, snap);
    tiltHigh.setTarget (tiltGain.high, snap);
    bypass.setTarget (s.bypass ? 1.0f : 0.0f, snap);
}

void OutputStage::mixSteadyDry (const float* dryLeft, const float* dryRight, float* left, float* right, int32_t n) noexcept
{
    // What process computes for a +0 wet pair under gains that do not move: every
    // sample's wet product is the same, and the loop has no branches left.
    const float dry = dryGain.target;
    const float wetOfZero = wetGain.target * 0.0f;
    const float b = bypass.target;
    if (b == 1.0f)
        return; // the host's samples, which the buffers hold already

    for (auto [out, host] : { std::pair { left, dryLeft }, std::pair { right, dryRight } })
    {
        if (dry == 0.0f)
            std::fill_n (out, n, 0.0f + wetOfZero);
        else
            for (int32_t i = 0; i < n; ++i)
                out[i] = dry * host[i] + wetOfZero;

        if (b != 0.0f)
            for (int32_t i = 0; i < n; ++i)
                out[i] += (host[i] - out[i]) * b;
    }
}

namespace
{
    // A run between the passes: the gains of each sample, the wet pair tilted
    // and scaled by the wet gain (then limited in place), and the dry pair as
    // it enters the output and as the ceiling measures it. The passes on the
    // dry pair and the output go four samples at a time, and the arrays have
    // room for a whole last four.
    struct MixRun
    {
        float tiltLow[maxRun], tiltHigh[maxRun], dry[maxRun], wet[maxRun], bypass[maxRun];
        float wetLeft[maxRun], wetRight[maxRun];
        float dryLeft[maxRun], dryRight[maxRun];
        float saneLeft[maxRun], saneRight[maxRun];
    };
    static_assert (maxRun % 4 == 0, "runs of whole fours");

    // Up to four samples at a time from and to the engine's buffers: n of
    // them, the other lanes +0.
    Float4 loadUpTo (const float* from, int32_t n) noexcept
    {
        if (n == 4)
            return Float4::load (from);
        float four[4] {};
        std::copy_n (from, n, four);
        return Float4::load (four);
    }

    void storeUpTo (Float4 x, float* to, int32_t n) noexcept
    {
        if (n == 4)
            return x.store (to);
        float four[4];
        x.store (four);
        std::copy_n (four, n, to);
    }
} // namespace

float OutputStage::process (const float* dryLeft, const float* dryRight, const float* wetLeft, const float* wetRight,
                             float* left, float* right, int32_t n, int32_t idleSamples) noexcept
{
    // An idle sub-block leaves the wet pair at +0: with the filter states at
    // zero the tilt then passes it unchanged, and only its ramps move. A
    // silent wet pair into limiters at rest leaves them at rest.
    const bool wetSilent = idleSamples == n || (allPositiveZero (wetLeft, n) && allPositiveZero (wetRight, n));
    const bool limited = plainRendering || ! wetSilent || ! limiters.atRest();
    if (! limited)
    {
        limiters.stayAtRest();
        if (tiltFilter[0].state == 0.0f && tiltFilter[1].state == 0.0f && dryGain.remaining == 0 && wetGain.remaining == 0
            && bypass.remaining == 0)
        {
            tiltLow.advance (n);
            tiltHigh.advance (n);
            mixSteadyDry (dryLeft, dryRight, left, right, n);
            return 0.0f;
        }
    }

    // In runs, pass after pass: the gains; the tilt and the wet gain with the
    // wet limiter in one loop; the dry pair; the ceiling; the sum and the
    // crossfade. Mostly the bypass rests at 0 for a whole run: then the
    // output is the sum alone.
    OnePolePair tilt (tiltFilter);
    Float4 peaks = Float4::fill (0.0f);
    const Float4 zero = Float4::fill (0.0f), one = Float4::fill (1.0f), loudest = Float4::fill (10000.0f);
    for (int32_t start = 0; start < n; start += maxRun)
    {
        const int32_t count = std::min (n - start, maxRun);
        const bool bypassOff = ! plainRendering && bypass.remaining == 0 && bypass.target == 0.0f;
        const bool steadyTilt = ! plainRendering && tiltLow.remaining == 0 && tiltHigh.remaining == 0 && wetGain.remaining == 0;
        MixRun run;
        tiltLow.fill (run.tiltLow, count);
        tiltHigh.fill (run.tiltHigh, count);
        dryGain.fill (run.dry, count);
        wetGain.fill (run.wet, count);
        bypass.fill (run.bypass, count);
        for (int32_t k = count; k % 4 != 0; ++k)
            run.dry[k] = run.bypass[k] = run.wetLeft[k] = run.wetRight[k] = 0.0f;

        // The tilt, both channels in lanes 0 and 1, then the wet gain. Written
        // as x plus the two band corrections, so that gains of exactly 1 pass
        // the signal bit for bit. The plain sum of the bands,
        // (x - lp) * high + lp * low, equals it only up to the last place's
        // rounding, not bit for bit.
        const auto tiltWet = [&] (auto steady)
        {
            const Float4 steadyLow = Float4::fill (run.tiltLow[0] - 1.0f), steadyHigh = Float4::fill (run.tiltHigh[0] - 1.0f);
            const Float4 steadyWet = Float4::fill (run.wet[0]);
            const auto tiltedWet = [&] (int32_t k)
            {
                const Float4 low = steady ? steadyLow : Float4::fill (run.tiltLow[k] - 1.0f);
                const Float4 high = steady ? steadyHigh : Float4::fill (run.tiltHigh[k] - 1.0f);
                const Float4 x = Float4::pair (wetLeft[start + k], wetRight[start + k]);
                const Float4 lp = tilt.lowPass (x);
                const Float4 y = x + (x - lp) * high + lp * low;
                peaks = max (magnitude (y), peaks); // as trackPeak: a NaN never wins
                return (steady ? steadyWet : Float4::fill (run.wet[k])) * y;
            };
            if (limited)
            {
                limiters.limitWet (tiltedWet, run.wetLeft, run.wetRight, count);
                return;
            }
            for (int32_t k = 0; k < count; ++k)
            {
                const Float4 w = tiltedWet (k);
                run.wetLeft[k] = w.lane<0>();
                run.wetRight[k] = w.lane<1>();
            }
        };
        if (steadyTilt)
            tiltWet (std::true_type {});
        else
            tiltWet (std::false_type {});

        for (int32_t k = 0; k < count; k += 4)
        {
            // The dry path carries the host's samples as received, except that a dry
            // gain of exactly 0 really removes them (0 * NaN would not). The ceiling
            // measures its room against the sanitised dry signal (sanitiseSample),
            // so one bad host sample cannot duck the wet signal for the length of
            // the release.
            const int32_t four = std::min (count - k, 4);
            const Float4 dry = Float4::load (run.dry + k);
            const Mask4 noDry = dry == zero;
            const Float4 hostLeft = loadUpTo (dryLeft + start + k, four);
            const Float4 hostRight = loadUpTo (dryRight + start + k, four);
            select (noDry, zero, dry * hostLeft).store (run.dryLeft + k);
            select (noDry, zero, dry * hostRight).store (run.dryRight + k);
            (dry * keep (magnitude (hostLeft) <= loudest, hostLeft)).store (run.saneLeft + k);
            (dry * keep (magnitude (hostRight) <= loudest, hostRight)).store (run.saneRight + k);
        }

        if (limited)
            limiters.applyCeiling (run.saneLeft, run.saneRight, run.wetLeft, run.wetRight, count);

        for (int32_t k = 0; k < count; k += 4)
        {
            const int32_t four = std::min (count - k, 4);
            const auto output = [&] (const float* wetPart, const float* dryPart, const float* host, float* to)
            {
                const Float4 o = Float4::load (dryPart + k) + Float4::load (wetPart + k);
                if (bypassOff)
                    return storeUpTo (o, to + start + k, four);

                // The bypass crossfade: the processed output at b = 0, the
                // host's input exactly at b = 1, and in between a blend.
                const Float4 b = Float4::load (run.bypass + k);
                const Float4 x = loadUpTo (host + start + k, four);
                storeUpTo (select (b == zero, o, select (b == one, x, o + (x - o) * b)), to + start + k, four);
            };
            output (run.wetLeft, run.dryLeft, dryLeft, left);
            output (run.wetRight, run.dryRight, dryRight, right);
        }
    }
    tilt.store (tiltFilter);

    float peak = 0.0f;
    trackPeak (peak, peaks.lane<0>());
    trackPeak (peak, peaks.lane<1>());
    return peak;
}

void OutputStage::flush() noexcept
{
    for (auto& section : tiltFilter)
        flushTiny (section.state);
    limiters.flush();
}
} // namespace vorla
