#pragma once

#include "SectionPair.h"
#include "StateVariableFilter.h"

#include <array>
#include <algorithm>
#include <cstdint>
#include <emmintrin.h>
#include <type_traits>
#include <xmmintrin.h>

namespace vorla
{
// Stereo band limiter: a fourth-order Butterworth high-pass at the low cut
// followed by a fourth-order Butterworth low-pass at the high cut. The cuts move
// on a log2 scale with a 30 ms time constant and the coefficients glide per
// sample. With both cuts at the ends of the range (20 Hz, 20 kHz) the pair fades
// to the dry signal and switches itself off, so an unused pair costs nothing.
class CutFilterPair
{
public:
    // log2 of 20 Hz and 20 kHz, the ends of the range.
    static constexpr float lowEnd = 4.321928094887363f;
    static constexpr float highEnd = 14.287712379549449f;

    void prepare (double newSampleRate, int newControlInterval);
    void reset() noexcept;
    // A pair filters only while active; at the ends of the range it fades out
    // and switches itself off.
    bool isActive() const noexcept { return active; }
    // Cut frequencies within 20 Hz..20 kHz.
    void setCutoffs (float lowHz, float highHz, bool snap) noexcept;
    void controlTick() noexcept;
    void process (float* left, float* right) noexcept;
    // a.process (aLeft, aRight) and b.process (bLeft, bRight) in one pass.
    static void processTwo (CutFilterPair& a, float* aLeft, float* aRight, CutFilterPair& b, float* bLeft, float* bRight) noexcept;
    // Each active pair on its own pair of samples; both in one pass when both are.
    static void processActive (CutFilterPair& a, float* aLeft, float* aRight, CutFilterPair& b, float* bLeft, float* bRight) noexcept
    {
        if (a.active && b.active)
            processTwo (a, aLeft, aRight, b, bLeft, bRight);
        else if (a.active)
            a.process (aLeft, aRight);
        else if (b.active)
            b.process (bLeft, bRight);
    }
    // The same for n samples of each.
    static void processActive (CutFilterPair& a, float* aLeft, float* aRight, CutFilterPair& b, float* bLeft, float* bRight,
                               int32_t n) noexcept
    {
        for (int32_t k = 0; k < n; ++k)
            processActive (a, aLeft + k, aRight + k, b, bLeft + k, bRight + k);
    }
    // Active and not fading out: until the next control tick only the
    // coefficients' glide, the fade-in and the filter states change.
    bool inRegisters() const noexcept { return active && ! fadingOut(); }
    // processTwo on n samples of two pairs that are inRegisters(), with their
    // sections kept in registers. samples (i) gives the four samples of the
    // i-th: a's left and right, then b's.
    template <typename Samples>
    static void processTwoInRegisters (CutFilterPair& a, CutFilterPair& b, int32_t n, Samples&& samples) noexcept
    {
        StateVariableFilter* const stages[4][4] = {
            { &a.leftHighPass[0], &a.rightHighPass[0], &b.leftHighPass[0], &b.rightHighPass[0] },
            { &a.leftHighPass[1], &a.rightHighPass[1], &b.leftHighPass[1], &b.rightHighPass[1] },
            { &a.leftLowPass[0], &a.rightLowPass[0], &b.leftLowPass[0], &b.rightLowPass[0] },
            { &a.leftLowPass[1], &a.rightLowPass[1], &b.leftLowPass[1], &b.rightLowPass[1] },
        };
        QuadLanes lanes[4] { QuadLanes (stages[0]), QuadLanes (stages[1]), QuadLanes (stages[2]), QuadLanes (stages[3]) };
        const bool gliding = a.stepsLeft > 0 || b.stepsLeft > 0;
        CoefficientGlide glide;
        if (gliding)
            glide.load (a, b);

        // In locals: the samples' stores could otherwise alias them.
        int32_t aStepsLeft = a.stepsLeft, bStepsLeft = b.stepsLeft;
        float aWet = a.wet, bWet = b.wet;
        const float aWetStep = a.wetStep, bWetStep = b.wetStep;
        __m128 wet = _mm_setr_ps (aWet, aWet, bWet, bWet);
        // Settled pairs (the usual case) skip the glide's and the fade's checks.
        const auto run = [&] (auto settled)
        {
            for (int32_t i = 0; i < n; ++i)
            {
                if (! settled)
                {
                    if (aStepsLeft > 0 || bStepsLeft > 0)
                        glide.step (aStepsLeft, bStepsLeft, lanes);
                    if (aWet < 1.0f || bWet < 1.0f)
                    {
                        aWet = std::min (aWet + aWetStep, 1.0f);
                        bWet = std::min (bWet + bWetStep, 1.0f);
                        wet = _mm_setr_ps (aWet, aWet, bWet, bWet);
                    }
                }

                const std::array<float*, 4> s = samples (i);
                const __m128 x = _mm_setr_ps (*s[0], *s[1], *s[2], *s[3]);
                __m128 y = lanes[0].tick (x).highPass (x);
                y = lanes[1].tick (y).highPass (y);
                y = lanes[2].tick (y).lp;
                y = lanes[3].tick (y).lp;
                alignas (16) float mixed[4];
                _mm_store_ps (mixed, _mm_add_ps (x, _mm_mul_ps (_mm_sub_ps (y, x), wet)));
                for (int k = 0; k < 4; ++k)
                    *s[static_cast<size_t> (k)] = mixed[k];
            }
        };
        if (gliding || aWet < 1.0f || bWet < 1.0f)
            run (std::false_type {});
        else
            run (std::true_type {});
        a.stepsLeft = aStepsLeft;
        b.stepsLeft = bStepsLeft;
        a.wet = aWet;
        b.wet = bWet;
        for (int st = 0; st < 4; ++st)
        {
            lanes[st].storeStates (stages[st]);
            if (gliding)
                lanes[st].storeCoefficients (stages[st]);
        }
    }
    void idleTick() noexcept;
    void flush() noexcept;

protected:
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
    // a1, a2, a3, k of high-pass 1, high-pass 2, low-pass 1, low-pass 2, laid
    // out as in a section so a glide step is one vector add; k does not glide
    // (its step is 0, its target the present k).
    float coefficientTargets[16] {};
    float coefficientSteps[16] {};
    int32_t controlInterval = 32;
    int32_t stepsLeft = 0;
    bool active = false;


private:
    // The glide of a1, a2 and a3 of both pairs' sections in QuadLanes' lanes:
    // each step adds what stepCoefficients adds, the last lands on the targets.
    struct CoefficientGlide
    {
        __m128 steps[4][3], targets[4][3];

        void load (const CutFilterPair& a, const CutFilterPair& b) noexcept
        {
            for (int st = 0; st < 4; ++st)
            {
                // A pair that does not glide adds 0, which leaves its coefficients (never -0) as they are.
                const auto rows = [&] (const float* aRow, const float* bRow, __m128 (&out)[3])
                {
                    __m128 r0 = _mm_loadu_ps (aRow), r1 = r0, r2 = _mm_loadu_ps (bRow), r3 = r2;
                    _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
                    out[0] = r0;
                    out[1] = r1;
                    out[2] = r2;
                };
                rows (a.coefficientSteps + st * 4, b.coefficientSteps + st * 4, steps[st]);
                rows (a.coefficientTargets + st * 4, b.coefficientTargets + st * 4, targets[st]);
                for (auto& v : steps[st])
                    v = _mm_and_ps (v, laneMask (a.stepsLeft > 0, b.stepsLeft > 0));
            }
        }

        static __m128 laneMask (bool aLanes, bool bLanes) noexcept
        {
            const int32_t am = aLanes ? -1 : 0, bm = bLanes ? -1 : 0;
            return _mm_castsi128_ps (_mm_setr_epi32 (am, am, bm, bm));
        }

        [[gnu::always_inline]] void step (int32_t& aStepsLeft, int32_t& bStepsLeft, QuadLanes (&lanes)[4]) noexcept
        {
            const bool aLast = aStepsLeft > 0 && --aStepsLeft == 0;
            const bool bLast = bStepsLeft > 0 && --bStepsLeft == 0;
            for (int st = 0; st < 4; ++st)
            {
                __m128* const coefficients[3] = { &lanes[st].a1, &lanes[st].a2, &lanes[st].a3 };
                for (int c = 0; c < 3; ++c)
                    *coefficients[c] = _mm_add_ps (*coefficients[c], steps[st][c]);
            }
            if (aLast || bLast)
            {
                const __m128 landing = laneMask (aLast, bLast);
                for (int st = 0; st < 4; ++st)
                {
                    __m128* const coefficients[3] = { &lanes[st].a1, &lanes[st].a2, &lanes[st].a3 };
                    for (int c = 0; c < 3; ++c)
                    {
                        *coefficients[c] = _mm_or_ps (_mm_and_ps (landing, targets[st][c]), _mm_andnot_ps (landing, *coefficients[c]));
                        steps[st][c] = _mm_andnot_ps (landing, steps[st][c]);
                    }
                }
            }
        }
    };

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
