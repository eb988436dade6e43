#include "editor/haze/HazeField.h"

#include "editor/haze/HazeMotion.h"
#include "editor/Palette.h"
#include "editor/haze/Float4.h"
#include "editor/haze/HazeMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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

    // A cell grid with room for the spare lanes of its last four cells.
    constexpr size_t cellPlane = cellCount + 4;

    // A fine row at the cell columns: one value per column, the spare lanes included; height,
    // bloom and hue, each at the left and the right fine point.
    enum class FineValue { height, bloom, hue };
    constexpr size_t cellStride = HazeField::cellColumns + 1;
    constexpr size_t fineValuesAtCells = 3 * 2 * cellStride;

    using namespace float4ops;

    // The hue wheel's colours and each one's step to the next, laid out so that four cells fetch
    // theirs with a load each and a transpose.
    class WheelColours
    {
    public:
        explicit WheelColours (const Rgb (&wheel)[6])
        {
            for (size_t s = 0; s < 6; ++s)
            {
                const Rgb from = wheel[s], to = wheel[(s + 1) % 6];
                const Rgb step = to - from;
                colours[s] = float4 { from.r, from.g, from.b, 0.0f };
                steps[s] = float4 { step.r, step.g, step.b, 0.0f };
            }
        }

        // Red, green and blue of the wheel in segment whole (modulo 6) at the fraction m.
        void at (int4 whole, float4 m, float4 (&rgb)[3]) const
        {
            float4 from[4], step[4];
            for (int k = 0; k < 4; ++k)
            {
                const auto segment = (size_t) ((whole[k] % 6 + 6) % 6);
                from[k] = colours[segment];
                step[k] = steps[segment];
            }
            transpose (from[0], from[1], from[2], from[3]);
            transpose (step[0], step[1], step[2], step[3]);
            for (int c = 0; c < 3; ++c)
                rgb[c] = from[c] + step[c] * m;
        }

    private:
        float4 colours[6], steps[6];
    };

    // The lattice values of four cells from the texture planes, each lane from its depth's plane.
    float4 fromPlanes (const float* planes, size_t cell, int4 depth)
    {
        const int4 slot = depth & 3;
        float4 v = load (planes + cell);
        for (int s = 1; s < 4; ++s)
            v = select (slot == s, load (planes + (size_t) s * cellCount + cell), v);
        return v;
    }

    // Each channel rounded to a byte (NaN reads as 0 so every pixel stays well-formed), packed
    // into opaque pixels.
    int4 opaquePixels (float4 red, float4 green, float4 blue)
    {
        const auto toByte = [] (float4 channel)
        {
            const float4 rounded = channel + 0.5f;
            return truncate (select (rounded > 0.0f, select (rounded < 255.0f, rounded, splat (255.0f)), splat (0.0f)));
        };
        return splat ((int32_t) 0xff000000u) | (toByte (red) << 16) | (toByte (green) << 8) | toByte (blue);
    }
} // namespace

float latticeValue (int32_t ix, int32_t iy, int32_t iz) noexcept
{
    // Wrapping 32-bit products: unsigned, so the overflow is defined.
    uint32_t h = ((uint32_t) ix * 374761393u) ^ ((uint32_t) iy * 668265263u) ^ ((uint32_t) iz * 1274126177u);
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    return (float) ((double) h / 4294967295.0 * 2.0 - 1.0);
}

float valueNoise3 (float x, float y, float z) noexcept
{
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
      warpX (coarseCount), warpY (coarseCount), hueCoarse (coarseCount), bloomCoarse (coarseCount),
      baseNoise (cellCount + 4), cellRandom (cellCount + 4), heightCells (cellCount + 4), bloomCells (cellCount + 4),
      texture (cellCount + 4), cellColour (3 * cellPlane),
      pointX (coarseCount), pointY (coarseCount), fineAtCells (2 * fineValuesAtCells),
      texturePlanes (4 * (size_t) cellCount + 4), sampleX (fineCount), sampleY (fineCount), noiseGrid (fineCount)
{
    // The fine-grid cell and position of each cell column and row.
    for (int j = 0; j < cellColumns + 3; ++j)
    {
        const float gx = std::min (((float) std::min (j, cellColumns - 1) + 0.5f) * 3.0f, 619.0f) * 0.1987076f;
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

            baseNoise[n] = valueNoise3 ((float) px * 0.42f, (float) py * 0.42f, 3.3f) * 0.5f + 0.5f;
            cellRandom[n] = (latticeValue (px, py, 7) + 1.0f) * 0.5f;
        }
    }
}

void HazeField::render (const HazeFrame& frame)
{
    const auto& state = frame.state;
    const float driftPhase = frame.driftPhase, onset = frame.onset, bloomAmount = frame.bloomAmount;
    const float intensity = frame.intensity, sparkle = frame.sparkle, burnHeat = frame.burnHeat;
    const auto& p = state.current;
    const auto& def = state.defaults;
    const auto palette = paletteFor (state.mode);

    const float yStep = 5.0f / (200.0f * std::pow (2.0f, 1.6f * (def.space - p.space)));
    const float xStep = yStep / ((0.5714f * p.width + 0.6f) / (0.5714f * def.width + 0.6f));
    const float blendShare = std::min (p.blend / std::max (def.blend, 0.01f), 1.0f);
    const float warp = std::min ((1.0f - p.blend) / std::max (1.0f - def.blend, 0.01f), 1.0f) * 0.55f * p.haze;
    const float xOffset = 0.35f * driftPhase;
    const float yOffset = 0.12f * driftPhase;

    static constexpr float intervalShift[] = { 0.25f, 0.5f, 0.0f };
    const float hueShift = 0.2f * state.swell + 0.04f * driftPhase + 0.3f * onset
                         + intervalShift[std::clamp (p.interval, 0, 2)] + 0.15f * (p.choir - def.choir);

    const bool warpOn = warp > 0.001f;
    const bool bloomOn = bloomAmount > 0.001f;

    const Rgb wheel[6] = { Rgb (palette.hazeHue0), Rgb (palette.hazeHue1), Rgb (palette.hazeHue2),
                           Rgb (palette.hazeHue3), Rgb (palette.hazeHue4), Rgb (palette.hazeHue5) };

    // Pass 1: warp, hue and bloom on the coarse grid (every second fine point).
    const auto noiseAt = [this] (int count, float z, int octaves, float* out)
    { noiseGrid.fractalNoise (sampleX.data(), sampleY.data(), (size_t) count, z, octaves, 0.5f, out); };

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
    const auto sampleAt = [this] (int count, float scale, float dx, float dy)
    {
        for (size_t n = 0; n < (size_t) count; ++n)
        {
            sampleX[n] = scale * pointX[n] + dx;
            sampleY[n] = scale * pointY[n] + dy;
        }
    };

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
    for (auto& hue : hueCoarse)
        hue = (hue * 1.6f + hueShift) * 6.0f;

    if (bloomOn)
    {
        sampleAt (coarseCount, 0.7f, 31.7f, -12.3f);
        noiseAt (coarseCount, 0.8f * driftPhase + 7.0f, 2, bloomCoarse.data());
        for (auto& bloom : bloomCoarse)
            bloom = std::clamp (bloom * 1.6f + 0.25f, 0.0f, 1.0f);
    }

    // Pass 2: the landscape on the fine grid, the coarse values interpolated; four fine columns
    // at a time, two coarse columns and their midpoints.
    static_assert (fineColumns % 4 == 0);
    const float4 tx { 0.0f, 0.5f, 0.0f, 0.5f };

    for (int r = 0; r < fineRows; ++r)
    {
        const float ty = (r & 1) != 0 ? 0.5f : 0.0f;
        const float rowY = (float) r * yStep + yOffset;

        for (int c = 0; c < fineColumns; c += 4)
        {
            const auto i00 = (size_t) ((r / 2) * coarseColumns + c / 2);
            const auto i01 = ty > 0.0f ? i00 + coarseColumns : i00;

            const auto bilinear = [&] (const std::vector<float>& grid)
            {
                const auto left = [&] (size_t i) { return float4 { grid[i], grid[i], grid[i + 1], grid[i + 1] }; };
                const auto right = [&] (size_t i) { return float4 { grid[i], grid[i + 1], grid[i + 1], grid[i + 2] }; };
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

            store (sampleX.data() + n, x);
            store (sampleY.data() + n, y);
            store (hueFine.data() + n, bilinear (hueCoarse) / 6.0f);

            if (bloomOn)
                store (bloomFine.data() + n, bilinear (bloomCoarse));
        }
    }

    noiseAt (fineCount, driftPhase, 3, height.data());
    for (auto& h : height)
        h = std::clamp (h * 1.9f, -1.0f, 1.0f);

    // Pass 3: per cell, the landscape resampled, the twinkling texture and the colour; four
    // cells at a time (the spare lanes of a row's last four run into the next row, which
    // overwrites them, or into the grids' padding).
    const float tintAmount = 0.7f * (def.tint - p.tint);
    const Rgb tintTarget (tintAmount > 0.0f ? palette.amber : palette.sky);
    const float shineAmount = 0.6f * (p.shine - def.shine);
    const Rgb hue0 (palette.hazeHue0);
    const float hueMix = palette.hueStrength * 0.38f * blendShare;
    renderTexture (frame.twinklePhase);
    const WheelColours wheelColours (wheel);
    fineAtCellsRow = { -1, -1 };

    for (int i = 0; i < cellRows; ++i)
    {
        const float fy = rowFraction[(size_t) i];
        const float* top = fineRowAtCells (rowIndex[(size_t) i], bloomOn);
        const float* bottom = fineRowAtCells (rowIndex[(size_t) i] + 1, bloomOn);

        for (int j = 0; j < cellColumns; j += 4)
        {
            const auto cell = (size_t) (i * cellColumns + j);
            const float4 fx = load (columnFraction.data() + j);

            const float4 w00 = (1.0f - fx) * (1.0f - fy), w10 = fx * (1.0f - fy);
            const float4 w01 = (1.0f - fx) * fy, w11 = fx * fy;
            const auto weighted = [&] (FineValue value)
            {
                const size_t left = (size_t) value * 2 * cellStride + (size_t) j, right = left + cellStride;
                return load (top + left) * w00 + load (top + right) * w10 + load (bottom + left) * w01 + load (bottom + right) * w11;
            };

            store (heightCells.data() + cell, weighted (FineValue::height));
            store (bloomCells.data() + cell, bloomOn ? weighted (FineValue::bloom) : splat (0.0f));

            const float4 hue = weighted (FineValue::hue);
            const float4 w = (hue - floor (hue)) * 6.0f;
            float4 wheelColour[3];
            wheelColours.at (truncate (w), smoothstep (w - floor (w)), wheelColour);

            const float hue0Channels[3] = { hue0.r, hue0.g, hue0.b };
            const float tintChannels[3] = { tintTarget.r, tintTarget.g, tintTarget.b };
            for (int c = 0; c < 3; ++c)
            {
                float4 colour = hue0Channels[c] + (wheelColour[c] - hue0Channels[c]) * hueMix;

                if (tintAmount != 0.0f)
                    colour = colour + (tintChannels[c] - colour) * std::abs (tintAmount);

                if (shineAmount > 0.0f)
                    colour = colour + (255.0f - colour) * shineAmount;
                else if (shineAmount < 0.0f)
                    colour = colour * (1.0f + shineAmount);

                store (cellColour.data() + (size_t) c * cellPlane + cell, colour);
            }
        }
    }

    // Pass 4: shading, bloom and contour lines into the image, four cells at a time.
    const bool night = state.mode == 2;
    const float sign = night ? 1.0f : -1.0f;
    const float spacing = night ? 0.3f : 0.105f;
    const float strength = night ? intensity : 3.0f * intensity;
    const float lineBase = std::min (strength + 0.35f, 1.0f) * 0.55f;
    const int lines = std::min ((int) (p.feed * 2.5f), 2) + 1;
    const Rgb lineFactor = night ? Rgb (1.25f, 1.25f, 1.25f)
                         : palette.lineTint.getAlpha() != 0 ? Rgb (palette.lineTint) * (1.0f / 255.0f)
                                                            : Rgb (0.6f, 0.6f, 0.6f);
    const float burnShare = std::min (std::max (0.35f * burnHeat / std::max (bloomAmount, 0.001f), 0.0f), 1.0f);
    const Rgb bloomColour (palette.rose.interpolatedWith (palette.amber, burnShare * 0.8f));
    const Rgb background (palette.background);
    const Rgb shadow (palette.shadow);

    const float backgroundChannels[3] = { background.r, background.g, background.b };
    const float shadowChannels[3] = { shadow.r, shadow.g, shadow.b };
    const float bloomChannels[3] = { bloomColour.r, bloomColour.g, bloomColour.b };
    const float lineFactors[3] = { lineFactor.r, lineFactor.g, lineFactor.b };

    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

    // A row's gradient and ridge (its falloff and the height it scales), made before its colours:
    // the falloff's exp is a library call, and a loop of nothing else keeps the colour work's
    // vectors out of its way.
    std::array<float, cellStride> gradients, falloffs, ridgeScales;

    for (int y = 0; y < cellRows; ++y)
    {
        const int up = std::max (y - 1, 0), down = std::min (y + 1, cellRows - 1);
        const float* row = heightCells.data() + y * cellColumns;
        const float* above = heightCells.data() + up * cellColumns;
        const float* below = heightCells.data() + down * cellColumns;

        for (int x = 0; x < cellColumns; x += 4)
        {
            // The height's slope across and down, as central differences (one-sided at the edges).
            const int lanes = std::min (4, cellColumns - x);
            const float4 left = x == 0 ? float4 { row[0], row[0], row[1], row[2] } : load (row + x - 1);
            float4 right = load (row + x + 1), across = splat (2.0f);
            if (x == 0)
                across[0] = 1.0f;
            if (lanes < 4)
            {
                right[lanes - 1] = row[cellColumns - 1];
                across[lanes - 1] = 1.0f;
            }
            const float4 gx = (right - left) / across;
            const float4 gy = (load (below + x) - load (above + x)) / (float) (down - up);
            const float4 grad = max (sqrt (gx * gx + gy * gy), splat (1.0e-4f));
            store (gradients.data() + x, grad);

            if (! night)
            {
                const float4 sigma = sqrt (grad * grad / 6.0f + 0.0049f);
                const float4 z = (sign * load (row + x) - 0.09f) / sigma;
                store (falloffs.data() + x, -(z * z));
                store (ridgeScales.data() + x, 0.07f / sigma);
            }
        }

        if (! night)
            for (auto& falloff : falloffs)
                falloff = hazemath::exp (falloff);

        auto* pixelRow = reinterpret_cast<uint32_t*> (pixels.getLinePointer (y));

        for (int x = 0; x < cellColumns; x += 4)
        {
            const auto cell = (size_t) (y * cellColumns + x);
            const int lanes = std::min (4, cellColumns - x);
            const float4 h = load (row + x);
            const float4 hs = sign * h;
            const float4 grad = load (gradients.data() + x);
            const float4 tex = load (texture.data() + cell);
            const float4 shade = 2.0f * sparkle * tex + (1.0f - sparkle);

            float4 c[3];
            for (int ch = 0; ch < 3; ++ch)
                c[ch] = load (cellColour.data() + (size_t) ch * cellPlane + cell);

            float4 colour[3];

            if (night)
            {
                const int4 low = h < 0.0f;
                const float4 f = select (low, -h * strength, 1.2f * h * strength);
                for (int ch = 0; ch < 3; ++ch)
                {
                    const float4 target = select (low, splat (shadowChannels[ch]), c[ch]);
                    colour[ch] = backgroundChannels[ch] + (target - backgroundChannels[ch]) * (shade * f);
                }
            }
            else
            {
                const float4 half = 0.5f * max (grad, splat (0.05f));
                const float4 edge = clamp ((hs - (0.105f - half)) / (2.0f * half), splat (0.0f), splat (1.0f));
                const float4 ridge = load (falloffs.data() + x) * load (ridgeScales.data() + x) * 0.6f;
                const float4 a = clamp ((ridge + smoothstep (edge)) * strength * 0.6f * shade, splat (0.0f), splat (1.0f));
                for (int ch = 0; ch < 3; ++ch)
                    colour[ch] = backgroundChannels[ch] * (c[ch] * (a / 255.0f) + (1.0f - a));
            }

            if (bloomOn)
            {
                const float4 bc = load (bloomCells.data() + cell);
                const float4 b = bc * bc * bloomAmount;
                for (int ch = 0; ch < 3; ++ch)
                    colour[ch] = night ? colour[ch] + (bloomChannels[ch] - colour[ch]) * b
                                       : colour[ch] * (bloomChannels[ch] * (b / 255.0f) + (1.0f - b));
            }

            float4 v = splat (0.0f);
            for (int line = 0; line < lines; ++line)
            {
                const float4 dk = (hs - (spacing + 0.14f * (float) line)) / grad;
                v = max (v, clamp (min (1.5f - dk, dk + 0.5f), splat (0.0f), splat (1.0f)));
            }

            const int4 drawn = v > 0.0f;
            const float4 lineStrength = min ((0.5f * tex + 0.75f) * lineBase, splat (1.0f)) * v;
            for (int ch = 0; ch < 3; ++ch)
            {
                const float4 lineColour = min (c[ch] * lineFactors[ch], splat (255.0f));
                colour[ch] = select (drawn, colour[ch] + (lineColour - colour[ch]) * lineStrength, colour[ch]);
            }

            const int4 pixel = opaquePixels (colour[0], colour[1], colour[2]);
            if (lanes == 4)
                std::memcpy (pixelRow + x, &pixel, sizeof pixel);
            else
                for (int k = 0; k < lanes; ++k)
                    pixelRow[x + k] = (uint32_t) pixel[k];
        }
    }
}

void HazeField::renderTexture (float twinklePhase)
{
    const bool fromTexturePlanes = prepareTexturePlanes (twinklePhase);

    for (int i = 0; i < cellRows; ++i)
    {
        for (int j = 0; j < cellColumns; j += 4)
        {
            const auto cell = (size_t) (i * cellColumns + j);
            const float4 t = load (cellRandom.data() + cell) + twinklePhase;
            const float4 tFloor = floor (t);
            const int4 step = truncate (tFloor);
            const float4 u = quintic (t - tFloor);
            float4 a, b;
            if (fromTexturePlanes)
            {
                a = fromPlanes (texturePlanes.data(), cell, step + 99);
                b = fromPlanes (texturePlanes.data(), cell, step + 100);
            }
            else
            {
                for (int k = 0; k < 4; ++k)
                {
                    const int column = std::min (j + k, cellColumns - 1);
                    a[k] = latticeValue (column, i, step[k] + 99);
                    b[k] = latticeValue (column, i, step[k] + 100);
                }
            }
            const float4 v = clamp ((a + (b - a) * u) / sqrt ((1.0f - u) * (1.0f - u) + u * u) * 0.5f + 0.5f, splat (0.0f), splat (1.0f));
            store (texture.data() + cell, 0.55f * load (baseNoise.data() + cell) + 0.45f * v);
        }
    }
}

const float* HazeField::fineRowAtCells (int fineRow, bool withBloom)
{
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
    // The lattice depths this render's texture reads: step + 99 and step + 100 of every cell.
    int4 lowest = splat (INT32_MAX), highest = splat (INT32_MIN);
    for (size_t cell = 0; cell < (size_t) cellCount; cell += 4)
    {
        const int4 step = truncate (floor (load (cellRandom.data() + cell) + twinklePhase));
        lowest = min (lowest, step);
        highest = max (highest, step);
    }

    int64_t first = INT64_MAX, last = INT64_MIN;
    for (int k = 0; k < 4; ++k)
    {
        first = std::min (first, (int64_t) lowest[k] + 99);
        last = std::max (last, (int64_t) highest[k] + 100);
    }

    if (last - first >= (int64_t) texturePlaneDepths.size() || first < INT32_MIN || last > INT32_MAX)
        return false;

    for (auto z = (int32_t) first; z <= (int32_t) last; ++z)
    {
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
} // namespace vorla::ui
