#pragma once

#include "StateVariableFilter.h"

#include <cstdint>
#include <xmmintrin.h>

namespace vorla
{
// Stereo band limiter: a fourth-order Butterworth high-pass at the low cut
// followed by a fourth-order Butterworth low-pass at the high cut. The cuts move
// on a log2 scale with a 30 ms time constant and the coefficients glide per
// sample. With both cuts at the ends of the range (20 Hz, 20 kHz) the pair fades
// to the dry signal and switches itself off, so an unused pair costs nothing.
struct CutFilterPair
{
    // log2 of 20 Hz and 20 kHz, the ends of the range.
    static constexpr float lowEnd = 4.321928094887363f;
    static constexpr float highEnd = 14.287712379549449f;

    double sampleRate = 48000.0;
    StateVariableFilter leftHighPass[2];
    StateVariableFilter rightHighPass[2];
    StateVariableFilter leftLowPass[2];
    StateVariableFilter rightLowPass[2];
    float lowTarget = lowEnd;
    float highTarget = highEnd;
    float lowPosition = lowEnd;
    float highPosition = highEnd;
    float positionCoefficient = 0.02f;
    float wet = 0.0f;
    float wetStep = 0.001f;
    // a1, a2, a3 of high-pass 1, high-pass 2, low-pass 1, low-pass 2.
    float coefficientTargets[12] {};
    float coefficientSteps[12] {};
    int32_t controlInterval = 32;
    int32_t stepsLeft = 0;
    // The engine calls process only while this is true.
    bool active = false;

    void prepare (double newSampleRate, int newControlInterval);
    void reset() noexcept;
    void setCutoffs (float lowHz, float highHz, bool snap) noexcept;
    void controlTick() noexcept;
    void process (float* left, float* right) noexcept;
    // a.process (aLeft, aRight) and b.process (bLeft, bRight) in one pass.
    static void processTwo (CutFilterPair& a, float* aLeft, float* aRight, CutFilterPair& b, float* bLeft, float* bRight) noexcept;
    void idleTick() noexcept;
    void flush() noexcept;

private:
    struct Designs
    {
        StateVariableFilter highPass[2];
        StateVariableFilter lowPass[2];
    };

    bool targetsAtEnds() const noexcept { return lowTarget <= lowEnd && highTarget >= highEnd; }
    Designs designSections() const noexcept;
    void applyNow() noexcept;
    void stepCoefficients() noexcept;
    void copyLeftToRight() noexcept;
    // The wet fade between the input pair x and the filtered pair y (lanes 0 and 1).
    void mixFiltered (__m128 x, __m128 y, float* left, float* right) noexcept;
};
} // namespace vorla
