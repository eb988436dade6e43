#include "editor/painter/Glow.h"

#include "editor/painter/GlowKernels.h"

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

    using TapPass = decltype (Kernels::maxTaps);

    // One row of a pass: in holds the 2n cells before and after the row already.
    void passRow (TapPass pass, const float* in, float* out, int count, int n, const Weights& w)
    {
        std::array<const float*, 2 * maxHalfWidth + 1> taps {};
        for (int k = 0; k <= 2 * n; ++k)
            taps[(size_t) k] = in + k;
        pass (out, 0, count, n, w, taps.data());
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

    void horizontalPass (TapPass pass, const std::vector<float>& src, std::vector<float>& dst, int n, const Weights& w)
    {
        std::vector<float> padded ((size_t) (fieldWidth + 2 * n));
        for (int y = 0; y < fieldHeight; ++y)
        {
            const float* in = src.data() + y * fieldWidth;
            paddedRow (padded.data(), 0, fieldWidth, n, [in] (float* out, int x0, int x1) { std::copy (in + x0, in + x1, out); });
            passRow (pass, padded.data(), dst.data() + y * fieldWidth, fieldWidth, n, w);
        }
    }

    void verticalPass (TapPass pass, const std::vector<float>& src, std::vector<float>& dst, int n, const Weights& w)
    {
        std::array<const float*, 2 * maxHalfWidth + 1> rows {};
        for (int y = 0; y < fieldHeight; ++y)
        {
            for (int k = 0; k <= 2 * n; ++k)
                rows[(size_t) k] = src.data() + clampRow (y + k - n) * fieldWidth;
            pass (dst.data() + y * fieldWidth, 0, fieldWidth, n, w, rows.data());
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

    // The tiles of the row of tiles being worked that are marked changed already: their strengths
    // need no comparing.
    struct MarkedTiles
    {
        std::vector<uint8_t>& marked;
        int row = -1;

        uint8_t* of (const DirtyTiles& changed, int pixelRow)
        {
            if (pixelRow / changed.getTileSize() != row)
            {
                row = pixelRow / changed.getTileSize();
                marked.assign ((size_t) (changed.getWidth() / changed.getTileSize() + 1), 0);
            }
            return marked.data();
        }
    };

    // Copies a pixel row's fresh strengths over the kept ones in pixels x0..x1-1 and, with
    // changed, marks there the row's tiles in which they differ.
    void keepStrengths (const Kernels& kernels, uint8_t* kept, const uint8_t* fresh, int x0, int x1, int row, DirtyTiles* changed,
                        MarkedTiles& markedTiles)
    {
        if (changed != nullptr)
        {
            const int tile = changed->getTileSize();
            uint8_t* const marked = markedTiles.of (*changed, row);
            for (int x = x0; x < x1;)
            {
                const int t = x / tile, end = std::min ((t + 1) * tile, x1);
                if (marked[t] != 0)
                {
                    x = end;
                    continue;
                }

                // Most strengths are as they were: blocks that are go by at once.
                if (const int same = kernels.pastSameBlocks (kept, fresh, x, x1); same != x)
                {
                    x = same;
                    continue;
                }

                // The rest of the tile holding x (what went by before it was the same).
                if (std::memcmp (kept + x, fresh + x, (size_t) (end - x)) != 0)
                {
                    changed->mark ({ x, row, end - x, 1 });
                    marked[t] = 1;
                }
                x = end;
            }
        }
        std::memcpy (kept + x0, fresh + x0, (size_t) (x1 - x0));
    }
} // namespace

void dilateHorizontal (const std::vector<float>& src, std::vector<float>& dst, int n, const Weights& w)
{
    horizontalPass (kernelsFor (machineBuild()).maxTaps, src, dst, n, w);
}

void dilateVertical (const std::vector<float>& src, std::vector<float>& dst, int n, const Weights& w)
{
    verticalPass (kernelsFor (machineBuild()).maxTaps, src, dst, n, w);
}

void blurHorizontal (const std::vector<float>& src, std::vector<float>& dst, int n, const Weights& w)
{
    horizontalPass (kernelsFor (machineBuild()).sumTaps, src, dst, n, w);
}

void blurVertical (const std::vector<float>& src, std::vector<float>& dst, int n, const Weights& w)
{
    verticalPass (kernelsFor (machineBuild()).sumTaps, src, dst, n, w);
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
    void spreadRectangle (const Kernels& kernels, const std::vector<uint8_t>& mask, std::vector<float>& result,
                          juce::Rectangle<int> area, int n, const Weights& dilation, int m, const Weights& blur, SpreadScratch& scratch)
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
            const size_t needed = (dilatedRows + 2 * blurredRows) * (size_t) width + paddedWidth;
            if (scratch.rows.size() < needed) // grown only: a vector resized up clears what it adds
                scratch.rows.resize (needed);
            float* dilatedAcross = scratch.rows.data();
            float* dilated = dilatedAcross + dilatedRows * (size_t) width;
            float* blurredAcross = dilated + blurredRows * (size_t) width;
            float* padded = blurredAcross + blurredRows * (size_t) width;

            for (int y = dilateTop; y < dilateBottom; ++y)
            {
                const uint8_t* in = mask.data() + y * fieldWidth;
                paddedRow (padded, cx0, cx1, n, [&] (float* out, int from, int to) { kernels.cellsOfMask (in + from, out, to - from); });
                passRow (kernels.maxTaps, padded, dilatedAcross + (size_t) (y - dilateTop) * (size_t) width, width, n, dilation);
            }

            for (int y = blurTop; y < blurBottom; ++y)
            {
                for (int k = 0; k <= 2 * n; ++k)
                    rows[(size_t) k] = dilatedAcross + (size_t) (clampRow (y + k - n) - dilateTop) * (size_t) width;
                kernels.maxTaps (dilated + (size_t) (y - blurTop) * (size_t) width, 0, width, n, dilation, rows.data());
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
                passRow (kernels.sumTaps, taps, blurredAcross + (size_t) (y - blurTop) * (size_t) width + (size_t) (x0 - cx0), x1 - x0, m, blur);
            }

            for (int y = yb; y < yb1; ++y)
            {
                for (int k = 0; k <= 2 * m; ++k)
                    rows[(size_t) k] = blurredAcross + (size_t) (clampRow (y + k - m) - blurTop) * (size_t) width + (size_t) (x0 - cx0);
                kernels.sumTaps (result.data() + y * fieldWidth + x0, 0, x1 - x0, m, blur, rows.data());
            }
        }
    }
} // namespace

void spreadAround (const std::vector<uint8_t>& mask, std::vector<float>& result, float spread, float sigma,
                   DirtyTiles& cells, SpreadScratch& scratch, EngineBuild build)
{
    const auto& kernels = kernelsFor (build);
    result.resize ((size_t) fieldSize);

    Weights dilation {}, blur {};
    const int n = dilationWeights (spread, dilation);
    const int m = blurWeights (sigma, blur);

    cells.grow (n + m);
    cells.forEachRect ([&] (juce::Rectangle<int> r) { spreadRectangle (kernels, mask, result, r, n, dilation, m, blur, scratch); });
}

void computeGlowStrengths (int width, int height, const std::vector<float>& field, const GlowLayer& shadow,
                           const GlowLayer& rim, GlowScratch& scratch, DirtyTiles* area, GlowStrengths& out,
                           DirtyTiles* changed, EngineBuild build)
{
    const auto& kernels = kernelsFor (build);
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

    // Field row r of layer l resampled across in blocks b..e-1 at least, each run of blocks not
    // yet made in one go.
    const auto resampled = [&] (int l, int r, int b, int e) -> const float*
    {
        const int slot = 2 * l + (r & 1);
        float* row = across.data() + (size_t) (slot * width);
        auto& done = acrossDone[(size_t) slot];
        if (acrossRow[(size_t) slot] != r)
        {
            acrossRow[(size_t) slot] = r;
            done.fill (false);
        }

        const auto& starts = blockStart[(size_t) l];
        while (b < e)
        {
            if (done[(size_t) b])
            {
                ++b;
                continue;
            }
            const int first = b;
            for (; b < e && ! done[(size_t) b]; ++b)
                done[(size_t) b] = true;
            for (const auto* span = spansBegin; span != spansEnd; ++span)
                kernels.resampleAcross (field.data() + r * fieldWidth, columnIndex[(size_t) l].data(), columnWeight[(size_t) l].data(),
                                        row, std::max (starts[(size_t) first], span->x0), std::min (starts[(size_t) b], span->x1));
        }
        return row;
    };

    auto& fresh = scratch.freshRow;
    fresh.resize ((size_t) width);
    uint8_t* const strength = fresh.data();
    int tileRow = -1;
    MarkedTiles markedTiles { scratch.markedTiles };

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

            const auto blockReachesHere = [&] (int b) { return reaches (l, fieldRow, b) || reaches (l, fieldRow + 1, b); };

            // A pixel outside every block that can reach has strength 0; each run of blocks that
            // can is worked in one go.
            for (const auto* span = spansBegin; span != spansEnd; ++span)
            {
                std::fill (strength + span->x0, strength + span->x1, (uint8_t) 0);

                const int lastBlock = indices[span->x1 - 1] >> blockShift;
                for (int b = indices[span->x0] >> blockShift; b <= lastBlock;)
                {
                    if (! blockReachesHere (b))
                    {
                        ++b;
                        continue;
                    }
                    int e = b + 1;
                    while (e <= lastBlock && blockReachesHere (e))
                        ++e;

                    const float* top = resampled (l, fieldRow, b, e);
                    const float* bottom = resampled (l, fieldRow + 1, b, e);
                    kernels.strengthsBetween (top, bottom, wy, layer.gain, layer.bias, strength, std::max (starts[(size_t) b], span->x0),
                                              std::min (starts[(size_t) e], span->x1));
                    b = e;
                }

                keepStrengths (kernels, out.layer[(size_t) l].data() + (size_t) j * (size_t) width, strength, span->x0, span->x1, j, changed,
                              markedTiles);
            }
        }
    }
}

void blendGlow (const juce::Image::BitmapData& target, const GlowStrengths& strengths, juce::Colour shadow,
                juce::Colour rim, DirtyTiles* area, int firstRow, EngineBuild build)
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
    const auto& kernels = kernelsFor (build);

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
                kernels.blendRun (pixels, s, span->x0, span->x1, premultiplied[l]);
        }
    }
}

void compositeGlow (const juce::Image::BitmapData& target, const std::vector<float>& field,
                    const GlowLayer& shadow, const GlowLayer& rim,
                    GlowScratch& scratch, EngineBuild build)
{
    computeGlowStrengths (target.width, target.height, field, shadow, rim, scratch, nullptr, scratch.own, nullptr, build);
    blendGlow (target, scratch.own, shadow.colour, rim.colour, nullptr, 0, build);
}
} // namespace vorla::ui::glow
