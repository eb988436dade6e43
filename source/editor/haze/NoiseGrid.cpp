#include "editor/haze/NoiseGrid.h"

#include "editor/haze/HazeField.h"
#include "editor/haze/Float4.h"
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
    constexpr size_t maxCornersSize = size_t { 1 } << 16;
} // namespace

NoiseGrid::NoiseGrid (size_t maxPoints)
    : xs ((maxPoints + 3) & ~size_t { 3 }), ys (xs.size()), table (maxTableSize), corners (maxCornersSize)
{
}

void NoiseGrid::fractalNoise (const float* x, const float* y, size_t count, float z, int octaves, float gain, float* out)
{
    count = std::min (count, xs.size());
    if (count == 0)
        return;
    std::copy (x, x + count, xs.begin());
    std::copy (y, y + count, ys.begin());
    std::fill (out, out + count, 0.0f);

    float weight = 1.0f, total = 0.0f;

    for (int octave = 0; octave < octaves; ++octave)
    {
        addOctave (count, z, weight, out);
        total += weight;
        weight *= gain;

        for (size_t i = 0; i < count; ++i)
        {
            xs[i] *= 2.03f;
            ys[i] *= 2.03f;
        }
        z *= 1.7f;
    }

    for (size_t i = 0; i < count; ++i)
        out[i] /= total;
}

void NoiseGrid::addOctave (size_t count, float z, float weight, float* sum)
{
    using namespace float4ops;
    if (count == 0)
        return;

    // The arrays run on to a whole number of lanes: the spare lanes repeat the last point.
    const size_t padded = (count + 3) & ~size_t { 3 };
    std::fill (xs.begin() + (ptrdiff_t) count, xs.begin() + (ptrdiff_t) padded, xs[count - 1]);
    std::fill (ys.begin() + (ptrdiff_t) count, ys.begin() + (ptrdiff_t) padded, ys[count - 1]);

    // The lattice box: every cell corner a point of this octave reads.
    int4 lowX = splat (INT32_MAX), lowY = lowX, highX = splat (INT32_MIN), highY = highX;
    int4 outside = splat (0);
    for (size_t i = 0; i < padded; i += 4)
    {
        const float4 fx = floor (load (xs.data() + i)), fy = floor (load (ys.data() + i));
        outside |= ~((fx >= -2147483648.0f) & (fx < 2147483648.0f) & (fy >= -2147483648.0f) & (fy < 2147483648.0f));
        const int4 ix = truncate (fx), iy = truncate (fy);
        lowX = min (lowX, ix);
        highX = max (highX, ix);
        lowY = min (lowY, iy);
        highY = max (highY, iy);
    }

    int64_t x0 = lowX[0], x1 = highX[0], y0 = lowY[0], y1 = highY[0];
    bool inRange = true;
    for (int i = 0; i < 4; ++i)
    {
        x0 = std::min (x0, (int64_t) lowX[i]);
        x1 = std::max (x1, (int64_t) highX[i]);
        y0 = std::min (y0, (int64_t) lowY[i]);
        y1 = std::max (y1, (int64_t) highY[i]);
        inRange = inRange && outside[i] == 0;
    }

    const float fz0 = hazemath::floor (z);
    const int64_t columns = x1 - x0 + 2, rows = y1 - y0 + 2;
    const int64_t cellColumns = columns - 1, cellRows = rows - 1;
    if (! inRange || ! hazemath::fitsInt32 (fz0) || columns * rows * 2 > (int64_t) table.size()
        || cellColumns * cellRows * 8 > (int64_t) corners.size())
    {
        for (size_t i = 0; i < count; ++i)
            sum[i] += valueNoise3 (xs[i], ys[i], z) * weight;
        return;
    }

    const auto iz = (int32_t) fz0;
    const size_t plane = (size_t) (columns * rows);
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t c = 0; c < columns; ++c)
        {
            const auto n = (size_t) (r * columns + c);
            table[n] = latticeValue ((int32_t) (x0 + c), (int32_t) (y0 + r), iz);
            table[n + plane] = latticeValue ((int32_t) (x0 + c), (int32_t) (y0 + r), iz + 1);
        }

    // Each lattice cell's four corners at both depths side by side: a point fetches its eight
    // with two loads.
    for (int64_t r = 0; r < cellRows; ++r)
        for (int64_t c = 0; c < cellColumns; ++c)
        {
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

    const float4 fz = splat (hazemath::quintic (z - fz0));
    const auto cols = (int32_t) cellColumns;

    for (size_t i = 0; i < padded; i += 4)
    {
        const float4 x = load (xs.data() + i), y = load (ys.data() + i);
        const float4 fx0 = floor (x), fy0 = floor (y);
        const float4 fx = quintic (x - fx0), fy = quintic (y - fy0);
        const int4 index = (truncate (fy0) - (int32_t) y0) * cols + (truncate (fx0) - (int32_t) x0);

        // The eight corners of each lane's lattice cell: across, then down, in each depth.
        float4 a[4], b[4];
        for (int k = 0; k < 4; ++k)
        {
            a[k] = load (corners.data() + (size_t) index[k] * 8);
            b[k] = load (corners.data() + (size_t) index[k] * 8 + 4);
        }
        transpose (a[0], a[1], a[2], a[3]);
        transpose (b[0], b[1], b[2], b[3]);

        // In valueNoise3's order: across, then down, then in depth.
        const float4 x00 = lerp (a[0], a[1], fx);
        const float4 x10 = lerp (a[2], a[3], fx);
        const float4 x01 = lerp (b[0], b[1], fx);
        const float4 x11 = lerp (b[2], b[3], fx);
        const float4 v = lerp (lerp (x00, x10, fy), lerp (x01, x11, fy), fz) * weight;

        if (i + 4 <= count)
            store (sum + i, load (sum + i) + v);
        else
            for (size_t k = 0; i + k < count; ++k)
                sum[i + k] += v[k];
    }
}
} // namespace vorla::ui
