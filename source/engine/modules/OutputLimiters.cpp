#include "modules/OutputLimiters.h"

#include "blocks/Lanes.h"
#include "blocks/Maths.h"
#include "blocks/Samples.h"
#include "blocks/Shortcuts.h"

#include <algorithm>
#include <cmath>

namespace vorla
{
void LimiterDetector::setup (double sampleRate) noexcept
{
    over = slow = 0.0f;
    overDecay = static_cast<float> (maths::exp (-1.0 / (0.05 * sampleRate)));
    slowRise = static_cast<float> (1.0 - maths::exp (-1.0 / (0.4 * sampleRate)));
    slowFall = static_cast<float> (1.0 - maths::exp (-1.0 / (0.15 * sampleRate)));
    samplePeriod = static_cast<float> (1.0 / sampleRate);
    restRelease = releaseFor (0.0f);
}

void LimiterDetector::flush() noexcept
{
    flushTiny (over);
    flushTiny (slow);
}

void OutputLimiters::prepare (double sampleRate) noexcept
{
    wetDetector.setup (sampleRate);
    wetRelease = wetDetector.releaseFor (0.0f);
    wetThreshold = maths::pow (10.0f, -0.05f);
    wetKnee = maths::pow (10.0f, -0.015f) - wetThreshold;
    wetEnvelope = 0.0f;

    ceilingDetector.setup (sampleRate);
    ceiling = maths::pow (10.0f, -0.015f);
    ceilingRelease = ceilingDetector.releaseFor (0.0f);
    maxReduction = 10.0f;
    ceilingEnvelope = 0.0f;
}

void OutputLimiters::reset() noexcept
{
    wetEnvelope = ceilingEnvelope = 0.0f;
    wetDetector.clear();
    ceilingDetector.clear();
}

void OutputLimiters::flush() noexcept
{
    flushTiny (wetEnvelope);
    flushTiny (ceilingEnvelope);
    wetDetector.flush();
    ceilingDetector.flush();
}

void OutputLimiters::applyKnee (const float* envelopes, float* wetLeft, float* wetRight, int32_t n) const noexcept
{
    for (int32_t i = 0; i < n; ++i)
        if (envelopes[i] > wetThreshold)
        {
            const float limited = maths::tanh ((envelopes[i] - wetThreshold) / wetKnee) * wetKnee + wetThreshold;
            const float g = limited / envelopes[i];
            wetLeft[i] *= g;
            wetRight[i] *= g;
        }
}

namespace
{
    // The largest factor r that keeps |dry + r * wet| within the ceiling when the
    // wet sample pushes the sum outwards. (The quotient is computed whether
    // it is needed or not, so that the choices need no branches.)
    float roomFactor (float dry, float wet, float ceiling) noexcept
    {
        const float room = ceiling - (wet > 0.0f ? dry : -dry);
        const float magnitude = std::abs (wet);
        const float share = room / magnitude;
        return magnitude <= std::max (0.0f, room) ? 1.0f : (room > 0.0f ? share : 0.0f);
    }
} // namespace

void OutputLimiters::applyCeiling (const float* dryLeft, const float* dryRight, float* wetLeft, float* wetRight, int32_t n) noexcept
{
    // Envelope, release and detector held in registers over the samples.
    const float top = ceiling;
    float envelope = ceilingEnvelope, release = ceilingRelease;
    LimiterDetector detector = ceilingDetector;
    // The detector at rest and no reduction held: then, until the stage
    // acts, the envelope only releases.
    bool resting = ! plainRendering && detector.atRest() && envelope <= 1.0f;
    for (int32_t i = 0; i < n; ++i)
    {
        // Mostly the stage rests and dry plus wet stays below the ceiling in
        // the real numbers, whatever the signs: then each channel's room,
        // rounded, is at least its wet sample, nothing needs reducing, and
        // only the envelope releases. Four samples at a time where it can.
        if (resting && i + 4 <= n)
        {
            const auto below = [top, i] (const float* dry, const float* wet)
            {
                return magnitude (Float4::load (dry + i)) + magnitude (Float4::load (wet + i)) < Float4::fill (top);
            };
            if ((below (dryLeft, wetLeft) & below (dryRight, wetRight)).bits() == 15)
            {
                for (int j = 0; j < 4; ++j)
                {
                    envelope = std::max (envelope * release, 0.0f);
                    release = detector.restRelease;
                }
                i += 3;
                continue;
            }
        }

        const float dryL = dryLeft[i], dryR = dryRight[i];
        const float wetL = wetLeft[i], wetR = wetRight[i];
        const bool roomy = std::abs (dryL) + std::abs (wetL) < top && std::abs (dryR) + std::abs (wetR) < top;
        if (resting && roomy)
        {
            envelope = std::max (envelope * release, 0.0f);
            release = detector.restRelease;
            continue;
        }

        // One factor for both channels keeps the stereo image: 1 where there
        // is room to spare. (Once the stage has looked at a sample in full, it
        // counts as busy for the rest.)
        const float m = roomy ? 1.0f : std::min (roomFactor (dryL, wetL, top), roomFactor (dryR, wetR, top));
        const float inverse = 1.0f / m;
        const float need = m >= 1.0f ? 0.0f : (m * maxReduction < 1.0f ? maxReduction : inverse);
        envelope = std::max (envelope * release, need);
        release = detector.update (m < 1.0f);
        resting = false;

        // The held envelope keeps the reduction after a peak; the minimum with m
        // makes the ceiling hold on every sample beyond what the envelope tracks.
        if (envelope > 1.0f)
        {
            const float g = std::min (1.0f / envelope, m);
            wetLeft[i] = wetL * g;
            wetRight[i] = wetR * g;
        }
    }
    ceilingEnvelope = envelope;
    ceilingRelease = release;
    ceilingDetector = detector;
}

bool OutputLimiters::atRest() const noexcept
{
    return wetEnvelope == 0.0f && ceilingEnvelope == 0.0f && wetDetector.over == 0.0f && wetDetector.slow == 0.0f
        && ceilingDetector.over == 0.0f && ceilingDetector.slow == 0.0f;
}

void OutputLimiters::stayAtRest() noexcept
{
    // A zero `slow` decays to +0, and the next release follows from it.
    wetDetector.slow = ceilingDetector.slow = 0.0f;
    wetRelease = wetDetector.releaseFor (0.0f);
    ceilingRelease = ceilingDetector.releaseFor (0.0f);
}
} // namespace vorla
