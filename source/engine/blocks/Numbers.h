#pragma once

#include "blocks/Shortcuts.h"

#include <cstdint>
#include <cstring>

namespace vorla
{
// M_PI is not standard C++ and is missing on some compilers without extra defines.
inline constexpr double pi = 3.14159265358979323846;

// For 10^x as exp (ln10 * x): a third of the cost of pow (10, x), same double result to within an ulp or two.
inline constexpr double ln10 = 2.30258509299404568402;

// x += step, repeated up to maxSteps times while the sum stays below bound,
// with every sum rounded exactly as a loop of single additions rounds it.
// Returns the number of additions made; x holds the last sum.
//
// Within one binade the sums lie on one grid, so each addition adds the same
// amount: step rounded to the grid (once a halfway step has settled on even
// multiples). A run inside a binade is then one exact multiply-add, and the
// cost grows with the binades crossed instead of the steps. Phases that are
// counted on for hours while nothing listens move this way.
inline int32_t addWhileBelow (double& x, double step, double bound, int32_t maxSteps) noexcept
{
    const auto single = [&]
    {
        const double next = x + step;
        if (! (next < bound))
            return false;
        x = next;
        return true;
    };

    int32_t done = 0;
    // The runs need a positive step and sum; anything else goes one by one.
    const bool runs = ! plainRendering && step > 0.0 && x >= 0.0;
    while (done < maxSteps && single())
    {
        ++done;
        if (! runs || done == maxSteps)
            continue;

        // The binade of x (x >= step > 0 now) and the spacing of its grid.
        uint64_t bits;
        std::memcpy (&bits, &x, sizeof (bits));
        bits = (bits & 0x7ff0000000000000ull) + 0x0010000000000000ull;
        double top;
        std::memcpy (&top, &bits, sizeof (top));
        const double spacing = top * 0x1p-53;

        // A step halfway between two grid points rounds to the even one: one
        // more single addition puts x on an even multiple, after which every
        // addition adds the same.
        const double stepInSpacings = step / spacing;
        if (stepInSpacings < 0x1p52 && stepInSpacings - static_cast<double> (static_cast<int64_t> (stepInSpacings)) == 0.5)
        {
            if (! single())
                break;
            ++done;
            if (done == maxSteps)
                break;
        }

        const double next = x + step;
        if (! (next < top))
            continue; // the next addition leaves the binade: a single one
        const double d = next - x;
        const int32_t left = maxSteps - done;
        if (d == 0.0)
        {
            done = maxSteps; // step is lost below the grid: x stays as it is
            break;
        }

        // The most further additions that stay below both the bound and the
        // binade's top; every sum below the top is exact.
        const double limit = bound < top ? bound : top;
        const double estimate = (limit - x) / d;
        auto k = static_cast<int32_t> (estimate < static_cast<double> (left) ? (estimate > 0.0 ? estimate : 0.0) : left);
        while (k > 0 && ! (x + k * d < limit))
            --k;
        while (k < left && x + (k + 1) * d < limit)
            ++k;
        x += k * d;
        done += k;
    }
    return done;
}
} // namespace vorla
