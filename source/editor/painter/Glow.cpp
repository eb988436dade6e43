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
    inline int clampColumn (int x) { return std::clamp (x, 0, fieldWidth - 1); }
    inline int clampRow (int y) { return std::clamp (y, 0, fieldHeight - 1); }

    constexpr auto maximum = [] (float a, float b) { return a < b ? b : a; };
    constexpr auto plus = [] (float a, float b) { return a + b; };

    // One row of a pass: out[x] for x in [0, count) combines in[x + k] for k = 0..2n in tap order,
    // starting from 0, as every pass does; in holds the 2n cells before and after the row already.
    template <typename Combine>
    void passRow (const float* in, float* out, int count, int n, const Weights& w, Combine combine)
    {
        std::fill (out, out + count, 0.0f);
        for (int k = 0; k <= 2 * n; ++k)
        {
            const float wk = w[(size_t) k];
            const float* tap = in + k;
            for (int x = 0; x < count; ++x)
                out[x] = combine (out[x], wk * tap[x]);
        }
    }

    // The same down a column of rows: rows[k] is the k-th row the taps read.
    template <typename Combine>
    void passDown (const float* const* rows, float* out, int count, int n, const Weights& w, Combine combine)
    {
        std::fill (out, out + count, 0.0f);
        for (int k = 0; k <= 2 * n; ++k)
        {
            const float wk = w[(size_t) k];
            const float* tap = rows[k];
            for (int x = 0; x < count; ++x)
                out[x] = combine (out[x], wk * tap[x]);
        }
    }

    // A field row's cells first - n .. last + n, the edge cells repeated beyond the field.
    template <typename Cell>
    void paddedRow (float* out, int first, int last, int n, Cell cell)
    {
        for (int x = first - n; x < last + n; ++x)
            out[x - (first - n)] = cell (clampColumn (x));
    }

    template <typename Combine>
    void horizontalPass (const std::vector<float>& src, std::vector<float>& dst, int n, const Weights& w, Combine combine)
    {
        std::vector<float> padded ((size_t) (fieldWidth + 2 * n));
        for (int y = 0; y < fieldHeight; ++y)
        {
            const float* in = src.data() + y * fieldWidth;
            paddedRow (padded.data(), 0, fieldWidth, n, [in] (int x) { return in[x]; });
            passRow (padded.data(), dst.data() + y * fieldWidth, fieldWidth, n, w, combine);
        }
    }

    template <typename Combine>
    void verticalPass (const std::vector<float>& src, std::vector<float>& dst, int n, const Weights& w, Combine combine)
    {
        std::array<const float*, 2 * maxHalfWidth + 1> rows {};
        for (int y = 0; y < fieldHeight; ++y)
        {
            for (int k = 0; k <= 2 * n; ++k)
                rows[(size_t) k] = src.data() + clampRow (y + k - n) * fieldWidth;
            passDown (rows.data(), dst.data() + y * fieldWidth, fieldWidth, n, w, combine);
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

    struct Premultiplied
    {
        uint32_t b, g, r, a;
    };

    // Lays a colour of per-pixel strength s over premultiplied pixels first..end-1 of a row:
    // channel = (s * colour + 255) / 256 + (channel * keep + 255) / 256 with keep = 255 - (s * alpha
    // + 255) / 256, kept to 8 bits. Every product fits 16 bits, so four pixels go at once.
    void blendRun (uint8_t* row, const uint32_t* strength, int first, int end, const Premultiplied& p)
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
            uint8_t* d = row + i * 4;
            const __m128i pixels = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (d));
            const __m128i s32 = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (strength + i));
            const __m128i s16 = _mm_packs_epi32 (s32, s32);                  // s0 s1 s2 s3 s0 s1 s2 s3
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

} // namespace

void dilateHorizontal (const std::vector<float>& src, std::vector<float>& dst, int n, const Weights& w)
{
    horizontalPass (src, dst, n, w, maximum);
}

void dilateVertical (const std::vector<float>& src, std::vector<float>& dst, int n, const Weights& w)
{
    verticalPass (src, dst, n, w, maximum);
}

void blurHorizontal (const std::vector<float>& src, std::vector<float>& dst, int n, const Weights& w)
{
    horizontalPass (src, dst, n, w, plus);
}

void blurVertical (const std::vector<float>& src, std::vector<float>& dst, int n, const Weights& w)
{
    verticalPass (src, dst, n, w, plus);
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
                paddedRow (padded, cx0, cx1, n, [in] (int x) { return fieldOfMask (in[x]); });
                passRow (padded, dilatedAcross + (size_t) (y - dilateTop) * (size_t) width, width, n, dilation, maximum);
            }

            for (int y = blurTop; y < blurBottom; ++y)
            {
                for (int k = 0; k <= 2 * n; ++k)
                    rows[(size_t) k] = dilatedAcross + (size_t) (clampRow (y + k - n) - dilateTop) * (size_t) width;
                passDown (rows.data(), dilated + (size_t) (y - blurTop) * (size_t) width, width, n, dilation, maximum);
            }

            for (int y = blurTop; y < blurBottom; ++y)
            {
                const float* in = dilated + (size_t) (y - blurTop) * (size_t) width;
                paddedRow (padded, x0, x1, m, [in, cx0] (int x) { return in[x - cx0]; });
                passRow (padded, blurredAcross + (size_t) (y - blurTop) * (size_t) width + (size_t) (x0 - cx0), x1 - x0, m, blur, plus);
            }

            for (int y = yb; y < yb1; ++y)
            {
                for (int k = 0; k <= 2 * m; ++k)
                    rows[(size_t) k] = blurredAcross + (size_t) (clampRow (y + k - m) - blurTop) * (size_t) width + (size_t) (x0 - cx0);
                passDown (rows.data(), result.data() + y * fieldWidth + x0, x1 - x0, m, blur, plus);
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

void blendGlow (const juce::Image::BitmapData& target, const std::vector<float>& field, const GlowLayer& shadow,
                const GlowLayer& rim, BlendScratch& scratch, DirtyTiles* area)
{
    const int width = target.width, height = target.height;
    const GlowLayer* layers[2] = { &shadow, &rim };

    const auto div255 = [] (uint32_t v)
    {
        const uint32_t t = v + 128;
        return (t + (t >> 8)) >> 8;
    };

    Premultiplied premultiplied[2];
    for (int l = 0; l < 2; ++l)
    {
        const auto c = layers[l]->colour;
        const uint32_t a = c.getAlpha();
        premultiplied[l] = { div255 (c.getBlue() * a), div255 (c.getGreen() * a), div255 (c.getRed() * a), a };
    }

    // Where each pixel column samples the field, per layer: made once per width and offset.
    for (int l = 0; l < 2; ++l)
    {
        if (scratch.tablesWidth == width && scratch.tablesOffset[l] == layers[l]->offsetX)
            continue;

        auto& indices = scratch.columnIndex[(size_t) l];
        auto& weights = scratch.columnWeight[(size_t) l];
        indices.resize ((size_t) width);
        weights.resize ((size_t) width);
        for (int i = 0; i < width; ++i)
        {
            const float sx = std::clamp (((float) i + 0.5f) * (float) fieldWidth / (float) width - 0.5f - layers[l]->offsetX,
                                         0.0f, (float) (fieldWidth - 1));
            indices[(size_t) i] = std::min ((int) sx, fieldWidth - 2);
            weights[(size_t) i] = sx - (float) indices[(size_t) i];
        }
        scratch.tablesOffset[l] = layers[l]->offsetX;
    }
    scratch.tablesWidth = width;
    scratch.strengths.resize ((size_t) width);

    const DirtyTiles::Span wholeRow[] = { { 0, width } };

    for (int j = 0; j < height; ++j)
    {
        const auto* spansBegin = wholeRow;
        const auto* spansEnd = wholeRow + 1;
        if (area != nullptr)
        {
            const auto& spans = area->spansOfRow (j);
            spansBegin = spans.data();
            spansEnd = spans.data() + spans.size();
        }

        uint8_t* const row = target.getLinePointer (j);

        for (int l = 0; l < 2; ++l)
        {
            const auto& layer = *layers[l];
            if (l == 0 && layer.colour.getAlpha() == 0) // a transparent shadow is never laid
                continue;

            const float sy = std::clamp (((float) j + 0.5f) * (float) fieldHeight / (float) height - 0.5f - layer.offsetY,
                                         0.0f, (float) (fieldHeight - 1));
            const int fieldRow = std::min ((int) sy, fieldHeight - 2);
            const float wy = sy - (float) fieldRow;
            const float* top = field.data() + fieldRow * fieldWidth;
            const float* bottom = top + fieldWidth;
            const int* indices = scratch.columnIndex[(size_t) l].data();
            const float* weights = scratch.columnWeight[(size_t) l].data();
            uint32_t* strength = scratch.strengths.data();

            for (const auto* span = spansBegin; span != spansEnd; ++span)
            {
                uint32_t any = 0;
                for (int i = span->x0; i < span->x1; ++i)
                {
                    const int ix = indices[i];
                    const float wx = weights[i];
                    const float upper = top[ix] + (top[ix + 1] - top[ix]) * wx;
                    const float lower = bottom[ix] + (bottom[ix + 1] - bottom[ix]) * wx;
                    const float v = upper + (lower - upper) * wy;
                    const float c = (v * layer.gain - layer.bias) * 255.0f + 0.5f;
                    strength[i] = (uint32_t) (int32_t) std::min (std::max (c, 0.0f), 255.0f);
                    any |= strength[i];
                }

                // A strength of 0 leaves a pixel exactly as it was.
                if (any != 0)
                    blendRun (row, strength, span->x0, span->x1, premultiplied[l]);
            }
        }
    }
}
} // namespace vorla::ui::glow
