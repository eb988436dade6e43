#include "editor/painter/Glow.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vorla::ui::glow
{
namespace
{
    inline int clampColumn (int x) { return std::clamp (x, 0, fieldWidth - 1); }
    inline int clampRow (int y) { return std::clamp (y, 0, fieldHeight - 1); }

    // The horizontal passes run tap by tap over whole rows (the interior without clamping), which
    // keeps each cell's accumulation in tap order and lets the compiler vectorise.
    template <typename Combine>
    void horizontalPass (const std::vector<float>& src, std::vector<float>& dst, int n, const Weights& w, Combine combine)
    {
        for (int y = 0; y < fieldHeight; ++y)
        {
            const float* in = src.data() + y * fieldWidth;
            float* out = dst.data() + y * fieldWidth;
            std::fill (out, out + fieldWidth, 0.0f);

            for (int k = 0; k <= 2 * n; ++k)
            {
                const float wk = w[(size_t) k];
                const int shift = k - n;
                const int from = std::max (0, -shift), to = std::min (fieldWidth, fieldWidth - shift);

                for (int x = 0; x < from; ++x)
                    out[x] = combine (out[x], wk * in[clampColumn (x + shift)]);
                for (int x = from; x < to; ++x)
                    out[x] = combine (out[x], wk * in[x + shift]);
                for (int x = std::max (to, from); x < fieldWidth; ++x)
                    out[x] = combine (out[x], wk * in[clampColumn (x + shift)]);
            }
        }
    }

    template <typename Combine>
    void verticalPass (const std::vector<float>& src, std::vector<float>& dst, int n, const Weights& w, Combine combine)
    {
        for (int y = 0; y < fieldHeight; ++y)
        {
            float* out = dst.data() + y * fieldWidth;
            std::fill (out, out + fieldWidth, 0.0f);

            for (int k = 0; k <= 2 * n; ++k)
            {
                const float* in = src.data() + clampRow (y + k - n) * fieldWidth;
                const float wk = w[(size_t) k];
                for (int x = 0; x < fieldWidth; ++x)
                    out[x] = combine (out[x], wk * in[x]);
            }
        }
    }

    inline float maximum (float a, float b) { return a < b ? b : a; }
    inline float sum (float a, float b) { return a + b; }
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
    horizontalPass (src, dst, n, w, sum);
}

void blurVertical (const std::vector<float>& src, std::vector<float>& dst, int n, const Weights& w)
{
    verticalPass (src, dst, n, w, sum);
}

void spreadGlow (std::vector<float>& a, std::vector<float>& b, float spread, float sigma)
{
    Weights w {};

    const float s = std::clamp (spread, 0.0f, (float) maxHalfWidth);
    const int n = (int) std::ceil (s);
    for (int i = -n; i <= n; ++i)
        w[(size_t) (i + n)] = std::abs (i) == n ? 1.0f - ((float) n - s) : 1.0f;

    dilateHorizontal (a, b, n, w);
    dilateVertical (b, a, n, w);

    const int m = std::min ((int) std::ceil (3.0f * sigma), maxHalfWidth);
    const float sigmaSquared = sigma * sigma;
    float sum = 0.0f;
    for (int i = -m; i <= m; ++i)
    {
        w[(size_t) (i + m)] = std::exp (-0.5f * (float) (i * i) / sigmaSquared);
        sum += w[(size_t) (i + m)];
    }
    for (int i = 0; i <= 2 * m; ++i)
        w[(size_t) i] /= sum;

    blurHorizontal (a, b, m, w);
    blurVertical (b, a, m, w);
}

void compositeGlow (const juce::Image::BitmapData& target, const std::vector<float>& field,
                    const GlowLayer& shadow, const GlowLayer& rim,
                    std::array<std::vector<int>, 2>& columnIndex,
                    std::array<std::vector<float>, 2>& columnWeight,
                    std::vector<uint8_t>& activeBlocks)
{
    const int width = target.width, height = target.height;
    const GlowLayer* layers[2] = { &shadow, &rim };
    const bool layerOn[2] = { shadow.colour.getAlpha() != 0, true };

    struct Premultiplied
    {
        uint32_t b, g, r, a;
    } colours[2];

    const auto div255 = [] (uint32_t v)
    {
        const uint32_t t = v + 128;
        return (t + (t >> 8)) >> 8;
    };

    // A pixel interpolates two cells of two rows; where all four lie below the value that
    // gives a strength of 1, the layer leaves it alone. Blocks of 16 cells (plus the first of
    // the next block) are marked where that can happen, per field row and layer.
    constexpr int blockShift = 4, blockSize = 1 << blockShift;
    constexpr int numBlocks = (fieldWidth + blockSize - 1) >> blockShift;
    activeBlocks.assign ((size_t) (2 * fieldHeight * numBlocks), 0);
    std::array<std::array<int, numBlocks + 1>, 2> blockStart {};

    for (int l = 0; l < 2; ++l)
    {
        const auto& layer = *layers[l];
        const auto c = layer.colour;
        const uint32_t a = c.getAlpha();
        colours[l] = { div255 (c.getBlue() * a), div255 (c.getGreen() * a), div255 (c.getRed() * a), a };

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

        // The indices never decrease: the pixels of a block are one run.
        for (int b = 0; b <= numBlocks; ++b)
            blockStart[(size_t) l][(size_t) b] = (int) (std::lower_bound (indices.begin(), indices.end(), b << blockShift) - indices.begin());

        const float threshold = (layer.bias + 0.5f / 255.0f) / layer.gain * 0.99f;
        uint8_t* marks = activeBlocks.data() + l * fieldHeight * numBlocks;
        for (int y = 0; y < fieldHeight; ++y)
        {
            const float* row = field.data() + y * fieldWidth;
            for (int b = 0; b < numBlocks; ++b)
            {
                const int last = std::min ((b + 1) << blockShift, fieldWidth - 1);
                for (int x = b << blockShift; x <= last; ++x)
                {
                    if (row[x] >= threshold)
                    {
                        marks[y * numBlocks + b] = 1;
                        break;
                    }
                }
            }
        }
    }

    // Per row and layer: first every strength, then the blend. A strength of 0 leaves the
    // pixel exactly as it was, so the blend needs no branch and vectorises.
    std::vector<uint32_t> strengths ((size_t) width);

    for (int j = 0; j < height; ++j)
    {
        uint8_t* const row = target.getLinePointer (j);

        for (int l = 0; l < 2; ++l)
        {
            if (! layerOn[l])
                continue;

            const auto& layer = *layers[l];
            const float sy = std::clamp (((float) j + 0.5f) * (float) fieldHeight / (float) height - 0.5f - layer.offsetY,
                                         0.0f, (float) (fieldHeight - 1));
            const int fieldRow = std::min ((int) sy, fieldHeight - 2);
            const float wy = sy - (float) fieldRow;
            const float* top = field.data() + fieldRow * fieldWidth;
            const float* bottom = top + fieldWidth;
            const int* indices = columnIndex[(size_t) l].data();
            const float* weights = columnWeight[(size_t) l].data();
            const uint8_t* marks = activeBlocks.data() + (l * fieldHeight + fieldRow) * numBlocks;
            const auto& p = colours[l];
            uint32_t* strength = strengths.data();

            for (int b = 0; b < numBlocks; ++b)
            {
                if ((marks[b] | marks[b + numBlocks]) == 0)
                    continue;

                const int first = blockStart[(size_t) l][(size_t) b], end = blockStart[(size_t) l][(size_t) b + 1];

                for (int i = first; i < end; ++i)
                {
                    const int ix = indices[i];
                    const float wx = weights[i];
                    const float t = top[ix] + (top[ix + 1] - top[ix]) * wx;
                    const float bt = bottom[ix] + (bottom[ix + 1] - bottom[ix]) * wx;
                    const float v = t + (bt - t) * wy;
                    const float c = (v * layer.gain - layer.bias) * 255.0f + 0.5f;
                    strength[i] = (uint32_t) std::min (std::max (c, 0.0f), 255.0f);
                }

                for (int i = first; i < end; ++i)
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
        }
    }
}
} // namespace vorla::ui::glow
