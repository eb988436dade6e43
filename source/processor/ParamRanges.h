/*
 * Gives each continuous parameter its range and default as a compile-time constant; the snapshot's
 * field initialisers take their defaults from here, while interval, mode and bypass have no entry.
 */
#pragma once

namespace vorla
{
// Minimum, maximum and default of one continuous parameter.
struct ParamRange
{
    float min;
    float max;
    float defaultValue;
};

namespace ranges
{
    inline constexpr ParamRange haze { 0.0f, 1.0f, 0.45f };
    inline constexpr ParamRange rate { 0.05f, 2.05f, 0.4f };
    inline constexpr ParamRange width { 0.0f, 1.0f, 0.7f };
    inline constexpr ParamRange bloom { 0.0f, 1.0f, 0.5f };
    inline constexpr ParamRange decay { 0.5f, 12.0f, 4.0f };
    inline constexpr ParamRange shine { 0.0f, 1.0f, 0.5f };
    // Tint alone reaches below zero, and its default 0 sits at the middle.
    inline constexpr ParamRange tint { -1.0f, 1.0f, 0.0f };
    inline constexpr ParamRange feed { 0.0f, 1.0f, 0.5f };
    inline constexpr ParamRange mix { 0.0f, 1.0f, 0.5f };
    inline constexpr ParamRange blend { 0.0f, 1.0f, 0.5f };
    inline constexpr ParamRange space { 0.0f, 1.0f, 0.5f };
    inline constexpr ParamRange choir { 0.0f, 1.0f, 0.0f };
    inline constexpr ParamRange breathe { 0.0f, 1.0f, 0.0f };
    inline constexpr ParamRange burn { 0.0f, 1.0f, 0.0f };
    // The low cuts default to the bottom of the 20 Hz to 20 kHz range and the high cuts to its
    // top.
    inline constexpr ParamRange lowcut { 20.0f, 20000.0f, 20.0f };
    inline constexpr ParamRange highcut { 20.0f, 20000.0f, 20000.0f };
    inline constexpr ParamRange hazelowcut { 20.0f, 20000.0f, 20.0f };
    inline constexpr ParamRange hazehighcut { 20.0f, 20000.0f, 20000.0f };
} // namespace ranges
} // namespace vorla
