#pragma once

#include "blocks/FilterLanes.h"
#include "blocks/Filters.h"
#include "blocks/Shortcuts.h"

#include <array>
#include <algorithm>
#include <cstdint>
#include <type_traits>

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
    // The same for n samples of each: in registers when both pairs can be.
    static void processActive (CutFilterPair& a, float* aLeft, float* aRight, CutFilterPair& b, float* bLeft, float* bRight,
                               int32_t n) noexcept
    {
        if (! plainRendering && a.inRegisters() && b.inRegisters())
        {
            processTwoInRegisters (a, b, n, [=] (int32_t k) {
                return std::array<float*, 4> { aLeft + k, aRight + k, bLeft + k, bRight + k };
            });
            return;
        }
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
        Float4 wet = Float4::of (aWet, aWet, bWet, bWet);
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
                        wet = Float4::of (aWet, aWet, bWet, bWet);
                    }
                }

                const std::array<float*, 4> s = samples (i);
                const Float4 x = Float4::of (*s[0], *s[1], *s[2], *s[3]);
                Float4 y = lanes[0].tick (x).highPass (x);
                y = lanes[1].tick (y).highPass (y);
                y = lanes[2].tick (y).lp;
                y = lanes[3].tick (y).lp;
                float mixed[4];
                (x + (y - x) * wet).store (mixed);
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
        Float4 steps[4][3], targets[4][3];

        void load (const CutFilterPair& a, const CutFilterPair& b) noexcept
        {
            for (int st = 0; st < 4; ++st)
            {
                // A pair that does not glide adds 0, which leaves its coefficients (never -0) as they are.
                const auto rows = [&] (const float* aRow, const float* bRow, Float4 (&out)[3])
                {
                    Float4 r0 = Float4::load (aRow), r1 = r0, r2 = Float4::load (bRow), r3 = r2;
                    transpose (r0, r1, r2, r3);
                    out[0] = r0;
                    out[1] = r1;
                    out[2] = r2;
                };
                rows (a.coefficientSteps + st * 4, b.coefficientSteps + st * 4, steps[st]);
                rows (a.coefficientTargets + st * 4, b.coefficientTargets + st * 4, targets[st]);
                for (auto& v : steps[st])
                    v = keep (laneMask (a.stepsLeft > 0, b.stepsLeft > 0), v);
            }
        }

        static Mask4 laneMask (bool aLanes, bool bLanes) noexcept
        {
            return Mask4::of (aLanes, aLanes, bLanes, bLanes);
        }

        [[gnu::always_inline]] void step (int32_t& aStepsLeft, int32_t& bStepsLeft, QuadLanes (&lanes)[4]) noexcept
        {
            const bool aLast = aStepsLeft > 0 && --aStepsLeft == 0;
            const bool bLast = bStepsLeft > 0 && --bStepsLeft == 0;
            for (int st = 0; st < 4; ++st)
            {
                Float4* const coefficients[3] = { &lanes[st].a1, &lanes[st].a2, &lanes[st].a3 };
                for (int c = 0; c < 3; ++c)
                    *coefficients[c] = *coefficients[c] + steps[st][c];
            }
            if (aLast || bLast)
            {
                const Mask4 landing = laneMask (aLast, bLast);
                for (int st = 0; st < 4; ++st)
                {
                    Float4* const coefficients[3] = { &lanes[st].a1, &lanes[st].a2, &lanes[st].a3 };
                    for (int c = 0; c < 3; ++c)
                    {
                        *coefficients[c] = select (landing, targets[st][c], *coefficients[c]);
                        steps[st][c] = select (landing, Float4::fill (0.0f), steps[st][c]);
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
    void mixFiltered (Float4 x, Float4 y, float* left, float* right) noexcept;
};
} // namespace vorla
