#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

// Four floats at once with the very results of the scalar code they replace, lane by lane:
// std::min, std::max and std::clamp keep their answers for NaNs and signed zeros, floor is
// std::floor's, and the conversions truncate as a cast does.
namespace vorla::ui::float4ops
{
using float4 = float __attribute__ ((vector_size (16)));
using int4 = int32_t __attribute__ ((vector_size (16)));

inline float4 splat (float v) { return float4 { v, v, v, v }; }
inline int4 splat (int32_t v) { return int4 { v, v, v, v }; }

inline float4 load (const float* p)
{
    float4 v;
    std::memcpy (&v, p, sizeof v);
    return v;
}

inline void store (float* p, float4 v) { std::memcpy (p, &v, sizeof v); }

// Lanes of a where the mask is set (all ones), of b elsewhere.
inline float4 select (int4 mask, float4 a, float4 b) { return (float4) (((int4) a & mask) | ((int4) b & ~mask)); }
inline int4 select (int4 mask, int4 a, int4 b) { return (a & mask) | (b & ~mask); }

// std::min (a, b) is b < a ? b : a, which minps (b, a) computes; std::max (a, b) likewise.
inline float4 min (float4 a, float4 b) { return (float4) _mm_min_ps ((__m128) b, (__m128) a); }
inline float4 max (float4 a, float4 b) { return (float4) _mm_max_ps ((__m128) b, (__m128) a); }
// std::clamp for lo <= hi: v < lo ? lo : min (hi, v); a NaN stays, as min (hi, v) is v then.
inline float4 clamp (float4 v, float4 lo, float4 hi) { return (float4) _mm_max_ps ((__m128) lo, _mm_min_ps ((__m128) hi, (__m128) v)); }
inline int4 min (int4 a, int4 b) { return select (b < a, b, a); }
inline int4 max (int4 a, int4 b) { return select (a < b, b, a); }

// Whether a mask (all ones or all zeros in each lane) is set in any lane.
inline bool any (int4 mask) { return _mm_movemask_ps ((__m128) mask) != 0; }

inline float4 sqrt (float4 v) { return (float4) _mm_sqrt_ps ((__m128) v); }
inline float4 abs (float4 v) { return (float4) ((int4) v & splat (0x7fffffff)); }

// (int32_t) v: truncation, and INT32_MIN for what does not fit.
inline int4 truncate (float4 v) { return (int4) _mm_cvttps_epi32 ((__m128) v); }
inline float4 toFloat (int4 v) { return (float4) _mm_cvtepi32_ps ((__m128i) v); }

inline float4 floor (float4 x)
{
    const float4 t = toFloat (truncate (x));
    const float4 floored = select (t > x, t - 1.0f, t);
    const int4 keep = ~(abs (x) < 8388608.0f) | (x == 0.0f); // whole already, or not a number
    return select (keep, x, floored);
}

inline float4 quintic (float4 t) { return t * t * t * (t * (6.0f * t - 15.0f) + 10.0f); }
inline float4 smoothstep (float4 t) { return t * t * (3.0f - 2.0f * t); }
inline float4 lerp (float4 a, float4 b, float4 t) { return a + (b - a) * t; }

// The four-lane build's value types, and what makes and stores them (which a value alone cannot
// pick for an overload).
struct FourLanes
{
    using Float = float4;
    using Int = int4;
    static constexpr int count = 4;

    static Float load (const float* p) { return float4ops::load (p); }
    static void store (float* p, Float v) { float4ops::store (p, v); }
    static void store (int32_t* p, Int v) { std::memcpy (p, &v, sizeof v); }
    static Float splat (float v) { return float4ops::splat (v); }
    static Int splat (int32_t v) { return float4ops::splat (v); }
};

// Rows become columns: afterwards a holds the first lane of each, b the second, and so on.
inline void transpose (float4& a, float4& b, float4& c, float4& d)
{
    auto r0 = (__m128) a, r1 = (__m128) b, r2 = (__m128) c, r3 = (__m128) d;
    _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
    a = (float4) r0;
    b = (float4) r1;
    c = (float4) r2;
    d = (float4) r3;
}
} // namespace vorla::ui::float4ops
