/*
 * Paints an animated contour-map haze into a software ARGB image, one pixel per cell. render picks
 * the four-lane or the AVX2 eight-lane build, and renderWith then runs four passes in order. Pass
 * 1 makes warp, hue and bloom noise on a coarse grid. Pass 2 makes height noise on the fine grid,
 * at positions moved by the interpolated warp. Pass 3 resamples the fine values for each cell and
 * adds texture and a hue-wheel colour. Pass 4 adds shading, bloom and contour lines. Fixed
 * per-cell data come from the constructor, and the lattice texture planes are kept between
 * renders.
 */
#include "editor/haze/HazeField.h"

#include "editor/haze/HazeMotion.h"
#include "editor/Palette.h"
#include "editor/haze/Float8.h"
#include "editor/haze/HazeMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace vorla::ui
{
namespace
{
    using hazemath::lerp;
    using hazemath::quintic;
    using hazemath::smoothstep;

    struct Rgb
    {
        float r, g, b;

        Rgb() = default;
        constexpr Rgb (float red, float green, float blue) : r (red), g (green), b (blue) {}
        explicit Rgb (juce::Colour c) : r (c.getRed()), g (c.getGreen()), b (c.getBlue()) {}

        Rgb operator+ (Rgb o) const { return { r + o.r, g + o.g, b + o.b }; }
        Rgb operator- (Rgb o) const { return { r - o.r, g - o.g, b - o.b }; }
        Rgb operator* (Rgb o) const { return { r * o.r, g * o.g, b * o.b }; }
        Rgb operator* (float s) const { return { r * s, g * s, b * s }; }
    };

    constexpr int fineCount = HazeField::fineColumns * HazeField::fineRows;
    constexpr int coarseCount = HazeField::coarseColumns * HazeField::coarseRows;
    constexpr int cellCount = HazeField::cellColumns * HazeField::cellRows;

    // A cell grid with room for the spare lanes of its last eight cells; a coarse grid with room
    // for a load of four at its last point.
    constexpr size_t cellPlane = cellCount + 8;
    constexpr size_t coarsePlane = coarseCount + 4;

    // A fine row at the cell columns: one value per column, the spare lanes included; height,
    // bloom and hue, each at the left and the right fine point.
    enum class FineValue { height, bloom, hue };
    constexpr size_t cellStride = HazeField::cellColumns + 1;
    // A cached fine row holds its three values one after another, each as a run of left points and
    // then a run of right points, cellStride entries per run; fineAtCells holds two such rows.
    constexpr size_t fineValuesAtCells = 3 * 2 * cellStride;

    using namespace float4ops;
    using namespace float8ops;

    // The hue wheel's colours and each one's step to the next, laid out so that four cells fetch
    // theirs with a load each and a transpose, eight with a permutation per channel.
    struct WheelColours
    {
        // Segment s runs from wheel colour s to colour s + 1, and the last one runs back to the
        // first, so the wheel closes. The vector entries keep a zero fourth lane for the
        // transpose, and the per-channel arrays keep two zero entries so an eight-float load stays
        // inside them.
        explicit WheelColours (const Rgb (&wheel)[6])
        {
            for (size_t s = 0; s < 6; ++s)
            {
                const Rgb from = wheel[s], to = wheel[(s + 1) % 6];
                const Rgb step = to - from;
                colours[s] = float4 { from.r, from.g, from.b, 0.0f };
                steps[s] = float4 { step.r, step.g, step.b, 0.0f };
                for (size_t c = 0; c < 3; ++c)
                {
                    channels[c][s] = colours[s][c];
                    channelSteps[c][s] = steps[s][c];
                }
            }
        }

        float4 colours[6], steps[6];
        float channels[3][8] {}, channelSteps[3][8] {};
    };

    // Red, green and blue of the wheel in each lane's segment (0 to 5) at the fraction m.
    void wheelAt (const WheelColours& wheel, int4 segment, float4 m, float4 (&rgb)[3])
    {
        float4 from[4], step[4];
        for (int k = 0; k < 4; ++k)
        {
            // Each lane's segment must be 0 to 5. After the transposes, from[c] and step[c] hold
            // channel c for all four lanes, and the zero fourth rows go unused.
            from[k] = wheel.colours[segment[k]];
            step[k] = wheel.steps[segment[k]];
        }
        transpose (from[0], from[1], from[2], from[3]);
        transpose (step[0], step[1], step[2], step[3]);
        for (int c = 0; c < 3; ++c)
            rgb[c] = from[c] + step[c] * m;
    }

    // Each value's exp in place, in a loop of its own: the library calls it makes keep no vectors
    // of the caller waiting in memory.
    [[gnu::noinline]] void expOfEach (float* values, int count)
    {
        for (int i = 0; i < count; ++i)
            values[i] = hazemath::exp (values[i]);
    }

#if VORLA_AVX2_BUILD
VORLA_BEGIN_AVX2_BUILD
    void wheelAt (const WheelColours& wheel, int8 segment, float8 m, float8 (&rgb)[3])
    {
        for (int c = 0; c < 3; ++c)
        {
            // Lane k takes entry segment[k] of the eight loaded, so segments 0 to 5 pick real
            // wheel entries.
            const auto lookUp = [segment] (const float* values)
            { return (float8) _mm256_permutevar8x32_ps (_mm256_loadu_ps (values), (__m256i) segment); };
            rgb[c] = lookUp (wheel.channels[c]) + lookUp (wheel.channelSteps[c]) * m;
        }
    }
VORLA_END_AVX2_BUILD
#endif
} // namespace

float latticeValue (int32_t ix, int32_t iy, int32_t iz) noexcept
{
    // Wrapping 32-bit products: unsigned, so the overflow is defined.
    uint32_t h = ((uint32_t) ix * 374761393u) ^ ((uint32_t) iy * 668265263u) ^ ((uint32_t) iz * 1274126177u);
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    // The hash is mapped onto -1 to 1 through a double: h = 0 gives -1 and h = 4294967295 gives 1.
    // The same lattice point always gives the same value.
    return (float) ((double) h / 4294967295.0 * 2.0 - 1.0);
}

float valueNoise3 (float x, float y, float z) noexcept
{
    // Trilinear blend of the eight lattice values around the point, each axis weighted by the
    // quintic of its fraction, so the slope flattens at lattice planes and the result stays within
    // -1 to 1.
    const float fx0 = std::floor (x), fy0 = std::floor (y), fz0 = std::floor (z);
    const auto x0 = hazemath::truncate (fx0), y0 = hazemath::truncate (fy0), z0 = hazemath::truncate (fz0);
    const float fx = quintic (x - fx0), fy = quintic (y - fy0), fz = quintic (z - fz0);

    const float x00 = lerp (latticeValue (x0, y0, z0), latticeValue (x0 + 1, y0, z0), fx);
    const float x10 = lerp (latticeValue (x0, y0 + 1, z0), latticeValue (x0 + 1, y0 + 1, z0), fx);
    const float x01 = lerp (latticeValue (x0, y0, z0 + 1), latticeValue (x0 + 1, y0, z0 + 1), fx);
    const float x11 = lerp (latticeValue (x0, y0 + 1, z0 + 1), latticeValue (x0 + 1, y0 + 1, z0 + 1), fx);

    return lerp (lerp (x00, x10, fy), lerp (x01, x11, fy), fz);
}

float fractalNoise (float x, float y, float z, int octaves, float gain) noexcept
{
    // Octaves are weighted by powers of gain and divided by the weights' sum, so two octaves with
    // gain 0.5 give (n0 + 0.5 n1) / 1.5. Each octave scales x and y by 2.03 and z by 1.7.
    float sum = 0.0f, weight = 1.0f, total = 0.0f;

    for (int octave = 0; octave < octaves; ++octave)
    {
        sum += valueNoise3 (x, y, z) * weight;
        total += weight;
        weight *= gain;
        x *= 2.03f;
        y *= 2.03f;
        z *= 1.7f;
    }

    return sum / total;
}

HazeField::HazeField()
    : image (juce::Image::ARGB, cellColumns, cellRows, true, juce::SoftwareImageType()),
      height (fineCount), bloomFine (fineCount), hueFine (fineCount),
      warpX (coarsePlane), warpY (coarsePlane), hueCoarse (coarsePlane), bloomCoarse (coarsePlane),
      baseNoise (cellPlane), cellRandom (cellPlane), heightCells (cellPlane), bloomCells (cellPlane),
      texture (cellPlane), cellColour (3 * cellPlane),
      pointX (coarseCount), pointY (coarseCount), fineAtCells (2 * fineValuesAtCells),
      texturePlanes (3 * (size_t) cellCount + cellPlane), noiseGrid (fineCount)
{
    // The fine-grid cell and position of each cell column and row.
    for (int j = 0; j < cellColumns + 3; ++j)
    {
        // A cell is three units wide, and its centre is clamped to 619 before it is scaled into
        // fine-grid units: column 0 lands at 1.5 * 0.1987076 = 0.298, giving index 0 and fraction
        // 0.298. Entries past the last column repeat that column, so the spare lanes of a row's
        // last load read points inside the row.
        const float gx = std::min (((float) std::min (j, cellColumns - 1) + 0.5f) * 3.0f, 619.0f) * 0.1987076f;
        // The index is capped one short of the last fine column, so index + 1 is always a fine
        // point.
        columnIndex[(size_t) j] = std::min ((int) gx, fineColumns - 2);
        columnFraction[(size_t) j] = gx - (float) columnIndex[(size_t) j];
    }

    for (int i = 0; i < cellRows; ++i)
    {
        const float gy = std::min (((float) i + 0.5f) * 3.0f, 399.0f) * 0.19799499f;
        rowIndex[(size_t) i] = std::min ((int) gy, fineRows - 2);
        rowFraction[(size_t) i] = gy - (float) rowIndex[(size_t) i];
    }

    for (int i = 0; i < cellRows; ++i)
    {
        for (int j = 0; j < cellColumns; ++j)
        {
            const int px = std::min ((int) (((float) j + 0.5f) * 3.0f), 619);
            const int py = std::min ((int) (((float) i + 0.5f) * 3.0f), 399);
            const auto n = (size_t) (i * cellColumns + j);

            // Fixed per cell: base noise at a constant depth, rescaled to 0 to 1, and a random
            // offset in 0 to 1 from depth 7 of the lattice, which staggers each cell's twinkle.
            baseNoise[n] = valueNoise3 ((float) px * 0.42f, (float) py * 0.42f, 3.3f) * 0.5f + 0.5f;
            cellRandom[n] = (latticeValue (px, py, 7) + 1.0f) * 0.5f;
        }
    }

    // Taken over the real cells only, without the padding; prepareTexturePlanes bounds the lattice
    // depths a render needs from this range.
    const auto [lowest, highest] = std::minmax_element (cellRandom.begin(), cellRandom.begin() + cellCount);
    cellRandomRange = { *lowest, *highest };
}

void HazeField::render (const HazeFrame& frame)
{
    // Runs renderWith instantiated for the build tag type that inBuild passes for build.
    inBuild (build, [&] (auto buildTag) { renderWith<decltype (buildTag)> (frame); });
}

template <typename Build>
void HazeField::renderWith (const HazeFrame& frame)
{
    using Lanes = typename HazeLanes<Build>::Lanes;
    using Float = typename Lanes::Float;
    using Int = typename Lanes::Int;
    constexpr int lanes = Lanes::count;

    const auto& state = frame.state;
    const float driftPhase = frame.driftPhase, onset = frame.onset, bloomAmount = frame.bloomAmount;
    const float intensity = frame.intensity, sparkle = frame.sparkle, burnHeat = frame.burnHeat;
    const auto& p = state.current;
    const auto& def = state.defaults;
    const auto palette = paletteFor (state.mode);

    // The noise-space step between fine points is 0.025 when space is at its default, and it
    // doubles for each 0.625 that space rises above it, so a larger space fits more features.
    // Width above its default shrinks xStep, which stretches features sideways.
    const float yStep = 5.0f / (200.0f * std::pow (2.0f, 1.6f * (def.space - p.space)));
    const float xStep = yStep / ((0.5714f * p.width + 0.6f) / (0.5714f * def.width + 0.6f));
    // Blend and its complement are measured against their defaults and capped at 1, and the 0.01
    // floors stop a zero default from dividing by zero. Warp grows with haze and with blend below
    // its default.
    const float blendShare = std::min (p.blend / std::max (def.blend, 0.01f), 1.0f);
    const float warp = std::min ((1.0f - p.blend) / std::max (1.0f - def.blend, 0.01f), 1.0f) * 0.55f * p.haze;
    const float xOffset = 0.35f * driftPhase;
    const float yOffset = 0.12f * driftPhase;

    static constexpr float intervalShift[] = { 0.25f, 0.5f, 0.0f };
    // Turns the whole wheel: swell, drift and onset move it, each of the three interval settings
    // adds a fixed offset, and choir shifts it by its distance from the default.
    const float hueShift = 0.2f * state.swell + 0.04f * driftPhase + 0.3f * onset
                         + intervalShift[std::clamp (p.interval, 0, 2)] + 0.15f * (p.choir - def.choir);

    // Below these thresholds the warp and bloom work is skipped; the bloom grids then go
    // unwritten, and pass 4 does not read them.
    const bool warpOn = warp > 0.001f;
    const bool bloomOn = bloomAmount > 0.001f;

    const Rgb wheel[6] = { Rgb (palette.hazeHue0), Rgb (palette.hazeHue1), Rgb (palette.hazeHue2),
                           Rgb (palette.hazeHue3), Rgb (palette.hazeHue4), Rgb (palette.hazeHue5) };

    // Pass 1: warp, hue and bloom on the coarse grid (every second fine point).
    const auto noiseAt = [this] (int count, float z, int octaves, float* out)
    { noiseGrid.fractalNoise<Build> ((size_t) count, z, octaves, 0.5f, out); };

    for (int r = 0; r <= 2 * (coarseRows - 1); r += 2)
    {
        for (int c = 0; c <= 2 * (coarseColumns - 1); c += 2)
        {
            const auto n = (size_t) ((r / 2) * coarseColumns + c / 2);
            pointX[n] = (float) c * xStep + xOffset;
            pointY[n] = (float) r * yStep + yOffset;
        }
    }

    // Samples of the points' positions scaled and offset, as fractalNoise is given them.
    float* const sampleX = noiseGrid.x();
    float* const sampleY = noiseGrid.y();
    // sampleAt writes into noiseGrid's sample buffers, which the next noiseAt reads, so each pair
    // must run in this order.
    const auto sampleAt = [&] (int count, float scale, float dx, float dy)
    {
        for (size_t n = 0; n < (size_t) count; ++n)
        {
            sampleX[n] = scale * pointX[n] + dx;
            sampleY[n] = scale * pointY[n] + dy;
        }
    };

    // Warp runs first because it moves pointX and pointY, so the hue and bloom samples below are
    // taken at warped positions. warpX and warpY keep the scaled offsets for pass 2.
    if (warpOn)
    {
        sampleAt (coarseCount, 1.3f, 5.1f, 1.7f);
        noiseAt (coarseCount, 0.7f * driftPhase + 21.0f, 2, warpX.data());
        sampleAt (coarseCount, 1.3f, -3.3f, 8.8f);
        noiseAt (coarseCount, 0.7f * driftPhase + 33.0f, 2, warpY.data());

        for (size_t n = 0; n < (size_t) coarseCount; ++n)
        {
            warpX[n] *= warp;
            warpY[n] *= warp;
            pointX[n] += warpX[n];
            pointY[n] += warpY[n];
        }
    }

    sampleAt (coarseCount, 0.55f, 17.0f, 3.0f);
    noiseAt (coarseCount, 0.5f * driftPhase + 50.0f, 2, hueCoarse.data());
    // Hue is stored six times over here and divided by 6 after interpolation in pass 2; whole
    // turns drop out in pass 3.
    for (size_t n = 0; n < (size_t) coarseCount; ++n)
        hueCoarse[n] = (hueCoarse[n] * 1.6f + hueShift) * 6.0f;

    if (bloomOn)
    {
        sampleAt (coarseCount, 0.7f, 31.7f, -12.3f);
        noiseAt (coarseCount, 0.8f * driftPhase + 7.0f, 2, bloomCoarse.data());
        for (size_t n = 0; n < (size_t) coarseCount; ++n)
            bloomCoarse[n] = std::clamp (bloomCoarse[n] * 1.6f + 0.25f, 0.0f, 1.0f);
    }

    // Pass 2: the landscape on the fine grid, the coarse values interpolated; four fine columns
    // at a time, two coarse columns and their midpoints.
    static_assert (fineColumns % 4 == 0);
    // Fine columns c to c + 3 read coarse points v0, v1 and v2 from c / 2 on. left gives (v0, v0,
    // v1, v1) and right gives (v0, v1, v1, v2), so these weights yield v0, the v0–v1 midpoint, v1
    // and the v1–v2 midpoint.
    const float4 tx { 0.0f, 0.5f, 0.0f, 0.5f };

    for (int r = 0; r < fineRows; ++r)
    {
        // Odd fine rows lie halfway between coarse row r / 2 and the next one; even rows sit on a
        // coarse row and use it as both.
        const float ty = (r & 1) != 0 ? 0.5f : 0.0f;
        const float rowY = (float) r * yStep + yOffset;

        for (int c = 0; c < fineColumns; c += 4)
        {
            const auto i00 = (size_t) ((r / 2) * coarseColumns + c / 2);
            const auto i01 = ty > 0.0f ? i00 + coarseColumns : i00;

            const auto bilinear = [&] (const std::vector<float>& grid)
            {
                // The coarse points at or left of each fine column, and at or right of it.
                const auto left = [&] (size_t i)
                {
                    const auto v = (__m128) load (grid.data() + i);
                    return (float4) _mm_unpacklo_ps (v, v);
                };
                const auto right = [&] (size_t i)
                {
                    const auto v = (__m128) load (grid.data() + i);
                    return (float4) _mm_shuffle_ps (v, v, _MM_SHUFFLE (2, 1, 1, 0));
                };
                const float4 a = left (i00) + (right (i00) - left (i00)) * tx;
                const float4 b = left (i01) + (right (i01) - left (i01)) * tx;
                return a + (b - a) * ty;
            };

            const auto n = (size_t) (r * fineColumns + c);
            float4 x = float4 { (float) c, (float) (c + 1), (float) (c + 2), (float) (c + 3) } * xStep + xOffset;
            float4 y = splat (rowY);

            if (warpOn)
            {
                x += bilinear (warpX);
                y += bilinear (warpY);
            }

            store (sampleX + n, x);
            store (sampleY + n, y);
            store (hueFine.data() + n, bilinear (hueCoarse) / 6.0f);

            if (bloomOn)
                store (bloomFine.data() + n, bilinear (bloomCoarse));
        }
    }

    // Height takes three octaves at depth driftPhase and is stretched by 1.9, so it clamps at -1
    // and 1 and peaks flatten there.
    noiseAt (fineCount, driftPhase, 3, height.data());
    for (auto& h : height)
        h = std::clamp (h * 1.9f, -1.0f, 1.0f);

    // Pass 3: per cell, the landscape resampled, the twinkling texture and the colour; a lane
    // per cell (the spare lanes of a row's last ones run into the next row, which overwrites them,
    // or into the grids' padding).
    const float tintAmount = 0.7f * (def.tint - p.tint);
    // The sign of tintAmount picks amber or sky, and its size sets how far colours move toward it.
    // Positive shine lifts colours toward white, and negative shine scales them toward black.
    const Rgb tintTarget (tintAmount > 0.0f ? palette.amber : palette.sky);
    const float shineAmount = 0.6f * (p.shine - def.shine);
    const Rgb hue0 (palette.hazeHue0);
    const float hueMix = palette.hueStrength * 0.38f * blendShare;
    renderTexture<Build> (frame.twinklePhase);
    const WheelColours wheelColours (wheel);
    // Clears the row cache, because the fine grids now hold this render's values and rows cached
    // by the last render are stale.
    fineAtCellsRow = { -1, -1 };

    for (int i = 0; i < cellRows; ++i)
    {
        const float fy = rowFraction[(size_t) i];
        // Slots are chosen by the fine row's parity, so a cell row's top and bottom never evict
        // each other, and the next cell row reuses any fine rows it shares.
        const float* top = fineRowAtCells<Build> (rowIndex[(size_t) i], bloomOn);
        const float* bottom = fineRowAtCells<Build> (rowIndex[(size_t) i] + 1, bloomOn);

        for (int j = 0; j < cellColumns; j += lanes)
        {
            const auto cell = (size_t) (i * cellColumns + j);
            const Float fx = Lanes::load (columnFraction.data() + j);

            const Float w00 = (1.0f - fx) * (1.0f - fy), w10 = fx * (1.0f - fy);
            const Float w01 = (1.0f - fx) * fy, w11 = fx * fy;
            Float weighted[3] {}; // of each FineValue
            for (size_t value = 0; value < 3; ++value)
            {
                if (value == (size_t) FineValue::bloom && ! bloomOn)
                    continue;
                const size_t left = value * 2 * cellStride + (size_t) j, right = left + cellStride;
                weighted[value] = Lanes::load (top + left) * w00 + Lanes::load (top + right) * w10 + Lanes::load (bottom + left) * w01
                                + Lanes::load (bottom + right) * w11;
            }

            Lanes::store (heightCells.data() + cell, weighted[(size_t) FineValue::height]);
            Lanes::store (bloomCells.data() + cell, weighted[(size_t) FineValue::bloom]);

            const Float hue = weighted[(size_t) FineValue::hue];
            // The fraction of a turn times 6: hue 1.3 gives w = 1.8, segment 1 and m = smoothstep
            // (0.8) = 0.896.
            const Float w = (hue - floor (hue)) * 6.0f;

            // The wheel's segment, the whole part of w modulo 6: w is 0 to 6 for a finite hue, and
            // what is not (a NaN, an infinity) takes the remainder lane by lane.
            const Int whole = truncate (w);
            // A hue just below a whole number, such as -1e-10, makes the fraction round to 1 and w
            // exactly 6, which wraps to segment 0.
            Int segment = select (whole > 5, whole - 6, whole);
            if (any ((whole < 0) | (whole > 11)))
                for (int k = 0; k < lanes; ++k)
                    segment[k] = (whole[k] % 6 + 6) % 6;
            Float wheelColour[3];
            wheelAt (wheelColours, segment, smoothstep (w - floor (w)), wheelColour);

            const float hue0Channels[3] = { hue0.r, hue0.g, hue0.b };
            const float tintChannels[3] = { tintTarget.r, tintTarget.g, tintTarget.b };
            for (int c = 0; c < 3; ++c)
            {
                // Each channel starts at the first wheel colour and moves toward the lane's wheel
                // colour by hueMix; tint and then shine act on the result.
                Float colour = hue0Channels[c] + (wheelColour[c] - hue0Channels[c]) * hueMix;

                if (tintAmount != 0.0f)
                    colour = colour + (tintChannels[c] - colour) * std::abs (tintAmount);

                if (shineAmount > 0.0f)
                    colour = colour + (255.0f - colour) * shineAmount;
                else if (shineAmount < 0.0f)
                    colour = colour * (1.0f + shineAmount);

                // The three channels go to planes cellPlane apart, so the spare lanes of the last
                // cells land in each plane's padding.
                Lanes::store (cellColour.data() + (size_t) c * cellPlane + cell, colour);
            }
        }
    }

    // Pass 4: shading, bloom and contour lines into the image, a lane per cell.
    const bool night = state.mode == 2;
    const float sign = night ? 1.0f : -1.0f;
    const float spacing = night ? 0.3f : 0.105f;
    const float strength = night ? intensity : 3.0f * intensity;
    const float lineBase = std::min (strength + 0.35f, 1.0f) * 0.55f;
    // One to three contour lines: feed 0.5 gives (int) 1.25 = 1, so two lines, and a feed of 0.8
    // or more gives three.
    const int lines = std::min ((int) (p.feed * 2.5f), 2) + 1;
    // The line colour is the cell colour times these factors: brightened at night, and by day the
    // palette's line tint when it has alpha, or else a 0.6 grey.
    const Rgb lineFactor = night ? Rgb (1.25f, 1.25f, 1.25f)
                         : palette.lineTint.getAlpha() != 0 ? Rgb (palette.lineTint) * (1.0f / 255.0f)
                                                            : Rgb (0.6f, 0.6f, 0.6f);
    // Burn's share of the bloom, capped at 1, moves the bloom colour from rose up to 80% of the
    // way to amber.
    const float burnShare = std::min (std::max (0.35f * burnHeat / std::max (bloomAmount, 0.001f), 0.0f), 1.0f);
    const Rgb bloomColour (palette.rose.interpolatedWith (palette.amber, burnShare * 0.8f));
    const Rgb background (palette.background);
    const Rgb shadow (palette.shadow);

    const float backgroundChannels[3] = { background.r, background.g, background.b };
    const float shadowChannels[3] = { shadow.r, shadow.g, shadow.b };
    const float bloomChannels[3] = { bloomColour.r, bloomColour.g, bloomColour.b };
    const float lineFactors[3] = { lineFactor.r, lineFactor.g, lineFactor.b };

    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

    // The distance between the neighbours a column's slope across is taken from: two columns,
    // one at the edges.
    std::array<float, cellStride> across;
    across.fill (2.0f);
    across[0] = across[cellColumns - 1] = 1.0f;

    // A row's gradient and ridge (its falloff and the height it scales), made before its colours:
    // the falloff's exp is a library call, and a loop of nothing else keeps the colour work's
    // vectors out of its way.
    std::array<float, cellStride> gradients, falloffs, ridgeScales;
    std::array<float, cellStride + 2> edged; // the row with its first and last height repeated beyond its ends

    for (int y = 0; y < cellRows; ++y)
    {
        const int up = std::max (y - 1, 0), down = std::min (y + 1, cellRows - 1);
        const float* row = heightCells.data() + y * cellColumns;
        const float* above = heightCells.data() + up * cellColumns;
        const float* below = heightCells.data() + down * cellColumns;

        // Because edged[x] = row[x - 1] and edged[x + 2] = row[x + 1], loads at x and at x + 2
        // give each lane its left and right neighbours. At the first and last columns the repeated
        // end makes the difference one-sided, matching the 1 in across.
        edged[0] = row[0];
        std::copy (row, row + cellColumns, edged.begin() + 1);
        edged[cellColumns + 1] = edged[cellColumns + 2] = row[cellColumns - 1];

        for (int x = 0; x < cellColumns; x += lanes)
        {
            // The height's slope across and down, as central differences (one-sided at the edges).
            const Float left = Lanes::load (edged.data() + x), right = Lanes::load (edged.data() + x + 2);
            const Float gx = (right - left) / Lanes::load (across.data() + x);
            // Rows are clamped at the top and bottom, so down - up is 1 there and 2 elsewhere.
            const Float gy = (Lanes::load (below + x) - Lanes::load (above + x)) / (float) (down - up);
            // The floor stops the contour distances below from dividing by zero on flat ground.
            const Float grad = max (sqrt (gx * gx + gy * gy), Lanes::splat (1.0e-4f));
            Lanes::store (gradients.data() + x, grad);

            if (! night)
            {
                // Day ridge: a Gaussian in height centred on 0.09 and widened on steep ground. The
                // exp of -z * z is taken by expOfEach after this loop, and the result is scaled by
                // 0.07 / sigma.
                const Float sigma = sqrt (grad * grad / 6.0f + 0.0049f);
                const Float z = (sign * Lanes::load (row + x) - 0.09f) / sigma;
                Lanes::store (falloffs.data() + x, -(z * z));
                Lanes::store (ridgeScales.data() + x, 0.07f / sigma);
            }
        }

        if (! night)
            expOfEach (falloffs.data(), cellColumns);

        // The ARGB software image holds one 32-bit pixel per cell, so a row is indexed as 32-bit
        // words.
        auto* pixelRow = reinterpret_cast<uint32_t*> (pixels.getLinePointer (y));

        for (int x = 0; x < cellColumns; x += lanes)
        {
            const auto cell = (size_t) (y * cellColumns + x);
            const int lanesInRow = std::min (lanes, cellColumns - x);
            const Float h = Lanes::load (row + x);
            const Float hs = sign * h;
            const Float grad = Lanes::load (gradients.data() + x);
            const Float tex = Lanes::load (texture.data() + cell);
            // Sparkle moves the shading from a flat 1 (sparkle 0) to twice the texture (sparkle
            // 1).
            const Float shade = 2.0f * sparkle * tex + (1.0f - sparkle);

            Float c[3];
            for (int ch = 0; ch < 3; ++ch)
                c[ch] = Lanes::load (cellColour.data() + (size_t) ch * cellPlane + cell);

            Float colour[3];

            if (night)
            {
                // Night: starting from the background, low ground moves toward the shadow colour
                // by -h * strength, and high ground moves toward the cell colour by 1.2 * h *
                // strength.
                const Int low = h < 0.0f;
                const Float f = select (low, -h * strength, 1.2f * h * strength);
                for (int ch = 0; ch < 3; ++ch)
                {
                    const Float target = select (low, Lanes::splat (shadowChannels[ch]), c[ch]);
                    colour[ch] = backgroundChannels[ch] + (target - backgroundChannels[ch]) * (shade * f);
                }
            }
            else
            {
                const Float half = 0.5f * max (grad, Lanes::splat (0.05f));
                // The edge ramps from 0 to 1 across a height band max (grad, 0.05) wide, centred
                // on 0.105, so on slopes of at least 0.05 the band is about one cell wide.
                const Float edge = clamp ((hs - (0.105f - half)) / (2.0f * half), Lanes::splat (0.0f), Lanes::splat (1.0f));
                const Float ridge = Lanes::load (falloffs.data() + x) * Lanes::load (ridgeScales.data() + x) * 0.6f;
                const Float a = clamp ((ridge + smoothstep (edge)) * strength * 0.6f * shade, Lanes::splat (0.0f), Lanes::splat (1.0f));
                // Day colour multiplies the background: a = 0 leaves it unchanged, and a = 1
                // scales it by the cell colour over 255.
                for (int ch = 0; ch < 3; ++ch)
                    colour[ch] = backgroundChannels[ch] * (c[ch] * (a / 255.0f) + (1.0f - a));
            }

            if (bloomOn)
            {
                const Float bc = Lanes::load (bloomCells.data() + cell);
                const Float b = bc * bc * bloomAmount;
                for (int ch = 0; ch < 3; ++ch)
                    colour[ch] = night ? colour[ch] + (bloomChannels[ch] - colour[ch]) * b
                                       : colour[ch] * (bloomChannels[ch] * (b / 255.0f) + (1.0f - b));
            }

            Float v = Lanes::splat (0.0f);
            for (int line = 0; line < lines; ++line)
            {
                // The height distance to each line level, divided by the slope, gives a distance
                // in cells. The tent min (1.5 - dk, dk + 0.5) peaks at dk = 0.5 and is zero beyond
                // -0.5 and 1.5, so dk = 0 gives 0.5.
                const Float dk = (hs - (spacing + 0.14f * (float) line)) / grad;
                v = max (v, clamp (min (1.5f - dk, dk + 0.5f), Lanes::splat (0.0f), Lanes::splat (1.0f)));
            }

            const Int drawn = v > 0.0f;
            // Texture varies the line strength by up to half of lineBase, and the result is capped
            // at 1 before the tent scales it.
            const Float lineStrength = min ((0.5f * tex + 0.75f) * lineBase, Lanes::splat (1.0f)) * v;
            for (int ch = 0; ch < 3; ++ch)
            {
                const Float lineColour = min (c[ch] * lineFactors[ch], Lanes::splat (255.0f));
                colour[ch] = select (drawn, colour[ch] + (lineColour - colour[ch]) * lineStrength, colour[ch]);
            }

            // Each channel rounded to a byte (NaN reads as 0 so every pixel stays well-formed), packed
            // into opaque pixels.
            Int pixel = Lanes::splat ((int32_t) 0xff000000u);
            for (int ch = 0; ch < 3; ++ch)
            {
                // 127.6 + 0.5 truncates to 128. Red goes to bits 16 to 23, green to 8 to 15 and
                // blue to 0 to 7, under the opaque alpha.
                const Float rounded = colour[ch] + 0.5f;
                const Int byte = truncate (select (rounded > 0.0f, select (rounded < 255.0f, rounded, Lanes::splat (255.0f)), Lanes::splat (0.0f)));
                pixel |= byte << (16 - 8 * ch);
            }
            // A row's last chunk may hold fewer cells than lanes; those are written one by one, so
            // no pixel past the row is touched.
            if (lanesInRow == lanes)
                Lanes::store (reinterpret_cast<int32_t*> (pixelRow + x), pixel);
            else
                for (int k = 0; k < lanesInRow; ++k)
                    pixelRow[x + k] = (uint32_t) pixel[k];
        }
    }
}

template <typename Build>
void HazeField::renderTexture (float twinklePhase)
{
    using Lanes = typename HazeLanes<Build>::Lanes;
    using Float = typename Lanes::Float;
    using Int = typename Lanes::Int;
    // True when the planes hold every depth this render reads; otherwise each lane's lattice value
    // is hashed directly.
    const bool fromTexturePlanes = prepareTexturePlanes (twinklePhase);

    for (int i = 0; i < cellRows; ++i)
    {
        for (int j = 0; j < cellColumns; j += Lanes::count)
        {
            const auto cell = (size_t) (i * cellColumns + j);
            // Each cell's random offset shifts its phase, so cells move to the next lattice depth
            // at different times, with u fading from depth step + 99 to depth step + 100.
            const Float t = Lanes::load (cellRandom.data() + cell) + twinklePhase;
            const Float tFloor = floor (t);
            const Int step = truncate (tFloor);
            const Float u = quintic (t - tFloor);
            Float ab[2] {}; // the lattice values at the depths step + 99 and step + 100
            for (int d = 0; d < 2; ++d)
            {
                const Int depth = step + (99 + d);
                if (fromTexturePlanes)
                {
                    // Each lane from its depth's plane.
                    const Int slot = depth & 3;
                    // Plane s holds the depth whose low two bits are s: each lane starts from
                    // plane 0 and is replaced wherever its slot names another plane.
                    ab[d] = Lanes::load (texturePlanes.data() + cell);
                    for (int s = 1; s < 4; ++s)
                        ab[d] = select (slot == s, Lanes::load (texturePlanes.data() + (size_t) s * cellCount + cell), ab[d]);
                }
                else
                {
                    // Spare lanes past the last column hash the last column instead.
                    for (int k = 0; k < Lanes::count; ++k)
                        ab[d][k] = latticeValue (std::min (j + k, cellColumns - 1), i, depth[k]);
                }
            }
            const Float a = ab[0], b = ab[1];
            // The blend is divided by the length of its weights, 0.707 at u = 0.5, so halfway
            // between depths the texture is not flattened toward zero; the result is then mapped
            // to 0 to 1.
            const Float v = clamp ((a + (b - a) * u) / sqrt ((1.0f - u) * (1.0f - u) + u * u) * 0.5f + 0.5f, Lanes::splat (0.0f),
                                   Lanes::splat (1.0f));
            Lanes::store (texture.data() + cell, 0.55f * Lanes::load (baseNoise.data() + cell) + 0.45f * v);
        }
    }
}

template <typename Build>
const float* HazeField::fineRowAtCells (int fineRow, bool withBloom)
{
    // The cache is keyed by row alone, not by withBloom; this holds because bloomOn is fixed
    // within a render and renderWith clears the cache at each render.
    const auto slot = (size_t) (fineRow & 1);
    float* values = fineAtCells.data() + slot * fineValuesAtCells;
    if (fineAtCellsRow[slot] == fineRow)
        return values;

    fineAtCellsRow[slot] = fineRow;
    const std::vector<float>* grids[] = { &height, &bloomFine, &hueFine };
    for (size_t g = 0; g < std::size (grids); ++g)
    {
        if (g == (size_t) FineValue::bloom && ! withBloom)
            continue;

        const float* source = grids[g]->data() + fineRow * fineColumns;
        float* left = values + g * 2 * cellStride;
        float* right = left + cellStride;
#if VORLA_AVX2_BUILD
        if constexpr (std::is_same_v<Build, Avx2Build>)
        {
            static_assert (cellStride % 8 == 0);
            for (size_t j = 0; j < cellStride; j += 8)
            {
                // Gathers fine points columnIndex[j] and the ones after them, eight columns at
                // once, using a 4-byte float stride.
                const __m256i index = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (columnIndex.data() + j));
                _mm256_storeu_ps (left + j, _mm256_i32gather_ps (source, index, 4));
                _mm256_storeu_ps (right + j, _mm256_i32gather_ps (source + 1, index, 4));
            }
            continue;
        }
#endif
        for (size_t j = 0; j < cellStride; ++j)
        {
            left[j] = source[columnIndex[j]];
            right[j] = source[columnIndex[j] + 1];
        }
    }
    return values;
}

bool HazeField::prepareTexturePlanes (float twinklePhase)
{
    // The lattice depths this render's texture reads: step + 99 and step + 100 of every cell, the
    // step being floor (cellRandom + twinklePhase), which rises with cellRandom.
    const auto stepAt = [twinklePhase] (float random) { return (int64_t) hazemath::truncate (hazemath::floor (random + twinklePhase)); };
    // For example, cellRandom spanning 0 to 0.99 with twinklePhase 2.4 gives steps 2 and 3, so
    // depths 101 to 103. The 64-bit values keep step + 100 from overflowing before the range
    // check.
    const int64_t first = stepAt (cellRandomRange.first) + 99, last = stepAt (cellRandomRange.second) + 100;

    // When there are more depths than planes, or a depth falls outside int32, renderTexture hashes
    // every lane directly.
    if (last < first || last - first >= (int64_t) texturePlaneDepths.size() || first < INT32_MIN || last > INT32_MAX)
        return false;

    for (auto z = (int32_t) first; z <= (int32_t) last; ++z)
    {
        // Depth z lives in plane z & 3, and a plane already filled for z, even by an earlier
        // render, is kept as it is.
        const auto slot = (size_t) (z & 3);
        if (texturePlaneDepths[slot] == z && texturePlaneFilled[slot])
            continue;

        auto* plane = texturePlanes.data() + slot * (size_t) cellCount;
        for (int i = 0; i < cellRows; ++i)
            for (int j = 0; j < cellColumns; ++j)
                plane[i * cellColumns + j] = latticeValue (j, i, z);

        texturePlaneDepths[slot] = z;
        texturePlaneFilled[slot] = true;
    }
    return true;
}

// The AVX2 instantiations sit inside the build markers so they compile for that target; the plain
// build's helpers are instantiated through renderWith.
template void HazeField::renderWith<PlainBuild> (const HazeFrame&);
VORLA_BEGIN_AVX2_BUILD
template const float* HazeField::fineRowAtCells<Avx2Build> (int, bool);
template void HazeField::renderTexture<Avx2Build> (float);
template void HazeField::renderWith<Avx2Build> (const HazeFrame&);
VORLA_END_AVX2_BUILD
} // namespace vorla::ui
