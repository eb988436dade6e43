#include "editor/painter/Glow.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>

namespace vorla::ui::glow
{
namespace
{
    inline int clampRow (int y) { return std::clamp (y, 0, fieldHeight - 1); }

    // How a pass combines its taps, one cell and four at a time: the larger (dilation) or the sum
    // (blur), taken in tap order from 0. The products are never negative, so max keeps +0.
    struct Maximum
    {
        static float one (float a, float b) { return a < b ? b : a; }
        static __m128 four (__m128 a, __m128 b) { return _mm_max_ps (b, a); }
    };

    struct Plus
    {
        static float one (float a, float b) { return a + b; }
        static __m128 four (__m128 a, __m128 b) { return _mm_add_ps (a, b); }
    };

    // out[x] for x in [0, count) combines tap(k)[x] * w[k] for k = 0..2n in tap order, starting
    // from 0, as every pass does. Each cell's taps form one chain of dependent adds (or maxima):
    // sixteen cells go at once in four registers so that the chains overlap.
    template <typename Combine, typename Tap>
    void combineTaps (float* out, int count, int n, const Weights& w, Tap tap)
    {
        __m128 weights[2 * maxHalfWidth + 1];
        for (int k = 0; k <= 2 * n; ++k)
            weights[k] = _mm_set1_ps (w[(size_t) k]);

        int x = 0;
        for (; x + 16 <= count; x += 16)
        {
            __m128 s0 = _mm_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
            for (int k = 0; k <= 2 * n; ++k)
            {
                const float* in = tap (k) + x;
                const __m128 wk = weights[k];
                s0 = Combine::four (s0, _mm_mul_ps (wk, _mm_loadu_ps (in)));
                s1 = Combine::four (s1, _mm_mul_ps (wk, _mm_loadu_ps (in + 4)));
                s2 = Combine::four (s2, _mm_mul_ps (wk, _mm_loadu_ps (in + 8)));
                s3 = Combine::four (s3, _mm_mul_ps (wk, _mm_loadu_ps (in + 12)));
            }
            _mm_storeu_ps (out + x, s0);
            _mm_storeu_ps (out + x + 4, s1);
            _mm_storeu_ps (out + x + 8, s2);
            _mm_storeu_ps (out + x + 12, s3);
        }
        for (; x + 4 <= count; x += 4)
        {
            __m128 sum = _mm_setzero_ps();
            for (int k = 0; k <= 2 * n; ++k)
                sum = Combine::four (sum, _mm_mul_ps (weights[k], _mm_loadu_ps (tap (k) + x)));
            _mm_storeu_ps (out + x, sum);
        }
        for (; x < count; ++x)
        {
            float sum = 0.0f;
            for (int k = 0; k <= 2 * n; ++k)
                sum = Combine::one (sum, w[(size_t) k] * tap (k)[x]);
            out[x] = sum;
        }
    }

    // One row of a pass: in holds the 2n cells before and after the row already.
    template <typename Combine>
    void passRow (const float* in, float* out, int count, int n, const Weights& w)
    {
        combineTaps<Combine> (out, count, n, w, [in] (int k) { return in + k; });
    }

    // The same down a column of rows: rows[k] is the k-th row the taps read.
    template <typename Combine>
    void passDown (const float* const* rows, float* out, int count, int n, const Weights& w)
    {
        combineTaps<Combine> (out, count, n, w, [rows] (int k) { return rows[k]; });
    }

    // A field row's cells first - n .. last + n, the edge cells repeated beyond the field;
    // copy (out, x0, x1) writes the row's cells x0 .. x1 - 1, all within the field.
    template <typename CopyCells>
    void paddedRow (float* out, int first, int last, int n, CopyCells copy)
    {
        const int x0 = std::max (first - n, 0), x1 = std::min (last + n, fieldWidth);
        float* const inside = out + (x0 - (first - n));
        float* const after = inside + (x1 - x0);
        copy (inside, x0, x1);
        std::fill (out, inside, inside[0]);
        std::fill (after, out + (last - first + 2 * n), after[-1]);
    }

    // fieldOfMask of count cells, sixteen at a time.
    void cellsOfMask (const uint8_t* in, float* out, int count)
    {
        const __m128i zero = _mm_setzero_si128();
        const __m128 scale = _mm_set1_ps (0.078431375f), one = _mm_set1_ps (1.0f);
        const auto four = [&] (__m128i alphas, float* to)
        {
            _mm_storeu_ps (to, _mm_min_ps (_mm_mul_ps (_mm_cvtepi32_ps (alphas), scale), one));
        };

        int x = 0;
        for (; x + 16 <= count; x += 16)
        {
            const __m128i bytes = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (in + x));
            const __m128i low = _mm_unpacklo_epi8 (bytes, zero), high = _mm_unpackhi_epi8 (bytes, zero);
            four (_mm_unpacklo_epi16 (low, zero), out + x);
            four (_mm_unpackhi_epi16 (low, zero), out + x + 4);
            four (_mm_unpacklo_epi16 (high, zero), out + x + 8);
            four (_mm_unpackhi_epi16 (high, zero), out + x + 12);
        }
        for (; x < count; ++x)
            out[x] = fieldOfMask (in[x]);
    }

    template <typename Combine>
    void horizontalPass (const std::vector<float>& src, std::vector<float>& dst, int n, const Weights& w)
    {
        std::vector<float> padded ((size_t) (fieldWidth + 2 * n));
        for (int y = 0; y < fieldHeight; ++y)
        {
            const float* in = src.data() + y * fieldWidth;
            paddedRow (padded.data(), 0, fieldWidth, n, [in] (float* out, int x0, int x1) { std::copy (in + x0, in + x1, out); });
            passRow<Combine> (padded.data(), dst.data() + y * fieldWidth, fieldWidth, n, w);
        }
    }

    template <typename Combine>
    void verticalPass (const std::vector<float>& src, std::vector<float>& dst, int n, const Weights& w)
    {
        std::array<const float*, 2 * maxHalfWidth + 1> rows {};
        for (int y = 0; y < fieldHeight; ++y)
        {
            for (int k = 0; k <= 2 * n; ++k)
                rows[(size_t) k] = src.data() + clampRow (y + k - n) * fieldWidth;
            passDown<Combine> (rows.data(), dst.data() + y * fieldWidth, fieldWidth, n, w);
        }
    }

    float clampedSpread (float spread) { return std::clamp (spread, 0.0f, (float) maxHalfWidth); }
    int blurHalfWidth (float sigma) { return std::min ((int) std::ceil (3.0f * sigma), maxHalfWidth); }

    // The dilation's taps: full within the spread, the outermost one the spread's fraction.
    int dilationWeights (float spread, Weights& w)
    {
        const float s = clampedSpread (spread);
        const int n = (int) std::ceil (s);
        for (int i = -n; i <= n; ++i)
            w[(size_t) (i + n)] = std::abs (i) == n ? 1.0f - ((float) n - s) : 1.0f;
        return n;
    }

    // A gaussian, normalised to a sum of 1.
    int blurWeights (float sigma, Weights& w)
    {
        const int m = blurHalfWidth (sigma);
        const float sigmaSquared = sigma * sigma;
        float sum = 0.0f;
        for (int i = -m; i <= m; ++i)
        {
            w[(size_t) (i + m)] = std::exp (-0.5f * (float) (i * i) / sigmaSquared);
            sum += w[(size_t) (i + m)];
        }
        for (int i = 0; i <= 2 * m; ++i)
            w[(size_t) i] /= sum;
        return m;
    }

    // The strengths work on blocks of 16 field columns; a block's pixels read its cells and the
    // first cell of the next block.
    constexpr int blockShift = 4, blockSize = 1 << blockShift;
    constexpr int numBlocks = (fieldWidth + blockSize - 1) >> blockShift;
    static_assert (fieldWidth % 4 == 0, "blocks are read four cells at a time");

    // Whether a cell of a field row's block b, or the first cell of block b + 1, is at least the
    // threshold.
    bool blockReaches (const float* row, int b, float threshold)
    {
        const int x0 = b << blockShift, x1 = std::min (x0 + blockSize, fieldWidth);
        const __m128 t = _mm_set1_ps (threshold);
        __m128 any = _mm_setzero_ps();
        for (int x = x0; x < x1; x += 4)
            any = _mm_or_ps (any, _mm_cmpge_ps (_mm_loadu_ps (row + x), t));
        return _mm_movemask_ps (any) != 0 || (x1 < fieldWidth && row[x1] >= threshold);
    }

    // Copies a pixel row's fresh strengths over the kept ones in pixels x0..x1-1 and, with
    // changed, marks there the row's tiles in which they differ.
    void keepStrengths (uint8_t* kept, const uint8_t* fresh, int x0, int x1, int row, DirtyTiles* changed)
    {
        if (changed != nullptr)
        {
            const int tile = changed->getTileSize();
            for (int x = x0; x < x1;)
            {
                // Most strengths are as they were: sixteen that are go by at once.
                if (x + 16 <= x1)
                {
                    const __m128i was = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (kept + x));
                    const __m128i now = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (fresh + x));
                    if (_mm_movemask_epi8 (_mm_cmpeq_epi8 (was, now)) == 0xffff)
                    {
                        x += 16;
                        continue;
                    }
                }

                // The rest of the tile holding x (what went by before it was the same).
                const int end = std::min ((x / tile + 1) * tile, x1);
                if (std::memcmp (kept + x, fresh + x, (size_t) (end - x)) != 0)
                    changed->mark ({ x, row, end - x, 1 });
                x = end;
            }
        }
        std::memcpy (kept + x0, fresh + x0, (size_t) (x1 - x0));
    }

    // The strengths of pixels first..end-1 between two field rows resampled across, wy of the
    // way down: c = (v * gain - bias) * 255 + 0.5 kept to 0..255 and truncated, four at a time.
    void strengthsBetween (const float* top, const float* bottom, float wy, float gain, float bias, uint8_t* out,
                           int first, int end)
    {
        const __m128 down = _mm_set1_ps (wy), g = _mm_set1_ps (gain), o = _mm_set1_ps (bias);
        const __m128 scale = _mm_set1_ps (255.0f), half = _mm_set1_ps (0.5f), zero = _mm_setzero_ps();

        int i = first;
        for (; i + 4 <= end; i += 4)
        {
            const __m128 t = _mm_loadu_ps (top + i), b = _mm_loadu_ps (bottom + i);
            const __m128 v = _mm_add_ps (t, _mm_mul_ps (_mm_sub_ps (b, t), down));
            const __m128 c = _mm_add_ps (_mm_mul_ps (_mm_sub_ps (_mm_mul_ps (v, g), o), scale), half);
            const __m128i whole = _mm_cvttps_epi32 (_mm_min_ps (_mm_max_ps (c, zero), scale));
            const __m128i bytes = _mm_packus_epi16 (_mm_packs_epi32 (whole, whole), whole);
            const int32_t four = _mm_cvtsi128_si32 (bytes);
            std::memcpy (out + i, &four, sizeof (four));
        }
        for (; i < end; ++i)
        {
            const float v = top[i] + (bottom[i] - top[i]) * wy;
            const float c = (v * gain - bias) * 255.0f + 0.5f;
            out[i] = (uint8_t) (int32_t) std::min (std::max (c, 0.0f), 255.0f);
        }
    }

    struct Premultiplied
    {
        uint32_t b, g, r, a;
    };

    // Lays a colour of per-pixel strength s over premultiplied pixels first..end-1 of a row:
    // channel = (s * colour + 255) / 256 + (channel * keep + 255) / 256 with keep = 255 - (s * alpha
    // + 255) / 256, kept to 8 bits. Every product fits 16 bits, so four pixels go at once; four
    // strengths of 0 leave their pixels exactly as they were and are passed over.
    void blendRun (uint8_t* row, const uint8_t* strength, int first, int end, const Premultiplied& p)
    {
        const __m128i colour = _mm_setr_epi16 ((short) p.b, (short) p.g, (short) p.r, (short) p.a,
                                               (short) p.b, (short) p.g, (short) p.r, (short) p.a);
        const __m128i round = _mm_set1_epi16 (255), full = _mm_set1_epi16 (255), zero = _mm_setzero_si128();
        const __m128i alphaOnly = _mm_setr_epi16 (0, 0, 0, -1, 0, 0, 0, -1);

        // Both 16-bit lanes of each of two pixels' strengths, spread over their four channels.
        const auto blendTwo = [&] (__m128i pixels, __m128i s)
        {
            const __m128i source = _mm_srli_epi16 (_mm_add_epi16 (_mm_mullo_epi16 (s, colour), round), 8);
            const __m128i k = _mm_and_si128 (source, alphaOnly);             // k in the alpha lanes
            const __m128i k4 = _mm_shufflehi_epi16 (_mm_shufflelo_epi16 (k, 0xff), 0xff);
            const __m128i keep = _mm_sub_epi16 (full, k4);
            const __m128i kept = _mm_srli_epi16 (_mm_add_epi16 (_mm_mullo_epi16 (pixels, keep), round), 8);
            return _mm_and_si128 (_mm_add_epi16 (source, kept), full);
        };

        int i = first;
        for (; i + 4 <= end; i += 4)
        {
            int32_t four;
            std::memcpy (&four, strength + i, sizeof (four));
            if (four == 0)
                continue;

            uint8_t* d = row + i * 4;
            const __m128i pixels = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (d));
            const __m128i s16 = _mm_unpacklo_epi8 (_mm_cvtsi32_si128 (four), zero); // s0 s1 s2 s3 0 0 0 0
            const __m128i pairs = _mm_unpacklo_epi16 (s16, s16);             // s0 s0 s1 s1 s2 s2 s3 s3
            const __m128i low = blendTwo (_mm_unpacklo_epi8 (pixels, zero), _mm_unpacklo_epi32 (pairs, pairs));
            const __m128i high = blendTwo (_mm_unpackhi_epi8 (pixels, zero), _mm_unpackhi_epi32 (pairs, pairs));
            _mm_storeu_si128 (reinterpret_cast<__m128i*> (d), _mm_packus_epi16 (low, high));
        }

        for (; i < end; ++i)
        {
            const uint32_t s = strength[i];
            const uint32_t k = (s * p.a + 255) >> 8;
            const uint32_t keep = 255 - k;
            uint8_t* d = row + i * 4; // B, G, R, A

            d[0] = (uint8_t) (((s * p.b + 255) >> 8) + ((d[0] * keep + 255) >> 8));
            d[1] = (uint8_t) (((s * p.g + 255) >> 8) + ((d[1] * keep + 255) >> 8));
            d[2] = (uint8_t) (((s * p.r + 255) >> 8) + ((d[2] * keep + 255) >> 8));
            d[3] = (uint8_t) (k + ((d[3] * keep + 255) >> 8));
        }
    }

    // out[i] = in[ix] + (in[ix + 1] - in[ix]) * weights[i] with ix = indices[i], for i in
    // [first, end): a field row resampled across. Four at a time, each cell pair one load.
    void resampleAcross (const float* in, const int* indices, const float* weights, float* out, int first, int end)
    {
        const auto pair = [in] (int ix) { return _mm_loadl_epi64 (reinterpret_cast<const __m128i*> (in + ix)); };

        int i = first;
        for (; i + 4 <= end; i += 4)
        {
            const int* ix = indices + i;
            const __m128 pairs01 = _mm_castsi128_ps (_mm_unpacklo_epi64 (pair (ix[0]), pair (ix[1])));
            const __m128 pairs23 = _mm_castsi128_ps (_mm_unpacklo_epi64 (pair (ix[2]), pair (ix[3])));
            const __m128 left = _mm_shuffle_ps (pairs01, pairs23, _MM_SHUFFLE (2, 0, 2, 0));
            const __m128 right = _mm_shuffle_ps (pairs01, pairs23, _MM_SHUFFLE (3, 1, 3, 1));
            _mm_storeu_ps (out + i, _mm_add_ps (left, _mm_mul_ps (_mm_sub_ps (right, left), _mm_loadu_ps (weights + i))));
        }
        for (; i < end; ++i)
        {
            const int ix = indices[i];
            out[i] = in[ix] + (in[ix + 1] - in[ix]) * weights[i];
        }
    }
} // namespace

void dilateHorizontal (const std::vector<float>& src, std::vector<float>& dst, int n, const Weights& w)
{
    horizontalPass<Maximum> (src, dst, n, w);
}

void dilateVertical (const std::vector<float>& src, std::vector<float>& dst, int n, const Weights& w)
{
    verticalPass<Maximum> (src, dst, n, w);
}

void blurHorizontal (const std::vector<float>& src, std::vector<float>& dst, int n, const Weights& w)
{
    horizontalPass<Plus> (src, dst, n, w);
}

void blurVertical (const std::vector<float>& src, std::vector<float>& dst, int n, const Weights& w)
{
    verticalPass<Plus> (src, dst, n, w);
}

int spreadReach (float spread, float sigma)
{
    return (int) std::ceil (clampedSpread (spread)) + blurHalfWidth (sigma);
}

void spreadGlow (std::vector<float>& a, std::vector<float>& b, float spread, float sigma)
{
    Weights w {};

    const int n = dilationWeights (spread, w);
    dilateHorizontal (a, b, n, w);
    dilateVertical (b, a, n, w);

    const int m = blurWeights (sigma, w);
    blurHorizontal (a, b, m, w);
    blurVertical (b, a, m, w);
}

namespace
{
    // The four passes over the cells of an area of the result, from the mask, in bands of rows:
    // each band's passes run over the rows and columns their taps reach.
    void spreadRectangle (const std::vector<uint8_t>& mask, std::vector<float>& result, juce::Rectangle<int> area,
                          int n, const Weights& dilation, int m, const Weights& blur, SpreadScratch& scratch)
    {
        constexpr int bandRows = 64;
        const int x0 = area.getX(), x1 = area.getRight();
        const int cx0 = std::max (0, x0 - m), cx1 = std::min (fieldWidth, x1 + m); // columns the blur across reads
        const int width = cx1 - cx0;
        std::array<const float*, 2 * maxHalfWidth + 1> rows {};

        for (int yb = area.getY(); yb < area.getBottom(); yb += bandRows)
        {
            const int yb1 = std::min (yb + bandRows, area.getBottom());
            const int blurTop = std::max (0, yb - m), blurBottom = std::min (fieldHeight, yb1 + m);
            const int dilateTop = std::max (0, blurTop - n), dilateBottom = std::min (fieldHeight, blurBottom + n);

            const auto dilatedRows = (size_t) (dilateBottom - dilateTop), blurredRows = (size_t) (blurBottom - blurTop);
            const auto paddedWidth = (size_t) (fieldWidth + 2 * maxHalfWidth);
            scratch.rows.resize ((dilatedRows + 2 * blurredRows) * (size_t) width + paddedWidth);
            float* dilatedAcross = scratch.rows.data();
            float* dilated = dilatedAcross + dilatedRows * (size_t) width;
            float* blurredAcross = dilated + blurredRows * (size_t) width;
            float* padded = blurredAcross + blurredRows * (size_t) width;

            for (int y = dilateTop; y < dilateBottom; ++y)
            {
                const uint8_t* in = mask.data() + y * fieldWidth;
                paddedRow (padded, cx0, cx1, n, [in] (float* out, int from, int to) { cellsOfMask (in + from, out, to - from); });
                passRow<Maximum> (padded, dilatedAcross + (size_t) (y - dilateTop) * (size_t) width, width, n, dilation);
            }

            for (int y = blurTop; y < blurBottom; ++y)
            {
                for (int k = 0; k <= 2 * n; ++k)
                    rows[(size_t) k] = dilatedAcross + (size_t) (clampRow (y + k - n) - dilateTop) * (size_t) width;
                passDown<Maximum> (rows.data(), dilated + (size_t) (y - blurTop) * (size_t) width, width, n, dilation);
            }

            for (int y = blurTop; y < blurBottom; ++y)
            {
                // The row's taps, repeated edge cells added where they reach beyond the field.
                const float* in = dilated + (size_t) (y - blurTop) * (size_t) width;
                const float* taps = in + (x0 - m - cx0);
                if (x0 - m < 0 || x1 + m > fieldWidth)
                {
                    paddedRow (padded, x0, x1, m, [in, cx0] (float* out, int from, int to) { std::copy (in + from - cx0, in + to - cx0, out); });
                    taps = padded;
                }
                passRow<Plus> (taps, blurredAcross + (size_t) (y - blurTop) * (size_t) width + (size_t) (x0 - cx0), x1 - x0, m, blur);
            }

            for (int y = yb; y < yb1; ++y)
            {
                for (int k = 0; k <= 2 * m; ++k)
                    rows[(size_t) k] = blurredAcross + (size_t) (clampRow (y + k - m) - blurTop) * (size_t) width + (size_t) (x0 - cx0);
                passDown<Plus> (rows.data(), result.data() + y * fieldWidth + x0, x1 - x0, m, blur);
            }
        }
    }
} // namespace

void spreadAround (const std::vector<uint8_t>& mask, std::vector<float>& result, float spread, float sigma,
                   DirtyTiles& cells, SpreadScratch& scratch)
{
    result.resize ((size_t) fieldSize);

    Weights dilation {}, blur {};
    const int n = dilationWeights (spread, dilation);
    const int m = blurWeights (sigma, blur);

    cells.grow (n + m);
    cells.forEachRect ([&] (juce::Rectangle<int> r) { spreadRectangle (mask, result, r, n, dilation, m, blur, scratch); });
}

void computeGlowStrengths (int width, int height, const std::vector<float>& field, const GlowLayer& shadow,
                           const GlowLayer& rim, GlowScratch& scratch, DirtyTiles* area, GlowStrengths& out,
                           DirtyTiles* changed)
{
    auto& columnIndex = scratch.columnIndex;
    auto& columnWeight = scratch.columnWeight;
    const GlowLayer* layers[2] = { &shadow, &rim };

    const size_t pixels = (size_t) width * (size_t) height;
    if (out.width != width || out.height != height)
    {
        out.width = width;
        out.height = height;
        for (auto& layer : out.layer)
            layer.assign (pixels, 0);
    }

    // The field row above a pixel row's sample point, and the sample point's distance below it.
    const auto sampleRow = [height] (const GlowLayer& layer, int j)
    {
        return std::clamp (((float) j + 0.5f) * (float) fieldHeight / (float) height - 0.5f - layer.offsetY,
                           0.0f, (float) (fieldHeight - 1));
    };

    // Pixel i of a layer lies in block columnIndex[i] >> blockShift; the indices never decrease,
    // so the pixels of a block are one run from its start to the next block's.
    std::array<std::array<int, numBlocks + 1>, 2> blockStart {};
    float threshold[2];

    for (int l = 0; l < 2; ++l)
    {
        const auto& layer = *layers[l];
        auto& indices = columnIndex[(size_t) l];
        auto& weights = columnWeight[(size_t) l];
        indices.resize ((size_t) width);
        weights.resize ((size_t) width);

        for (int i = 0; i < width; ++i)
        {
            const float sx = std::clamp (((float) i + 0.5f) * (float) fieldWidth / (float) width - 0.5f - layer.offsetX,
                                         0.0f, (float) (fieldWidth - 1));
            const int index = std::min ((int) sx, fieldWidth - 2);
            indices[(size_t) i] = index;
            weights[(size_t) i] = sx - (float) index;
        }

        for (int b = 0; b <= numBlocks; ++b)
            blockStart[(size_t) l][(size_t) b] = (int) (std::lower_bound (indices.begin(), indices.end(), b << blockShift) - indices.begin());

        // A pixel interpolates two cells of two rows; where all four lie below the value that
        // gives a strength of 1, the layer leaves it alone.
        threshold[l] = (layer.bias + 0.5f / 255.0f) / layer.gain * 0.99f;
    }

    // Per layer, field row and block, whether a pixel reading the block's cells in that row can
    // have a strength, found when first asked.
    enum : uint8_t { unknown, below, reaching };
    auto& blockMarks = scratch.activeBlocks;
    blockMarks.assign ((size_t) (2 * fieldHeight * numBlocks), unknown);
    const auto reaches = [&] (int l, int y, int b)
    {
        auto& mark = blockMarks[(size_t) ((l * fieldHeight + y) * numBlocks + b)];
        if (mark == unknown)
            mark = blockReaches (field.data() + y * fieldWidth, b, threshold[l]) ? reaching : below;
        return mark == reaching;
    };

    const DirtyTiles::Span wholeRow[] = { { 0, width } };
    const DirtyTiles::Span* spansBegin = wholeRow;
    const DirtyTiles::Span* spansEnd = wholeRow + 1;

    // The field rows resampled across (the same for every pixel row between them), made once per
    // field row and block in the spans of the pixel rows being worked: slot 2l + (field row & 1)
    // holds rows r and r + 1 apart. A new row of tiles (other spans) starts them afresh.
    auto& across = scratch.across;
    across.resize ((size_t) (4 * width));
    std::array<int, 4> acrossRow;
    std::array<std::array<bool, numBlocks>, 4> acrossDone;
    acrossRow.fill (-1);

    const auto resampled = [&] (int l, int r, int b) -> const float*
    {
        const int slot = 2 * l + (r & 1);
        float* row = across.data() + (size_t) (slot * width);
        if (acrossRow[(size_t) slot] != r)
        {
            acrossRow[(size_t) slot] = r;
            acrossDone[(size_t) slot].fill (false);
        }
        if (! acrossDone[(size_t) slot][(size_t) b])
        {
            acrossDone[(size_t) slot][(size_t) b] = true;
            for (const auto* span = spansBegin; span != spansEnd; ++span)
                resampleAcross (field.data() + r * fieldWidth, columnIndex[(size_t) l].data(), columnWeight[(size_t) l].data(), row,
                                std::max (blockStart[(size_t) l][(size_t) b], span->x0),
                                std::min (blockStart[(size_t) l][(size_t) b + 1], span->x1));
        }
        return row;
    };

    auto& fresh = scratch.freshRow;
    fresh.resize ((size_t) width);
    uint8_t* const strength = fresh.data();
    int tileRow = -1;

    for (int j = 0; j < height; ++j)
    {
        if (area != nullptr)
        {
            const auto& spans = area->spansOfRow (j);
            if (spans.empty())
                continue;
            spansBegin = spans.data();
            spansEnd = spans.data() + spans.size();

            if (j / area->getTileSize() != tileRow)
            {
                tileRow = j / area->getTileSize();
                acrossRow.fill (-1);
            }
        }

        for (int l = 0; l < 2; ++l)
        {
            const auto& layer = *layers[l];
            if (layer.colour.getAlpha() == 0) // a transparent layer is never blended
                continue;

            const float sy = sampleRow (layer, j);
            const int fieldRow = std::min ((int) sy, fieldHeight - 2);
            const float wy = sy - (float) fieldRow;
            const int* indices = columnIndex[(size_t) l].data();
            const auto& starts = blockStart[(size_t) l];

            // A pixel outside every block that can reach has strength 0.
            for (const auto* span = spansBegin; span != spansEnd; ++span)
            {
                std::fill (strength + span->x0, strength + span->x1, (uint8_t) 0);

                for (int b = indices[span->x0] >> blockShift; b <= indices[span->x1 - 1] >> blockShift; ++b)
                {
                    if (! reaches (l, fieldRow, b) && ! reaches (l, fieldRow + 1, b))
                        continue;

                    const float* top = resampled (l, fieldRow, b);
                    const float* bottom = resampled (l, fieldRow + 1, b);
                    strengthsBetween (top, bottom, wy, layer.gain, layer.bias, strength, std::max (starts[(size_t) b], span->x0),
                                      std::min (starts[(size_t) b + 1], span->x1));
                }

                keepStrengths (out.layer[(size_t) l].data() + (size_t) j * (size_t) width, strength, span->x0, span->x1, j, changed);
            }
        }
    }
}

void blendGlow (const juce::Image::BitmapData& target, const GlowStrengths& strengths, juce::Colour shadow,
                juce::Colour rim, DirtyTiles* area, int firstRow)
{
    // The target's rows that hold the strengths' picture.
    const int width = target.width, height = std::min (target.height, strengths.height - firstRow);
    if (strengths.width != width || firstRow < 0)
        return;

    const auto div255 = [] (uint32_t v)
    {
        const uint32_t t = v + 128;
        return (t + (t >> 8)) >> 8;
    };

    const juce::Colour colours[2] = { shadow, rim };
    const bool layerOn[2] = { shadow.getAlpha() != 0, true };
    Premultiplied premultiplied[2];
    for (int l = 0; l < 2; ++l)
    {
        const auto c = colours[l];
        const uint32_t a = c.getAlpha();
        premultiplied[l] = { div255 (c.getBlue() * a), div255 (c.getGreen() * a), div255 (c.getRed() * a), a };
    }

    const DirtyTiles::Span wholeRow[] = { { 0, width } };

    for (int row = 0; row < height; ++row)
    {
        const int j = row + firstRow; // the row of the strengths and the area
        const auto* spansBegin = wholeRow;
        const auto* spansEnd = wholeRow + 1;
        if (area != nullptr)
        {
            const auto& spans = area->spansOfRow (j);
            spansBegin = spans.data();
            spansEnd = spans.data() + spans.size();
        }

        uint8_t* const pixels = target.getLinePointer (row);

        for (int l = 0; l < 2; ++l)
        {
            if (! layerOn[l])
                continue;

            const uint8_t* s = strengths.layer[(size_t) l].data() + (size_t) j * (size_t) width;
            for (const auto* span = spansBegin; span != spansEnd; ++span)
                blendRun (pixels, s, span->x0, span->x1, premultiplied[l]);
        }
    }
}

void compositeGlow (const juce::Image::BitmapData& target, const std::vector<float>& field,
                    const GlowLayer& shadow, const GlowLayer& rim,
                    GlowScratch& scratch)
{
    computeGlowStrengths (target.width, target.height, field, shadow, rim, scratch, nullptr, scratch.own, nullptr);
    blendGlow (target, scratch.own, shadow.colour, rim.colour);
}
} // namespace vorla::ui::glow
