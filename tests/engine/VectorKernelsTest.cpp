// The vector kernels of the hot loops promise the bits of the scalar code they
// replace, lane by lane; these tests hold them to it.

#include "engine/blocks/Curves.h"
#include "engine/blocks/DelayLine.h"
#include "engine/blocks/FilterLanes.h"
#include "engine/blocks/Filters.h"
#include "engine/blocks/LawMemo.h"
#include "engine/blocks/Random.h"
#include "support/EngineBuilds.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <utility>

using namespace vorla;

namespace
{
bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof (a)) == 0;
}

float lane (Float4 v, int k)
{
    float each[4];
    v.store (each);
    return each[k];
}
} // namespace

// Delays across the whole line, with wrap-around, clamping at both ends and NaN:
// four reads at once, and two.
TEST (VectorKernels, FourCubicReadsAreFourSingleReads)
{
    DelayLine line;
    line.setSize (64);
    Xorshift32 random { 0x12345678u };
    for (int i = 0; i < 200; ++i)
        line.write (random.nextSigned());

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double cases[][4] = { { 1.0, 2.5, 3.25, 60.0 }, { 0.2, -5.0, nan, 61.75 }, { 1e9, 30.125, 7.999999, 59.5 } };
    for (int start = 0; start < 64; ++start)
    {
        line.write (random.nextSigned()); // moves the write position across the wrap
        for (const auto& d : cases)
        {
            const Float4 four = line.readCubic4 (Double2::load (d), Double2::load (d + 2));
            const Float4 twos[2] { line.readCubic2 (Double2::load (d)), line.readCubic2 (Double2::load (d + 2)) };
            for (int k = 0; k < 4; ++k)
            {
                EXPECT_TRUE (sameBits (lane (four, k), line.readCubic (d[k]))) << "delay " << d[k] << " at " << line.writeIndex;
                EXPECT_TRUE (sameBits (lane (twos[k / 2], k % 2), line.readCubic (d[k]))) << "delay " << d[k] << " at " << line.writeIndex;
            }
        }
    }
}

namespace
{
// The eight-lane read in a build's own instance (a function of the AVX2
// build must be compiled for it, see Builds.h).
template <typename Build>
void readEight (const DelayLine& a, const double* delaysA, const DelayLine& b, const double* delaysB, float* out)
{
    readCubic8<Build> (a, Double4<Build>::load (delaysA), b, Double4<Build>::load (delaysB)).store (out);
}

template void readEight<PlainBuild> (const DelayLine&, const double*, const DelayLine&, const double*, float*);
VORLA_BEGIN_AVX2_BUILD
template void readEight<Avx2Build> (const DelayLine&, const double*, const DelayLine&, const double*, float*);
VORLA_END_AVX2_BUILD
} // namespace

// Two lines of different lengths (the second wrapping at another place), in
// the build under test: each half of the eight lanes is four single reads.
TEST (VectorKernels, EightCubicReadsAreTwoFourReads)
{
    DelayLine lines[2];
    lines[0].setSize (64);
    lines[1].setSize (128);
    Xorshift32 random { 0x2468ace0u };
    for (auto& line : lines)
        for (int i = 0; i < 300; ++i)
            line.write (random.nextSigned());

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double cases[][8] = { { 1.0, 2.5, 3.25, 60.0, 0.2, 90.5, 124.75, 7.125 },
                                { 0.2, -5.0, nan, 61.75, nan, 1e9, -1e9, 123.999 } };
    for (int start = 0; start < 130; ++start)
    {
        for (auto& line : lines)
            line.write (random.nextSigned());
        for (const auto& d : cases)
        {
            float eight[8];
            vorla::testing::inTestedBuild ([&] (auto build) { readEight<decltype (build)> (lines[0], d, lines[1], d + 4, eight); });
            for (int k = 0; k < 8; ++k)
                EXPECT_TRUE (sameBits (eight[k], lines[k / 4].readCubic (d[k]))) << "delay " << d[k] << " of line " << k / 4;
        }
    }
}

// The same two lines, one read of each in lanes 0 and 1.
TEST (VectorKernels, PairedCubicReadsAreTwoSingleReads)
{
    DelayLine lines[2];
    lines[0].setSize (64);
    lines[1].setSize (128);
    Xorshift32 random { 0x13572468u };
    for (auto& line : lines)
        for (int i = 0; i < 300; ++i)
            line.write (random.nextSigned());

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double cases[][2] = { { 1.0, 124.75 }, { 2.5, 0.2 }, { 60.999, 123.999 }, { -5.0, nan }, { nan, 1e9 }, { 1e9, -1e9 } };
    for (int start = 0; start < 130; ++start)
    {
        for (auto& line : lines)
            line.write (random.nextSigned());
        for (const auto& d : cases)
        {
            const Float4 two = readCubicPair (lines[0], lines[1], Double2::load (d));
            for (int k = 0; k < 2; ++k)
                EXPECT_TRUE (sameBits (lane (two, k), lines[k].readCubic (d[k]))) << "delay " << d[k] << " of line " << k;
        }
    }
}

TEST (VectorKernels, LaneSumAddsInOrder)
{
    // 1e8 + 1 - 1e8 + 1 differs from any other order of the same four terms.
    const Float4 v = Float4::of (1e8f, 1.0f, -1e8f, 1.0f);
    float expected = 0.5f;
    for (int k = 0; k < 4; ++k)
        expected += lane (v, k);
    EXPECT_TRUE (sameBits (sumInLaneOrder (v, 0.5f), expected));
}

TEST (VectorKernels, PairedSectionsAreTwoSections)
{
    StateVariableFilter left, right, leftAlone, rightAlone;
    left.design (300.0, 0.7, 48000.0);
    right.design (2500.0, 1.3, 48000.0);
    leftAlone = left;
    rightAlone = right;

    Xorshift32 random { 0x9e3779b9u };
    for (int i = 0; i < 1000; ++i)
    {
        const float xL = random.nextSigned(), xR = random.nextSigned();
        const Float4 y = (i % 2 == 0 ? SectionPair { left, right }.highPass (Float4::pair (xL, xR))
                                     : SectionPair { left, right }.lowPass (Float4::pair (xL, xR)));
        const float expectedL = i % 2 == 0 ? leftAlone.highPass (xL) : leftAlone.lowPass (xL);
        const float expectedR = i % 2 == 0 ? rightAlone.highPass (xR) : rightAlone.lowPass (xR);
        ASSERT_TRUE (sameBits (y.lane<0>(), expectedL)) << i;
        ASSERT_TRUE (sameBits (y.lane<1>(), expectedR)) << i;
    }
    EXPECT_TRUE (sameBits (left.ic1eq, leftAlone.ic1eq) && sameBits (right.ic2eq, rightAlone.ic2eq));
}

TEST (VectorKernels, PairedOnePolesAreTwoOnePoles)
{
    OnePoleSection pair[2] { { 0.1f, 0.0f }, { 0.37f, 0.25f } };
    OnePoleSection alone[2] { pair[0], pair[1] };

    Xorshift32 random { 0x0badf00du };
    for (int i = 0; i < 1000; ++i)
    {
        const float x0 = random.nextSigned(), x1 = random.nextSigned();
        const Float4 y = onePoleLowPass (pair, Float4::pair (x0, x1));
        ASSERT_TRUE (sameBits (y.lane<0>(), alone[0].lowPass (x0))) << i;
        ASSERT_TRUE (sameBits (y.lane<1>(), alone[1].lowPass (x1))) << i;
    }
    EXPECT_EQ (pair[1].coefficient, 0.37f);
}

// Two pairs on the same signal in four lanes, as the saturator's scoop runs them.
TEST (VectorKernels, TwoPairsOfOnePolesAreFourOnePoles)
{
    OnePoleSection first[2] { { 0.1f, 0.0f }, { 0.37f, 0.25f } }, second[2] { { 0.05f, -0.5f }, { 0.6f, 0.125f } };
    OnePoleSection alone[4] { first[0], first[1], second[0], second[1] };

    Xorshift32 random { 0xfeedbeefu };
    for (int i = 0; i < 1000; ++i)
    {
        const float x0 = random.nextSigned(), x1 = random.nextSigned();
        OnePolePair four (first, second);
        const Float4 y = four.lowPass (Float4::of (x0, x1, x0, x1));
        four.store (first, second);
        for (int k = 0; k < 4; ++k)
            ASSERT_TRUE (sameBits (lane (y, k), alone[k].lowPass (k % 2 == 0 ? x0 : x1))) << i << " lane " << k;
    }
    EXPECT_EQ (second[1].coefficient, 0.6f);
    EXPECT_TRUE (sameBits (second[0].state, alone[2].state));
}

TEST (VectorKernels, VectorSoftClipIsTheScalarClip)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inputs[] = { -4.0f, -3.0f, -2.9999998f, -1.0f, -0.0f, 0.0f, 0.3f, 2.5f, 3.0f, 1e30f, nan };
    for (const float d : inputs)
    {
        const float vector = lane (feedSoftClip (Float4::fill (d)), 0);
        const float scalar = feedSoftClip (d);
        EXPECT_TRUE (sameBits (vector, scalar) || (std::isnan (vector) && std::isnan (scalar))) << d;
    }
}

// What the scalar form of the lanes has to reproduce: the minima and maxima
// keep the second operand where the first is NaN, and a conversion out of
// range gives the smallest int.
TEST (VectorKernels, LaneEdgeCases)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Float4 a = Float4::of (nan, 1.0f, -0.0f, 2.0f), b = Float4::of (3.0f, nan, 0.0f, 2.0f);
    for (const auto& [got, expected] : { std::pair { min (a, b), Float4::of (3.0f, nan, 0.0f, 2.0f) },
                                         std::pair { max (a, b), Float4::of (3.0f, nan, 0.0f, 2.0f) } })
        for (int k = 0; k < 4; ++k)
            EXPECT_TRUE (sameBits (lane (got, k), lane (expected, k)) || (std::isnan (lane (got, k)) && std::isnan (lane (expected, k)))) << k;

    // At run time, as the engine meets them: the compiler folds constants its own way.
    volatile double inputs[] = { -2.7, 3e9, std::numeric_limits<double>::quiet_NaN(), 2147483647.9 };
    const Int2 first = truncate (Double2::of (inputs[0], inputs[1]));
    const Int2 second = truncate (Double2::of (inputs[2], inputs[3]));
    EXPECT_EQ (first.lane<0>(), -2);
    EXPECT_EQ (first.lane<1>(), std::numeric_limits<int32_t>::min());
    EXPECT_EQ (second.lane<0>(), std::numeric_limits<int32_t>::min());
    EXPECT_EQ (second.lane<1>(), 2147483647);
}

TEST (VectorKernels, LawMemoTellsInputsApartBitForBit)
{
    LawMemo<2> memo;
    EXPECT_TRUE (memo.changed ({ 1.0, 0.0 }));
    EXPECT_FALSE (memo.changed ({ 1.0, 0.0 }));
    EXPECT_TRUE (memo.changed ({ 1.0, -0.0 }));
    EXPECT_TRUE (memo.changed ({ 2.0, -0.0 }));
}
