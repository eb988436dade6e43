#include "editor/painter/TurbulenceNoise.h"

#include <algorithm>
#include <cmath>

namespace vorla::ui
{
namespace
{
    // The Park-Miller generator of the reference algorithm.
    constexpr int64_t randM = 2147483647, randA = 16807, randQ = 127773, randR = 2836;

    int64_t setupSeed (int64_t seed)
    {
        if (seed <= 0)
            seed = -(seed % (randM - 1)) + 1;
        if (seed > randM - 1)
            seed = randM - 1;
        return seed;
    }

    int64_t nextRandom (int64_t seed)
    {
        auto result = randA * (seed % randQ) - randR * (seed / randQ);
        if (result <= 0)
            result += randM;
        return result;
    }

    inline float sCurve (float t) { return t * t * (3.0f - 2.0f * t); }
} // namespace

TurbulenceNoise::TurbulenceNoise (int32_t seed)
{
    auto s = setupSeed (seed);

    int i = 0;
    for (int k = 0; k < 4; ++k)
    {
        for (i = 0; i < latticeSize; ++i)
        {
            latticeSelector[(size_t) i] = i;

            double g[2];
            for (auto& component : g)
            {
                s = nextRandom (s);
                component = (double) ((s % (latticeSize + latticeSize)) - latticeSize) / latticeSize;
            }

            const auto length = std::sqrt (g[0] * g[0] + g[1] * g[1]);
            gradient[(size_t) k][(size_t) i] = { (float) (g[0] / length), (float) (g[1] / length) };
        }
    }

    while (--i != 0)
    {
        const auto k = latticeSelector[(size_t) i];
        s = nextRandom (s);
        const auto j = (size_t) (s % latticeSize);
        latticeSelector[(size_t) i] = latticeSelector[j];
        latticeSelector[j] = k;
    }

    for (i = 0; i < latticeSize + 2; ++i)
    {
        latticeSelector[(size_t) (latticeSize + i)] = latticeSelector[(size_t) i];
        for (auto& channel : gradient)
            channel[(size_t) (latticeSize + i)] = channel[(size_t) i];
    }
}

std::array<float, 4> TurbulenceNoise::fractalNoise (double x, double y, double baseFrequencyX,
                                                    double baseFrequencyY, int octaves) const noexcept
{
    constexpr int mask = latticeSize - 1;
    std::array<float, 4> sum {};
    float ratio = 1.0f;

    for (int octave = 0; octave < octaves; ++octave)
    {
        // The reference adds 4096 before truncating, so the lattice cell is floor() for any
        // coordinate above -4096; the fraction is kept in double until here for precision.
        const double vx = x * baseFrequencyX, vy = y * baseFrequencyY;
        const double fx = std::floor (vx), fy = std::floor (vy);
        const int bx0 = (int) ((int64_t) fx & mask), bx1 = (bx0 + 1) & mask;
        const int by0 = (int) ((int64_t) fy & mask), by1 = (by0 + 1) & mask;
        const float rx0 = (float) (vx - fx), rx1 = rx0 - 1.0f;
        const float ry0 = (float) (vy - fy), ry1 = ry0 - 1.0f;

        const int i = latticeSelector[(size_t) bx0];
        const int j = latticeSelector[(size_t) bx1];
        const auto b00 = (size_t) latticeSelector[(size_t) (i + by0)];
        const auto b10 = (size_t) latticeSelector[(size_t) (j + by0)];
        const auto b01 = (size_t) latticeSelector[(size_t) (i + by1)];
        const auto b11 = (size_t) latticeSelector[(size_t) (j + by1)];

        const float sx = sCurve (rx0), sy = sCurve (ry0);

        for (size_t c = 0; c < 4; ++c)
        {
            const auto& g = gradient[c];
            const float u0 = rx0 * g[b00][0] + ry0 * g[b00][1];
            const float v0 = rx1 * g[b10][0] + ry0 * g[b10][1];
            const float a = u0 + sx * (v0 - u0);
            const float u1 = rx0 * g[b01][0] + ry1 * g[b01][1];
            const float v1 = rx1 * g[b11][0] + ry1 * g[b11][1];
            const float b = u1 + sx * (v1 - u1);
            sum[c] += (a + sy * (b - a)) / ratio;
        }

        baseFrequencyX *= 2.0;
        baseFrequencyY *= 2.0;
        ratio *= 2.0f;
    }

    for (auto& v : sum)
        v = std::clamp ((v + 1.0f) * 0.5f, 0.0f, 1.0f);

    return sum;
}

void renderFractalNoise (juce::Image& image, float scale, float canvasWidth, float canvasHeight,
                         float frequency, int32_t seed, bool grey)
{
    const TurbulenceNoise noise (seed);
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);

    // v is 0..1: adding a half and truncating rounds to nearest.
    const auto toByte = [] (float v) { return (uint32_t) (v * 255.0f + 0.5f); };

    for (int py = 0; py < data.height; ++py)
    {
        auto* row = reinterpret_cast<uint32_t*> (data.getLinePointer (py));
        const double y = (py + 0.5) / scale;

        for (int px = 0; px < data.width; ++px)
        {
            const double x = (px + 0.5) / scale;

            if (x >= canvasWidth || y >= canvasHeight)
            {
                row[px] = 0;
                continue;
            }

            auto rgba = noise.fractalNoise (x, y, frequency, frequency, 2);

            if (grey)
                desaturate (rgba);

            const float a = rgba[3];
            row[px] = (toByte (a) << 24) | (toByte (rgba[0] * a) << 16)
                    | (toByte (rgba[1] * a) << 8) | toByte (rgba[2] * a);
        }
    }
}
} // namespace vorla::ui
