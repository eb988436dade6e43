#pragma once

#include <array>
#include <cstdint>

namespace vorla
{
// The laws by which the feedback delay network turns its settings into numbers.
// None of them runs per sample.

// LFO rate of each line's read-point modulation.
inline constexpr double lfoRatesHz[8] = { 0.23, 0.31, 0.41, 0.53, 0.67, 0.83, 1.03, 1.27 };

// Interpolation kernels: one row per fractional delay j/512 (j = 0..512), eight
// taps at offsets -3..4 around the integer delay.
inline constexpr int sincPhases = 513;
inline constexpr int sincTaps = 8;
using SincTable = std::array<std::array<float, sincTaps>, sincPhases>;

// Damping is designed for this rate and re-matched at any other.
inline constexpr double dampingReferenceRate = 48000.0;

// The prime nearest to n; of two at the same distance the lower one.
int64_t nearestPrime (int64_t n) noexcept;

// Prime loop lengths in samples, an eighth of an octave apart from sizeMs up.
std::array<int32_t, 8> loopLengths (double sizeMs, double sampleRate) noexcept;

// Read-offset depth in samples of a 6-cent pitch wander at the given LFO rate.
double modulationBaseDepth (double rateHz, double sampleRate) noexcept;

// That depth scaled to the largest depth, 10 cents, rounded up.
int32_t modulationExcursion (double baseDepth) noexcept;

// Depth relative to the 6-cent reference; exactly 1 at 6 cents.
double depthScaleFor (float cents) noexcept;

// Smallest high-frequency decay ratio a line of this length can reach with a
// damping pole no larger than a 400 Hz one-pole's at the given rate.
double dampingFloor (double decaySeconds, double lineSeconds, double rate) noexcept;

// Shine as the laws take it: above 0.5 shaped so that the upper half of its
// range opens slowly; 0..1 onto 0..1.
float shapedShine (float shine) noexcept;

// log2 of the high-frequency decay ratio for a shine of 0..1: 0.08 at 0 to 1
// at 1, through the shaping. The network smooths the ratio in this form.
float log2RatioOfShine (float shine) noexcept;

// The shine (unshaped) behind a ratio: the inverse of log2RatioOfShine, for
// designs that shape each line's ratio by its own floor; 0.5 when the ratio
// gives no number.
double shineOfRatio (double ratio) noexcept;

// The decay time the network rings with, in seconds: the longer of the target
// and the applied decay, and during a size crossfade the longer of the decays
// before and after it.
double tankDecaySeconds (float log2DecayTarget, float log2DecayApplied, float log2DecayHeld, bool sizeFading) noexcept;

// High-frequency decay ratio of a line for a shine of 0 (strongest damping the
// line can reach) to 1 (none).
double shineRatio (double shine, double decaySeconds, double lineSeconds, double rate) noexcept;

// The high-frequency decay ratio the lines are designed with: the given ratio
// where even the shortest line's floor is the smallest ratio, otherwise the
// shine behind it shaped by that line's floor.
double lineDampingRatio (double ratio, double shine, double decaySeconds, double shortestLineSeconds, double rate) noexcept;

// Pole of a unity-DC one-pole low-pass at the actual rate whose magnitude at the
// frequency behind the two cosines matches the given pole's at the reference rate.
double rematchPole (double pole, double cosReference, double cosActual) noexcept;

// Modified Bessel function of the first kind, order 0, by its power series.
double besselI0 (double x) noexcept;

// Kaiser-windowed (beta 6) sinc kernels, normalised so that no kernel's gain
// exceeds 1 at any tested frequency.
void buildSincTable (SincTable& table) noexcept;

// The table does not depend on the sample rate: built once, on first use, and
// shared by every network.
const SincTable& sharedSincTable();

// The same kernels with their taps in reverse order, as the network's reads
// meet them in memory.
const SincTable& sharedReversedSincTable();
} // namespace vorla
