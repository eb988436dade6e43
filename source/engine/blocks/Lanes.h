/*
 * Wraps each lane group in a small value type whose operations are free functions or friend
 * operators that return new values, so code written once compiles to SSE intrinsics or, with
 * VORLA_SCALAR_LANES, to per-lane loops over plain arrays. Comparisons yield masks that select and
 * keep use to blend or zero lanes. The eight-lane and four-double types come in two forms: a pair
 * of the four- and two-lane types, or a single AVX2 register. LanesOf maps a build tag to one
 * form. The only state shared between calls is the processor control word, which controlWord and
 * setControlWord expose.
 */
#pragma once

#include <cstdint>
#include <cstring>

#include "blocks/Builds.h"

#if ! VORLA_SCALAR_LANES
  #include <emmintrin.h>
#endif
#if VORLA_AVX2_BUILD
  #include <immintrin.h>
#endif
#include <xmmintrin.h>

// The engine's vector arithmetic: four float lanes (Float4), two double lanes
// (Double2) and their comparisons (Mask4, Mask2). SSE on x86-64; with
// VORLA_SCALAR_LANES set (a build option) plain arrays that give the same
// results lane for lane, the minima, maxima and conversions included.
namespace vorla
{
#if ! VORLA_SCALAR_LANES

// In the SSE form each lane is all ones or all zeros, as the comparisons produce it; select and
// keep mix bits with and/andnot, so they rely on this.
struct Mask4
{
    __m128 v;

    // -1 as an int32 has every bit set, and the cast reinterprets the bits without converting
    // them; for example of (true, false, true, false).bits() gives 5.
    static Mask4 of (bool a, bool b, bool c, bool d) noexcept
    {
        return { _mm_castsi128_ps (_mm_setr_epi32 (a ? -1 : 0, b ? -1 : 0, c ? -1 : 0, d ? -1 : 0)) };
    }

    // Bitwise on all-ones or all-zero lanes, which gives the same result as && lane by lane in the
    // scalar form.
    friend Mask4 operator& (Mask4 a, Mask4 b) noexcept { return { _mm_and_ps (a.v, b.v) }; }
    // Bitwise or of the lanes, which gives the same result as || lane by lane in the scalar form.
    friend Mask4 operator| (Mask4 a, Mask4 b) noexcept { return { _mm_or_ps (a.v, b.v) }; }
    // Lane i set gives bit i.
    int bits() const noexcept { return _mm_movemask_ps (v); }
};

// A plain value of four lanes, copied in and out of every operation; lane 0 is the lowest in
// memory and in the register.
struct Float4
{
    __m128 v;

    // An unaligned load, so p only needs four readable floats.
    static Float4 load (const float* p) noexcept { return { _mm_loadu_ps (p) }; }
    // p[0] and p[1] in lanes 0 and 1, 0 in the others.
    static Float4 loadPair (const float* p) noexcept { return { _mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (p)) }; }
    static Float4 fill (float x) noexcept { return { _mm_set1_ps (x) }; }
    // Arguments in lane order: a goes to lane 0, as _mm_setr_ps places it.
    static Float4 of (float a, float b, float c, float d) noexcept { return { _mm_setr_ps (a, b, c, d) }; }
    // {a, b, 0, 0}: a stereo pair.
    static Float4 pair (float a, float b) noexcept { return { _mm_unpacklo_ps (_mm_set_ss (a), _mm_set_ss (b)) }; }

    // Unaligned store of all four lanes; storeLowPair writes lanes 0 and 1 to p[0] and p[1],
    // storeHighPair writes lanes 2 and 3.
    void store (float* p) const noexcept { _mm_storeu_ps (p, v); }
    void storeLowPair (float* p) const noexcept { _mm_storel_pi (reinterpret_cast<__m64*> (p), v); }
    void storeHighPair (float* p) const noexcept { _mm_storeh_pi (reinterpret_cast<__m64*> (p), v); }

    // i is fixed at compile time and must be 0 to 3; lane 0 is read directly, and any other lane
    // is first broadcast into lane 0.
    template <int i>
    float lane() const noexcept
    {
        if constexpr (i == 0)
            return _mm_cvtss_f32 (v);
        else
            return _mm_cvtss_f32 (_mm_shuffle_ps (v, v, _MM_SHUFFLE (i, i, i, i)));
    }

    friend Float4 operator+ (Float4 a, Float4 b) noexcept { return { _mm_add_ps (a.v, b.v) }; }
    friend Float4 operator- (Float4 a, Float4 b) noexcept { return { _mm_sub_ps (a.v, b.v) }; }
    friend Float4 operator* (Float4 a, Float4 b) noexcept { return { _mm_mul_ps (a.v, b.v) }; }
    friend Float4 operator/ (Float4 a, Float4 b) noexcept { return { _mm_div_ps (a.v, b.v) }; }
    // Each comparison gives false in any lane where either side is NaN, both here and in the
    // scalar form.
    friend Mask4 operator< (Float4 a, Float4 b) noexcept { return { _mm_cmplt_ps (a.v, b.v) }; }
    friend Mask4 operator<= (Float4 a, Float4 b) noexcept { return { _mm_cmple_ps (a.v, b.v) }; }
    friend Mask4 operator>= (Float4 a, Float4 b) noexcept { return { _mm_cmpge_ps (a.v, b.v) }; }
    friend Mask4 operator== (Float4 a, Float4 b) noexcept { return { _mm_cmpeq_ps (a.v, b.v) }; }
};

// a < b ? a : b and a > b ? a : b in each lane: a NaN in a gives b.
inline Float4 min (Float4 a, Float4 b) noexcept { return { _mm_min_ps (a.v, b.v) }; }
inline Float4 max (Float4 a, Float4 b) noexcept { return { _mm_max_ps (a.v, b.v) }; }
// a where the mask is set, b elsewhere; for example a mask of (true, false, false, true) gives
// {a0, b1, b2, a3}.
inline Float4 select (Mask4 m, Float4 a, Float4 b) noexcept { return { _mm_or_ps (_mm_and_ps (m.v, a.v), _mm_andnot_ps (m.v, b.v)) }; }
// x where the mask is set, +0 elsewhere.
inline Float4 keep (Mask4 m, Float4 x) noexcept { return { _mm_and_ps (m.v, x.v) }; }
// The sign bits cleared, or flipped where signs has them.
inline Float4 magnitude (Float4 x) noexcept { return { _mm_andnot_ps (_mm_set1_ps (-0.0f), x.v) }; }
// An xor of all 32 bits: a lane of signs holding -0.0f flips that lane's sign and +0.0f leaves it,
// but any other bit in signs changes x as well.
inline Float4 flipSigns (Float4 x, Float4 signs) noexcept { return { _mm_xor_ps (x.v, signs.v) }; }
// The bits of a and b or-ed: all zero only where every lane of both was +0.
inline Float4 orBits (Float4 a, Float4 b) noexcept { return { _mm_or_ps (a.v, b.v) }; }
// Compares each 32-bit lane with integer zero; movemask_epi8 gives one bit per byte, so 0xffff
// means all 16 bytes matched. A lane holding -0.0f has its sign bit set and makes this false.
inline bool allBitsZero (Float4 x) noexcept
{
    return _mm_movemask_epi8 (_mm_cmpeq_epi32 (_mm_castps_si128 (x.v), _mm_setzero_si128())) == 0xffff;
}

// {a0, b0, a1, b1}, {a2, b2, a3, b3}, {a0, a1, b0, b1}, {a2, a3, b2, b3}.
inline Float4 interleaveLow (Float4 a, Float4 b) noexcept { return { _mm_unpacklo_ps (a.v, b.v) }; }
inline Float4 interleaveHigh (Float4 a, Float4 b) noexcept { return { _mm_unpackhi_ps (a.v, b.v) }; }
inline Float4 lowHalves (Float4 a, Float4 b) noexcept { return { _mm_movelh_ps (a.v, b.v) }; }
// _mm_movehl_ps moves its second operand's high half into the low lanes, which is why b and a are
// passed reversed.
inline Float4 highHalves (Float4 a, Float4 b) noexcept { return { _mm_movehl_ps (b.v, a.v) }; }
// {a[i], a[j], b[k], b[l]}.
template <int i, int j, int k, int l>
Float4 shuffle (Float4 a, Float4 b) noexcept
{
    // _MM_SHUFFLE lists its selectors from lane 3 down to lane 0, hence the reversed order; for
    // example shuffle<0, 2, 0, 2> (p, p) gives {p0, p2, p0, p2}.
    return { _mm_shuffle_ps (a.v, b.v, _MM_SHUFFLE (l, k, j, i)) };
}

// Treats r0..r3 as the rows of a 4x4 matrix; afterwards r1, for instance, holds {old r0[1], r1[1],
// r2[1], r3[1]}.
inline void transpose (Float4& r0, Float4& r1, Float4& r2, Float4& r3) noexcept
{
    _MM_TRANSPOSE4_PS (r0.v, r1.v, r2.v, r3.v);
}

// The four lanes added one after another to start, as a loop of single
// additions would add them.
inline float sumInLaneOrder (Float4 x, float start = 0.0f) noexcept
{
    const __m128 v = x.v;
    // Only lane 0 is added, with each source lane moved into lane 0 in turn (lane 2 through
    // movehl), so the rounding is that of ((start + x0) + x1 + x2) + x3 and not of a pairwise
    // tree.
    __m128 sum = _mm_add_ss (_mm_set_ss (start), v);
    sum = _mm_add_ss (sum, _mm_shuffle_ps (v, v, _MM_SHUFFLE (1, 1, 1, 1)));
    sum = _mm_add_ss (sum, _mm_movehl_ps (v, v));
    sum = _mm_add_ss (sum, _mm_shuffle_ps (v, v, _MM_SHUFFLE (3, 3, 3, 3)));
    return _mm_cvtss_f32 (sum);
}

// The result of Double2 comparisons, used by keep; each lane is all ones or all zeros.
struct Mask2
{
    __m128d v;
};

// Two int32 lanes, as conversions from doubles give them.
struct Int2
{
    // Two int32 lanes in the low 64 bits; load and store touch only those 8 bytes.
    __m128i v;

    static Int2 load (const int32_t* p) noexcept { return { _mm_loadl_epi64 (reinterpret_cast<const __m128i*> (p)) }; }
    void store (int32_t* p) const noexcept { _mm_storel_epi64 (reinterpret_cast<__m128i*> (p), v); }

    // i = 0 reads lane 0; any other i moves lane 1 down and reads it.
    template <int i>
    int32_t lane() const noexcept
    {
        if constexpr (i == 0)
            return _mm_cvtsi128_si32 (v);
        else
            return _mm_cvtsi128_si32 (_mm_shuffle_epi32 (v, 1));
    }
};

struct Double2
{
    __m128d v;

    // An unaligned load of p[0] and p[1].
    static Double2 load (const double* p) noexcept { return { _mm_loadu_pd (p) }; }
    static Double2 fill (double x) noexcept { return { _mm_set1_pd (x) }; }
    static Double2 of (double a, double b) noexcept { return { _mm_setr_pd (a, b) }; }
    // Exactly.
    static Double2 from (Int2 x) noexcept { return { _mm_cvtepi32_pd (x.v) }; }

    void store (double* p) const noexcept { _mm_storeu_pd (p, v); }

    friend Double2 operator+ (Double2 a, Double2 b) noexcept { return { _mm_add_pd (a.v, b.v) }; }
    friend Double2 operator- (Double2 a, Double2 b) noexcept { return { _mm_sub_pd (a.v, b.v) }; }
    friend Double2 operator* (Double2 a, Double2 b) noexcept { return { _mm_mul_pd (a.v, b.v) }; }
    // False in a lane where either side is NaN.
    friend Mask2 operator>= (Double2 a, Double2 b) noexcept { return { _mm_cmpge_pd (a.v, b.v) }; }
};

// The same NaN rule as the float forms: if either side is NaN the lane gives b, in both the SSE
// and the scalar code.
inline Double2 min (Double2 a, Double2 b) noexcept { return { _mm_min_pd (a.v, b.v) }; }
inline Double2 max (Double2 a, Double2 b) noexcept { return { _mm_max_pd (a.v, b.v) }; }
// x where the mask is set, +0.0 elsewhere.
inline Double2 keep (Mask2 m, Double2 x) noexcept { return { _mm_and_pd (m.v, x.v) }; }
// Towards zero; out of range or NaN gives INT32_MIN.
inline Int2 truncate (Double2 x) noexcept { return { _mm_cvttpd_epi32 (x.v) } ; }
// A logical shift by a compile-time count; bits shifted past bit 31 are lost, so 3 shifted by 4
// gives 48.
template <int bits>
Int2 shiftLeft (Int2 x) noexcept
{
    return { _mm_slli_epi32 (x.v, bits) };
}
// Rounded as the control register says: lanes 0 and 1 from a, 2 and 3 from b.
inline Float4 toFloats (Double2 a, Double2 b) noexcept { return { _mm_movelh_ps (_mm_cvtpd_ps (a.v), _mm_cvtpd_ps (b.v)) }; }

#else // VORLA_SCALAR_LANES

namespace laneBits
{
    // memcpy copies the bit pattern, which is the defined way in C++ to read a float as uint32_t.
    inline uint32_t bitsOf (float x) noexcept
    {
        uint32_t b;
        std::memcpy (&b, &x, sizeof b);
        return b;
    }

    // The inverse of bitsOf: the same 32 bits read back as a float.
    inline float floatOf (uint32_t b) noexcept
    {
        float x;
        std::memcpy (&x, &b, sizeof x);
        return x;
    }

} // namespace laneBits

// One bool per lane stands for the all-ones or all-zero lanes of the SSE form.
struct Mask4
{
    bool v[4];

    static Mask4 of (bool a, bool b, bool c, bool d) noexcept { return { { a, b, c, d } }; }

    friend Mask4 operator& (Mask4 a, Mask4 b) noexcept
    {
        return { { a.v[0] && b.v[0], a.v[1] && b.v[1], a.v[2] && b.v[2], a.v[3] && b.v[3] } };
    }
    friend Mask4 operator| (Mask4 a, Mask4 b) noexcept
    {
        return { { a.v[0] || b.v[0], a.v[1] || b.v[1], a.v[2] || b.v[2], a.v[3] || b.v[3] } };
    }
    // The same layout as movemask: lane i set gives bit i, so {true, false, false, true} gives 9.
    int bits() const noexcept { return (v[0] ? 1 : 0) | (v[1] ? 2 : 0) | (v[2] ? 4 : 0) | (v[3] ? 8 : 0); }
};

struct Float4
{
    float v[4];

    // Reads p[0] to p[3] with no alignment rule, like the unaligned SSE load.
    static Float4 load (const float* p) noexcept { return { { p[0], p[1], p[2], p[3] } }; }
    static Float4 loadPair (const float* p) noexcept { return { { p[0], p[1], 0.0f, 0.0f } }; }
    static Float4 fill (float x) noexcept { return { { x, x, x, x } }; }
    static Float4 of (float a, float b, float c, float d) noexcept { return { { a, b, c, d } }; }
    static Float4 pair (float a, float b) noexcept { return { { a, b, 0.0f, 0.0f } }; }

    void store (float* p) const noexcept { std::memcpy (p, v, sizeof v); }
    void storeLowPair (float* p) const noexcept { std::memcpy (p, v, 2 * sizeof (float)); }
    void storeHighPair (float* p) const noexcept { std::memcpy (p, v + 2, 2 * sizeof (float)); }

    template <int i>
    float lane() const noexcept
    {
        return v[i];
    }

    // Applies op to each pair of lanes and builds the four results in lane order.
    template <typename Op>
    static Float4 each (Float4 a, Float4 b, Op op) noexcept
    {
        return { { op (a.v[0], b.v[0]), op (a.v[1], b.v[1]), op (a.v[2], b.v[2]), op (a.v[3], b.v[3]) } };
    }

    // As each, but collects the four bool results into a Mask4.
    template <typename Op>
    static Mask4 compare (Float4 a, Float4 b, Op op) noexcept
    {
        return { { op (a.v[0], b.v[0]), op (a.v[1], b.v[1]), op (a.v[2], b.v[2]), op (a.v[3], b.v[3]) } };
    }

    friend Float4 operator+ (Float4 a, Float4 b) noexcept { return each (a, b, [] (float x, float y) { return x + y; }); }
    friend Float4 operator- (Float4 a, Float4 b) noexcept { return each (a, b, [] (float x, float y) { return x - y; }); }
    friend Float4 operator* (Float4 a, Float4 b) noexcept { return each (a, b, [] (float x, float y) { return x * y; }); }
    friend Float4 operator/ (Float4 a, Float4 b) noexcept { return each (a, b, [] (float x, float y) { return x / y; }); }
    friend Mask4 operator< (Float4 a, Float4 b) noexcept { return compare (a, b, [] (float x, float y) { return x < y; }); }
    friend Mask4 operator<= (Float4 a, Float4 b) noexcept { return compare (a, b, [] (float x, float y) { return x <= y; }); }
    friend Mask4 operator>= (Float4 a, Float4 b) noexcept { return compare (a, b, [] (float x, float y) { return x >= y; }); }
    friend Mask4 operator== (Float4 a, Float4 b) noexcept { return compare (a, b, [] (float x, float y) { return x == y; }); }
};

// Written as the same conditionals that minps and maxps use, so NaN and signed-zero cases match:
// min (-0.0f, +0.0f) gives +0.0f in both forms.
inline Float4 min (Float4 a, Float4 b) noexcept { return Float4::each (a, b, [] (float x, float y) { return x < y ? x : y; }); }
inline Float4 max (Float4 a, Float4 b) noexcept { return Float4::each (a, b, [] (float x, float y) { return x > y ? x : y; }); }
inline Float4 select (Mask4 m, Float4 a, Float4 b) noexcept
{
    return { { m.v[0] ? a.v[0] : b.v[0], m.v[1] ? a.v[1] : b.v[1], m.v[2] ? a.v[2] : b.v[2], m.v[3] ? a.v[3] : b.v[3] } };
}
// Selecting +0.0f gives the same zero bits as and-ing with a cleared mask lane.
inline Float4 keep (Mask4 m, Float4 x) noexcept { return select (m, x, Float4::fill (0.0f)); }
// Clears bit 31 only, so NaN payloads and -0.0f (which becomes +0.0f) are handled bit for bit, as
// andnot does.
inline Float4 magnitude (Float4 x) noexcept
{
    return Float4::each (x, x, [] (float a, float) { return laneBits::floatOf (laneBits::bitsOf (a) & 0x7fffffffu); });
}
inline Float4 flipSigns (Float4 x, Float4 signs) noexcept
{
    return Float4::each (x, signs, [] (float a, float s) { return laneBits::floatOf (laneBits::bitsOf (a) ^ laneBits::bitsOf (s)); });
}
inline Float4 orBits (Float4 a, Float4 b) noexcept
{
    return Float4::each (a, b, [] (float x, float y) { return laneBits::floatOf (laneBits::bitsOf (x) | laneBits::bitsOf (y)); });
}
// Or-s the four bit patterns, so -0.0f counts as non-zero here just as in the SSE form.
inline bool allBitsZero (Float4 x) noexcept
{
    return (laneBits::bitsOf (x.v[0]) | laneBits::bitsOf (x.v[1]) | laneBits::bitsOf (x.v[2]) | laneBits::bitsOf (x.v[3])) == 0;
}

inline Float4 interleaveLow (Float4 a, Float4 b) noexcept { return { { a.v[0], b.v[0], a.v[1], b.v[1] } }; }
inline Float4 interleaveHigh (Float4 a, Float4 b) noexcept { return { { a.v[2], b.v[2], a.v[3], b.v[3] } }; }
inline Float4 lowHalves (Float4 a, Float4 b) noexcept { return { { a.v[0], a.v[1], b.v[0], b.v[1] } }; }
inline Float4 highHalves (Float4 a, Float4 b) noexcept { return { { a.v[2], a.v[3], b.v[2], b.v[3] } }; }
template <int i, int j, int k, int l>
Float4 shuffle (Float4 a, Float4 b) noexcept
{
    // Indexes the arrays directly, which gives the lane placement that the _MM_SHUFFLE order
    // produces.
    return { { a.v[i], a.v[j], b.v[k], b.v[l] } };
}

// All four columns are copied out before any row is written, so no input is overwritten before it
// is read.
inline void transpose (Float4& r0, Float4& r1, Float4& r2, Float4& r3) noexcept
{
    const Float4 c0 { { r0.v[0], r1.v[0], r2.v[0], r3.v[0] } };
    const Float4 c1 { { r0.v[1], r1.v[1], r2.v[1], r3.v[1] } };
    const Float4 c2 { { r0.v[2], r1.v[2], r2.v[2], r3.v[2] } };
    const Float4 c3 { { r0.v[3], r1.v[3], r2.v[3], r3.v[3] } };
    r0 = c0;
    r1 = c1;
    r2 = c2;
    r3 = c3;
}

inline float sumInLaneOrder (Float4 x, float start = 0.0f) noexcept
{
    // The same left-to-right order as the SSE form, which gives the same rounding.
    float sum = start + x.v[0];
    sum = sum + x.v[1];
    sum = sum + x.v[2];
    return sum + x.v[3];
}

struct Mask2
{
    bool v[2];
};

struct Int2
{
    int32_t v[2];

    static Int2 load (const int32_t* p) noexcept { return { { p[0], p[1] } }; }
    void store (int32_t* p) const noexcept { std::memcpy (p, v, sizeof v); }

    template <int i>
    int32_t lane() const noexcept
    {
        return v[i];
    }
};

struct Double2
{
    double v[2];

    static Double2 load (const double* p) noexcept { return { { p[0], p[1] } }; }
    static Double2 fill (double x) noexcept { return { { x, x } }; }
    static Double2 of (double a, double b) noexcept { return { { a, b } }; }
    // Every int32 fits exactly in a double, so the conversion never rounds.
    static Double2 from (Int2 x) noexcept { return { { static_cast<double> (x.v[0]), static_cast<double> (x.v[1]) } }; }

    void store (double* p) const noexcept { std::memcpy (p, v, sizeof v); }

    friend Double2 operator+ (Double2 a, Double2 b) noexcept { return { { a.v[0] + b.v[0], a.v[1] + b.v[1] } }; }
    friend Double2 operator- (Double2 a, Double2 b) noexcept { return { { a.v[0] - b.v[0], a.v[1] - b.v[1] } }; }
    friend Double2 operator* (Double2 a, Double2 b) noexcept { return { { a.v[0] * b.v[0], a.v[1] * b.v[1] } }; }
    friend Mask2 operator>= (Double2 a, Double2 b) noexcept { return { { a.v[0] >= b.v[0], a.v[1] >= b.v[1] } }; }
};

inline Double2 min (Double2 a, Double2 b) noexcept
{
    return { { a.v[0] < b.v[0] ? a.v[0] : b.v[0], a.v[1] < b.v[1] ? a.v[1] : b.v[1] } };
}
inline Double2 max (Double2 a, Double2 b) noexcept
{
    return { { a.v[0] > b.v[0] ? a.v[0] : b.v[0], a.v[1] > b.v[1] ? a.v[1] : b.v[1] } };
}
inline Double2 keep (Mask2 m, Double2 x) noexcept { return { { m.v[0] ? x.v[0] : 0.0, m.v[1] ? x.v[1] : 0.0 } }; }
// static_cast from double is undefined out of int32 range, so this check stands in for cvttpd's
// rule.
inline Int2 truncate (Double2 x) noexcept
{
    const auto one = [] (double d) noexcept
    {
        // The exclusive bounds admit every value that truncates into range: -2147483648.9 gives
        // INT32_MIN, 2147483648.0 fails and also gives INT32_MIN, and NaN fails both tests.
        return d > -2147483649.0 && d < 2147483648.0 ? static_cast<int32_t> (d) : INT32_MIN;
    };
    return { { one (x.v[0]), one (x.v[1]) } };
}
inline Float4 toFloats (Double2 a, Double2 b) noexcept
{
    // static_cast rounds by the current floating-point rounding mode, as cvtpd_ps does.
    return { { static_cast<float> (a.v[0]), static_cast<float> (a.v[1]), static_cast<float> (b.v[0]), static_cast<float> (b.v[1]) } };
}
template <int bits>
Int2 shiftLeft (Int2 x) noexcept
{
    // Shifting as uint32_t keeps negative values and overflow defined in C++ and gives the same
    // bits as pslld.
    return { { static_cast<int32_t> (static_cast<uint32_t> (x.v[0]) << bits), static_cast<int32_t> (static_cast<uint32_t> (x.v[1]) << bits) } };
}

#endif

// The vector unit's control word (MXCSR on x86-64), which rules how the
// arithmetic of both forms treats tiny values: scalar floats run there too.
inline unsigned int controlWord() noexcept { return _mm_getcsr(); }
// Replaces the whole word, including its rounding and exception-mask bits, so a word saved with
// controlWord can be written back to restore the earlier state.
inline void setControlWord (unsigned int word) noexcept { _mm_setcsr (word); }

//==============================================================================
// Eight float lanes (Float8) and four double lanes (Double4) with their four
// int32 conversions (Int4), for signals of eight channels. The sample path
// that uses them is compiled once for each build (blocks/Builds.h): in the
// plain build they are two halves of the types above; in the AVX2 build one
// 256-bit register each. Both give the same results lane for lane.
//
// In-lane operations (shuffles, transposes) act on lanes 0..3 and 4..7 alike.

// The plain form: two halves.
struct SplitInt4
{
    // low holds lanes 0 and 1 and high lanes 2 and 3; in memory they are p[0..1] and p[2..3].
    Int2 low, high;

    static SplitInt4 load (const int32_t* p) noexcept { return { Int2::load (p), Int2::load (p + 2) }; }
    void store (int32_t* p) const noexcept
    {
        low.store (p);
        high.store (p + 2);
    }
};

// Four doubles as two Double2 halves, low at p and high at p + 2.
struct SplitDouble4
{
    Double2 low, high;

    static SplitDouble4 load (const double* p) noexcept { return { Double2::load (p), Double2::load (p + 2) }; }
    static SplitDouble4 fill (double x) noexcept { return { Double2::fill (x), Double2::fill (x) }; }
    static SplitDouble4 from (SplitInt4 x) noexcept { return { Double2::from (x.low), Double2::from (x.high) }; }
    // low becomes lanes 0 and 1 and high lanes 2 and 3, the same order as the AVX2 join.
    static SplitDouble4 join (Double2 low, Double2 high) noexcept { return { low, high }; }

    void store (double* p) const noexcept
    {
        low.store (p);
        high.store (p + 2);
    }

    // Each half is computed on its own; no lane affects another.
    friend SplitDouble4 operator+ (SplitDouble4 a, SplitDouble4 b) noexcept { return { a.low + b.low, a.high + b.high }; }
    friend SplitDouble4 operator- (SplitDouble4 a, SplitDouble4 b) noexcept { return { a.low - b.low, a.high - b.high }; }
    friend SplitDouble4 operator* (SplitDouble4 a, SplitDouble4 b) noexcept { return { a.low * b.low, a.high * b.high }; }
};

inline SplitDouble4 min (SplitDouble4 a, SplitDouble4 b) noexcept { return { min (a.low, b.low), min (a.high, b.high) }; }
inline SplitDouble4 max (SplitDouble4 a, SplitDouble4 b) noexcept { return { max (a.low, b.low), max (a.high, b.high) }; }
// Each lane follows the Double2 rule: out of range or NaN gives INT32_MIN.
inline SplitInt4 truncate (SplitDouble4 x) noexcept { return { truncate (x.low), truncate (x.high) }; }
template <int bits>
SplitInt4 shiftLeft (SplitInt4 x) noexcept
{
    return { shiftLeft<bits> (x.low), shiftLeft<bits> (x.high) };
}
// Narrows four doubles into one Float4, with lanes 0 and 1 from low and 2 and 3 from high.
inline Float4 toFloats (SplitDouble4 x) noexcept { return toFloats (x.low, x.high); }

// One Mask4 per half, from the < comparison of SplitFloat8.
struct SplitMask8
{
    Mask4 low, high;
};

// Lanes 0 to 3 are low (p[0..3]) and lanes 4 to 7 are high (p[4..7]).
struct SplitFloat8
{
    Float4 low, high;

    static SplitFloat8 load (const float* p) noexcept { return { Float4::load (p), Float4::load (p + 4) }; }
    static SplitFloat8 fill (float x) noexcept { return { Float4::fill (x), Float4::fill (x) }; }
    static SplitFloat8 join (Float4 low, Float4 high) noexcept { return { low, high }; }
    // The same four lanes in both halves.
    static SplitFloat8 twice (Float4 x) noexcept { return { x, x }; }

    void store (float* p) const noexcept
    {
        low.store (p);
        high.store (p + 4);
    }
    // Both halves are returned as stored, so this costs no data movement.
    Float4 lowHalf() const noexcept { return low; }
    Float4 highHalf() const noexcept { return high; }

    friend SplitFloat8 operator+ (SplitFloat8 a, SplitFloat8 b) noexcept { return { a.low + b.low, a.high + b.high }; }
    friend SplitFloat8 operator- (SplitFloat8 a, SplitFloat8 b) noexcept { return { a.low - b.low, a.high - b.high }; }
    friend SplitFloat8 operator* (SplitFloat8 a, SplitFloat8 b) noexcept { return { a.low * b.low, a.high * b.high }; }
    // Compares each half, giving false in lanes where either side is NaN.
    friend SplitMask8 operator< (SplitFloat8 a, SplitFloat8 b) noexcept { return { a.low < b.low, a.high < b.high }; }
};

// Blends each half with its own mask half: a where set, b elsewhere.
inline SplitFloat8 select (SplitMask8 m, SplitFloat8 a, SplitFloat8 b) noexcept
{
    return { select (m.low, a.low, b.low), select (m.high, a.high, b.high) };
}

// Lane i of the result: {a0, b0, a1, b1} order within each half, as interleaveLow.
inline SplitFloat8 interleaveLow (SplitFloat8 a, SplitFloat8 b) noexcept
{
    return { interleaveLow (a.low, b.low), interleaveLow (a.high, b.high) };
}
// Within each half, {a2, b2, a3, b3}, so lanes 4 to 7 become {a6, b6, a7, b7}.
inline SplitFloat8 interleaveHigh (SplitFloat8 a, SplitFloat8 b) noexcept
{
    return { interleaveHigh (a.low, b.low), interleaveHigh (a.high, b.high) };
}
template <int i, int j, int k, int l>
SplitFloat8 shuffle (SplitFloat8 a, SplitFloat8 b) noexcept
{
    // The same pattern applies to both halves, and i, j, k and l index lanes 0 to 3 within a half.
    return { shuffle<i, j, k, l> (a.low, b.low), shuffle<i, j, k, l> (a.high, b.high) };
}
// The two halves swapped.
inline SplitFloat8 swapHalves (SplitFloat8 x) noexcept { return { x.high, x.low }; }
// {a's low half, b's low half} and {a's high half, b's high half}.
inline SplitFloat8 lowHalves (SplitFloat8 a, SplitFloat8 b) noexcept { return { a.low, b.low }; }
inline SplitFloat8 highHalves (SplitFloat8 a, SplitFloat8 b) noexcept { return { a.high, b.high }; }
// Two separate 4x4 transposes, one of lanes 0 to 3 and one of lanes 4 to 7; no value crosses
// between the halves.
inline void transpose (SplitFloat8& r0, SplitFloat8& r1, SplitFloat8& r2, SplitFloat8& r3) noexcept
{
    transpose (r0.low, r1.low, r2.low, r3.low);
    transpose (r0.high, r1.high, r2.high, r3.high);
}

#if VORLA_AVX2_BUILD
// The AVX2 form: every operation is compiled for AVX2, and only code of the
// AVX2 build (see Builds.h) calls it.
  #define VORLA_AVX2 __attribute__ ((target ("avx2")))

// Four int32 in a 128-bit register, the width _mm256_cvttpd_epi32 produces from four doubles.
struct WideInt4
{
    __m128i v;

    // An unaligned load and store of p[0] to p[3].
    static WideInt4 load (const int32_t* p) noexcept { return { _mm_loadu_si128 (reinterpret_cast<const __m128i*> (p)) }; }
    void store (int32_t* p) const noexcept { _mm_storeu_si128 (reinterpret_cast<__m128i*> (p), v); }
};

struct WideDouble4
{
    __m256d v;

    VORLA_AVX2 static WideDouble4 load (const double* p) noexcept { return { _mm256_loadu_pd (p) }; }
    VORLA_AVX2 static WideDouble4 fill (double x) noexcept { return { _mm256_set1_pd (x) }; }
    VORLA_AVX2 static WideDouble4 from (WideInt4 x) noexcept { return { _mm256_cvtepi32_pd (x.v) }; }
    // _mm256_set_m128d takes the high half first, so low becomes lanes 0 and 1 as in the split
    // form.
    VORLA_AVX2 static WideDouble4 join (Double2 low, Double2 high) noexcept { return { _mm256_set_m128d (high.v, low.v) }; }

    VORLA_AVX2 void store (double* p) const noexcept { _mm256_storeu_pd (p, v); }

    VORLA_AVX2 friend WideDouble4 operator+ (WideDouble4 a, WideDouble4 b) noexcept { return { _mm256_add_pd (a.v, b.v) }; }
    VORLA_AVX2 friend WideDouble4 operator- (WideDouble4 a, WideDouble4 b) noexcept { return { _mm256_sub_pd (a.v, b.v) }; }
    VORLA_AVX2 friend WideDouble4 operator* (WideDouble4 a, WideDouble4 b) noexcept { return { _mm256_mul_pd (a.v, b.v) }; }
};

VORLA_AVX2 inline WideDouble4 min (WideDouble4 a, WideDouble4 b) noexcept { return { _mm256_min_pd (a.v, b.v) }; }
VORLA_AVX2 inline WideDouble4 max (WideDouble4 a, WideDouble4 b) noexcept { return { _mm256_max_pd (a.v, b.v) }; }
// Out of range or NaN gives INT32_MIN, the same rule as the split truncate.
VORLA_AVX2 inline WideInt4 truncate (WideDouble4 x) noexcept { return { _mm256_cvttpd_epi32 (x.v) }; }
// Shifts all four int32 lanes of the 128-bit register at once, as the split form does over its two
// halves.
template <int bits>
WideInt4 shiftLeft (WideInt4 x) noexcept
{
    return { _mm_slli_epi32 (x.v, bits) };
}
// Narrows four doubles into one Float4, in lane order.
VORLA_AVX2 inline Float4 toFloats (WideDouble4 x) noexcept { return { _mm256_cvtpd_ps (x.v) }; }

// Each lane is all ones or all zeros as _mm256_cmp_ps produces it; blendv reads only the sign bit
// of each lane.
struct WideMask8
{
    __m256 v;
};

struct WideFloat8
{
    __m256 v;

    VORLA_AVX2 static WideFloat8 load (const float* p) noexcept { return { _mm256_loadu_ps (p) }; }
    VORLA_AVX2 static WideFloat8 fill (float x) noexcept { return { _mm256_set1_ps (x) }; }
    // _mm256_set_m128 takes the high half first, so low ends up in lanes 0 to 3.
    VORLA_AVX2 static WideFloat8 join (Float4 low, Float4 high) noexcept { return { _mm256_set_m128 (high.v, low.v) }; }
    VORLA_AVX2 static WideFloat8 twice (Float4 x) noexcept { return { _mm256_set_m128 (x.v, x.v) }; }

    VORLA_AVX2 void store (float* p) const noexcept { _mm256_storeu_ps (p, v); }
    // lowHalf is a cast that reads the low 128 bits; highHalf extracts the upper 128 bits.
    VORLA_AVX2 Float4 lowHalf() const noexcept { return { _mm256_castps256_ps128 (v) }; }
    VORLA_AVX2 Float4 highHalf() const noexcept { return { _mm256_extractf128_ps (v, 1) }; }

    VORLA_AVX2 friend WideFloat8 operator+ (WideFloat8 a, WideFloat8 b) noexcept { return { _mm256_add_ps (a.v, b.v) }; }
    VORLA_AVX2 friend WideFloat8 operator- (WideFloat8 a, WideFloat8 b) noexcept { return { _mm256_sub_ps (a.v, b.v) }; }
    VORLA_AVX2 friend WideFloat8 operator* (WideFloat8 a, WideFloat8 b) noexcept { return { _mm256_mul_ps (a.v, b.v) }; }
    // _CMP_LT_OQ is the ordered less-than, false for NaN, which matches _mm_cmplt_ps in the split
    // form.
    VORLA_AVX2 friend WideMask8 operator< (WideFloat8 a, WideFloat8 b) noexcept { return { _mm256_cmp_ps (a.v, b.v, _CMP_LT_OQ) }; }
};

// a where the mask is set, b elsewhere.
VORLA_AVX2 inline WideFloat8 select (WideMask8 m, WideFloat8 a, WideFloat8 b) noexcept { return { _mm256_blendv_ps (b.v, a.v, m.v) }; }

// AVX2 unpacks work within each 128-bit half, which is why the result equals the split form's
// interleave of each half.
VORLA_AVX2 inline WideFloat8 interleaveLow (WideFloat8 a, WideFloat8 b) noexcept { return { _mm256_unpacklo_ps (a.v, b.v) }; }
VORLA_AVX2 inline WideFloat8 interleaveHigh (WideFloat8 a, WideFloat8 b) noexcept { return { _mm256_unpackhi_ps (a.v, b.v) }; }
template <int i, int j, int k, int l>
VORLA_AVX2 WideFloat8 shuffle (WideFloat8 a, WideFloat8 b) noexcept
{
    // _mm256_shuffle_ps applies the same immediate to both 128-bit halves, matching the split
    // shuffle of each half.
    return { _mm256_shuffle_ps (a.v, b.v, _MM_SHUFFLE (l, k, j, i)) };
}
// Immediate 1 puts the upper 128 bits of x in the low half and the lower 128 bits in the high
// half.
VORLA_AVX2 inline WideFloat8 swapHalves (WideFloat8 x) noexcept { return { _mm256_permute2f128_ps (x.v, x.v, 1) }; }
// 0x20 takes a's low half then b's low half; 0x31 in highHalves takes a's high half then b's high
// half.
VORLA_AVX2 inline WideFloat8 lowHalves (WideFloat8 a, WideFloat8 b) noexcept { return { _mm256_permute2f128_ps (a.v, b.v, 0x20) }; }
VORLA_AVX2 inline WideFloat8 highHalves (WideFloat8 a, WideFloat8 b) noexcept { return { _mm256_permute2f128_ps (a.v, b.v, 0x31) }; }
VORLA_AVX2 inline void transpose (WideFloat8& r0, WideFloat8& r1, WideFloat8& r2, WideFloat8& r3) noexcept
{
    // In each half, t0 = {r0[0], r1[0], r0[1], r1[1]} and t1 holds the same for r2 and r3, so the
    // shuffle of their low pairs builds column 0 and the high pairs build column 1; t2 and t3 do
    // the same for columns 2 and 3.
    const __m256 t0 = _mm256_unpacklo_ps (r0.v, r1.v);
    const __m256 t1 = _mm256_unpacklo_ps (r2.v, r3.v);
    const __m256 t2 = _mm256_unpackhi_ps (r0.v, r1.v);
    const __m256 t3 = _mm256_unpackhi_ps (r2.v, r3.v);
    r0.v = _mm256_shuffle_ps (t0, t1, _MM_SHUFFLE (1, 0, 1, 0));
    r1.v = _mm256_shuffle_ps (t0, t1, _MM_SHUFFLE (3, 2, 3, 2));
    r2.v = _mm256_shuffle_ps (t2, t3, _MM_SHUFFLE (1, 0, 1, 0));
    r3.v = _mm256_shuffle_ps (t2, t3, _MM_SHUFFLE (3, 2, 3, 2));
}
#endif

// The lane types of a build.
template <typename Build>
struct LanesOf
{
    using Float8 = SplitFloat8;
    using Double4 = SplitDouble4;
    using Int4 = SplitInt4;
};

#if VORLA_AVX2_BUILD
// The AVX2 build tag gets the single-register types; every other build tag uses the split types
// from the primary template.
template <>
struct LanesOf<Avx2Build>
{
    using Float8 = WideFloat8;
    using Double4 = WideDouble4;
    using Int4 = WideInt4;
};
#endif

// These aliases let sample code written once as a template on Build name Float8<Build> and so on,
// and get the form that belongs to that build.
template <typename Build>
using Float8 = typename LanesOf<Build>::Float8;
template <typename Build>
using Double4 = typename LanesOf<Build>::Double4;
template <typename Build>
using Int4 = typename LanesOf<Build>::Int4;
} // namespace vorla
