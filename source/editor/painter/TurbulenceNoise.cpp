#include "editor/painter/TurbulenceNoise.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#include <emmintrin.h>
#if VORLA_AVX2_BUILD
  #include <immintrin.h>
#endif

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

std::array<size_t, 4> TurbulenceNoise::corners (const LatticeAxis& x, const LatticeAxis& y) const noexcept
{
    const int i = latticeSelector[(size_t) x.b0];
    const int j = latticeSelector[(size_t) x.b1];
    return { (size_t) latticeSelector[(size_t) (i + y.b0)], (size_t) latticeSelector[(size_t) (j + y.b0)],
             (size_t) latticeSelector[(size_t) (i + y.b1)], (size_t) latticeSelector[(size_t) (j + y.b1)] };
}

void TurbulenceNoise::enterCell (Cell& cell, const LatticeAxis& x, const LatticeAxis& y) const noexcept
{
    const auto points = corners (x, y);
    const float ry[4] = { y.r0, y.r0, y.r1, y.r1 };

    cell.b0 = x.b0;
    for (size_t c = 0; c < 4; ++c)
    {
        cell.gradientX[c] = gradientX[points[c]];
        _mm_storeu_ps (cell.rowTerm[c].data(), _mm_mul_ps (_mm_set1_ps (ry[c]), _mm_load_ps (gradientY[points[c]].data())));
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

    // Eight float lanes, the same operations lane by lane in either build: two SSE halves in the
    // plain build (and in the AVX2 one where there is none), one register in the AVX2 build. Each
    // build's renderer has all of them inlined (flatten), so no 256-bit value crosses a call. In
    // memory they are eight floats, 16-byte aligned as any allocation is: code not built for AVX
    // aligns a 256-bit type to 16 bytes only, so the AVX2 build reads and writes them unaligned.
    template <typename Build>
    struct Eight
    {
        __m128 low, high;

        static Eight fill (float x) { return { _mm_set1_ps (x), _mm_set1_ps (x) }; }
        static Eight load (const float* p) { return { _mm_load_ps (p), _mm_load_ps (p + 4) }; }
        void store (float* p) const
        {
            _mm_store_ps (p, low);
            _mm_store_ps (p + 4, high);
        }
        friend Eight operator+ (Eight a, Eight b) { return { _mm_add_ps (a.low, b.low), _mm_add_ps (a.high, b.high) }; }
        friend Eight operator- (Eight a, Eight b) { return { _mm_sub_ps (a.low, b.low), _mm_sub_ps (a.high, b.high) }; }
        friend Eight operator* (Eight a, Eight b) { return { _mm_mul_ps (a.low, b.low), _mm_mul_ps (a.high, b.high) }; }
        friend Eight min (Eight a, Eight b) { return { _mm_min_ps (a.low, b.low), _mm_min_ps (a.high, b.high) }; }
        friend Eight max (Eight a, Eight b) { return { _mm_max_ps (a.low, b.low), _mm_max_ps (a.high, b.high) }; }

        // b where mask's lanes are all ones, else a.
        friend Eight select (Eight mask, Eight a, Eight b)
        {
            const auto half = [] (__m128 m, __m128 x, __m128 y) { return _mm_or_ps (_mm_andnot_ps (m, x), _mm_and_ps (m, y)); };
            return { half (mask.low, a.low, b.low), half (mask.high, a.high, b.high) };
        }

        // The lanes truncated, 0..255, as eight bytes.
        friend void storeBytes (Eight v, uint8_t* out)
        {
            const __m128i words = _mm_packs_epi32 (_mm_cvttps_epi32 (v.low), _mm_cvttps_epi32 (v.high));
            _mm_storel_epi64 (reinterpret_cast<__m128i*> (out), _mm_packus_epi16 (words, words));
        }

        // Blue, green, red and alpha, each truncated (0..255), as eight ARGB words.
        friend void storeWords (Eight b, Eight g, Eight r, Eight a, uint32_t* out)
        {
            const auto half = [] (__m128 bb, __m128 gg, __m128 rr, __m128 aa)
            {
                return _mm_or_si128 (_mm_or_si128 (_mm_cvttps_epi32 (bb), _mm_slli_epi32 (_mm_cvttps_epi32 (gg), 8)),
                                     _mm_or_si128 (_mm_slli_epi32 (_mm_cvttps_epi32 (rr), 16), _mm_slli_epi32 (_mm_cvttps_epi32 (aa), 24)));
            };
            _mm_storeu_si128 (reinterpret_cast<__m128i*> (out), half (b.low, g.low, r.low, a.low));
            _mm_storeu_si128 (reinterpret_cast<__m128i*> (out + 4), half (b.high, g.high, r.high, a.high));
        }
    };

#if VORLA_AVX2_BUILD
    #define VORLA_EDITOR_AVX2 __attribute__ ((target ("avx2"))) inline

    template <>
    struct Eight<Avx2Build>
    {
        __m256 v;

        VORLA_EDITOR_AVX2 static Eight fill (float x) { return { _mm256_set1_ps (x) }; }
        VORLA_EDITOR_AVX2 static Eight load (const float* p) { return { _mm256_loadu_ps (p) }; }
        VORLA_EDITOR_AVX2 void store (float* p) const { _mm256_storeu_ps (p, v); }
        VORLA_EDITOR_AVX2 friend Eight operator+ (Eight a, Eight b) { return { _mm256_add_ps (a.v, b.v) }; }
        VORLA_EDITOR_AVX2 friend Eight operator- (Eight a, Eight b) { return { _mm256_sub_ps (a.v, b.v) }; }
        VORLA_EDITOR_AVX2 friend Eight operator* (Eight a, Eight b) { return { _mm256_mul_ps (a.v, b.v) }; }
        VORLA_EDITOR_AVX2 friend Eight min (Eight a, Eight b) { return { _mm256_min_ps (a.v, b.v) }; }
        VORLA_EDITOR_AVX2 friend Eight max (Eight a, Eight b) { return { _mm256_max_ps (a.v, b.v) }; }
        VORLA_EDITOR_AVX2 friend Eight select (Eight mask, Eight a, Eight b) { return { _mm256_blendv_ps (a.v, b.v, mask.v) }; }

        VORLA_EDITOR_AVX2 friend void storeBytes (Eight x, uint8_t* out)
        {
            const __m256i lanes = _mm256_cvttps_epi32 (x.v);
            const __m128i words = _mm_packs_epi32 (_mm256_castsi256_si128 (lanes), _mm256_extracti128_si256 (lanes, 1));
            _mm_storel_epi64 (reinterpret_cast<__m128i*> (out), _mm_packus_epi16 (words, words));
        }

        VORLA_EDITOR_AVX2 friend void storeWords (Eight b, Eight g, Eight r, Eight a, uint32_t* out)
        {
            const __m256i words = _mm256_or_si256 (
                _mm256_or_si256 (_mm256_cvttps_epi32 (b.v), _mm256_slli_epi32 (_mm256_cvttps_epi32 (g.v), 8)),
                _mm256_or_si256 (_mm256_slli_epi32 (_mm256_cvttps_epi32 (r.v), 16), _mm256_slli_epi32 (_mm256_cvttps_epi32 (a.v), 24)));
            _mm256_storeu_si256 (reinterpret_cast<__m256i*> (out), words);
        }
    };
#endif

    // One octave's noise2 / ratio of one channel at eight points of one cell: octaveInCell's very
    // operations lane by lane. gradientX and rowTerm give a corner's values (00, 10, 01, 11).
    template <typename Lanes, typename GradientX, typename RowTerm>
    inline Lanes octaveOfEight (GradientX gradientX, RowTerm rowTerm, Lanes rx0, Lanes rx1, Lanes sx, Lanes sy, Lanes inverseRatio)
    {
        const Lanes u0 = rx0 * gradientX (0) + rowTerm (0);
        const Lanes v0 = rx1 * gradientX (1) + rowTerm (1);
        const Lanes a = u0 + sx * (v0 - u0);
        const Lanes u1 = rx0 * gradientX (2) + rowTerm (2);
        const Lanes v1 = rx1 * gradientX (3) + rowTerm (3);
        const Lanes b = u1 + sx * (v1 - u1);
        return (a + sy * (b - a)) * inverseRatio;
    }

    // Where eight neighbouring columns fall on one octave's lattice, lane by lane: in one cell of
    // the row, or in more.
    struct ColumnsOfEight
    {
        alignas (16) float r0[8], r1[8], s[8];
        alignas (16) float inSecond[8]; // all bits set in the lanes in the second cell
        int cell;                       // the first lane's cell, counted from the area's first column
    };

    // The gradients of one cell of a row by channel and corner, each value in all eight lanes, with
    // the row's terms.
    template <int channels>
    struct CellLanes
    {
        int row = -1, latticeRow = -1; // the row terms' pixel row; the lattice row of the gradients
        alignas (16) float gradientX[channels][4][8], gradientY[channels][4][8], rowTerm[channels][4][8];
    };

    // The channels a renderer makes (indices into the noise's four) and what it does with them.
    struct ArgbWords
    {
        static constexpr int channels = 4;
        static constexpr size_t channel[channels] = { 0, 1, 2, 3 };

        uint32_t* out;
        size_t stride;
        bool grey;
        uint32_t* row = nullptr;

        void startRow (int y) { row = out + (size_t) y * stride; }
        void clear (int from, int to) { std::fill (row + from, row + to, 0u); }

        void one (int i, __m128 rgba)
        {
            if (grey)
            {
                std::array<float, 4> values;
                _mm_storeu_ps (values.data(), rgba);
                desaturate (values);
                rgba = _mm_loadu_ps (values.data());
            }
            row[i] = premultipliedPixel (rgba);
        }

        template <typename Lanes>
        void eight (int i, Lanes (&rgba)[channels])
        {
            if (grey) // desaturate() lane by lane
                rgba[0] = rgba[1] = rgba[2]
                    = Lanes::fill (0.213f) * rgba[0] + Lanes::fill (0.715f) * rgba[1] + Lanes::fill (0.072f) * rgba[2];
            const Lanes scale = Lanes::fill (255.0f), half = Lanes::fill (0.5f), alpha = rgba[3];
            const auto byte = [&] (Lanes v) { return v * scale + half; };
            storeWords (byte (rgba[2] * alpha), byte (rgba[1] * alpha), byte (rgba[0] * alpha), byte (alpha), row + i);
        }
    };

    struct RedGreenAlphaPlanes
    {
        static constexpr int channels = 3;
        static constexpr size_t channel[channels] = { 0, 1, 3 };

        const NoisePlanes& out;
        uint8_t *red = nullptr, *green = nullptr, *alpha = nullptr;

        void startRow (int y)
        {
            red = out.red + (size_t) y * out.stride;
            green = out.green + (size_t) y * out.stride;
            alpha = out.alpha + (size_t) y * out.stride;
        }

        void clear (int from, int to)
        {
            std::fill (red + from, red + to, (uint8_t) 0);
            std::fill (green + from, green + to, (uint8_t) 0);
            std::fill (alpha + from, alpha + to, (uint8_t) 0);
        }

        void one (int i, __m128 rgba)
        {
            const uint32_t word = premultipliedPixel (rgba);
            red[i] = (uint8_t) (word >> 16);
            green[i] = (uint8_t) (word >> 8);
            alpha[i] = (uint8_t) (word >> 24);
        }

        template <typename Lanes>
        void eight (int i, Lanes (&rga)[channels])
        {
            const Lanes scale = Lanes::fill (255.0f), half = Lanes::fill (0.5f), a = rga[2];
            storeBytes (rga[0] * a * scale + half, red + i);
            storeBytes (rga[1] * a * scale + half, green + i);
            storeBytes (a * scale + half, alpha + i);
        }
    };

    // The noise of an area, eight pixels of a row at once where each octave's lattice cells allow,
    // else pixel by pixel with the four channels side by side; both the same bytes.
    template <typename Build, typename Output>
    [[gnu::flatten]] void renderNoise (const TurbulenceNoise& noise, juce::Rectangle<int> area, float scale, float canvasWidth,
                                       float canvasHeight, float frequency, Output& output)
    {
        using Lanes = Eight<Build>;
        constexpr int channels = Output::channels;

        // A pixel's lattice position across depends only on its column, and down only on its row.
        double frequencies[octaves];
        frequencies[0] = frequency;
        for (int octave = 1; octave < octaves; ++octave)
            frequencies[octave] = frequencies[octave - 1] * 2.0;

        // Each column's place on each octave's lattice, and which of the area's cells (counted
        // from its first column) it lies in.
        const int width = std::max (area.getWidth(), 0);
        std::vector<TurbulenceNoise::LatticeAxis> columns ((size_t) (octaves * width));
        std::vector<int> cellOfColumn ((size_t) (octaves * width));
        std::vector<TurbulenceNoise::LatticeAxis> cellAxis[octaves]; // a column of each cell
        int insideColumns = 0; // the columns whose centre lies on the canvas come first
        for (int i = 0; i < width; ++i)
        {
            const double x = (area.getX() + i + 0.5) / scale;
            if (x < canvasWidth)
                insideColumns = i + 1;
            for (int octave = 0; octave < octaves; ++octave)
            {
                const auto column = (size_t) (i * octaves + octave);
                columns[column] = TurbulenceNoise::latticeAxis (x * frequencies[octave]);
                if (i == 0 || columns[column].b0 != columns[column - octaves].b0)
                    cellAxis[octave].push_back (columns[column]);
                cellOfColumn[column] = (int) cellAxis[octave].size() - 1;
            }
        }

        // Groups of eight columns whose lanes lie in at most two cells of each octave go at once,
        // those in one cell of each octave apart from the others; the cells they use are made
        // ready on each row. The groups in more cells go pixel by pixel.
        const int groupCount = insideColumns / 8;
        std::vector<ColumnsOfEight> eights ((size_t) (octaves * groupCount));
        std::vector<int> groups[3]; // in one cell, in two cells, pixel by pixel
        int usedCells[octaves] = {}; // cells 0..usedCells-1
        for (int group = 0; group < groupCount; ++group)
        {
            int cellsSpanned = 1;
            for (int octave = 0; octave < octaves; ++octave)
            {
                auto& eight = eights[(size_t) (group * octaves + octave)];
                const auto lane = [&] (int k) { return (size_t) ((8 * group + k) * octaves + octave); };
                eight.cell = cellOfColumn[lane (0)];
                cellsSpanned = std::max (cellsSpanned, cellOfColumn[lane (7)] - eight.cell + 1);
                for (int k = 0; k < 8; ++k)
                {
                    const auto& column = columns[lane (k)];
                    eight.r0[k] = column.r0;
                    eight.r1[k] = column.r1;
                    eight.s[k] = column.s;
                    const uint32_t bits = cellOfColumn[lane (k)] != eight.cell ? ~0u : 0u;
                    std::memcpy (&eight.inSecond[k], &bits, sizeof (bits));
                }
            }
            groups[std::min (cellsSpanned, 3) - 1].push_back (group);
            if (cellsSpanned <= 2)
                for (int octave = 0; octave < octaves; ++octave)
                    usedCells[octave] = cellOfColumn[(size_t) ((8 * group + 7) * octaves + octave)] + 1;
        }

        std::vector<CellLanes<channels>> cells[octaves];
        for (int octave = 0; octave < octaves; ++octave)
            cells[octave].resize ((size_t) usedCells[octave]);

        for (int py = area.getY(); py < area.getBottom(); ++py)
        {
            output.startRow (py - area.getY());
            const double rowY = (py + 0.5) / scale;
            const int inside = rowY < canvasHeight ? insideColumns : 0;
            output.clear (inside, width);

            TurbulenceNoise::LatticeAxis rowAxis[octaves];
            for (int octave = 0; octave < octaves; ++octave)
                rowAxis[octave] = TurbulenceNoise::latticeAxis (rowY * frequencies[octave]);

            // Pixel by pixel, the four channels side by side.
            TurbulenceNoise::Cell pixelCells[octaves];
            const auto onePixel = [&] (int i)
            {
                __m128 sum = _mm_setzero_ps();
                float ratio = 1.0f;
                for (int octave = 0; octave < octaves; ++octave, ratio *= 2.0f)
                {
                    const auto& column = columns[(size_t) (i * octaves + octave)];
                    if (pixelCells[octave].b0 != column.b0)
                        noise.enterCell (pixelCells[octave], column, rowAxis[octave]);
                    sum = _mm_add_ps (sum, octaveInCell (pixelCells[octave], column, _mm_set1_ps (1.0f / ratio)));
                }
                output.one (i, finished (sum));
            };

            // The cells' gradients for this row's lattice row, and their row terms for this row.
            Lanes sy[octaves], inverseRatio[octaves];
            for (int octave = 0; octave < octaves; ++octave)
            {
                const auto& y = rowAxis[octave];
                sy[octave] = Lanes::fill (y.s);
                inverseRatio[octave] = Lanes::fill (1.0f / (float) (1 << octave));
                const Lanes ry[4] = { Lanes::fill (y.r0), Lanes::fill (y.r0), Lanes::fill (y.r1), Lanes::fill (y.r1) };

                for (int index = 0; inside > 0 && index < usedCells[octave]; ++index)
                {
                    auto& cell = cells[octave][(size_t) index];
                    if (cell.latticeRow != y.b0)
                    {
                        const auto points = noise.corners (cellAxis[octave][(size_t) index], y);
                        for (int c = 0; c < channels; ++c)
                            for (size_t corner = 0; corner < 4; ++corner)
                            {
                                Lanes::fill (noise.gradientXAt (points[corner])[Output::channel[c]]).store (cell.gradientX[c][corner]);
                                Lanes::fill (noise.gradientYAt (points[corner])[Output::channel[c]]).store (cell.gradientY[c][corner]);
                            }
                        cell.latticeRow = y.b0;
                    }
                    for (int c = 0; c < channels; ++c)
                        for (size_t corner = 0; corner < 4; ++corner)
                            (ry[corner] * Lanes::load (cell.gradientY[c][corner])).store (cell.rowTerm[c][corner]);
                }
            }

            // Eight pixels at once, a channel at a time. Where a group's lanes lie in two cells of
            // an octave, each lane takes its own cell's gradients (where they lie in one, all lanes
            // take the first cell's).
            const auto eightPixels = [&] (int group, auto inTwoCells)
            {
                Lanes sum[channels];
                for (auto& channel : sum)
                    channel = Lanes::fill (0.0f);

                for (int octave = 0; octave < octaves; ++octave)
                {
                    const auto& eight = eights[(size_t) (group * octaves + octave)];
                    const auto& first = cells[octave][(size_t) eight.cell];
                    const Lanes rx0 = Lanes::load (eight.r0), rx1 = Lanes::load (eight.r1), sx = Lanes::load (eight.s);

                    if constexpr (! inTwoCells)
                    {
                        for (int c = 0; c < channels; ++c)
                            sum[c] = sum[c] + octaveOfEight ([&] (size_t k) { return Lanes::load (first.gradientX[c][k]); },
                                                             [&] (size_t k) { return Lanes::load (first.rowTerm[c][k]); },
                                                             rx0, rx1, sx, sy[octave], inverseRatio[octave]);
                    }
                    else
                    {
                        const auto& second = cells[octave][(size_t) std::min (eight.cell + 1, usedCells[octave] - 1)];
                        const Lanes inSecond = Lanes::load (eight.inSecond);
                        const auto either = [&] (const float (&a)[8], const float (&b)[8])
                        { return select (inSecond, Lanes::load (a), Lanes::load (b)); };
                        for (int c = 0; c < channels; ++c)
                            sum[c] = sum[c]
                                   + octaveOfEight ([&] (size_t k) { return either (first.gradientX[c][k], second.gradientX[c][k]); },
                                                    [&] (size_t k) { return either (first.rowTerm[c][k], second.rowTerm[c][k]); },
                                                    rx0, rx1, sx, sy[octave], inverseRatio[octave]);
                    }
                }

                // finish() lane by lane.
                for (auto& channel : sum)
                    channel = min (max ((channel + Lanes::fill (1.0f)) * Lanes::fill (0.5f), Lanes::fill (0.0f)), Lanes::fill (1.0f));
                output.eight (8 * group, sum);
            };

            if (inside > 0)
            {
                for (int group : groups[0])
                    eightPixels (group, std::false_type {});
                for (int group : groups[1])
                    eightPixels (group, std::true_type {});
                for (int group : groups[2])
                    for (int i = 8 * group; i < 8 * group + 8; ++i)
                        onePixel (i);
            }
            for (int i = 8 * groupCount; i < inside; ++i)
                onePixel (i);
        }
    }

    // The AVX2 build's renderers, compiled for AVX2.
    VORLA_BEGIN_AVX2_BUILD
#if VORLA_AVX2_BUILD
    template void renderNoise<Avx2Build, ArgbWords> (const TurbulenceNoise&, juce::Rectangle<int>, float, float, float, float, ArgbWords&);
    template void renderNoise<Avx2Build, RedGreenAlphaPlanes> (const TurbulenceNoise&, juce::Rectangle<int>, float, float, float, float,
                                                              RedGreenAlphaPlanes&);
#endif
    VORLA_END_AVX2_BUILD

    template <typename Output>
    void renderIn (EngineBuild build, const TurbulenceNoise& noise, juce::Rectangle<int> area, float scale, float canvasWidth,
                   float canvasHeight, float frequency, Output& output)
    {
        inBuild (build, [&] (auto tag)
        { renderNoise<decltype (tag)> (noise, area, scale, canvasWidth, canvasHeight, frequency, output); });
    }
} // namespace

void renderFractalNoise (const TurbulenceNoise& noise, juce::Rectangle<int> area, float scale, float canvasWidth,
                         float canvasHeight, float frequency, bool grey, uint32_t* out, size_t stride, EngineBuild build)
{
    ArgbWords output { out, stride, grey };
    renderIn (build, noise, area, scale, canvasWidth, canvasHeight, frequency, output);
}

void renderFractalNoisePlanes (const TurbulenceNoise& noise, juce::Rectangle<int> area, float scale, float canvasWidth,
                               float canvasHeight, float frequency, const NoisePlanes& out, EngineBuild build)
{
    RedGreenAlphaPlanes output { out };
    renderIn (build, noise, area, scale, canvasWidth, canvasHeight, frequency, output);
}
} // namespace vorla::ui
