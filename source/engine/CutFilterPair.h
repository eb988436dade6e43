#pragma once

#include "SectionPair.h"
#include "StateVariableFilter.h"

#include <array>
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
    // Active, faded in, and neither gliding nor fading out: nothing changes
    // from sample to sample but the filter states.
    bool steady() const noexcept { return active && stepsLeft == 0 && wet == 1.0f && ! fadingOut(); }
    // processTwo on n samples of two steady pairs, with their sections kept in
    // registers. samples (i) gives the four samples of the i-th: a's left and
    // right, then b's.
    template <typename Samples>
    static void processTwoSteady (CutFilterPair& a, CutFilterPair& b, int32_t n, Samples&& samples) noexcept
    {
        StateVariableFilter* const stages[4][4] = {
            { &a.leftHighPass[0], &a.rightHighPass[0], &b.leftHighPass[0], &b.rightHighPass[0] },
            { &a.leftHighPass[1], &a.rightHighPass[1], &b.leftHighPass[1], &b.rightHighPass[1] },
            { &a.leftLowPass[0], &a.rightLowPass[0], &b.leftLowPass[0], &b.rightLowPass[0] },
            { &a.leftLowPass[1], &a.rightLowPass[1], &b.leftLowPass[1], &b.rightLowPass[1] },
        };
        QuadLanes high0 (stages[0]), high1 (stages[1]), low0 (stages[2]), low1 (stages[3]);
        const __m128 wet = _mm_setr_ps (a.wet, a.wet, b.wet, b.wet);
        for (int32_t i = 0; i < n; ++i)
        {
            const std::array<float*, 4> s = samples (i);
            const __m128 x = _mm_setr_ps (*s[0], *s[1], *s[2], *s[3]);
            __m128 y = high0.tick (x).highPass (x);
            y = high1.tick (y).highPass (y);
            y = low0.tick (y).lp;
            y = low1.tick (y).lp;
            alignas (16) float mixed[4];
            _mm_store_ps (mixed, _mm_add_ps (x, _mm_mul_ps (_mm_sub_ps (y, x), wet)));
            for (int k = 0; k < 4; ++k)
                *s[static_cast<size_t> (k)] = mixed[k];
        }
        high0.storeStates (stages[0]);
        high1.storeStates (stages[1]);
        low0.storeStates (stages[2]);
        low1.storeStates (stages[3]);
    }
    void idleTick() noexcept;
    void flush() noexcept;

private:
    struct Designs
    {
        StateVariableFilter highPass[2];
        StateVariableFilter lowPass[2];
    };

    bool targetsAtEnds() const noexcept { return lowTarget <= lowEnd && highTarget >= highEnd; }
    bool fadingOut() const noexcept { return targetsAtEnds() && lowPosition == lowTarget && highPosition == highTarget; }
    Designs designSections() const noexcept;
    void applyNow() noexcept;
    void stepCoefficients() noexcept;
    void copyLeftToRight() noexcept;
    // The wet fade between the input pair x and the filtered pair y (lanes 0 and 1).
    void mixFiltered (__m128 x, __m128 y, float* left, float* right) noexcept;
};
} // namespace vorla
