#pragma once

#include <cmath>
#include <type_traits>

// The maths library's exponentials, logarithms, powers and trigonometric
// functions as the engine calls them. On Linux they are the C library's, whose
// results the engine's recorded output holds. MinGW-w64's for Windows compute
// most of them on the x87 unit, four to nine times slower (its pow and powf above
// 70 ns a call), and the system's msvcrt.dll gives the rest, differently in
// every Windows and in Wine: the Windows build computes them with the engine's
// own code (vorla::maths::own, Maths.cpp), the same on every Windows machine.
// A double result is within an ulp of the C library's (two for log10 and
// tanh, where the C library's own are up to two off); a float result is the
// double one rounded once, or computed in plain doubles far closer than a float
// ulp (the logarithms, pow and tanh, whose float forms the engine calls per
// sample or per control tick). Calls with constant arguments stay the
// compiler's, which evaluates them exactly while it compiles.
#if defined(_WIN32)
  #define VORLA_OWN_MATHS 1
#else
  #define VORLA_OWN_MATHS 0
#endif

namespace vorla::maths
{
namespace own
{
    double exp (double x) noexcept;
    double exp2 (double x) noexcept;
    double log (double x) noexcept;
    double log2 (double x) noexcept;
    double log10 (double x) noexcept;
    double pow (double x, double y) noexcept;
    double sin (double x) noexcept;
    double cos (double x) noexcept;
    double tan (double x) noexcept;
    double tanh (double x) noexcept;

    float exp (float x) noexcept;
    float exp2 (float x) noexcept;
    float log (float x) noexcept;
    float log2 (float x) noexcept;
    float log10 (float x) noexcept;
    float pow (float x, float y) noexcept;
    float sin (float x) noexcept;
    float cos (float x) noexcept;
    float tan (float x) noexcept;
    float tanh (float x) noexcept;
} // namespace own

template <typename... Args>
[[gnu::always_inline]] inline bool useOwn ([[maybe_unused]] Args... args) noexcept
{
#if VORLA_OWN_MATHS
    return ! (__builtin_constant_p (args) && ...);
#else
    return false;
#endif
}

#define VORLA_MATHS_FUNCTION(name)                                                                 \
    inline double name (double x) noexcept { return useOwn (x) ? own::name (x) : std::name (x); } \
    inline float name (float x) noexcept { return useOwn (x) ? own::name (x) : std::name (x); }

VORLA_MATHS_FUNCTION (exp)
VORLA_MATHS_FUNCTION (exp2)
VORLA_MATHS_FUNCTION (log)
VORLA_MATHS_FUNCTION (log2)
VORLA_MATHS_FUNCTION (log10)
VORLA_MATHS_FUNCTION (sin)
VORLA_MATHS_FUNCTION (cos)
VORLA_MATHS_FUNCTION (tan)
VORLA_MATHS_FUNCTION (tanh)

#undef VORLA_MATHS_FUNCTION

inline double pow (double x, double y) noexcept { return useOwn (x, y) ? own::pow (x, y) : std::pow (x, y); }

inline float pow (float x, float y) noexcept { return useOwn (x, y) ? own::pow (x, y) : std::pow (x, y); }

// Mixed arguments are raised to double, as std::pow raises them.
template <typename X, typename Y, typename = std::enable_if_t<! std::is_same_v<X, Y>>>
inline double pow (X x, Y y) noexcept
{
    return pow (static_cast<double> (x), static_cast<double> (y));
}
} // namespace vorla::maths
