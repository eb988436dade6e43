#pragma once

#include "editor/haze/Float4.h"
#include "engine/blocks/Builds.h"

#if VORLA_AVX2_BUILD
  #include <immintrin.h>
#endif

#include <cstdint>
#include <cstring>

// Eight floats at once for the AVX2 build (engine/blocks/Builds.h), each lane with the results of
// Float4.h's four: only functions of that build may use them.
namespace vorla::ui::float8ops
{
#if VORLA_AVX2_BUILD
VORLA_BEGIN_AVX2_BUILD
using float8 = float __attribute__ ((vector_size (32)));
using int8 = int32_t __attribute__ ((vector_size (32))); // eight int32_t

// Lanes of a where the mask (all ones or all zeros in each) is set, of b elsewhere.
inline float8 select (int8 mask, float8 a, float8 b) { return (float8) _mm256_blendv_ps ((__m256) b, (__m256) a, (__m256) mask); }
inline int8 select (int8 mask, int8 a, int8 b) { return (int8) _mm256_blendv_epi8 ((__m256i) b, (__m256i) a, (__m256i) mask); }

inline float8 min (float8 a, float8 b) { return (float8) _mm256_min_ps ((__m256) b, (__m256) a); }
inline float8 max (float8 a, float8 b) { return (float8) _mm256_max_ps ((__m256) b, (__m256) a); }
inline float8 clamp (float8 v, float8 lo, float8 hi) { return (float8) _mm256_max_ps ((__m256) lo, _mm256_min_ps ((__m256) hi, (__m256) v)); }
inline int8 min (int8 a, int8 b) { return (int8) _mm256_min_epi32 ((__m256i) a, (__m256i) b); }
inline int8 max (int8 a, int8 b) { return (int8) _mm256_max_epi32 ((__m256i) a, (__m256i) b); }

inline bool any (int8 mask) { return _mm256_testz_si256 ((__m256i) mask, (__m256i) mask) == 0; }

inline float8 sqrt (float8 v) { return (float8) _mm256_sqrt_ps ((__m256) v); }
inline float8 abs (float8 v) { return (float8) ((int8) v & 0x7fffffff); }
inline int8 truncate (float8 v) { return (int8) _mm256_cvttps_epi32 ((__m256) v); }
inline float8 toFloat (int8 v) { return (float8) _mm256_cvtepi32_ps ((__m256i) v); }
// Rounded toward minus infinity, as std::floor does.
inline float8 floor (float8 x) { return (float8) _mm256_floor_ps ((__m256) x); }

inline float8 quintic (float8 t) { return t * t * t * (t * (6.0f * t - 15.0f) + 10.0f); }
inline float8 smoothstep (float8 t) { return t * t * (3.0f - 2.0f * t); }
inline float8 lerp (float8 a, float8 b, float8 t) { return a + (b - a) * t; }

// The AVX2 build's value types, as FourLanes.
struct EightLanes
{
    using Float = float8;
    using Int = int8;
    static constexpr int count = 8;

    static Float load (const float* p)
    {
        Float v;
        std::memcpy (&v, p, sizeof v);
        return v;
    }
    static void store (float* p, Float v) { std::memcpy (p, &v, sizeof v); }
    static void store (int32_t* p, Int v) { std::memcpy (p, &v, sizeof v); }
    static Float splat (float v) { return (float8) _mm256_set1_ps (v); }
    static Int splat (int32_t v) { return (int8) _mm256_set1_epi32 (v); }
};
VORLA_END_AVX2_BUILD
#endif
} // namespace vorla::ui::float8ops

namespace vorla::ui
{
// The lanes the haze picture's loops run in a build: four in the plain one, eight in the AVX2 one.
template <typename Build>
struct HazeLanes
{
    using Lanes = float4ops::FourLanes;
};
#if VORLA_AVX2_BUILD
template <>
struct HazeLanes<Avx2Build>
{
    using Lanes = float8ops::EightLanes;
};
#endif
} // namespace vorla::ui
