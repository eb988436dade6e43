/*
 * Computes the feedback network's design values: prime loop lengths, modulation depth from cents,
 * the high-frequency damping ratio from shine, decay and the shortest line, pole rematching, and a
 * windowed-sinc interpolation table. Every function is a pure computation except the two shared
 * tables, built once on first use. The reversed table copies the forward one, so building it
 * builds that one first. shineRatio and lineDampingRatio rest on dampingFloor, and shineOfRatio
 * inverts the shine law of log2RatioOfShine.
 */
#include "modules/FdnDesign.h"

#include "blocks/Maths.h"
#include "blocks/Numbers.h"

#include <algorithm>
#include <cmath>

namespace vorla
{
namespace
{
// 2^(6/1200) - 1 and 2^(10/1200) - 1: frequency deviations of 6 and 10 cents.
const double sixCents = maths::exp2 (0.005) - 1.0;
const double tenCents = maths::exp2 (1.0 / 120.0) - 1.0;

// The network's LFO draws one new random point per period; 2.4 relates the
// point rate to the largest slope of the curve through the points.
constexpr double lfoSlope = static_cast<double> (2.4f);

// -2 pi 400: the damping pole limit is a 400 Hz one-pole.
constexpr double poleLimitExponent = -2513.2741228718346;
constexpr double smallestRatio = 0.08;

// Shine is shaped above 0.5 so that the upper half of its range opens slowly.
constexpr float shinePower = 1.6f;
constexpr double shineInversePower = 0.6249999906867744; // 1 / 1.6f

// The high-frequency decay ratio runs from 0.08 (shine 0) to 1 (shine 1); the
// shine law computes it in single precision.
constexpr float shineRatioAtZero = 0.08f;
constexpr float shineRatioSpan = 12.5f;

// Odd numbers below 9 (3, 5, 7) are prime, and larger odd ones are trial-divided by odd divisors
// up to their square root.
bool isPrime (int64_t n) noexcept
{
    if (n < 2)
        return false;
    if (n % 2 == 0)
        return n == 2;
    if (n < 9)
        return true;
    for (int64_t d = 3; d * d <= n; d += 2)
        if (n % d == 0)
            return false;
    return true;
}
} // namespace

int64_t nearestPrime (int64_t n) noexcept
{
    // Tries n - k before n + k, so a tie goes to the lower prime: 9 gives 7, and 0 gives 2.
    for (int64_t k = 0;; ++k)
    {
        if (isPrime (n - k))
            return n - k;
        if (isPrime (n + k))
            return n + k;
    }
}

std::array<int32_t, 8> loopLengths (double sizeMs, double sampleRate) noexcept
{
    std::array<int32_t, 8> lengths {};
    for (int i = 0; i < 8; ++i)
    {
        const double samples = maths::exp2 (i * 0.125) * sizeMs * 0.001 * sampleRate;
        lengths[(size_t) i] = static_cast<int32_t> (nearestPrime (std::llround (samples)));
    }
    return lengths;
}

// The depth in samples whose steepest slope (depth × rate × 2.4 per second, over the sample rate)
// equals a 6-cent frequency deviation.
double modulationBaseDepth (double rateHz, double sampleRate) noexcept
{
    return sixCents * sampleRate / (rateHz * lfoSlope);
}

int32_t modulationExcursion (double baseDepth) noexcept
{
    // The depth scaled for 10 cents, rounded up to whole samples.
    return static_cast<int32_t> (std::ceil (baseDepth * tenCents / sixCents));
}

double depthScaleFor (float cents) noexcept
{
    // Returns exactly 1 at 6 cents, where the general formula could miss 1 by a rounding step.
    if (cents == 6.0f)
        return 1.0;
    return (maths::exp2 (static_cast<double> (cents) / 1200.0) - 1.0) / sixCents;
}

double dampingFloor (double decaySeconds, double lineSeconds, double rate) noexcept
{
    // Non-positive or NaN inputs fail this test and give the 0.08 floor.
    if (! (decaySeconds > 0.0 && lineSeconds > 0.0 && rate > 0.0))
        return smallestRatio;

    const double p = maths::exp (poleLimitExponent / rate);
    // (1 + p) / (1 - p) is the one-pole's DC gain over its Nyquist gain, in bels here. A 60 dB
    // decay is 3 bels, so r is the top band's decay time over the full decay when each pass adds e
    // bels.
    const double e = maths::log10 ((1.0 + p) / (1.0 - p));
    const double r = 1.0 / (e * decaySeconds / (3.0 * lineSeconds) + 1.0);
    return std::max (r, smallestRatio);
}

double shineRatio (double shine, double decaySeconds, double lineSeconds, double rate) noexcept
{
    const double clamped = std::isnan (shine) ? 0.5 : std::clamp (shine, 0.0, 1.0);
    const float s = shapedShine (static_cast<float> (clamped));

    const double f = dampingFloor (decaySeconds, lineSeconds, rate);
    // f × (1/f)^s moves from f at shine 0 to 1 at shine 1, capped at 1.
    return std::min (maths::pow (1.0 / f, static_cast<double> (s)) * f, 1.0);
}

float shapedShine (float shine) noexcept
{
    return shine > 0.5f ? 0.5f + 0.5f * maths::pow (std::min ((shine - 0.5f) * 2.0f, 1.0f), shinePower) : shine;
}

float log2RatioOfShine (float shine) noexcept
{
    return maths::log2 (shineRatioAtZero * maths::pow (shineRatioSpan, shapedShine (shine)));
}

double shineOfRatio (double ratio) noexcept
{
    const double s0 = maths::log (ratio / shineRatioAtZero) / maths::log (static_cast<double> (shineRatioSpan));
    if (std::isnan (s0))
        return 0.5;
    const double shaped = std::clamp (s0, 0.0, 1.0);
    return shaped > 0.5 ? 0.5 + 0.5 * maths::pow (std::min ((shaped - 0.5) * 2.0, 1.0), shineInversePower) : shaped;
}

double tankDecaySeconds (float log2DecayTarget, float log2DecayApplied, float log2DecayHeld, bool sizeFading) noexcept
{
    // During a size fade, the held decay keeps the applied value from dropping.
    const float applied = sizeFading ? std::max (log2DecayApplied, log2DecayHeld) : log2DecayApplied;
    return std::max (maths::exp2 (static_cast<double> (log2DecayTarget)), maths::exp2 (static_cast<double> (applied)));
}

double lineDampingRatio (double ratio, double shine, double decaySeconds, double shortestLineSeconds, double rate) noexcept
{
    // The caller's ratio stands unless the line's floor rises above 0.08, and then shine sets the
    // ratio within the raised range.
    return dampingFloor (decaySeconds, shortestLineSeconds, rate) > smallestRatio
               ? shineRatio (shine, decaySeconds, shortestLineSeconds, rate)
               : ratio;
}

double rematchPole (double pole, double cosReference, double cosActual) noexcept
{
    // Non-positive and NaN poles give 0.
    if (! (pole > 0.0))
        return 0.0;

    const double d = (1.0 - pole) * (1.0 - pole) * (1.0 - cosActual) / (2.0 * pole * (1.0 - cosReference));
    // Solves (1 - q)² / (2q) = d for the root q in (0, 1]. A unity-DC one-pole with pole q then
    // has at cosActual the gain that pole had at cosReference.
    return 1.0 / (std::sqrt (d * d + 2.0 * d) + d + 1.0);
}

double besselI0 (double x) noexcept
{
    const double y = 0.25 * x * x;
    double term = 1.0;
    double sum = 1.0;
    // Series of y^k / (k!)², each term the last times y / k², stopped once a term falls below
    // 1e-14 of the sum.
    for (int k = 1; k < 60; ++k)
    {
        term *= y / (static_cast<double> (k) * k);
        sum += term;
        if (term < sum * 1e-14)
            break;
    }
    return sum;
}

void buildSincTable (SincTable& table) noexcept
{
    constexpr double beta = 6.0;
    const double windowNorm = besselI0 (beta);

    for (int j = 0; j < sincPhases; ++j)
    {
        const double a = j * 0.001953125;
        double h[sincTaps];
        double sum = 0.0;

        for (int k = 0; k < sincTaps; ++k)
        {
            // Tap 3 is the kernel's centre. The window is zero where |x| reaches 4.
            const double x = (k - 3) - a;
            const double z = x * 0.25;
            const double window = (z <= -1.0 || z >= 1.0) ? 0.0 : besselI0 (beta * std::sqrt (1.0 - z * z)) / windowNorm;
            const double sinc = x == 0.0 ? 1.0 : maths::sin (pi * x) / (pi * x);
            h[k] = sinc * window;
            sum += h[k];
        }

        // Normalise so that the kernel's largest gain over the tested frequencies
        // is 1: the interpolation never amplifies anything in the loop.
        double peak = 1.0;
        // Only frequencies between DC and Nyquist are tested, and peak starts at 1, so a kernel
        // whose gain stays below 1 is only scaled to unity DC gain.
        for (int l = 1; l < 512; ++l)
        {
            const double omega = l * pi / 512.0;
            double re = 0.0;
            double im = 0.0;
            for (int k = 0; k < sincTaps; ++k)
            {
                re += maths::cos (omega * (k - 3)) * h[k] / sum;
                im -= maths::sin (omega * (k - 3)) * h[k] / sum;
            }
            peak = std::max (peak, std::sqrt (re * re + im * im));
        }

        for (int k = 0; k < sincTaps; ++k)
            table[(size_t) j][(size_t) k] = static_cast<float> (h[k] / (peak * sum));
    }
}

const SincTable& sharedSincTable()
{
    // Thread-safe one-time initialisation of a function-local static.
    static const SincTable table = []
    {
        SincTable t {};
        buildSincTable (t);
        return t;
    }();
    return table;
}

const SincTable& sharedReversedSincTable()
{
    static const SincTable table = []
    {
        // Same kernels with each row's taps in reverse order.
        SincTable t = sharedSincTable();
        for (auto& row : t)
            std::reverse (row.begin(), row.end());
        return t;
    }();
    return table;
}
} // namespace vorla
