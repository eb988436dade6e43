#include "editor/haze/HazeField.h"

#include "editor/EditorContext.h"
#include "editor/Palette.h"
#include "editor/haze/Float4.h"
#include "editor/haze/HazeMath.h"

#include <algorithm>
#include <cmath>

namespace vorla::ui
{
namespace
{
    using hazemath::lerp;
    using hazemath::quintic;
    using hazemath::smoothstep;

    float decibels (float v)
    {
        return v > 1.0e-6f ? 20.0f * std::log10 (std::min (v, 10000.0f)) : -70.0f;
    }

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

    // Rounds a 0..255 channel to a byte; NaN reads as 0 so every pixel stays well-formed.
    inline uint32_t toByte (float v)
    {
        v += 0.5f;
        return (uint32_t) (v > 0.0f ? (v < 255.0f ? v : 255.0f) : 0.0f);
    }

    constexpr int fineCount = HazeField::fineColumns * HazeField::fineRows;
    constexpr int coarseCount = HazeField::coarseColumns * HazeField::coarseRows;
    constexpr int cellCount = HazeField::cellColumns * HazeField::cellRows;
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
    const auto x0 = (int32_t) fx0, y0 = (int32_t) fy0, z0 = (int32_t) fz0;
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
      texture (cellCount + 4), cellColour (cellCount * 3),
      pointX (coarseCount), pointY (coarseCount), slopeX (cellCount + 4), slopeY (cellCount + 4),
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

bool HazeField::update (const HazeState& state, float dt)
{
    const auto& p = state.current;
    const auto& def = state.defaults;

    const float d = std::clamp (dt, 0.0f, 0.25f);

    const float decayTime = 0.5f * std::pow (24.0f, p.decay);
    tailDb = std::max ({ decibels (state.wetPeak), tailDb - (60.0f / decayTime) * d, -70.0f });
    const float loud = std::clamp ((tailDb + 50.0f) / 40.0f, 0.0f, 1.0f);

    const float inDb = decibels (state.inputPeak);
    inputDb += (1.0f - std::exp (-d / 0.6f)) * (inDb - inputDb);
    const float rise = std::clamp ((inDb - inputDb) / 12.0f, 0.0f, 1.0f);
    onset += (1.0f - std::exp (-d / 0.15f)) * (0.7f * rise - onset);

    const float k = firstUpdate ? 1.0f : 1.0f - std::exp (-d / 0.12f);
    firstUpdate = false;

    const float swell = state.swell;

    breathe += (std::clamp (state.breatheDepth, 0.0f, 1.0f) - breathe) * k;
    burnHeat += ((0.7f * std::clamp (state.burnActivity, 0.0f, 1.0f) + 0.3f) * std::max (p.burn - def.burn, 0.0f) - burnHeat) * k;

    const float intensityTarget = (0.29f * loud + 0.19f + 0.08f * burnHeat)
                                * std::min (p.mix / std::max (def.mix, 0.01f), 2.0f)
                                * (1.0f - 0.6f * breathe);
    intensity += (intensityTarget - intensity) * k;

    const float bloomTarget = 0.4f * swell * (p.bloom / std::max (def.bloom, 0.01f)) + 0.35f * burnHeat;
    bloomAmount += (bloomTarget - bloomAmount) * k;

    const float sparkleTarget = std::min (0.16f * std::pow (2.0f, 3.0f * (p.shine - def.shine)) * (1.0f + 0.6f * swell), 0.6f);
    sparkle += (sparkleTarget - sparkle) * k;

    driftPhase += d * 0.35f * loud * (2.0f * p.rate + 0.4f) / (2.0f * def.rate + 0.4f);
    twinklePhase += std::min (loud + onset + 0.5f * swell, 1.5f) * (0.8f * p.shine + 0.2f) * 3.0f * d;

    const std::array<float, numInputs> inputs {
        driftPhase, sparkle, twinklePhase, intensity, bloomAmount, onset, swell,
        p.haze, p.width, p.shine, p.tint, p.feed, p.blend, p.space,
        (float) state.mode, (float) p.interval,
        def.haze, def.width, def.shine, def.tint, def.blend, def.space,
        p.choir, def.choir, breathe, burnHeat
    };

    if (hasLastInputs)
    {
        bool moved = false;
        for (size_t i = 0; i < inputs.size(); ++i)
            moved = moved || ! (std::abs (inputs[i] - lastInputs[i]) < 1.0e-4f);

        if (! moved)
            return false;
    }

    lastInputs = inputs;
    hasLastInputs = true;
    render (state);
    return true;
}

void HazeField::render (const HazeState& state)
{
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

    // Pass 2: the landscape on the fine grid, the coarse values interpolated.
    for (int r = 0; r < fineRows; ++r)
    {
        for (int c = 0; c < fineColumns; ++c)
        {
            const int i00 = (r / 2) * coarseColumns + c / 2;
            const float tx = (c & 1) != 0 ? 0.5f : 0.0f;
            const float ty = (r & 1) != 0 ? 0.5f : 0.0f;
            const int i10 = tx > 0.0f ? i00 + 1 : i00;
            const int i01 = ty > 0.0f ? i00 + coarseColumns : i00;
            const int i11 = ty > 0.0f ? i10 + coarseColumns : i10;

            const auto bilinear = [&] (const std::vector<float>& grid)
            {
                const float a = grid[(size_t) i00] + (grid[(size_t) i10] - grid[(size_t) i00]) * tx;
                const float b = grid[(size_t) i01] + (grid[(size_t) i11] - grid[(size_t) i01]) * tx;
                return a + (b - a) * ty;
            };

            const auto n = (size_t) (r * fineColumns + c);
            sampleX[n] = (float) c * xStep + xOffset;
            sampleY[n] = (float) r * yStep + yOffset;

            if (warpOn)
            {
                sampleX[n] += bilinear (warpX);
                sampleY[n] += bilinear (warpY);
            }

            hueFine[n] = bilinear (hueCoarse) / 6.0f;

            if (bloomOn)
                bloomFine[n] = bilinear (bloomCoarse);
        }
    }

    noiseAt (fineCount, driftPhase, 3, height.data());
    for (auto& h : height)
        h = std::clamp (h * 1.9f, -1.0f, 1.0f);

    // Pass 3: per cell, the landscape resampled, the twinkling texture and the colour; four
    // cells at a time (the spare lanes of a row's last four are dropped).
    using namespace float4ops;

    const float tintAmount = 0.7f * (def.tint - p.tint);
    const Rgb tintTarget (tintAmount > 0.0f ? palette.amber : palette.sky);
    const float shineAmount = 0.6f * (p.shine - def.shine);
    const Rgb hue0 (palette.hazeHue0);
    const float hueMix = palette.hueStrength * 0.38f * blendShare;
    const bool textureFromPlanes = prepareTexturePlanes();

    for (int i = 0; i < cellRows; ++i)
    {
        const float fy = rowFraction[(size_t) i];
        const int rowStart = rowIndex[(size_t) i] * fineColumns;

        for (int j = 0; j < cellColumns; j += 4)
        {
            const auto cell = (size_t) (i * cellColumns + j);
            const int lanes = std::min (4, cellColumns - j);
            const float4 fx = load (columnFraction.data() + j);
            int n[4];
            for (int k = 0; k < 4; ++k)
                n[k] = rowStart + columnIndex[(size_t) (j + k)];

            const float4 w00 = (1.0f - fx) * (1.0f - fy), w10 = fx * (1.0f - fy);
            const float4 w01 = (1.0f - fx) * fy, w11 = fx * fy;
            const auto weighted = [&] (const std::vector<float>& grid)
            {
                const auto at = [&] (int offset)
                { return float4 { grid[(size_t) (n[0] + offset)], grid[(size_t) (n[1] + offset)], grid[(size_t) (n[2] + offset)], grid[(size_t) (n[3] + offset)] }; };
                return at (0) * w00 + at (1) * w10 + at (fineColumns) * w01 + at (fineColumns + 1) * w11;
            };

            store (heightCells.data() + cell, weighted (height));
            store (bloomCells.data() + cell, bloomOn ? weighted (bloomFine) : splat (0.0f));

            const float4 t = load (cellRandom.data() + cell) + twinklePhase;
            const float4 tFloor = floor (t);
            const int4 step = truncate (tFloor);
            const float4 u = quintic (t - tFloor);
            float4 a, b;
            for (int k = 0; k < 4; ++k)
            {
                const int column = std::min (j + k, cellColumns - 1);
                a[k] = textureFromPlanes ? texturePlane (step[k] + 99)[cell + (size_t) k] : latticeValue (column, i, step[k] + 99);
                b[k] = textureFromPlanes ? texturePlane (step[k] + 100)[cell + (size_t) k] : latticeValue (column, i, step[k] + 100);
            }
            const float4 v = clamp ((a + (b - a) * u) / sqrt ((1.0f - u) * (1.0f - u) + u * u) * 0.5f + 0.5f, splat (0.0f), splat (1.0f));
            store (texture.data() + cell, 0.55f * load (baseNoise.data() + cell) + 0.45f * v);

            const float4 hue = weighted (hueFine);
            const float4 w = (hue - floor (hue)) * 6.0f;
            const int4 whole = truncate (w);
            const float4 m = smoothstep (w - floor (w));
            float4 wheelColour[3];
            for (int k = 0; k < 4; ++k)
            {
                const int index = (whole[k] % 6 + 6) % 6;
                const Rgb from = wheel[index], to = wheel[(index + 1) % 6];
                const Rgb c = from + (to - from) * m[k];
                wheelColour[0][k] = c.r;
                wheelColour[1][k] = c.g;
                wheelColour[2][k] = c.b;
            }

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

                for (int k = 0; k < lanes; ++k)
                    cellColour[(cell + (size_t) k) * 3 + (size_t) c] = colour[k];
            }
        }
    }

    // Pass 4: shading, bloom and contour lines into the image, four cells at a time. The
    // height's slope across and down first, as central differences (one-sided at the edges).
    for (int y = 0; y < cellRows; ++y)
    {
        const int up = std::max (y - 1, 0), down = std::min (y + 1, cellRows - 1);
        const float* row = heightCells.data() + y * cellColumns;
        const float* above = heightCells.data() + up * cellColumns;
        const float* below = heightCells.data() + down * cellColumns;

        for (int x = 0; x < cellColumns; ++x)
        {
            const int left = std::max (x - 1, 0), right = std::min (x + 1, cellColumns - 1);
            const auto cell = (size_t) (y * cellColumns + x);
            slopeX[cell] = (row[right] - row[left]) / (float) (right - left);
            slopeY[cell] = (below[x] - above[x]) / (float) (down - up);
        }
    }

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

    for (int y = 0; y < cellRows; ++y)
    {
        auto* pixelRow = reinterpret_cast<uint32_t*> (pixels.getLinePointer (y));

        for (int x = 0; x < cellColumns; x += 4)
        {
            const auto cell = (size_t) (y * cellColumns + x);
            const int lanes = std::min (4, cellColumns - x);
            const float4 h = load (heightCells.data() + cell);
            const float4 hs = sign * h;
            const float4 gx = load (slopeX.data() + cell), gy = load (slopeY.data() + cell);
            const float4 grad = max (sqrt (gx * gx + gy * gy), splat (1.0e-4f));
            const float4 tex = load (texture.data() + cell);
            const float4 shade = 2.0f * sparkle * tex + (1.0f - sparkle);

            float4 c[3];
            for (int k = 0; k < 4; ++k)
                for (int ch = 0; ch < 3; ++ch)
                    c[ch][k] = cellColour[(cell + (size_t) std::min (k, lanes - 1)) * 3 + (size_t) ch];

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
                const float4 sigma = sqrt (grad * grad / 6.0f + 0.0049f);
                const float4 z = (hs - 0.09f) / sigma;
                const float4 zz = -(z * z);
                const float4 falloff { std::exp (zz[0]), std::exp (zz[1]), std::exp (zz[2]), std::exp (zz[3]) };
                const float4 ridge = falloff * (0.07f / sigma) * 0.6f;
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

            // Each channel rounded to a byte; NaN reads as 0 so every pixel stays well-formed.
            int4 bytes[3];
            for (int ch = 0; ch < 3; ++ch)
            {
                const float4 rounded = colour[ch] + 0.5f;
                bytes[ch] = truncate (select (rounded > 0.0f, select (rounded < 255.0f, rounded, splat (255.0f)), splat (0.0f)));
            }

            for (int k = 0; k < lanes; ++k)
                pixelRow[x + k] = 0xff000000u | ((uint32_t) bytes[0][k] << 16) | ((uint32_t) bytes[1][k] << 8) | (uint32_t) bytes[2][k];
        }
    }
}

bool HazeField::prepareTexturePlanes()
{
    using namespace float4ops;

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

const float* HazeField::texturePlane (int32_t z) const
{
    return texturePlanes.data() + (size_t) (z & 3) * (size_t) cellCount;
}
} // namespace vorla::ui
