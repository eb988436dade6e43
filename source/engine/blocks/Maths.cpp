#include "blocks/Maths.h"

#include <cstdint>
#include <cstring>
#include <limits>

// Double precision throughout, round to nearest. Each function reduces its
// argument exactly (or to far below an ulp) to a small interval, where a
// truncated Taylor series is accurate to well under an ulp.
namespace vorla::maths::own
{
namespace
{
    constexpr double infinity = std::numeric_limits<double>::infinity();
    constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

    // ln 2 in two parts: the first has 32 significant bits, so that its
    // product with an exponent of up to 2^21 is exact.
    constexpr double ln2High = 0x1.62e42feep-1;
    constexpr double ln2Low = 0x1.a39ef35793c76p-33;
    constexpr double ln2 = 0x1.62e42fefa39efp-1;
    constexpr double log2e = 0x1.71547652b82fep+0;
    constexpr double log10e = 0x1.bcb7b1526e50ep-2;
    constexpr double log10Of2 = 0x1.34413509f79ffp-2;

    // pi / 2 in three parts of 33 bits, for quotients below 2^20.
    constexpr double halfPi1 = 0x1.921fb544p+0;
    constexpr double halfPi2 = 0x1.0b4611a6p-34;
    constexpr double halfPi3 = 0x1.3198a2e037073p-69;
    constexpr double twoOverPi = 0x1.45f306dc9c883p-1;

    // Adding and subtracting this rounds a double below 2^51 to an integer.
    constexpr double roundingShift = 0x1.8p52;

    uint64_t bitsOf (double x) noexcept
    {
        uint64_t b;
        std::memcpy (&b, &x, sizeof (b));
        return b;
    }

    double fromBits (uint64_t b) noexcept
    {
        double x;
        std::memcpy (&x, &b, sizeof (x));
        return x;
    }

    double nearestInteger (double x) noexcept { return (x + roundingShift) - roundingShift; }

    // x * 2^k for a finite x near 1 and -1100 < k < 1100, the result rounded
    // once (subnormal results included).
    double scaleByPowerOfTwo (double x, int k) noexcept
    {
        const auto power = [] (int e) { return fromBits (static_cast<uint64_t> (e + 1023) << 52); };
        if (k > 1023)
            return x * power (1023) * power (k - 1023);
        if (k < -1020)
            return x * power (k + 600) * power (-600);
        return x * power (k);
    }

    // The polynomials are evaluated in Estrin's scheme: pairs of terms, then
    // pairs of pairs, which keeps the chain of dependent operations short.

    // e^r - 1 for |r| <= ln 2 / 2, through r^14 / 14!.
    double expMinusOne (double r) noexcept
    {
        const double r2 = r * r, r4 = r2 * r2, r8 = r4 * r4;
        const double a0 = 1.0 / 2.0 + r * (1.0 / 6.0);
        const double a1 = 1.0 / 24.0 + r * (1.0 / 120.0);
        const double a2 = 1.0 / 720.0 + r * (1.0 / 5040.0);
        const double a3 = 1.0 / 40320.0 + r * (1.0 / 362880.0);
        const double a4 = 1.0 / 3628800.0 + r * (1.0 / 39916800.0);
        const double a5 = 1.0 / 479001600.0 + r * (1.0 / 6227020800.0);
        const double a6 = 1.0 / 87178291200.0;
        const double b0 = a0 + r2 * a1, b1 = a2 + r2 * a3, b2 = a4 + r2 * a5;
        const double p = (b0 + r4 * b1) + r8 * (b2 + r4 * a6);
        return r + r2 * p;
    }

    // log (1 + f) for sqrt(1/2) - 1 <= f < sqrt(2) - 1, from
    // 2 atanh (s) with s = f / (2 + f), through s^21.
    double logOnePlus (double f) noexcept
    {
        const double s = f / (2.0 + f);
        const double z = s * s, z2 = z * z, z4 = z2 * z2, z8 = z4 * z4;
        const double a0 = 2.0 / 3.0 + z * (2.0 / 5.0);
        const double a1 = 2.0 / 7.0 + z * (2.0 / 9.0);
        const double a2 = 2.0 / 11.0 + z * (2.0 / 13.0);
        const double a3 = 2.0 / 15.0 + z * (2.0 / 17.0);
        const double a4 = 2.0 / 19.0 + z * (2.0 / 21.0);
        const double r = z * ((a0 + z2 * a1) + z4 * (a2 + z2 * a3) + z8 * a4);
        const double halfSquare = 0.5 * f * f;
        return f - (halfSquare - s * (halfSquare + r));
    }

    // A positive finite x as 2^exponent * (1 + f), 1 + f within [sqrt(1/2), sqrt(2)).
    struct Split
    {
        int exponent;
        double f;
    };

    Split split (double x) noexcept
    {
        int bias = 0;
        if (x < 0x1p-1022)
        {
            x *= 0x1p54; // subnormal
            bias = 54;
        }
        const uint64_t b = bitsOf (x);
        int exponent = static_cast<int> (b >> 52) - 1023 - bias;
        double m = fromBits ((b & 0x000fffffffffffffull) | 0x3ff0000000000000ull);
        if (m > 0x1.6a09e667f3bcdp+0)
        {
            m *= 0.5;
            ++exponent;
        }
        return { exponent, m - 1.0 };
    }

    // sin and cos of |r| <= pi / 4, through r^17 and r^16.
    double sinReduced (double r) noexcept
    {
        const double z = r * r, z2 = z * z, z4 = z2 * z2;
        const double a0 = -1.0 / 6.0 + z * (1.0 / 120.0);
        const double a1 = -1.0 / 5040.0 + z * (1.0 / 362880.0);
        const double a2 = -1.0 / 39916800.0 + z * (1.0 / 6227020800.0);
        const double a3 = -1.0 / 1307674368000.0 + z * (1.0 / 355687428096000.0);
        const double p = (a0 + z2 * a1) + z4 * (a2 + z2 * a3);
        return r + r * z * p;
    }

    double cosReduced (double r) noexcept
    {
        const double z = r * r, z2 = z * z, z4 = z2 * z2;
        const double a0 = 1.0 / 24.0 - z * (1.0 / 720.0);
        const double a1 = 1.0 / 40320.0 - z * (1.0 / 3628800.0);
        const double a2 = 1.0 / 479001600.0 - z * (1.0 / 87178291200.0);
        const double a3 = 1.0 / 20922789888000.0;
        const double p = (a0 + z2 * a1) + z4 * (a2 + z2 * a3);
        const double half = 0.5 * z;
        const double w = 1.0 - half;
        return w + (((1.0 - w) - half) + z2 * p);
    }

    // x - q pi / 2 with q the nearest integer to x / (pi / 2), for |x| < 2^20.
    struct Reduced
    {
        double r;
        int quadrant; // q mod 4
    };

    Reduced reduce (double x) noexcept
    {
        const double q = nearestInteger (x * twoOverPi);
        const double r = ((x - q * halfPi1) - q * halfPi2) - q * halfPi3;
        return { r, static_cast<int> (static_cast<int64_t> (q) & 3) };
    }

    constexpr double reducibleLimit = 0x1p20;
} // namespace

double exp (double x) noexcept
{
    if (! (x > -745.2))
        return x != x ? x : 0.0;
    if (x > 709.8)
        return infinity;
    const double k = nearestInteger (x * log2e);
    const double r = (x - k * ln2High) - k * ln2Low;
    return scaleByPowerOfTwo (1.0 + expMinusOne (r), static_cast<int> (k));
}

double exp2 (double x) noexcept
{
    if (! (x > -1076.0))
        return x != x ? x : 0.0;
    if (x >= 1024.0)
        return infinity;
    const double k = nearestInteger (x);
    return scaleByPowerOfTwo (1.0 + expMinusOne ((x - k) * ln2), static_cast<int> (k));
}

double log (double x) noexcept
{
    if (! (x > 0.0) || x == infinity)
        return x == 0.0 ? -infinity : (x == infinity ? x : notANumber);
    const auto [exponent, f] = split (x);
    const double e = exponent;
    return e * ln2High + (logOnePlus (f) + e * ln2Low);
}

double log2 (double x) noexcept
{
    if (! (x > 0.0) || x == infinity)
        return log (x);
    const auto [exponent, f] = split (x);
    return static_cast<double> (exponent) + logOnePlus (f) * log2e;
}

double log10 (double x) noexcept
{
    if (! (x > 0.0) || x == infinity)
        return log (x);
    const auto [exponent, f] = split (x);
    return static_cast<double> (exponent) * log10Of2 + logOnePlus (f) * log10e;
}

double pow (double x, double y) noexcept
{
    // 2^(y log2 x) for a positive finite x. With log2 x as its whole exponent
    // e and the rest, y e is taken exactly, in two parts (the first of 32
    // bits, the exponent of 11), and its whole part set apart: the power
    // loses no more than the rounding of the rest. Beyond 2^60 only x = 1
    // gives neither 0 nor infinity.
    const auto positive = [] (double x, double y)
    {
        const auto [exponent, f] = split (x);
        const double e = exponent;
        const double yHigh = fromBits (bitsOf (y) & 0xffffffffffe00000ull);
        const double ye = yHigh * e;
        const double whole = nearestInteger (ye);
        const double rest = (ye - whole) + ((y - yHigh) * e + y * (logOnePlus (f) * log2e));
        if (! (rest + whole > -1076.0))
            return 0.0;
        if (rest + whole >= 1024.0)
            return infinity;
        const double k = nearestInteger (rest);
        return scaleByPowerOfTwo (1.0 + expMinusOne ((rest - k) * ln2), static_cast<int> (whole + k));
    };
    if (x > 0.0 && x < infinity && std::abs (y) <= 0x1p60)
        return positive (x, y);

    if (y == 0.0 || x == 1.0)
        return 1.0;
    if (x != x || y != y)
        return x + y;

    // A negative base needs a whole exponent; an odd one keeps the sign.
    const double ax = std::abs (x);
    double sign = 1.0;
    if (std::signbit (x))
    {
        const bool whole = std::abs (y) >= 0x1p53 || y == static_cast<double> (static_cast<int64_t> (y));
        if (! whole)
            return x == 0.0 ? (y > 0.0 ? 0.0 : infinity) : notANumber;
        const bool odd = std::abs (y) < 0x1p53 && (static_cast<int64_t> (y) & 1) != 0;
        sign = odd ? -1.0 : 1.0;
    }

    if (ax == 0.0)
        return sign * (y > 0.0 ? 0.0 : infinity);
    if (ax == infinity)
        return sign * (y > 0.0 ? infinity : 0.0);
    if (ax == 1.0)
        return 1.0; // (-1)^(+-infinity)
    if (std::abs (y) > 0x1p60)
        return sign * ((ax > 1.0) == (y > 0.0) ? infinity : 0.0);
    return sign * positive (ax, y);
}

double sin (double x) noexcept
{
    if (std::abs (x) < 0x1p-27)
        return x; // -0 included
    if (! (std::abs (x) < reducibleLimit))
        return std::sin (x);
    const auto [r, quadrant] = reduce (x);
    switch (quadrant)
    {
        case 0: return sinReduced (r);
        case 1: return cosReduced (r);
        case 2: return -sinReduced (r);
        default: return -cosReduced (r);
    }
}

double cos (double x) noexcept
{
    if (! (std::abs (x) < reducibleLimit))
        return std::cos (x);
    const auto [r, quadrant] = reduce (x);
    switch (quadrant)
    {
        case 0: return cosReduced (r);
        case 1: return -sinReduced (r);
        case 2: return -cosReduced (r);
        default: return sinReduced (r);
    }
}

double tan (double x) noexcept
{
    if (std::abs (x) < 0x1p-27)
        return x;
    if (! (std::abs (x) < reducibleLimit))
        return std::tan (x);
    const auto [r, quadrant] = reduce (x);
    return (quadrant & 1) == 0 ? sinReduced (r) / cosReduced (r) : -cosReduced (r) / sinReduced (r);
}

double tanh (double x) noexcept
{
    const double a = std::abs (x);
    if (! (a < 20.0))
        return x != x ? x : std::copysign (1.0, x);
    // e^(2a) - 1 over e^(2a) + 1, the difference taken from the series where it is small.
    double m;
    if (2.0 * a <= 0.5 * ln2)
        m = expMinusOne (2.0 * a);
    else
        m = exp (2.0 * a) - 1.0;
    return std::copysign (m / (m + 2.0), x);
}
} // namespace vorla::maths::own
