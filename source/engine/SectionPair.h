#pragma once

#include "StateVariableFilter.h"

#include <cstddef>
#include <xmmintrin.h>

namespace vorla
{
// Two StateVariableFilter sections (mostly one per channel) run as one: their
// signals travel in lanes 0 and 1 of a vector and each lane computes exactly
// what the section's own tick computes. The sections keep their coefficients
// and states where they are; a pair costs about half of two ticks.
static_assert (offsetof (StateVariableFilter, a2) == offsetof (StateVariableFilter, a1) + sizeof (float)
                   && offsetof (StateVariableFilter, a3) == offsetof (StateVariableFilter, a1) + 2 * sizeof (float)
                   && offsetof (StateVariableFilter, k) == offsetof (StateVariableFilter, a1) + 3 * sizeof (float)
                   && offsetof (StateVariableFilter, ic1eq) == offsetof (StateVariableFilter, a1) + 4 * sizeof (float)
                   && offsetof (StateVariableFilter, ic2eq) == offsetof (StateVariableFilter, a1) + 5 * sizeof (float),
               "the pair reads a1, a2, a3, k and the two states as consecutive floats");

// {left, right} in lanes 0 and 1.
inline __m128 channelPair (float left, float right) noexcept
{
    return _mm_unpacklo_ps (_mm_set_ss (left), _mm_set_ss (right));
}

inline float leftOf (__m128 pair) noexcept { return _mm_cvtss_f32 (pair); }
inline float rightOf (__m128 pair) noexcept { return _mm_cvtss_f32 (_mm_shuffle_ps (pair, pair, _MM_SHUFFLE (1, 1, 1, 1))); }

// One trapezoidal section tick per lane, on coefficients and states already in
// lanes: what StateVariableFilter::tick computes, operation for operation.
struct SectionLanes
{
    __m128 bp, lp;
    __m128 k;            // the sections' damping, which the high-pass output needs
    __m128 ic1eq, ic2eq; // the new states

    [[gnu::always_inline]] SectionLanes (__m128 x, __m128 a1, __m128 a2, __m128 a3, __m128 damping, __m128 ic1, __m128 ic2) noexcept
    {
        const __m128 v3 = _mm_sub_ps (x, ic2);
        bp = _mm_add_ps (_mm_mul_ps (a1, ic1), _mm_mul_ps (a2, v3));
        lp = _mm_add_ps (_mm_add_ps (ic2, _mm_mul_ps (a2, ic1)), _mm_mul_ps (a3, v3));
        k = damping;

        const __m128 two = _mm_set1_ps (2.0f);
        ic1eq = _mm_sub_ps (_mm_mul_ps (two, bp), ic1);
        ic2eq = _mm_sub_ps (_mm_mul_ps (two, lp), ic2);
    }

    [[gnu::always_inline]] __m128 highPass (__m128 x) const noexcept { return _mm_sub_ps (_mm_sub_ps (x, _mm_mul_ps (k, bp)), lp); }
};

// The ticks below are always inlined: with link-time optimisation the engine's
// per-sample path grows large enough that the inliner would otherwise call
// them, passing vectors through memory.
struct SectionPair
{
    StateVariableFilter& left;
    StateVariableFilter& right;

    [[gnu::always_inline]] SectionLanes tick (__m128 x) const noexcept
    {
        const __m128 leftCoefficients = _mm_loadu_ps (&left.a1);
        const __m128 rightCoefficients = _mm_loadu_ps (&right.a1);
        const __m128 a1a2 = _mm_unpacklo_ps (leftCoefficients, rightCoefficients);
        const __m128 a3k = _mm_unpackhi_ps (leftCoefficients, rightCoefficients);

        const __m128 states = _mm_unpacklo_ps (_mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (&left.ic1eq)),
                                               _mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (&right.ic1eq)));

        const SectionLanes o (x, a1a2, _mm_movehl_ps (a1a2, a1a2), a3k, _mm_movehl_ps (a3k, a3k), states, _mm_movehl_ps (states, states));
        const __m128 next = _mm_unpacklo_ps (o.ic1eq, o.ic2eq);
        _mm_storel_pi (reinterpret_cast<__m64*> (&left.ic1eq), next);
        _mm_storeh_pi (reinterpret_cast<__m64*> (&right.ic1eq), next);
        return o;
    }

    [[gnu::always_inline]] __m128 highPass (__m128 x) const noexcept { return tick (x).highPass (x); }
    [[gnu::always_inline]] __m128 lowPass (__m128 x) const noexcept { return tick (x).lp; }
};

// Four sections, in lanes 0..3, with coefficients and states loaded into
// registers: ticks in a row on sections that do not change in between keep
// them there.
struct QuadLanes
{
    __m128 a1, a2, a3, k; // the sections' coefficients
    __m128 ic1, ic2;      // their states

    [[gnu::always_inline]] explicit QuadLanes (StateVariableFilter* const (&sections)[4]) noexcept
    {
        // Rows a1 a2 a3 k of the four sections, transposed into one vector each.
        a1 = _mm_loadu_ps (&sections[0]->a1);
        a2 = _mm_loadu_ps (&sections[1]->a1);
        a3 = _mm_loadu_ps (&sections[2]->a1);
        k = _mm_loadu_ps (&sections[3]->a1);
        _MM_TRANSPOSE4_PS (a1, a2, a3, k);

        const auto states = [&sections] (int i) { return _mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (&sections[i]->ic1eq)); };
        const __m128 s01 = _mm_unpacklo_ps (states (0), states (1));
        const __m128 s23 = _mm_unpacklo_ps (states (2), states (3));
        ic1 = _mm_movelh_ps (s01, s23);
        ic2 = _mm_movehl_ps (s23, s01);
    }

    [[gnu::always_inline]] SectionLanes tick (__m128 x) noexcept
    {
        const SectionLanes o (x, a1, a2, a3, k, ic1, ic2);
        ic1 = o.ic1eq;
        ic2 = o.ic2eq;
        return o;
    }

    [[gnu::always_inline]] void storeStates (StateVariableFilter* const (&sections)[4]) const noexcept
    {
        const __m128 low = _mm_unpacklo_ps (ic1, ic2);
        const __m128 high = _mm_unpackhi_ps (ic1, ic2);
        _mm_storel_pi (reinterpret_cast<__m64*> (&sections[0]->ic1eq), low);
        _mm_storeh_pi (reinterpret_cast<__m64*> (&sections[1]->ic1eq), low);
        _mm_storel_pi (reinterpret_cast<__m64*> (&sections[2]->ic1eq), high);
        _mm_storeh_pi (reinterpret_cast<__m64*> (&sections[3]->ic1eq), high);
    }

    [[gnu::always_inline]] void storeCoefficients (StateVariableFilter* const (&sections)[4]) const noexcept
    {
        __m128 r0 = a1, r1 = a2, r2 = a3, r3 = k;
        _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
        _mm_storeu_ps (&sections[0]->a1, r0);
        _mm_storeu_ps (&sections[1]->a1, r1);
        _mm_storeu_ps (&sections[2]->a1, r2);
        _mm_storeu_ps (&sections[3]->a1, r3);
    }
};

// Four sections run as one, in lanes 0..3.
struct SectionQuad
{
    StateVariableFilter* sections[4];

    [[gnu::always_inline]] SectionLanes tick (__m128 x) const noexcept
    {
        QuadLanes lanes (sections);
        const SectionLanes o = lanes.tick (x);
        lanes.storeStates (sections);
        return o;
    }

    [[gnu::always_inline]] __m128 highPass (__m128 x) const noexcept { return tick (x).highPass (x); }
    [[gnu::always_inline]] __m128 lowPass (__m128 x) const noexcept { return tick (x).lp; }
};

// highPass4 on both channels at once.
[[gnu::always_inline]] inline __m128 highPass4 (StateVariableFilter (&left)[2], StateVariableFilter (&right)[2], __m128 x) noexcept
{
    return SectionPair { left[1], right[1] }.highPass (SectionPair { left[0], right[0] }.highPass (x));
}
} // namespace vorla
