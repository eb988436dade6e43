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

namespace
{
    constexpr int octaves = 2;

    // Where four neighbouring columns fall on one octave's lattice, lane by lane, and whether
    // they share one lattice cell (then the four go at once).
    struct ColumnsOfFour
    {
        __m128 r0, r1, s;
        int b0;
        bool oneCell;
    };

    // A cell's gradients and row terms, each value in all four lanes: one channel of four pixels at once.
    struct CellLanes
    {
        int b0 = -1;
        __m128 gradientX[4][4], rowTerm[4][4]; // [corner][channel]
        __m128 sy;

        void load (const TurbulenceNoise::Cell& cell) noexcept
        {
            b0 = cell.b0;
            for (size_t corner = 0; corner < 4; ++corner)
                for (size_t channel = 0; channel < 4; ++channel)
                {
                    gradientX[corner][channel] = _mm_set1_ps (cell.gradientX[corner][channel]);
                    rowTerm[corner][channel] = _mm_set1_ps (cell.rowTerm[corner][channel]);
                }
            sy = _mm_set1_ps (cell.sy);
        }
    };

    // octaveInCell of one channel for four pixels of one cell: the same operations lane by lane.
    inline __m128 channelOctave (const CellLanes& cell, size_t channel, const ColumnsOfFour& x, __m128 inverseRatio) noexcept
    {
        const auto gradientDot = [&] (size_t corner, __m128 rx)
        { return _mm_add_ps (_mm_mul_ps (rx, cell.gradientX[corner][channel]), cell.rowTerm[corner][channel]); };

        const __m128 u0 = gradientDot (0, x.r0);
        const __m128 v0 = gradientDot (1, x.r1);
        const __m128 a = _mm_add_ps (u0, _mm_mul_ps (x.s, _mm_sub_ps (v0, u0)));
        const __m128 u1 = gradientDot (2, x.r0);
        const __m128 v1 = gradientDot (3, x.r1);
        const __m128 b = _mm_add_ps (u1, _mm_mul_ps (x.s, _mm_sub_ps (v1, u1)));
        return _mm_mul_ps (_mm_add_ps (a, _mm_mul_ps (cell.sy, _mm_sub_ps (b, a))), inverseRatio);
    }

    // premultipliedPixel() of four pixels given channel by channel.
    inline __m128i premultipliedPixels (const __m128 (&rgba)[4]) noexcept
    {
        const __m128 scale = _mm_set1_ps (255.0f), half = _mm_set1_ps (0.5f);
        const auto toByte = [&] (__m128 v) { return _mm_cvttps_epi32 (_mm_add_ps (_mm_mul_ps (v, scale), half)); };
        const __m128 alpha = rgba[3];
        const __m128i r = toByte (_mm_mul_ps (rgba[0], alpha)), g = toByte (_mm_mul_ps (rgba[1], alpha));
        const __m128i b = toByte (_mm_mul_ps (rgba[2], alpha)), a = toByte (alpha);
        return _mm_or_si128 (_mm_or_si128 (b, _mm_slli_epi32 (g, 8)), _mm_or_si128 (_mm_slli_epi32 (r, 16), _mm_slli_epi32 (a, 24)));
    }
} // namespace

void renderFractalNoise (const TurbulenceNoise& noise, juce::Rectangle<int> area, float scale, float canvasWidth,
                         float canvasHeight, float frequency, bool grey, uint32_t* out, size_t stride)
{
    // A pixel's lattice position across depends only on its column, and down only on its row.
    double frequencies[octaves];
    frequencies[0] = frequency;
    for (int octave = 1; octave < octaves; ++octave)
        frequencies[octave] = frequencies[octave - 1] * 2.0;

    const int width = std::max (area.getWidth(), 0), groups = width / 4;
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

    std::vector<ColumnsOfFour> fours ((size_t) (octaves * groups));
    for (int group = 0; group < groups; ++group)
        for (int octave = 0; octave < octaves; ++octave)
        {
            const auto lane = [&] (int k) -> const TurbulenceNoise::LatticeAxis& { return columns[(size_t) ((4 * group + k) * octaves + octave)]; };
            auto& four = fours[(size_t) (group * octaves + octave)];
            four.r0 = _mm_setr_ps (lane (0).r0, lane (1).r0, lane (2).r0, lane (3).r0);
            four.r1 = _mm_setr_ps (lane (0).r1, lane (1).r1, lane (2).r1, lane (3).r1);
            four.s = _mm_setr_ps (lane (0).s, lane (1).s, lane (2).s, lane (3).s);
            four.b0 = lane (0).b0;
            four.oneCell = lane (1).b0 == four.b0 && lane (2).b0 == four.b0 && lane (3).b0 == four.b0;
        }

    for (int py = area.getY(); py < area.getBottom(); ++py)
    {
        auto* row = out + (size_t) (py - area.getY()) * stride;
        const double y = (py + 0.5) / scale;
        const int inside = y < canvasHeight ? insideColumns : 0;
        std::fill (row + inside, row + width, 0u);

        TurbulenceNoise::LatticeAxis rowAxis[octaves];
        TurbulenceNoise::Cell cells[octaves];
        CellLanes lanes[octaves];
        for (int octave = 0; octave < octaves; ++octave)
            rowAxis[octave] = TurbulenceNoise::latticeAxis (y * frequencies[octave]);

        // Pixel by pixel, the four channels side by side.
        const auto onePixel = [&] (int i)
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
        };

        // Four pixels of one cell (in every octave) at once, a channel at a time; the
        // operations of each lane are those of one pixel above.
        const auto fourPixels = [&] (int group)
        {
            const auto* four = &fours[(size_t) (group * octaves)];
            __m128 sum[4] = { _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps() };
            float ratio = 1.0f;
            for (int octave = 0; octave < octaves; ++octave, ratio *= 2.0f)
            {
                if (cells[octave].b0 != four[octave].b0)
                    noise.enterCell (cells[octave], columns[(size_t) (4 * group * octaves + octave)], rowAxis[octave]);
                if (lanes[octave].b0 != cells[octave].b0)
                    lanes[octave].load (cells[octave]);

                const __m128 inverseRatio = _mm_set1_ps (1.0f / ratio);
                for (size_t channel = 0; channel < 4; ++channel)
                    sum[channel] = _mm_add_ps (sum[channel], channelOctave (lanes[octave], channel, four[octave], inverseRatio));
            }
            for (auto& channel : sum)
                channel = finished (channel);

            if (grey)
            {
                const __m128 luminance = _mm_add_ps (_mm_add_ps (_mm_mul_ps (_mm_set1_ps (0.213f), sum[0]), _mm_mul_ps (_mm_set1_ps (0.715f), sum[1])),
                                                     _mm_mul_ps (_mm_set1_ps (0.072f), sum[2]));
                sum[0] = sum[1] = sum[2] = luminance;
            }
            _mm_storeu_si128 (reinterpret_cast<__m128i*> (row + 4 * group), premultipliedPixels (sum));
        };

        int i = 0;
        for (; i + 4 <= inside; i += 4)
        {
            const auto* four = &fours[(size_t) (i / 4 * octaves)];
            if (four[0].oneCell && four[1].oneCell)
                fourPixels (i / 4);
            else
                for (int k = i; k < i + 4; ++k)
                    onePixel (k);
        }
        for (; i < inside; ++i)
            onePixel (i);
    }
}
} // namespace vorla::ui
