#include "editor/haze/HazeField.h"

#include "editor/EditorContext.h"
#include "editor/Palette.h"

#include <algorithm>
#include <cmath>

namespace vorla::ui
{
namespace
{
    inline float quintic (float t) { return t * t * t * (t * (6.0f * t - 15.0f) + 10.0f); }
    inline float smoothstep (float t) { return t * t * (3.0f - 2.0f * t); }
    inline float lerp (float a, float b, float t) { return a + (b - a) * t; }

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
      baseNoise (cellCount), cellRandom (cellCount), heightCells (cellCount), bloomCells (cellCount),
      texture (cellCount), cellColour (cellCount * 3)
{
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
    for (int r = 0; r <= 2 * (coarseRows - 1); r += 2)
    {
        for (int c = 0; c <= 2 * (coarseColumns - 1); c += 2)
        {
            const auto n = (size_t) ((r / 2) * coarseColumns + c / 2);
            float x = (float) c * xStep + xOffset;
            float y = (float) r * yStep + yOffset;

            if (warpOn)
            {
                warpX[n] = fractalNoise (1.3f * x + 5.1f, 1.3f * y + 1.7f, 0.7f * driftPhase + 21.0f, 2, 0.5f) * warp;
                warpY[n] = fractalNoise (1.3f * x - 3.3f, 1.3f * y + 8.8f, 0.7f * driftPhase + 33.0f, 2, 0.5f) * warp;
                x += warpX[n];
                y += warpY[n];
            }

            hueCoarse[n] = (fractalNoise (0.55f * x + 17.0f, 0.55f * y + 3.0f, 0.5f * driftPhase + 50.0f, 2, 0.5f) * 1.6f + hueShift) * 6.0f;

            if (bloomOn)
                bloomCoarse[n] = std::clamp (fractalNoise (0.7f * x + 31.7f, 0.7f * y - 12.3f, 0.8f * driftPhase + 7.0f, 2, 0.5f) * 1.6f + 0.25f,
                                             0.0f, 1.0f);
        }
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
            float x = (float) c * xStep + xOffset;
            float y = (float) r * yStep + yOffset;

            if (warpOn)
            {
                x += bilinear (warpX);
                y += bilinear (warpY);
            }

            height[n] = std::clamp (fractalNoise (x, y, driftPhase, 3, 0.5f) * 1.9f, -1.0f, 1.0f);
            hueFine[n] = bilinear (hueCoarse) / 6.0f;

            if (bloomOn)
                bloomFine[n] = bilinear (bloomCoarse);
        }
    }

    // Pass 3: per cell, the landscape resampled, the twinkling texture and the colour.
    const float tintAmount = 0.7f * (def.tint - p.tint);
    const Rgb tintTarget (tintAmount > 0.0f ? palette.amber : palette.sky);
    const float shineAmount = 0.6f * (p.shine - def.shine);
    const Rgb hue0 (palette.hazeHue0);
    const float hueMix = palette.hueStrength * 0.38f * blendShare;

    for (int i = 0; i < cellRows; ++i)
    {
        const float gy = std::min (((float) i + 0.5f) * 3.0f, 399.0f) * 0.19799499f;
        const int iy = std::min ((int) gy, fineRows - 2);
        const float fy = gy - (float) iy;

        for (int j = 0; j < cellColumns; ++j)
        {
            const float gx = std::min (((float) j + 0.5f) * 3.0f, 619.0f) * 0.1987076f;
            const int ix = std::min ((int) gx, fineColumns - 2);
            const float fx = gx - (float) ix;

            const auto n = (size_t) (iy * fineColumns + ix);
            const float w00 = (1.0f - fx) * (1.0f - fy), w10 = fx * (1.0f - fy);
            const float w01 = (1.0f - fx) * fy, w11 = fx * fy;
            const auto weighted = [&] (const std::vector<float>& grid)
            {
                return grid[n] * w00 + grid[n + 1] * w10 + grid[n + fineColumns] * w01 + grid[n + fineColumns + 1] * w11;
            };

            const auto cell = (size_t) (i * cellColumns + j);
            heightCells[cell] = weighted (height);
            bloomCells[cell] = bloomOn ? weighted (bloomFine) : 0.0f;

            const float t = cellRandom[cell] + twinklePhase;
            const float tFloor = std::floor (t);
            const auto step = (int32_t) tFloor;
            const float u = quintic (t - tFloor);
            const float a = latticeValue (j, i, step + 99);
            const float b = latticeValue (j, i, step + 100);
            const float v = std::clamp ((a + (b - a) * u) / std::sqrt ((1.0f - u) * (1.0f - u) + u * u) * 0.5f + 0.5f, 0.0f, 1.0f);
            texture[cell] = 0.55f * baseNoise[cell] + 0.45f * v;

            const float hue = weighted (hueFine);
            const float w = (hue - std::floor (hue)) * 6.0f;
            const int k = ((int) w) % 6;
            const float m = w - std::floor (w);
            const Rgb wheelColour = wheel[k] + (wheel[(k + 1) % 6] - wheel[k]) * smoothstep (m);
            Rgb colour = hue0 + (wheelColour - hue0) * hueMix;

            if (tintAmount != 0.0f)
                colour = colour + (tintTarget - colour) * std::abs (tintAmount);

            if (shineAmount > 0.0f)
                colour = colour + (Rgb (255.0f, 255.0f, 255.0f) - colour) * shineAmount;
            else if (shineAmount < 0.0f)
                colour = colour * (1.0f + shineAmount);

            cellColour[cell * 3] = colour.r;
            cellColour[cell * 3 + 1] = colour.g;
            cellColour[cell * 3 + 2] = colour.b;
        }
    }

    // Pass 4: shading, bloom and contour lines into the image.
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

    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < cellRows; ++y)
    {
        auto* row = reinterpret_cast<uint32_t*> (pixels.getLinePointer (y));
        const int up = std::max (y - 1, 0), down = std::min (y + 1, cellRows - 1);

        for (int x = 0; x < cellColumns; ++x)
        {
            const auto cell = (size_t) (y * cellColumns + x);
            const float h = heightCells[cell];
            const float hs = sign * h;

            const int left = std::max (x - 1, 0), right = std::min (x + 1, cellColumns - 1);
            const float gx = (heightCells[(size_t) (y * cellColumns + right)] - heightCells[(size_t) (y * cellColumns + left)]) / (float) (right - left);
            const float gy = (heightCells[(size_t) (down * cellColumns + x)] - heightCells[(size_t) (up * cellColumns + x)]) / (float) (down - up);
            const float grad = std::max (std::sqrt (gx * gx + gy * gy), 1.0e-4f);

            const float shade = 2.0f * sparkle * texture[cell] + (1.0f - sparkle);
            const Rgb c (cellColour[cell * 3], cellColour[cell * 3 + 1], cellColour[cell * 3 + 2]);
            Rgb colour;

            if (night)
            {
                const float f = h < 0.0f ? -h * strength : 1.2f * h * strength;
                const Rgb target = h < 0.0f ? shadow : c;
                colour = background + (target - background) * (shade * f);
            }
            else
            {
                const float half = 0.5f * std::max (grad, 0.05f);
                const float edge = std::clamp ((hs - (0.105f - half)) / (2.0f * half), 0.0f, 1.0f);
                const float sigma = std::sqrt (grad * grad / 6.0f + 0.0049f);
                const float z = (hs - 0.09f) / sigma;
                const float ridge = std::exp (-(z * z)) * (0.07f / sigma) * 0.6f;
                const float a = std::clamp ((ridge + smoothstep (edge)) * strength * 0.6f * shade, 0.0f, 1.0f);
                colour = background * (c * (a / 255.0f) + Rgb (1.0f - a, 1.0f - a, 1.0f - a));
            }

            if (bloomOn)
            {
                const float b = bloomCells[cell] * bloomCells[cell] * bloomAmount;
                if (night)
                    colour = colour + (bloomColour - colour) * b;
                else
                    colour = colour * (bloomColour * (b / 255.0f) + Rgb (1.0f - b, 1.0f - b, 1.0f - b));
            }

            float v = 0.0f;
            for (int line = 0; line < lines; ++line)
            {
                const float dk = (hs - (spacing + 0.14f * (float) line)) / grad;
                v = std::max (v, std::clamp (std::min (1.5f - dk, dk + 0.5f), 0.0f, 1.0f));
            }

            if (v > 0.0f)
            {
                const float lineStrength = std::min ((0.5f * texture[cell] + 0.75f) * lineBase, 1.0f) * v;
                const Rgb lineColour (std::min (c.r * lineFactor.r, 255.0f),
                                      std::min (c.g * lineFactor.g, 255.0f),
                                      std::min (c.b * lineFactor.b, 255.0f));
                colour = colour + (lineColour - colour) * lineStrength;
            }

            row[x] = 0xff000000u | (toByte (colour.r) << 16) | (toByte (colour.g) << 8) | toByte (colour.b);
        }
    }
}
} // namespace vorla::ui
