#pragma once

#include "blocks/Filters.h"
#include "blocks/Lanes.h"

#include <cstddef>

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

// One trapezoidal section tick per lane, on coefficients and states already in
// lanes: what StateVariableFilter::tick computes, operation for operation.
struct SectionLanes
{
    Float4 bp, lp;
    Float4 k;            // the sections' damping, which the high-pass output needs
    Float4 ic1eq, ic2eq; // the new states

    [[gnu::always_inline]] SectionLanes (Float4 x, Float4 a1, Float4 a2, Float4 a3, Float4 damping, Float4 ic1, Float4 ic2) noexcept
        : k (damping)
    {
        const Float4 v3 = x - ic2;
        bp = a1 * ic1 + a2 * v3;
        lp = (ic2 + a2 * ic1) + a3 * v3;

        const Float4 two = Float4::fill (2.0f);
        ic1eq = two * bp - ic1;
        ic2eq = two * lp - ic2;
    }

    [[gnu::always_inline]] Float4 highPass (Float4 x) const noexcept { return (x - k * bp) - lp; }
};

// Sections in lanes with their coefficients and states loaded into registers:
// ticks in a row over a run of samples keep them there.
//
// The ticks here and below are always inlined: with link-time optimisation the
// engine's per-sample path grows large enough that the inliner would otherwise
// call them, passing vectors through memory.
struct LoadedSections
{
    Float4 a1, a2, a3, k; // the sections' coefficients
    Float4 ic1, ic2;      // their states

    [[gnu::always_inline]] SectionLanes tick (Float4 x) noexcept
    {
        const SectionLanes o (x, a1, a2, a3, k, ic1, ic2);
        ic1 = o.ic1eq;
        ic2 = o.ic2eq;
        return o;
    }

    [[gnu::always_inline]] Float4 highPass (Float4 x) noexcept { return tick (x).highPass (x); }
    [[gnu::always_inline]] Float4 lowPass (Float4 x) noexcept { return tick (x).lp; }
};

// Two sections (mostly one per channel) in lanes 0 and 1; store puts the
// states back. (Lanes 2 and 3 carry values no one reads.)
struct PairLanes : LoadedSections
{
    [[gnu::always_inline]] PairLanes (const StateVariableFilter& left, const StateVariableFilter& right) noexcept
    {
        const Float4 leftCoefficients = Float4::load (&left.a1);
        const Float4 rightCoefficients = Float4::load (&right.a1);
        a1 = interleaveLow (leftCoefficients, rightCoefficients);
        a2 = highHalves (a1, a1);
        a3 = interleaveHigh (leftCoefficients, rightCoefficients);
        k = highHalves (a3, a3);
        ic1 = interleaveLow (Float4::loadPair (&left.ic1eq), Float4::loadPair (&right.ic1eq));
        ic2 = highHalves (ic1, ic1);
    }

    [[gnu::always_inline]] void store (StateVariableFilter& left, StateVariableFilter& right) const noexcept
    {
        const Float4 next = interleaveLow (ic1, ic2);
        next.storeLowPair (&left.ic1eq);
        next.storeHighPair (&right.ic1eq);
    }
};

// A pair of sections ticked once, from and back to their own memory.
struct SectionPair
{
    StateVariableFilter& left;
    StateVariableFilter& right;

    [[gnu::always_inline]] SectionLanes tick (Float4 x) const noexcept
    {
        PairLanes lanes (left, right);
        const SectionLanes o = lanes.tick (x);
        lanes.store (left, right);
        return o;
    }

    [[gnu::always_inline]] Float4 highPass (Float4 x) const noexcept { return tick (x).highPass (x); }
    [[gnu::always_inline]] Float4 lowPass (Float4 x) const noexcept { return tick (x).lp; }
};

// Four sections, in lanes 0..3, on sections that do not change in between.
struct QuadLanes : LoadedSections
{
    [[gnu::always_inline]] explicit QuadLanes (StateVariableFilter* const (&sections)[4]) noexcept
    {
        // Rows a1 a2 a3 k of the four sections, transposed into one vector each.
        a1 = Float4::load (&sections[0]->a1);
        a2 = Float4::load (&sections[1]->a1);
        a3 = Float4::load (&sections[2]->a1);
        k = Float4::load (&sections[3]->a1);
        transpose (a1, a2, a3, k);

        const auto states = [&sections] (int i) { return Float4::loadPair (&sections[i]->ic1eq); };
        const Float4 s01 = interleaveLow (states (0), states (1));
        const Float4 s23 = interleaveLow (states (2), states (3));
        ic1 = lowHalves (s01, s23);
        ic2 = highHalves (s01, s23);
    }

    [[gnu::always_inline]] void storeStates (StateVariableFilter* const (&sections)[4]) const noexcept
    {
        const Float4 low = interleaveLow (ic1, ic2);
        const Float4 high = interleaveHigh (ic1, ic2);
        low.storeLowPair (&sections[0]->ic1eq);
        low.storeHighPair (&sections[1]->ic1eq);
        high.storeLowPair (&sections[2]->ic1eq);
        high.storeHighPair (&sections[3]->ic1eq);
    }

    [[gnu::always_inline]] void storeCoefficients (StateVariableFilter* const (&sections)[4]) const noexcept
    {
        Float4 r0 = a1, r1 = a2, r2 = a3, r3 = k;
        transpose (r0, r1, r2, r3);
        r0.store (&sections[0]->a1);
        r1.store (&sections[1]->a1);
        r2.store (&sections[2]->a1);
        r3.store (&sections[3]->a1);
    }
};

// Four sections run as one, in lanes 0..3.
struct SectionQuad
{
    StateVariableFilter* sections[4];

    [[gnu::always_inline]] SectionLanes tick (Float4 x) const noexcept
    {
        QuadLanes lanes (sections);
        const SectionLanes o = lanes.tick (x);
        lanes.storeStates (sections);
        return o;
    }

    [[gnu::always_inline]] Float4 highPass (Float4 x) const noexcept { return tick (x).highPass (x); }
    [[gnu::always_inline]] Float4 lowPass (Float4 x) const noexcept { return tick (x).lp; }
};

// highPass4 on both channels at once.
[[gnu::always_inline]] inline Float4 highPass4 (StateVariableFilter (&left)[2], StateVariableFilter (&right)[2], Float4 x) noexcept
{
    return SectionPair { left[1], right[1] }.highPass (SectionPair { left[0], right[0] }.highPass (x));
}
} // namespace vorla
