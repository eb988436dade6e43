#include "modules/InputAnalyser.h"

#include "blocks/Filters.h"
#include "blocks/Maths.h"
#include "blocks/Samples.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace vorla
{
namespace
{
    constexpr float silentDb = -120.0f;
    constexpr float gateFloorDb = -55.0f;

    int32_t lagTicks (double seconds, double controlRate, int32_t largest) noexcept
    {
        return std::clamp (static_cast<int32_t> (std::lround (seconds * controlRate)), 1, largest);
    }

    float peakToDb (float peak) noexcept
    {
        return peak > 1e-6f ? 20.0f * maths::log10 (peak) : silentDb;
    }

    // The extreme (by `pick`, the vector and the single form of a min or max)
    // of the `count` entries of a circular history of `size` entries that end
    // just before `end`. The levels are finite, so the order of the scan does
    // not matter: it runs over the contiguous stretches four at a time.
    template <typename VectorPick, typename Pick>
    float scanRecent (const float* history, int32_t size, int32_t end, int32_t count, float initial,
                      VectorPick vectorPick, Pick pick) noexcept
    {
        Float4 extreme = Float4::fill (initial);
        const auto scan = [&] (int32_t from, int32_t to)
        {
            int32_t i = from;
            for (; i + 4 <= to; i += 4)
                extreme = vectorPick (extreme, Float4::load (history + i));
            for (; i < to; ++i)
                extreme = vectorPick (extreme, Float4::fill (history[i]));
        };

        const int32_t start = end - count;
        if (start >= 0)
        {
            scan (start, end);
        }
        else
        {
            scan (0, end);
            scan (size + start, size);
        }

        float each[4];
        extreme.store (each);
        return pick (pick (each[0], each[1]), pick (each[2], each[3]));
    }

    float recentMinimum (const float* history, int32_t size, int32_t end, int32_t count, float initial) noexcept
    {
        return scanRecent (history, size, end, count, initial, [] (Float4 a, Float4 b) { return min (a, b); },
                           [] (float a, float b) { return std::min (a, b); });
    }

    float recentMaximum (const float* history, int32_t size, int32_t end, int32_t count, float initial) noexcept
    {
        return scanRecent (history, size, end, count, initial, [] (Float4 a, Float4 b) { return max (a, b); },
                           [] (float a, float b) { return std::max (a, b); });
    }
} // namespace

void InputAnalyser::prepare (double newSampleRate, int controlInterval) noexcept
{
    sampleRate = newSampleRate;
    controlRate = sampleRate / std::max (controlInterval, 1);
    tickSeconds = static_cast<float> (1.0 / controlRate);

    levelFallDb = static_cast<float> (20.0 / maths::log (10.0) / 0.04 / controlRate);
    levelReleaseCoefficient = smoothingCoefficient (0.09, controlRate);
    levelAttackCoefficient = smoothingCoefficient (0.025, controlRate);
    swellHoldReleaseCoefficient = swellReleaseCoefficient = smoothingCoefficient (0.3, controlRate);
    releaseSeconds = 0.3;
    swellPole = smoothingCoefficient (0.015, sampleRate);

    shortLag = lagTicks (0.015, controlRate, shortHistorySize - 1);
    longLag = lagTicks (0.15, controlRate, longHistorySize - 1);

    preFilterLeft.design (2750.0, 0.7071, sampleRate);
    preFilterRight.design (2750.0, 0.7071, sampleRate);

    setBloom (0.5f, 1.0f);
    reset();
}

void InputAnalyser::reset() noexcept
{
    preFilterLeft.clear();
    preFilterRight.clear();
    rawPeak = highPassPeak = 0.0f;
    levelDb = highPassLevelDb = smoothedLevelDb = silentDb;
    std::fill (std::begin (levelHistory), std::end (levelHistory), silentDb);
    std::fill (std::begin (highPassHistory), std::end (highPassHistory), silentDb);
    std::fill (std::begin (smoothedHistory), std::end (smoothedHistory), silentDb);
    smoothedIndex = shortIndex = 0;
    refractorySeconds = 0.0f;
    peakDb = silentDb;
    sustained = false;
    belowSeconds = charge = swellEnvelope = swellTarget = smoothedSwell = 0.0f;
}

void InputAnalyser::setBloom (float bloom, float swellTimeScale) noexcept
{
    const float b = bloom;
    const float scale = swellTimeScale;

    // 1.2 s of sustain for a full swell at bloom 0, 0.525 s at bloom 1.
    float d = 0.75f * maths::pow (0.1f, b) + 0.45f;
    if (scale != 1.0f)
        d = std::max (d * scale, 0.4f);

    swellSeconds = d;
    swellAttackCoefficient = 0.15f * d > 0.0f ? smoothingCoefficient (0.15 * d, controlRate) : 0.0f;
    chargeLimit = d / 0.3f;
}

void InputAnalyser::setReleaseTimes (double scale, double maxSeconds) noexcept
{
    releaseScale = scale;
    releaseMax = maxSeconds;
}

void InputAnalyser::updateRelease (double decaySeconds) noexcept
{
    const double r = decaySeconds > 0.0 ? std::clamp (decaySeconds * releaseScale, 0.05, releaseMax) : 0.3;
    if (r == releaseSeconds)
        return;

    releaseSeconds = r;
    if (r == 0.3)
        swellReleaseCoefficient = swellHoldReleaseCoefficient;
    else
        swellReleaseCoefficient = r > 0.0 ? smoothingCoefficient (r, controlRate) : 0.0f;
}

void InputAnalyser::controlTick() noexcept
{
    // Levels of this tick, held with a 40 ms fall.
    const float inputDb = peakToDb (rawPeak);
    const float hpDb = peakToDb (highPassPeak);
    highPassLevelDb = std::max (highPassLevelDb - levelFallDb, hpDb);
    levelDb = std::max (levelDb - levelFallDb, inputDb);
    rawPeak = highPassPeak = 0.0f;

    // The smoothed level follows the tick's own level, not the held one.
    const float levelCoefficient = inputDb > smoothedLevelDb ? levelAttackCoefficient : levelReleaseCoefficient;
    smoothedLevelDb = inputDb + (smoothedLevelDb - inputDb) * levelCoefficient;

    // Transients: a rise over the lowest level of the last 15 ms. Only a level
    // above the gate floor can be one, so only then are the minima looked up.
    float rise = 0.0f;
    const bool aboveGate = levelDb > gateFloorDb;
    if (aboveGate)
    {
        const float minLevel = recentMinimum (levelHistory, shortHistorySize, shortIndex, shortLag, 1000.0f);
        const float minHighPass = recentMinimum (highPassHistory, shortHistorySize, shortIndex, shortLag, 1000.0f);
        const float riseHighPass = highPassLevelDb > gateFloorDb ? highPassLevelDb - minHighPass - 3.0f : -1000.0f;
        rise = std::max (riseHighPass, levelDb - minLevel);
    }
    levelHistory[shortIndex] = levelDb;
    highPassHistory[shortIndex] = highPassLevelDb;
    shortIndex = (shortIndex + 1) & (shortHistorySize - 1);

    refractorySeconds = std::max (refractorySeconds - tickSeconds, 0.0f);
    const bool transient = refractorySeconds == 0.0f && rise > 8.0f && aboveGate;
    if (transient)
    {
        refractorySeconds = 0.06f;
        peakDb = levelDb;
    }
    else
    {
        peakDb = std::max (levelDb, peakDb - 6.0f * tickSeconds);
    }

    // Sustain gate: open while the smoothed level stays within 24 dB of the
    // recent peak; it closes after 0.15 s clearly under that.
    const bool wasSustained = sustained;
    const float threshold = std::max (peakDb - 24.0f, gateFloorDb);
    if (smoothedLevelDb > threshold)
    {
        sustained = true;
        belowSeconds = 0.0f;
    }
    else if (smoothedLevelDb < threshold - 6.0f)
    {
        belowSeconds += tickSeconds;
        if (belowSeconds > 0.15f)
            sustained = false;
    }
    else
    {
        belowSeconds = 0.0f;
    }

    // A mild new attack during a held sound keeps some charge; a strong or
    // isolated one starts the swell over.
    if (transient)
        charge = wasSustained && rise <= 14.0f ? charge * 0.3f : 0.0f;

    const int32_t written = smoothedIndex;
    smoothedHistory[written] = smoothedLevelDb;
    smoothedIndex = (smoothedIndex + 1) & (longHistorySize - 1);

    if (! sustained)
        charge = std::max (charge - 3.0f * tickSeconds, 0.0f);
    else if (! transient
             && smoothedLevelDb > recentMaximum (smoothedHistory, longHistorySize, written, longLag, smoothedLevelDb) - 4.5f)
        charge = std::min (charge + tickSeconds, chargeLimit);

    const float lo = std::max (0.3f, 0.35f * swellSeconds);
    const float g = std::clamp ((charge - lo) / (swellSeconds - lo), 0.0f, 1.0f);
    const float target = sustained ? g * g * (3.0f - 2.0f * g) : 0.0f;

    float c;
    if (target > swellEnvelope)
        c = swellAttackCoefficient;
    else
        c = sustained ? swellHoldReleaseCoefficient : swellReleaseCoefficient;
    swellEnvelope = target + (swellEnvelope - target) * c;
    swellTarget = swellEnvelope;
}

void InputAnalyser::flush() noexcept
{
    preFilterLeft.flush();
    preFilterRight.flush();
    flushTiny (smoothedSwell);
    flushTiny (swellEnvelope);
    flushTiny (swellTarget);
}
} // namespace vorla
