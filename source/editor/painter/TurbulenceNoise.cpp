#include "editor/painter/TurbulenceNoise.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <emmintrin.h>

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
            gradientX[(size_t) i][(size_t) k] = (float) (g[0] / length);
            gradientY[(size_t) i][(size_t) k] = (float) (g[1] / length);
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
        gradientX[(size_t) (latticeSize + i)] = gradientX[(size_t) i];
        gradientY[(size_t) (latticeSize + i)] = gradientY[(size_t) i];
    }
}

TurbulenceNoise::LatticeAxis TurbulenceNoise::latticeAxis (double v) noexcept
{
    constexpr int mask = latticeSize - 1;

    // The reference adds 4096 before truncating, so the lattice cell is floor() for any
    // coordinate above -4096; the fraction is kept in double until here for precision.
    const double f = std::floor (v);
    const int b0 = (int) ((int64_t) f & mask);
    const float r0 = (float) (v - f);
    return { b0, (b0 + 1) & mask, r0, r0 - 1.0f, sCurve (r0) };
}

void TurbulenceNoise::addOctave (std::array<float, 4>& sum, const LatticeAxis& x, const LatticeAxis& y,
                                 float ratio) const noexcept
{
    const int i = latticeSelector[(size_t) x.b0];
    const int j = latticeSelector[(size_t) x.b1];
    const auto b00 = (size_t) latticeSelector[(size_t) (i + y.b0)];
    const auto b10 = (size_t) latticeSelector[(size_t) (j + y.b0)];
    const auto b01 = (size_t) latticeSelector[(size_t) (i + y.b1)];
    const auto b11 = (size_t) latticeSelector[(size_t) (j + y.b1)];

    // Per channel, as the reference computes it; the four channels side by side.
    const auto gradientDot = [this] (size_t b, __m128 rx, __m128 ry)
    {
        return _mm_add_ps (_mm_mul_ps (rx, _mm_load_ps (gradientX[b].data())),
                           _mm_mul_ps (ry, _mm_load_ps (gradientY[b].data())));
    };

    const __m128 rx0 = _mm_set1_ps (x.r0), rx1 = _mm_set1_ps (x.r1), sx = _mm_set1_ps (x.s);
    const __m128 ry0 = _mm_set1_ps (y.r0), ry1 = _mm_set1_ps (y.r1), sy = _mm_set1_ps (y.s);

    const __m128 u0 = gradientDot (b00, rx0, ry0);
    const __m128 v0 = gradientDot (b10, rx1, ry0);
    const __m128 a = _mm_add_ps (u0, _mm_mul_ps (sx, _mm_sub_ps (v0, u0)));
    const __m128 u1 = gradientDot (b01, rx0, ry1);
    const __m128 v1 = gradientDot (b11, rx1, ry1);
    const __m128 b = _mm_add_ps (u1, _mm_mul_ps (sx, _mm_sub_ps (v1, u1)));
    const __m128 octave = _mm_div_ps (_mm_add_ps (a, _mm_mul_ps (sy, _mm_sub_ps (b, a))), _mm_set1_ps (ratio));
    _mm_storeu_ps (sum.data(), _mm_add_ps (_mm_loadu_ps (sum.data()), octave));
}

void TurbulenceNoise::enterCell (Cell& cell, const LatticeAxis& x, const LatticeAxis& y) const noexcept
{
    const int i = latticeSelector[(size_t) x.b0];
    const int j = latticeSelector[(size_t) x.b1];
    const size_t corners[4] = { (size_t) latticeSelector[(size_t) (i + y.b0)], (size_t) latticeSelector[(size_t) (j + y.b0)],
                                (size_t) latticeSelector[(size_t) (i + y.b1)], (size_t) latticeSelector[(size_t) (j + y.b1)] };
    const float ry[4] = { y.r0, y.r0, y.r1, y.r1 };

    cell.b0 = x.b0;
    for (size_t c = 0; c < 4; ++c)
    {
        cell.gradientX[c] = gradientX[corners[c]];
        _mm_storeu_ps (cell.rowTerm[c].data(), _mm_mul_ps (_mm_set1_ps (ry[c]), _mm_load_ps (gradientY[corners[c]].data())));
    }
    cell.sy = y.s;
}

void TurbulenceNoise::finish (std::array<float, 4>& sum) noexcept
{
    for (auto& v : sum)
        v = std::clamp ((v + 1.0f) * 0.5f, 0.0f, 1.0f);
}

std::array<float, 4> TurbulenceNoise::fractalNoise (double x, double y, double baseFrequencyX,
                                                    double baseFrequencyY, int octaves) const noexcept
{
    std::array<float, 4> sum {};
    float ratio = 1.0f;

    for (int octave = 0; octave < octaves; ++octave)
    {
        addOctave (sum, latticeAxis (x * baseFrequencyX), latticeAxis (y * baseFrequencyY), ratio);
        baseFrequencyX *= 2.0;
        baseFrequencyY *= 2.0;
        ratio *= 2.0f;
    }

    finish (sum);
    return sum;
}

namespace
{
    // One octave's noise2 / ratio of every channel at a point of a cell: addOctave's very
    // operations, the products along the row taken from the cell. Dividing by the octave's ratio,
    // a power of two, is multiplying by its inverse exactly.
    inline __m128 octaveInCell (const TurbulenceNoise::Cell& cell, const TurbulenceNoise::LatticeAxis& x, __m128 inverseRatio) noexcept
    {
        const auto gradientDot = [&cell] (size_t c, __m128 rx)
        {
            return _mm_add_ps (_mm_mul_ps (rx, _mm_loadu_ps (cell.gradientX[c].data())), _mm_loadu_ps (cell.rowTerm[c].data()));
        };

        const __m128 rx0 = _mm_set1_ps (x.r0), rx1 = _mm_set1_ps (x.r1), sx = _mm_set1_ps (x.s), sy = _mm_set1_ps (cell.sy);
        const __m128 u0 = gradientDot (0, rx0);
        const __m128 v0 = gradientDot (1, rx1);
        const __m128 a = _mm_add_ps (u0, _mm_mul_ps (sx, _mm_sub_ps (v0, u0)));
        const __m128 u1 = gradientDot (2, rx0);
        const __m128 v1 = gradientDot (3, rx1);
        const __m128 b = _mm_add_ps (u1, _mm_mul_ps (sx, _mm_sub_ps (v1, u1)));
        return _mm_mul_ps (_mm_add_ps (a, _mm_mul_ps (sy, _mm_sub_ps (b, a))), inverseRatio);
    }

    // finish() of the four channels at once.
    inline __m128 finished (__m128 sum) noexcept
    {
        const __m128 mapped = _mm_mul_ps (_mm_add_ps (sum, _mm_set1_ps (1.0f)), _mm_set1_ps (0.5f));
        return _mm_min_ps (_mm_max_ps (mapped, _mm_setzero_ps()), _mm_set1_ps (1.0f));
    }

    // Unpremultiplied red, green, blue, alpha (0..1) as a premultiplied ARGB word: each byte
    // v * 255 + 0.5 truncated, v the channel times alpha (alpha itself for alpha).
    inline uint32_t premultipliedPixel (__m128 rgba) noexcept
    {
        const __m128 alpha = _mm_shuffle_ps (rgba, rgba, _MM_SHUFFLE (3, 3, 3, 3));
        const __m128 alphaLane = _mm_castsi128_ps (_mm_setr_epi32 (0, 0, 0, -1));
        const __m128 premultiplied = _mm_or_ps (_mm_andnot_ps (alphaLane, _mm_mul_ps (rgba, alpha)), _mm_and_ps (alphaLane, alpha));
        const __m128i bytes = _mm_cvttps_epi32 (_mm_add_ps (_mm_mul_ps (premultiplied, _mm_set1_ps (255.0f)), _mm_set1_ps (0.5f)));
        const __m128i bgra = _mm_shuffle_epi32 (bytes, _MM_SHUFFLE (3, 0, 1, 2));
        const __m128i words = _mm_packs_epi32 (bgra, bgra);
        return (uint32_t) _mm_cvtsi128_si32 (_mm_packus_epi16 (words, words));
    }
} // namespace

void renderFractalNoise (const TurbulenceNoise& noise, juce::Rectangle<int> area, float scale, float canvasWidth,
                         float canvasHeight, float frequency, bool grey, uint32_t* out, size_t stride)
{
    constexpr int octaves = 2;

    // A pixel's lattice position across depends only on its column, and down only on its row.
    double frequencies[octaves];
    frequencies[0] = frequency;
    for (int octave = 1; octave < octaves; ++octave)
        frequencies[octave] = frequencies[octave - 1] * 2.0;

    const int width = std::max (area.getWidth(), 0);
    std::vector<TurbulenceNoise::LatticeAxis> columns ((size_t) (octaves * width));
    int insideColumns = 0; // the columns whose centre lies on the canvas come first
    for (int i = 0; i < width; ++i)
    {
        const double x = (area.getX() + i + 0.5) / scale;
        if (x < canvasWidth)
            insideColumns = i + 1;
        for (int octave = 0; octave < octaves; ++octave)
            columns[(size_t) (i * octaves + octave)] = TurbulenceNoise::latticeAxis ((area.getX() + i + 0.5) / scale * frequencies[octave]);
    }

    for (int py = area.getY(); py < area.getBottom(); ++py)
    {
        auto* row = out + (size_t) (py - area.getY()) * stride;
        const double y = (py + 0.5) / scale;
        const int inside = y < canvasHeight ? insideColumns : 0;
        std::fill (row + inside, row + width, 0u);

        TurbulenceNoise::LatticeAxis rowAxis[octaves];
        TurbulenceNoise::Cell cells[octaves];
        for (int octave = 0; octave < octaves; ++octave)
            rowAxis[octave] = TurbulenceNoise::latticeAxis (y * frequencies[octave]);

        for (int i = 0; i < inside; ++i)
        {
            __m128 sum = _mm_setzero_ps();
            float ratio = 1.0f;
            for (int octave = 0; octave < octaves; ++octave, ratio *= 2.0f)
            {
                const auto& column = columns[(size_t) (i * octaves + octave)];
                if (cells[octave].b0 != column.b0)
                    noise.enterCell (cells[octave], column, rowAxis[octave]);
                sum = _mm_add_ps (sum, octaveInCell (cells[octave], column, _mm_set1_ps (1.0f / ratio)));
            }
            sum = finished (sum);

            if (grey)
            {
                std::array<float, 4> rgba;
                _mm_storeu_ps (rgba.data(), sum);
                desaturate (rgba);
                sum = _mm_loadu_ps (rgba.data());
            }

            row[i] = premultipliedPixel (sum);
        }
    }
}
} // namespace vorla::ui
