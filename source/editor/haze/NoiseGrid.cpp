/*
 * Computes fractal value noise at many points sharing one depth. fractalNoise sums octaves from
 * addOctave, scaling the points in xs, ys by 2.03 and the depth by 1.7 after each one and dividing
 * by the summed weights. addOctave finds the lattice box its points fall in and hashes each
 * lattice value once into table at both integer depths. It then regroups them into corners, eight
 * per cell, and interpolates lane by lane with fetched corners. When the box is too large or a
 * coordinate overflows int32, it falls back to valueNoise3 per point.
 */
#include "editor/haze/NoiseGrid.h"

#include "editor/haze/HazeField.h"
#include "editor/haze/Float8.h"
#include "editor/haze/HazeMath.h"

#include <algorithm>
#include <limits>

namespace vorla::ui
{
namespace
{
    // Tables bigger than these (a pass spread over thousands of lattice cells, which the
    // picture's parameters never ask for) are not worth filling: the octave is sampled directly.
    constexpr size_t maxTableSize = size_t { 1 } << 15;
    // table holds two depths, so at most 16384 lattice points per depth; corners holds 8 floats
    // per cell, so at most 8192 cells.
    constexpr size_t maxCornersSize = size_t { 1 } << 16;

    // The eight corners of each lane's lattice cell (corners hold each cell's eight together, at
    // index * 8): across, then down, in each depth.
    void cornersAt (const float* corners, float4ops::int4 index, float4ops::float4 (&c)[8])
    {
        using namespace float4ops;
        // Each lane loads its eight values as two rows of four; transposing turns those per-lane
        // rows into per-corner rows, so c[j][k] is corner j of lane k.
        for (int k = 0; k < 4; ++k)
        {
            c[k] = load (corners + (size_t) index[k] * 8);
            c[4 + k] = load (corners + (size_t) index[k] * 8 + 4);
        }
        transpose (c[0], c[1], c[2], c[3]);
        transpose (c[4], c[5], c[6], c[7]);
    }

#if VORLA_AVX2_BUILD
VORLA_BEGIN_AVX2_BUILD
    void cornersAt (const float* corners, float8ops::int8 index, float8ops::float8 (&c)[8])
    {
        // Offsets count floats (scale 4 bytes), and the gather from corners + k reads corner k of
        // every lane's cell.
        const __m256i offset = (__m256i) (index * 8);
        for (int k = 0; k < 8; ++k)
            c[k] = (float8ops::float8) _mm256_i32gather_ps (corners + k, offset, 4);
    }
VORLA_END_AVX2_BUILD
#endif
} // namespace

// Rounding up to a multiple of 8 (10 points give 16) leaves room to pad to either lane width.
NoiseGrid::NoiseGrid (size_t maxPoints)
    : xs ((maxPoints + 7) & ~size_t { 7 }), ys (xs.size()), table (maxTableSize), corners (maxCornersSize)
{
}

template <typename Build>
void NoiseGrid::fractalNoise (size_t count, float z, int octaves, float gain, float* out)
{
    count = std::min (count, xs.size());
    if (count == 0)
        return;
    // Zeroed because addOctave adds into out.
    std::fill (out, out + count, 0.0f);

    // With gain 0.5 and 3 octaves the weights are 1, 0.5 and 0.25, so total is 1.75 and the
    // division makes out a weighted mean.
    float weight = 1.0f, total = 0.0f;

    for (int octave = 0; octave < octaves; ++octave)
    {
        addOctave<Build> (count, z, weight, out);
        total += weight;
        weight *= gain;

        for (size_t i = 0; i < count; ++i)
        {
            // The caller's points are scaled in place, so they must be refilled before the next
            // call.
            xs[i] *= 2.03f;
            ys[i] *= 2.03f;
        }
        z *= 1.7f;
    }

    for (size_t i = 0; i < count; ++i)
        out[i] /= total;
}

template <typename Build>
void NoiseGrid::addOctave (size_t count, float z, float weight, float* sum)
{
    using namespace float4ops;
    using namespace float8ops;
    using Lanes = typename HazeLanes<Build>::Lanes;
    using Float = typename Lanes::Float;
    using Int = typename Lanes::Int;
    constexpr auto lanes = (size_t) Lanes::count;
    if (count == 0)
        return;

    // The arrays run on to a whole number of lanes: the spare lanes repeat the last point.
    const size_t padded = (count + lanes - 1) & ~(lanes - 1);
    // Repeating the last point keeps the spare lanes inside the box, so they neither widen it nor
    // index outside corners.
    std::fill (xs.begin() + (ptrdiff_t) count, xs.begin() + (ptrdiff_t) padded, xs[count - 1]);
    std::fill (ys.begin() + (ptrdiff_t) count, ys.begin() + (ptrdiff_t) padded, ys[count - 1]);

    // The lattice box: every cell corner a point of this octave reads.
    Int lowX = Lanes::splat (INT32_MAX), lowY = lowX, highX = Lanes::splat (INT32_MIN), highY = highX;
    Int outside = Lanes::splat (0);
    for (size_t i = 0; i < padded; i += lanes)
    {
        const Float fx = floor (Lanes::load (xs.data() + i)), fy = floor (Lanes::load (ys.data() + i));
        // Lanes whose floor lies outside int32 cannot be truncated meaningfully; any such lane
        // sends the octave down the direct path.
        outside |= ~((fx >= -2147483648.0f) & (fx < 2147483648.0f) & (fy >= -2147483648.0f) & (fy < 2147483648.0f));
        const Int ix = truncate (fx), iy = truncate (fy);
        lowX = min (lowX, ix);
        highX = max (highX, ix);
        lowY = min (lowY, iy);
        highY = max (highY, iy);
    }

    // Widened to int64 so the box size below cannot overflow.
    int64_t x0 = lowX[0], x1 = highX[0], y0 = lowY[0], y1 = highY[0];
    bool inRange = true;
    for (size_t i = 0; i < lanes; ++i)
    {
        x0 = std::min (x0, (int64_t) lowX[i]);
        x1 = std::max (x1, (int64_t) highX[i]);
        y0 = std::min (y0, (int64_t) lowY[i]);
        y1 = std::max (y1, (int64_t) highY[i]);
        inRange = inRange && outside[i] == 0;
    }

    const float fz0 = hazemath::floor (z);
    // Lattice points run from x0 to x1 + 1, since the cell at x1 reads its right corner: x0 3 and
    // x1 5 give 4 points and 3 cells.
    const int64_t columns = x1 - x0 + 2, rows = y1 - y0 + 2;
    const int64_t cellColumns = columns - 1, cellRows = rows - 1;
    if (! inRange || ! hazemath::fitsInt32 (fz0) || columns * rows * 2 > (int64_t) table.size()
        || cellColumns * cellRows * 8 > (int64_t) corners.size())
    {
        // Only the real points, not the padding, since sum holds count values.
        for (size_t i = 0; i < count; ++i)
            sum[i] += valueNoise3 (xs[i], ys[i], z) * weight;
        return;
    }

    const auto iz = (int32_t) fz0;
    const size_t plane = (size_t) (columns * rows);
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t c = 0; c < columns; ++c)
        {
            // Row-major over the box; the second plane at offset plane holds depth iz + 1.
            const auto n = (size_t) (r * columns + c);
            table[n] = latticeValue ((int32_t) (x0 + c), (int32_t) (y0 + r), iz);
            table[n + plane] = latticeValue ((int32_t) (x0 + c), (int32_t) (y0 + r), iz + 1);
        }

    // Each lattice cell's four corners at both depths side by side: four lanes fetch their eight
    // with two loads each, eight gather them.
    for (int64_t r = 0; r < cellRows; ++r)
        for (int64_t c = 0; c < cellColumns; ++c)
        {
            // table is strided by lattice points (columns), corners by cells (cellColumns).
            auto n = (size_t) (r * columns + c);
            float* corner = corners.data() + (size_t) (r * cellColumns + c) * 8;
            for (size_t depth = 0; depth < 2; ++depth, n += plane, corner += 4)
            {
                corner[0] = table[n];
                corner[1] = table[n + 1];
                corner[2] = table[n + (size_t) columns];
                corner[3] = table[n + (size_t) columns + 1];
            }
        }

    // The depth fraction is the same for every point, so it is eased once.
    const Float fz = Lanes::splat (hazemath::quintic (z - fz0));
    const auto cols = (int32_t) cellColumns;

    for (size_t i = 0; i < padded; i += lanes)
    {
        const Float x = Lanes::load (xs.data() + i), y = Lanes::load (ys.data() + i);
        const Float fx0 = floor (x), fy0 = floor (y);
        const Float fx = quintic (x - fx0), fy = quintic (y - fy0);
        // Cell index relative to the box: point (4.3, 6.8) with x0 3, y0 5 and 3 cell columns
        // gives (6 - 5) * 3 + (4 - 3) = 4.
        const Int index = (truncate (fy0) - (int32_t) y0) * cols + (truncate (fx0) - (int32_t) x0);
        Float c[8];
        cornersAt (corners.data(), index, c);

        // In valueNoise3's order: across, then down, then in depth.
        const Float x00 = lerp (c[0], c[1], fx);
        const Float x10 = lerp (c[2], c[3], fx);
        const Float x01 = lerp (c[4], c[5], fx);
        const Float x11 = lerp (c[6], c[7], fx);
        const Float v = lerp (lerp (x00, x10, fy), lerp (x01, x11, fy), fz) * weight;

        // A full vector store only when every lane is a real point; the last partial block adds
        // lane by lane up to count.
        if (i + lanes <= count)
            Lanes::store (sum + i, Lanes::load (sum + i) + v);
        else
            for (size_t k = 0; i + k < count; ++k)
                sum[i + k] += v[k];
    }
}

template void NoiseGrid::fractalNoise<PlainBuild> (size_t, float, int, float, float*);
VORLA_BEGIN_AVX2_BUILD
template void NoiseGrid::addOctave<Avx2Build> (size_t, float, float, float*);
template void NoiseGrid::fractalNoise<Avx2Build> (size_t, float, int, float, float*);
VORLA_END_AVX2_BUILD
} // namespace vorla::ui
