// The engine's own maths functions (the Windows build's) against the C
// library's: within an ulp (two for log10 and tanh, where the C library's own
// are up to two off) over the ranges the laws use and far beyond, subnormal
// arguments and results included, exactly where the result is exact, and as
// the C standard has it at the edges.

#include "engine/blocks/Maths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>

using namespace vorla::maths;

namespace
{
// Distance in representable doubles (or floats); two NaNs are 0 apart, -0 and
// +0 one.
template <typename T, typename Bits>
double ulpsApart (T a, T b)
{
    // A NaN matches any other NaN here, whatever its sign or payload, so a row that expects NaN
    // passes for every NaN result.
    if (std::isnan (a) && std::isnan (b))
        return 0.0;
    // A NaN against a number counts as infinitely far apart, so it fails every ulp bound and every
    // exact check below.
    if (std::isnan (a) || std::isnan (b))
        return std::numeric_limits<double>::infinity();
    // The bits as an unsigned number that grows with the value.
    const auto ordered = [] (T x) {
        // The value's bits are copied into an unsigned integer of the same width; memcpy reads
        // them without breaking aliasing rules.
        Bits bits;
        std::memcpy (&bits, &x, sizeof (x));
        // The mask is the top bit: 1 << 63 for uint64_t, 1 << 31 for uint32_t.
        const Bits sign = Bits (1) << (8 * sizeof (Bits) - 1);
        // Negative values have all their bits flipped, so a more negative value maps lower.
        // Positive values get the sign bit set, so they sit above every negative one. For example,
        // +0 (bits 0) maps to 0x8000…0 and -0 (bits 0x8000…0) maps to 0x7FFF…F, which puts them
        // one apart.
        return (bits & sign) != 0 ? static_cast<Bits> (~bits) : static_cast<Bits> (bits | sign);
    };
    const Bits p = ordered (a), q = ordered (b);
    // The larger value is subtracted from the smaller so the unsigned difference cannot wrap. The
    // conversion to double is exact up to 2^53 and only rounds for values very far apart.
    return static_cast<double> (p > q ? p - q : q - p);
}

// The bit width chosen by each overload matches the type, so float results are measured in float
// ulps and double results in double ulps.
double ulps (double a, double b) { return ulpsApart<double, uint64_t> (a, b); }
double ulps (float a, float b) { return ulpsApart<float, uint32_t> (a, b); }

// Points over [low, high], evenly or (for a positive range) evenly in logarithm.
std::vector<double> points (double low, double high, bool logarithmic, int count = 20000)
{
    // The fixed seed gives the same points on every run, so a reported worst argument can be
    // reproduced.
    std::mt19937_64 random (7);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    std::vector<double> p (static_cast<size_t> (count));
    for (auto& x : p)
    {
        const double t = unit (random);
        // A logarithmic range needs low > 0. Example: over [1e-300, 1e-6] with t = 0.5 the point
        // is exp of the mean of the logs, about 1e-153. Because t is drawn from [0, 1), the high
        // end itself is never drawn.
        x = logarithmic ? std::exp (std::log (low) + t * (std::log (high) - std::log (low))) : low + t * (high - low);
    }
    return p;
}

using Function = std::function<double (double)>;

// smallestSubnormal is 2^-1074 and smallestNormal is 2^-1022. Ranges between the two exercise
// subnormal arguments.
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double smallestSubnormal = std::numeric_limits<double>::denorm_min();
constexpr double smallestNormal = std::numeric_limits<double>::min();

#if defined(_WIN32)
// MinGW-w64's sine and cosine reduce their argument on the x87 unit with 66
// bits of pi and lose digits near its multiples: compared where they need no
// reduction.
constexpr double trigonometricRange = 0.78;
// Its pow multiplies a whole exponent out and is off by tens of ulps: whole
// exponents are compared on Linux only (the functions compute the same there).
constexpr bool comparesWholeExponents = false;
#else
// Off Windows, sine and cosine are compared out to ±100 and whole exponents of pow are compared
// too.
constexpr double trigonometricRange = 100.0;
constexpr bool comparesWholeExponents = true;
#endif
} // namespace

TEST (OwnMaths, WithinAnUlpOfTheCLibrary)
{
    struct Row
    {
        const char* name;
        Function own, library;
        double low, high;
        bool logarithmic;
        double maxUlps;
    };
    // The pointer parameter types pick the double overload out of each overload set. The own
    // functions must be noexcept to bind to ownOf.
    const auto ownOf = [] (double (*f) (double) noexcept) { return Function (f); };
    const auto lib = [] (double (*f) (double)) { return Function (f); };
    // Several functions appear more than once so that 20000 points land in a narrow band: tiny
    // arguments on a logarithmic scale, [0.5, 2] around 1, subnormal inputs for the logarithms,
    // and tan just short of pi/2.
    const Row rows[] {
        { "exp", ownOf (own::exp), lib (std::exp), -745.0, 709.7, false, 1 },
        { "exp", ownOf (own::exp), lib (std::exp), -1.0, 1.0, false, 1 },
        { "exp", ownOf (own::exp), lib (std::exp), 1e-300, 1e-6, true, 1 },
        { "exp2", ownOf (own::exp2), lib (std::exp2), -1075.0, 1023.9, false, 1 },
        { "exp2", ownOf (own::exp2), lib (std::exp2), -1.0, 1.0, false, 1 },
        { "log", ownOf (own::log), lib (std::log), 1e-300, 1e300, true, 1 },
        { "log", ownOf (own::log), lib (std::log), 0.5, 2.0, false, 1 },
        { "log", ownOf (own::log), lib (std::log), smallestSubnormal, smallestNormal, true, 1 },
        { "log2", ownOf (own::log2), lib (std::log2), 1e-300, 1e300, true, 1 },
        { "log2", ownOf (own::log2), lib (std::log2), 0.5, 2.0, false, 1 },
        { "log2", ownOf (own::log2), lib (std::log2), smallestSubnormal, smallestNormal, true, 1 },
        { "log10", ownOf (own::log10), lib (std::log10), 1e-300, 1e300, true, 2 },
        { "log10", ownOf (own::log10), lib (std::log10), 0.5, 2.0, false, 2 },
        { "log10", ownOf (own::log10), lib (std::log10), smallestSubnormal, smallestNormal, true, 2 },
        { "sin", ownOf (own::sin), lib (std::sin), -trigonometricRange, trigonometricRange, false, 1 },
        { "sin", ownOf (own::sin), lib (std::sin), 1e-300, 0.78, true, 1 },
        { "cos", ownOf (own::cos), lib (std::cos), -trigonometricRange, trigonometricRange, false, 1 },
        { "cos", ownOf (own::cos), lib (std::cos), 1e-300, 0.78, true, 1 },
        { "tan", ownOf (own::tan), lib (std::tan), -1.5707, 1.5707, false, 1 },
        { "tan", ownOf (own::tan), lib (std::tan), 1e-300, 1.0, true, 1 },
        { "tan", ownOf (own::tan), lib (std::tan), 1.5, 1.5707963267, false, 1 },
        { "tanh", ownOf (own::tanh), lib (std::tanh), -25.0, 25.0, false, 2 },
        { "tanh", ownOf (own::tanh), lib (std::tanh), 1e-300, 1.0, true, 2 },
    };
    for (const auto& row : rows)
    {
        // The argument of the worst error is kept so the failure message can name it.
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

// Powers whose exponent y log2 x is small and large, up to where the result
// overflows or becomes subnormal; a negative base with a whole exponent gives
// its magnitude's power, negated for an odd exponent.
TEST (OwnMaths, PowerWithinAnUlpOfTheCLibrary)
{
    // In logarithmic rows x is drawn geometrically between xLow and xHigh. In the other rows the
    // points are fractions in [0, 1) that are scaled at use, so "decibels" always has base 10.
    struct Row
    {
        const char* name;
        double xLow, xHigh;
        bool logarithmic;
        double yLow, yHigh;
        bool wholeExponent;
    };
    const Row rows[] {
        { "x near 1", 0.5, 2.0, false, -10.0, 10.0, false },
        { "decibels", 10.0, 10.0, false, -15.0, 15.0, false },
        { "wide bases", 0x1p-20, 0x1p20, true, -50.0, 50.0, false },
        { "large exponents", 0.5, 2.0, false, -1000.0, 1000.0, false },
        { "bases next to 1, huge exponents", 0.99, 1.01, false, -1e5, 1e5, false },
        { "results near overflow and subnormal", 1e-300, 1e300, true, -3.0, 3.0, false },
        { "whole exponents", 0.01, 100.0, true, -40.0, 40.0, true },
    };
    // Exponents come from their own generator, seeded apart from the one inside points. Each row
    // draws its y values from where the previous row left off.
    std::mt19937_64 random (11);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    for (const auto& row : rows)
    {
        // Windows builds skip only the whole-exponent row, since its library pow is the inaccurate
        // one there.
        if (row.wholeExponent && ! comparesWholeExponents)
            continue;
        const auto xs = points (row.logarithmic ? row.xLow : 0.0, row.logarithmic ? row.xHigh : 1.0, row.logarithmic);
        double worst = 0.0, atX = 0.0, atY = 0.0;
        for (const double p : xs)
        {
            const double x = row.logarithmic ? p : row.xLow + p * (row.xHigh - row.xLow);
            double y = row.yLow + unit (random) * (row.yHigh - row.yLow);
            if (row.wholeExponent)
                y = std::round (y);
            const double e = ulps (own::pow (x, y), std::pow (x, y));
            if (e > worst)
                worst = e, atX = x, atY = y;
        }
        // Every row shares the one-ulp bound.
        EXPECT_LE (worst, 1.0) << row.name << ", at " << atX << " ^ " << atY;
    }

    // Here own::pow is checked only against itself, for sign symmetry and not for accuracy.
    // fmod(y, 2) is 0 for even y and ±1 for odd y. For example, fmod(-3, 2) is -1, so (-x)^-3 must
    // equal -(x^-3).
    for (const double x : points (0.01, 100.0, true, 2000))
        for (double y = -40.0; y <= 40.0; y += 1.0)
            ASSERT_EQ (own::pow (-x, y), std::fmod (y, 2.0) == 0.0 ? own::pow (x, y) : -own::pow (x, y)) << -x << " ^ " << y;
}

TEST (OwnMaths, PowerEdgesAsTheCStandardHasThem)
{
    struct Row
    {
        double x, y, expected;
    };
    const Row rows[] {
        // Negative bases: odd, even and non-integer exponents.
        { -1.0, 3.0, -1.0 }, { -1.0, -3.0, -1.0 }, { -1.0, 2.0, 1.0 }, { -1.0, 0.5, notANumber }, { -1.0, inf, 1.0 },
        { -1.0, -inf, 1.0 }, { -2.0, 3.0, -8.0 }, { -2.0, -3.0, -0.125 }, { -2.0, 2.0, 4.0 }, { -2.0, 0.5, notANumber },
        { -8.0, 1.0 / 3.0, notANumber }, { -3.0, 1e19, inf }, { -0.5, 1e19, 0.0 }, { -2.0, 0x1p53 + 2.0, inf },
        // Zeros of either sign.
        { 0.0, 1.0, 0.0 }, { -0.0, 3.0, -0.0 }, { -0.0, 2.0, 0.0 }, { -0.0, 0.5, 0.0 }, { 0.0, -1.0, inf },
        { -0.0, -1.0, -inf }, { -0.0, -2.0, inf }, { -0.0, -0.5, inf }, { 0.0, -inf, inf }, { -0.0, inf, 0.0 },
        // Infinities.
        { inf, -1.0, 0.0 }, { inf, 0.5, inf }, { -inf, 3.0, -inf }, { -inf, -3.0, -0.0 }, { -inf, 2.0, inf },
        { -inf, -2.0, 0.0 }, { -inf, 0.5, inf }, { -inf, -0.5, 0.0 }, { 0.5, inf, 0.0 }, { 0.5, -inf, inf },
        { 2.0, -inf, 0.0 }, { 2.0, inf, inf },
        // Not a number.
        { 1.0, notANumber, 1.0 }, { notANumber, 0.0, 1.0 }, { notANumber, -0.0, 1.0 }, { notANumber, 1.0, notANumber }, { 2.0, notANumber, notANumber }, { -1.0, notANumber, notANumber },
        // Overflow, underflow and subnormal results.
        { 10.0, 400.0, inf }, { 10.0, -400.0, 0.0 }, { 2.0, -1074.0, smallestSubnormal }, { 2.0, -1075.0, 0.0 },
        { 2.0, 1023.0, 0x1p1023 }, { 2.0, 1024.0, inf }, { 1e-300, 1e300, 0.0 }, { 3.0, 1e19, inf }, { 0.999, -1e19, inf },
        { 0.5, 1074.0, smallestSubnormal },
        // Exact powers.
        { 3.0, 20.0, 3486784401.0 }, { 7.0, 18.0, 1628413597910449.0 }, { 10.0, 22.0, 1e22 }, { 16.0, 0.5, 4.0 },
        { 4.0, 1.5, 8.0 }, { 1e10, 2.0, 1e20 }, { -3.0, 3.0, -27.0 }, { 0.25, -2.5, 32.0 }, { 2.0, 0.0, 1.0 },
    };
    // A zero ulp distance means the same bits, so a zero of the wrong sign fails. For example, -0
    // ^ 3 must give -0, and +0 would be one ulp off.
    for (const auto& row : rows)
        EXPECT_EQ (ulps (own::pow (row.x, row.y), row.expected), 0.0) << row.x << " ^ " << row.y << " gave " << own::pow (row.x, row.y);
}

TEST (OwnMaths, EdgesAreTheCLibrarys)
{
    // The arguments straddle the points where exp overflows (709.78 and 709.79) and where its
    // result rounds to zero (-745.13 and -745.14), and exp2's own limits at 1024 and around -1075.
    // Zeros, infinities and NaN are included.
    for (const double x : { 0.0, -0.0, smallestSubnormal, -smallestSubnormal, 1e-300, 709.78, 709.79, -745.13, -745.14,
                            1023.99, 1024.0, -1074.0, -1075.0, -1076.0, inf, -inf, notANumber })
    {
        EXPECT_EQ (ulps (own::exp (x), std::exp (x)), 0.0) << "exp " << x;
        EXPECT_EQ (ulps (own::exp2 (x), std::exp2 (x)), 0.0) << "exp2 " << x;
        EXPECT_EQ (ulps (own::tanh (x), std::tanh (x)), 0.0) << "tanh " << x;
    }
    // Zero and -1 test the pole and the domain error of the logarithms, and max tests the top of
    // the finite range.
    for (const double x : { 0.0, -0.0, -1.0, 1.0, smallestSubnormal, smallestNormal, std::numeric_limits<double>::max(), inf, -inf, notANumber })
    {
        EXPECT_EQ (ulps (own::log (x), std::log (x)), 0.0) << "log " << x;
        EXPECT_EQ (ulps (own::log2 (x), std::log2 (x)), 0.0) << "log2 " << x;
        EXPECT_EQ (ulps (own::log10 (x), std::log10 (x)), 0.0) << "log10 " << x;
    }
    // Large arguments such as 1e7 and -1e9 need full argument reduction to match bit for bit.
    for (const double x : { 0.0, -0.0, smallestSubnormal, -smallestSubnormal, 1e-300, 1e7, -1e9, inf, notANumber })
    {
        EXPECT_EQ (ulps (own::sin (x), std::sin (x)), 0.0) << "sin " << x;
        EXPECT_EQ (ulps (own::cos (x), std::cos (x)), 0.0) << "cos " << x;
        EXPECT_EQ (ulps (own::tan (x), std::tan (x)), 0.0) << "tan " << x;
    }

    // Whole powers of two and of ten, exactly.
    for (int k = -1074; k <= 1023; ++k)
    {
        // ASSERT stops at the first wrong k rather than reporting up to two thousand failures. The
        // range covers every subnormal power of two.
        ASSERT_EQ (own::exp2 (static_cast<double> (k)), std::ldexp (1.0, k)) << k;
        ASSERT_EQ (own::log2 (std::ldexp (1.0, k)), k) << k;
    }
    for (int k = -300; k <= 300; ++k)
    {
        // strtod gives the double nearest to 10^k. For negative k the string reads like "1e-5".
        // Even though that double is not exactly 10^k, log10 must still return exactly k.
        const double power = std::strtod (("1e" + std::to_string (k)).c_str(), nullptr);
        ASSERT_EQ (own::log10 (power), k) << "log10 1e" << k;
    }
}

// A float result is within a float ulp of the C library's float function (two
// of its older ones, log10 and tanh, are themselves within two).
TEST (OwnMaths, FloatResultsWithinAFloatUlp)
{
    struct Row
    {
        const char* name;
        std::function<float (float)> own, library;
        float low, high;
        double maxUlps;
    };
    // Plain function pointers are returned here and converted to std::function when the rows are
    // built. The float(*)(float) types select the float overloads.
    const auto ownOf = [] (float (*f) (float) noexcept) { return f; };
    const auto lib = [] (float (*f) (float)) { return f; };
    const Row rows[] {
        { "10^y", [] (float y) { return own::pow (10.0f, y); }, [] (float y) { return std::pow (10.0f, y); }, -20.0f, 20.0f, 1 },
        { "x^0.37", [] (float x) { return own::pow (x, 0.37f); }, [] (float x) { return std::pow (x, 0.37f); }, 0.0f, 30.0f, 1 },
        { "x^-1.5", [] (float x) { return own::pow (x, -1.5f); }, [] (float x) { return std::pow (x, -1.5f); }, 1e-3f, 1e3f, 1 },
        { "2^y", [] (float y) { return own::pow (2.0f, y); }, [] (float y) { return std::pow (2.0f, y); }, -149.0f, 127.9f, 1 },
        { "exp2", ownOf (own::exp2), lib (std::exp2), -30.0f, 30.0f, 1 },
        { "exp", ownOf (own::exp), lib (std::exp), -30.0f, 30.0f, 1 },
        { "log", ownOf (own::log), lib (std::log), 1e-6f, 1e6f, 1 },
        { "log2", ownOf (own::log2), lib (std::log2), 1e-6f, 1e6f, 1 },
        { "log10", ownOf (own::log10), lib (std::log10), 1e-6f, 1e6f, 2 },
        { "sin", ownOf (own::sin), lib (std::sin), -0.78f, 0.78f, 1 },
        { "tanh", ownOf (own::tanh), lib (std::tanh), -12.0f, 12.0f, 2 },
    };
    for (const auto& row : rows)
    {
        double worst = 0.0;
        float at = 0.0f;
        // All of these rows are spaced linearly, so on a wide row such as log's [1e-6, 1e6] nearly
        // every point lies well above 1.
        for (const double p : points (row.low, row.high, false))
        {
            // The point is drawn as a double and rounded to float, so the argument tested and
            // reported is the float value.
            const auto x = static_cast<float> (p);
            const double e = ulps (row.own (x), row.library (x));
            if (e > worst)
                worst = e, at = x;
        }
        EXPECT_LE (worst, row.maxUlps) << row.name << " at " << at;
    }

    // 1e-40f is a subnormal float and -1 lies outside the logarithms' domain. For each value the
    // result must match the float library's bits exactly, NaN counting as any NaN.
    for (const float x : { 0.0f, -0.0f, 1.0f, 10.0f, 1e-40f, -1.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN() })
    {
        EXPECT_EQ (ulps (own::log (x), std::log (x)), 0.0) << "log " << x;
        EXPECT_EQ (ulps (own::log2 (x), std::log2 (x)), 0.0) << "log2 " << x;
        EXPECT_EQ (ulps (own::log10 (x), std::log10 (x)), 0.0) << "log10 " << x;
        EXPECT_EQ (ulps (own::tanh (x), std::tanh (x)), 0.0) << "tanh " << x;
        EXPECT_EQ (ulps (own::pow (x, 2.5f), std::pow (x, 2.5f)), 0.0) << x << " ^ 2.5";
        // Cubing the negated value checks that an odd whole exponent keeps the base's sign,
        // including -0 and negative infinity.
        EXPECT_EQ (ulps (own::pow (-x, 3.0f), std::pow (-x, 3.0f)), 0.0) << -x << " ^ 3";
    }
}
