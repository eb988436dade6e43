/*
 * Checks the parameter snapshot against the layout: a fresh snapshot holds each layout default,
 * and sanitised replaces non-finite values, clamps finite ones and bounds the two indices.
 */
#include "ParameterTable.h"

#include <gtest/gtest.h>

#include <limits>

using namespace vorla;

namespace
{
constexpr float nanF = std::numeric_limits<float>::quiet_NaN();
constexpr float infF = std::numeric_limits<float>::infinity();

TEST (ParameterSnapshot, FreshOneHoldsEveryDefault)
{
    const ParameterSnapshot s;
    // Each layout entry reads its own field from the snapshot through its accessor and compares it
    // with its range default.
    for (const auto* p : parameterLayout)
        EXPECT_EQ (p->field.get (s), p->range.defaultValue) << p->id;
}

TEST (Sanitised, ReplacesAndClamps)
{
    ParameterSnapshot in;
    in.haze = nanF;
    in.rate = infF;
    in.width = -infF;
    in.decay = nanF;
    in.tint = -5.0f;
    in.mix = nanF;
    in.choir = nanF;
    in.lowcut = 5.0f;
    in.highcut = nanF;
    in.hazehighcut = 1e9f;
    in.interval = 5;
    in.mode = 7;
    in.bypass = true;

    // NaN gives the default (haze 0.45, decay 4, mix 0.5), infinities clamp to the nearer end
    // (rate 2.05, width 0), and finite values clamp (tint -1, lowcut 20, hazehighcut 20000).
    const auto s = sanitised (in);
    EXPECT_EQ (s.haze, 0.45f);
    EXPECT_EQ (s.rate, 2.05f);
    EXPECT_EQ (s.width, 0.0f);
    EXPECT_EQ (s.decay, 4.0f);
    EXPECT_EQ (s.tint, -1.0f);
    EXPECT_EQ (s.mix, 0.5f);
    EXPECT_EQ (s.choir, 0.0f);
    EXPECT_EQ (s.lowcut, 20.0f);
    EXPECT_EQ (s.highcut, 20000.0f);
    EXPECT_EQ (s.hazehighcut, 20000.0f);
    EXPECT_EQ (s.interval, 2);
    EXPECT_EQ (s.mode, 0);
    EXPECT_TRUE (s.bypass);
}

TEST (Sanitised, BoundsTheIndices)
{
    struct Case { int32_t interval, mode, intervalOut, modeOut; };
    // An index outside its range, on either side, becomes a fixed value: 2 for interval and 0 for
    // mode. Valid indices pass through unchanged.
    for (const auto c : { Case { 0, 3, 0, 3 }, Case { 2, 1, 2, 1 }, Case { 3, 4, 2, 0 }, Case { -1, -1, 2, 0 } })
    {
        ParameterSnapshot in;
        in.interval = c.interval;
        in.mode = c.mode;
        const auto s = sanitised (in);
        EXPECT_EQ (s.interval, c.intervalOut) << c.interval;
        EXPECT_EQ (s.mode, c.modeOut) << c.mode;
    }
}
} // namespace
