// The engine's own maths functions (the Windows build's) against the C
// library's: within a stated number of units in the last place over the ranges
// the laws use and beyond, and exactly at the edges.

#include "engine/blocks/Maths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

using namespace vorla::maths;

namespace
{
// Distance in representable doubles (or floats); two NaNs are 0 apart.
template <typename T, typename Bits>
double ulpsApart (T a, T b)
{
    if (std::isnan (a) && std::isnan (b))
        return 0.0;
    if (std::isnan (a) || std::isnan (b))
        return std::numeric_limits<double>::infinity();
    // The bits as an unsigned number that grows with the value.
    const auto ordered = [] (T x) {
        Bits bits;
        std::memcpy (&bits, &x, sizeof (x));
        const Bits sign = Bits (1) << (8 * sizeof (Bits) - 1);
        return (bits & sign) != 0 ? static_cast<Bits> (~bits) : static_cast<Bits> (bits | sign);
    };
    const Bits p = ordered (a), q = ordered (b);
    return static_cast<double> (p > q ? p - q : q - p);
}

double ulps (double a, double b) { return ulpsApart<double, uint64_t> (a, b); }
double ulps (float a, float b) { return ulpsApart<float, uint32_t> (a, b); }

// Points over [low, high], evenly or (for a positive range) evenly in logarithm.
std::vector<double> points (double low, double high, bool logarithmic)
{
    std::mt19937_64 random (7);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    std::vector<double> p (20000);
    for (auto& x : p)
    {
        const double t = unit (random);
        x = logarithmic ? std::exp (std::log (low) + t * (std::log (high) - std::log (low))) : low + t * (high - low);
    }
    return p;
}

using Function = std::function<double (double)>;

#if defined(_WIN32)
// MinGW-w64's sine and cosine reduce their argument on the x87 unit with 66
// bits of pi and lose digits near its multiples: compared where they need no
// reduction.
constexpr double trigonometricRange = 0.78;
#else
constexpr double trigonometricRange = 100.0;
#endif
} // namespace

TEST (OwnMaths, WithinUlpsOfTheCLibrary)
{
    struct Row
    {
        const char* name;
        Function own, library;
        double low, high;
        bool logarithmic;
        double maxUlps;
    };
    const auto lib = [] (double (*f) (double)) { return Function (f); };
    const Row rows[] {
        { "exp", own::exp, lib (std::exp), -745.0, 709.0, false, 1 },
        { "exp", own::exp, lib (std::exp), -1.0, 1.0, false, 1 },
        { "exp2", own::exp2, lib (std::exp2), -1074.0, 1023.0, false, 1 },
        { "exp2", own::exp2, lib (std::exp2), -1.0, 1.0, false, 1 },
        { "log", own::log, lib (std::log), 1e-300, 1e300, true, 1 },
        { "log", own::log, lib (std::log), 0.5, 2.0, false, 1 },
        { "log2", own::log2, lib (std::log2), 1e-300, 1e300, true, 2 },
        { "log2", own::log2, lib (std::log2), 0.5, 2.0, false, 2 },
        { "log10", own::log10, lib (std::log10), 1e-300, 1e300, true, 2 },
        { "log10", own::log10, lib (std::log10), 0.5, 2.0, false, 2 },
        { "sin", own::sin, lib (std::sin), -trigonometricRange, trigonometricRange, false, 2 },
        { "cos", own::cos, lib (std::cos), -trigonometricRange, trigonometricRange, false, 2 },
        { "tan", own::tan, lib (std::tan), -1.5707, 1.5707, false, 3 },
        { "tan", own::tan, lib (std::tan), 1e-9, 1.0, true, 3 },
        { "tanh", own::tanh, lib (std::tanh), -25.0, 25.0, false, 4 },
        { "tanh", own::tanh, lib (std::tanh), 1e-9, 1.0, true, 4 },
    };
    for (const auto& row : rows)
    {
        double worst = 0.0, at = 0.0;
        for (const double x : points (row.low, row.high, row.logarithmic))
        {
            const double e = ulps (row.own (x), row.library (x));
            if (e > worst)
                worst = e, at = x;
        }
        EXPECT_LE (worst, row.maxUlps) << row.name << " over [" << row.low << ", " << row.high << "], at " << at;
    }
}

// The power takes 2^(y log2 x), log2 x as its whole exponent, which is exact,
// and the rest, at most 1/2, whose rounding y multiplies: within 2 + |y| ulps.
TEST (OwnMaths, PowerWithinBoundOfItsExponent)
{
    std::mt19937_64 random (11);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    const auto within = [] (double x, double y) {
        return ulps (own::pow (x, y), std::pow (x, y)) <= 2.0 + std::abs (y);
    };
    for (int i = 0; i < 20000; ++i)
    {
        const double x = std::exp2 (unit (random) * 40.0 - 20.0);
        const double y = (unit (random) * 2.0 - 1.0) * 50.0;
        ASSERT_TRUE (within (x, y)) << x << " ^ " << y;
        const double dB = (unit (random) * 2.0 - 1.0) * 300.0;
        ASSERT_TRUE (within (10.0, dB / 20.0)) << "10 ^ " << dB / 20.0;
        const double z = (unit (random) * 2.0 - 1.0) * 100.0;
        ASSERT_TRUE (within (z, 3.0)) << z << " ^ 3";
        ASSERT_TRUE (within (std::abs (z) * x, 0.8)) << std::abs (z) * x << " ^ 0.8";
    }
}

TEST (OwnMaths, EdgesAreTheCLibrarys)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double powers[][2] {
        { 0.0, 1.0 }, { -0.0, 3.0 }, { -0.0, 2.0 }, { 0.0, -1.0 }, { -0.0, -1.0 }, { -0.0, -2.0 }, { -2.0, 3.0 },
        { -2.0, -3.0 }, { -2.0, 0.5 }, { -8.0, 1.0 / 3.0 }, { 2.0, 10.0 }, { 1.0, nan }, { nan, 0.0 }, { nan, 1.0 },
        { 2.0, nan }, { inf, -1.0 }, { inf, 0.5 }, { -inf, 3.0 }, { -inf, -3.0 }, { -inf, 2.0 }, { 0.5, inf },
        { 0.5, -inf }, { 2.0, -inf }, { -1.0, inf }, { -1.0, -inf }, { 10.0, 400.0 }, { 10.0, -400.0 },
        { 2.0, -1074.0 }, { 2.0, -1075.0 }, { 2.0, 1023.0 }, { 2.0, 1024.0 }, { 1e-300, 1e300 }, { 3.0, 1e19 },
        { -3.0, 1e19 }, { 0.999, -1e19 },
    };
    for (const auto& p : powers)
        EXPECT_EQ (ulps (own::pow (p[0], p[1]), std::pow (p[0], p[1])), 0.0) << p[0] << " ^ " << p[1];

    for (const double x : { 0.0, -0.0, 709.79, -745.2, 1024.0, -1075.0, -1076.0, inf, -inf, nan })
    {
        EXPECT_EQ (ulps (own::exp (x), std::exp (x)), 0.0) << "exp " << x;
        EXPECT_EQ (ulps (own::exp2 (x), std::exp2 (x)), 0.0) << "exp2 " << x;
        EXPECT_EQ (ulps (own::tanh (x), std::tanh (x)), 0.0) << "tanh " << x;
    }
    for (const double x : { 0.0, -0.0, -1.0, 1.0, inf, -inf, nan })
    {
        EXPECT_EQ (ulps (own::log (x), std::log (x)), 0.0) << "log " << x;
        EXPECT_EQ (ulps (own::log2 (x), std::log2 (x)), 0.0) << "log2 " << x;
        EXPECT_EQ (ulps (own::log10 (x), std::log10 (x)), 0.0) << "log10 " << x;
    }
    for (const double x : { 0.0, -0.0, 1e7, -1e9, inf, nan })
    {
        EXPECT_EQ (ulps (own::sin (x), std::sin (x)), 0.0) << "sin " << x;
        EXPECT_EQ (ulps (own::cos (x), std::cos (x)), 0.0) << "cos " << x;
    }

    // Whole powers of two both ways, exactly.
    for (int k = -1074; k <= 1023; ++k)
    {
        ASSERT_EQ (own::exp2 (k), std::ldexp (1.0, k)) << k;
        ASSERT_EQ (own::log2 (std::ldexp (1.0, k)), k) << k;
    }
}

// A float result is the double one rounded once: within an ulp of the C
// library's float functions (two of its older ones, log10 and tanh, are
// themselves within two).
TEST (OwnMaths, FloatResultsWithinAFloatUlp)
{
    struct Row
    {
        const char* name;
        std::function<float (float)> own, library;
        float low, high;
        double maxUlps;
    };
    const auto rounded = [] (double (*f) (double)) { return [f] (float x) { return static_cast<float> (f (x)); }; };
    const Row rows[] {
        { "10^y", [] (float y) { return static_cast<float> (own::pow (10.0, static_cast<double> (y))); },
          [] (float y) { return std::pow (10.0f, y); }, -20.0f, 20.0f, 1 },
        { "x^0.37", [] (float x) { return static_cast<float> (own::pow (static_cast<double> (x), static_cast<double> (0.37f))); },
          [] (float x) { return std::pow (x, 0.37f); }, 0.0f, 30.0f, 1 },
        { "exp2", rounded (own::exp2), [] (float x) { return std::exp2 (x); }, -30.0f, 30.0f, 1 },
        { "exp", rounded (own::exp), [] (float x) { return std::exp (x); }, -30.0f, 30.0f, 1 },
        { "log", rounded (own::log), [] (float x) { return std::log (x); }, 1e-6f, 1e6f, 1 },
        { "log2", rounded (own::log2), [] (float x) { return std::log2 (x); }, 1e-6f, 1e6f, 1 },
        { "log10", rounded (own::log10), [] (float x) { return std::log10 (x); }, 1e-6f, 1e6f, 2 },
        { "tanh", rounded (own::tanh), [] (float x) { return std::tanh (x); }, -5.0f, 5.0f, 2 },
    };
    for (const auto& row : rows)
    {
        double worst = 0.0;
        float at = 0.0f;
        for (const double p : points (row.low, row.high, false))
        {
            const auto x = static_cast<float> (p);
            const double e = ulps (row.own (x), row.library (x));
            if (e > worst)
                worst = e, at = x;
        }
        EXPECT_LE (worst, row.maxUlps) << row.name << " at " << at;
    }
}
