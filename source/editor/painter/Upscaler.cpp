#include "editor/painter/Upscaler.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

namespace vorla::ui
{
std::vector<Upscaler::Tap> Upscaler::taps (int firstHiRes, int lastHiRes, int count, int sourceSize)
{
    // The framework walks a line of pixels from one end's position to the other's in whole
    // steps, spreading the remainder evenly; each position is in 1/256 pixel, half a pixel back.
    std::vector<Tap> out ((size_t) count);
    int step = (lastHiRes - firstHiRes) / count, remainder = (lastHiRes - firstHiRes) % count, modulo = remainder;
    int position = firstHiRes - 128;
    if (modulo <= 0)
    {
        modulo += count;
        remainder += count;
        --step;
    }
    modulo -= count;

    const int last = sourceSize - 1;
    for (auto& tap : out)
    {
        // Between two pixels inside, the edge pixel alone outside.
        const int low = position >> 8;
        if (low >= 0 && low < last)
            tap = { low, low + 1, position & 255 };
        else
            tap = { std::clamp (low, 0, last), std::clamp (low, 0, last), 0 };

        modulo += remainder;
        position += step;
        if (modulo > 0)
        {
            modulo -= count;
            ++position;
        }
    }
    return out;
}

namespace
{
    // What the framework does at each pixel of an edge table: the calls it makes, span by span.
    struct SpanLog
    {
        int y = 0;
        std::function<void (int x, int count, int y, int kind, int level)> span;

        void setEdgeTableYPos (int newY) { y = newY; }
        void handleEdgeTablePixel (int x, int level) { span (x, 1, y, 0, level); }
        void handleEdgeTablePixelFull (int x) { span (x, 1, y, 1, 256); }
        void handleEdgeTableLine (int x, int count, int level) { span (x, count, y, 2, level); }
        void handleEdgeTableLineFull (int x, int count) { span (x, count, y, 2, 255); }
    };
} // namespace

bool Upscaler::setGeometry (int compositeWidth, int compositeHeight, juce::Rectangle<float> canvasArea,
                            const std::vector<Strip>& strips, float physicalScale)
{
    const auto scaleToDevice = juce::AffineTransform::scale (physicalScale);
    const auto device = canvasArea.transformedBy (scaleToDevice);
    const bool whole = device.getX() == 0.0f && device.getY() == 0.0f && device.getWidth() == std::floor (device.getWidth())
                    && device.getHeight() == std::floor (device.getHeight()) && device.getWidth() >= 3.0f && device.getHeight() >= 3.0f;
    if (! whole)
        return false;

    const int deviceWidth = (int) device.getWidth(), deviceHeight = (int) device.getHeight();
    if (width == deviceWidth && height == deviceHeight && sourceWidth == compositeWidth && sourceHeight == compositeHeight)
        return true;

    width = deviceWidth;
    height = deviceHeight;
    sourceWidth = sourceHeight = 0; // until the geometry stands

    // The canvas's draws in order, each a part of the composite with the framework's transform
    // of it to the device: the strips, then the whole composite over its area.
    struct Draw
    {
        juce::Rectangle<int> source;
        juce::AffineTransform toDevice;
    };
    std::vector<Draw> draws;
    for (const auto& strip : strips)
        draws.push_back ({ strip.source, juce::AffineTransform::scale ((float) strip.destination.getWidth() / (float) strip.source.getWidth(),
                                                                       (float) strip.destination.getHeight() / (float) strip.source.getHeight())
                                             .translated ((float) strip.destination.getX(), (float) strip.destination.getY())
                                             .followedBy (scaleToDevice) });
    draws.push_back ({ { 0, 0, compositeWidth, compositeHeight },
                       juce::RectanglePlacement (juce::RectanglePlacement::stretchToFit)
                           .getTransformToFit ({ 0.0f, 0.0f, (float) compositeWidth, (float) compositeHeight }, canvasArea)
                           .followedBy (scaleToDevice) });

    // Each draw clipped to the window and to its own outline, as the framework does: the spans
    // it samples and how it covers each pixel. The whole composite must cover all but the last
    // column and row, in the same spans on every row.
    edges.assign ((size_t) (width + height - 1), {});
    columns.clear();
    rows.assign ((size_t) height, {});
    bool sameSpans = true;

    for (size_t d = 0; d < draws.size(); ++d)
    {
        const auto& draw = draws[d];
        if (draw.toDevice.isSingularity())
            return false;

        const bool composite = d + 1 == draws.size();
        juce::Path outline;
        outline.addRectangle (0.0f, 0.0f, (float) draw.source.getWidth(), (float) draw.source.getHeight());
        juce::EdgeTable table (juce::Rectangle<int> (0, 0, width, height));
        table.clipToEdgeTable (juce::EdgeTable (table.getMaximumBounds(), outline, draw.toDevice));

        const auto inverse = draw.toDevice.inverted();
        std::vector<Tap> rowColumns;
        int rowBeingRead = -1;

        SpanLog log;
        log.span = [&] (int x, int count, int y, int kind, int level)
        {
            float x1 = (float) x + 0.5f, y1 = (float) y + 0.5f, x2 = (float) (x + count) + 0.5f, y2 = (float) y + 0.5f;
            inverse.transformPoints (x1, y1, x2, y2);
            auto spanColumns = taps ((int) (x1 * 256.0f), (int) (x2 * 256.0f), count, draw.source.getWidth());
            auto down = taps ((int) (y1 * 256.0f), (int) (y2 * 256.0f), 1, draw.source.getHeight())[0];
            for (auto& t : spanColumns)
                t = { t.first + draw.source.getX(), t.second + draw.source.getX(), t.weight };
            down = { down.first + draw.source.getY(), down.second + draw.source.getY(), down.weight };

            const Cover cover { (Cover::Kind) kind, level };
            for (int i = 0; i < count; ++i)
            {
                const int px = x + i;
                if (px == width - 1)
                    edges[(size_t) y].push_back ({ spanColumns[(size_t) i], down, cover });
                else if (y == height - 1)
                    edges[(size_t) (height + px)].push_back ({ spanColumns[(size_t) i], down, cover });
            }

            if (! composite || y == height - 1)
                return;

            // Inside, the whole composite is laid fully, with one set of column taps for all rows.
            rows[(size_t) y] = down;
            if (y != rowBeingRead)
            {
                if (rowBeingRead >= 0)
                    sameSpans = sameSpans && (columns.empty() || rowColumns.size() == columns.size());
                if (columns.empty() && rowBeingRead >= 0)
                    columns = rowColumns;
                rowColumns.clear();
                rowBeingRead = y;
            }
            rowColumns.insert (rowColumns.end(), spanColumns.begin(), spanColumns.end());
            sameSpans = sameSpans && (level >= 255 || x + count > width - 1);
        };
        table.iterate (log);

        if (composite)
        {
            if (columns.empty())
                columns = rowColumns;
            sameSpans = sameSpans && rowColumns.size() == columns.size() && (int) columns.size() == width;
        }
    }

    // The last row's taps, for the stretch inside: as the rows above it.
    if (height >= 2)
        rows[(size_t) height - 1] = rows[(size_t) height - 2];
    if (! sameSpans || compositeWidth < 2)
        return false;
    prepareColumnReads();

    sourceWidth = compositeWidth;
    sourceHeight = compositeHeight;
    state = PictureState::stale;
    return true;
}

void Upscaler::prepare (DirtyTiles& compositeChanged)
{
    changedPixels.reset (width, height, 32);
    if (sourceWidth == 0)
        return;

    // The window's columns and rows reading a composite area: the taps rise with the window's.
    const auto reach = [] (const std::vector<Tap>& taps, int first, int end)
    {
        const auto from = std::find_if (taps.begin(), taps.end(), [first] (const Tap& t) { return t.second >= first; });
        const auto to = std::find_if (from, taps.end(), [end] (const Tap& t) { return t.first >= end; });
        return std::make_pair ((int) (from - taps.begin()), (int) (to - taps.begin()));
    };

    if (state == PictureState::stale)
        changedPixels.markAll();
    else
        compositeChanged.forEachRect ([&] (juce::Rectangle<int> r)
        {
            const auto [x0, x1] = reach (columns, r.getX(), r.getRight());
            const auto [y0, y1] = reach (rows, r.getY(), r.getBottom());
            changedPixels.mark (juce::Rectangle<int>::leftTopRightBottom (x0, y0, x1, y1));
        });
    state = PictureState::shown;
}

void Upscaler::update (const juce::Image& composite, juce::Image& window)
{
    if (sourceWidth == 0 || window.getWidth() != width || window.getHeight() != height || window.getFormat() != juce::Image::ARGB
        || composite.getWidth() != sourceWidth || composite.getHeight() != sourceHeight)
        return;

    const juce::Image::BitmapData source (composite, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData target (window, juce::Image::BitmapData::readWrite);
    const juce::Rectangle<int> inside (0, 0, width - 1, height - 1);
    changedPixels.forEachRect ([&] (juce::Rectangle<int> r) { stretch (source, r.getIntersection (inside), target); });
    makeEdges (source, target);
}

namespace
{
    // One window pixel of the (opaque) composite stretched: per colour channel the bilinear blend of
    // four composite pixels, (32768 + (256 - wy) * ((256 - wx) * a + wx * b) + wy * (...)) >> 16.
    template <typename Tap>
    uint32_t sample (const juce::Image::BitmapData& source, const Tap& column, const Tap& row)
    {
        uint32_t pixel = 0xff000000u;
        for (int c = 0; c < 3; ++c)
        {
            const auto across = [&] (int y)
            {
                return (uint32_t) ((256 - column.weight) * source.getPixelPointer (column.first, y)[c]
                                   + column.weight * source.getPixelPointer (column.second, y)[c]);
            };
            pixel |= ((32768u + (uint32_t) (256 - row.weight) * across (row.first) + (uint32_t) row.weight * across (row.second)) >> 16) << (8 * c);
        }
        return pixel;
    }
} // namespace

void Upscaler::makeEdges (const juce::Image::BitmapData& source, const juce::Image::BitmapData& window)
{
    // Each pixel of the last column and row as the framework lays the canvas's draws there, over
    // the window's cleared pixel.
    const auto pixelOf = [] (uint32_t v)
    { return juce::PixelARGB ((juce::uint8) (v >> 24), (juce::uint8) (v >> 16), (juce::uint8) (v >> 8), (juce::uint8) v); };

    for (size_t e = 0; e < edges.size(); ++e)
    {
        const int x = e < (size_t) height ? width - 1 : (int) e - height;
        const int y = e < (size_t) height ? (int) e : height - 1;

        juce::PixelARGB out (0, 0, 0, 0);
        for (const auto& layer : edges[e])
        {
            const auto stretchedPixel = pixelOf (sample (source, layer.column, layer.row));
            if (layer.cover.kind == Cover::Kind::run && layer.cover.level >= 0xfe)
                out.blend (stretchedPixel);
            else
                out.blend (stretchedPixel, (uint32_t) layer.cover.level);
        }

        auto* pixel = reinterpret_cast<uint32_t*> (window.getPixelPointer (x, y));
        if (*pixel != out.getNativeARGB())
        {
            *pixel = out.getNativeARGB();
            changedPixels.mark ({ x, y, 1, 1 });
        }
    }
}

void Upscaler::prepareColumnReads()
{
    // Where every weight is a whole number of sixteenths (a stretch by 2, say), a sixteenth of the
    // sum across is exact, and the step down fits 16 bits:
    // (32768 + 256 * ((16 - w/16) * top/16 + w/16 * bottom/16)) >> 16 = (128 + ...) >> 8.
    const auto inSixteenths = [] (const std::vector<Tap>& taps)
    { return std::all_of (taps.begin(), taps.end(), [] (const Tap& t) { return t.weight % 16 == 0; }); };
    weightShift = inSixteenths (columns) && inSixteenths (rows) ? 4 : 0;

    // Each window column blends a pair of neighbouring composite pixels. At an edge, where the
    // framework reads one pixel alone at weight 0, the pair ends at that pixel with it weighing all.
    columnReads.resize (columns.size());
    for (size_t i = 0; i < columns.size(); ++i)
    {
        const auto& tap = columns[i];
        const bool alone = tap.second == tap.first;
        const int left = alone ? std::max (tap.first - 1, 0) : tap.first;
        const int weight = alone ? (tap.first == left ? 0 : 256) : tap.weight;
        auto& read = columnReads[i];
        read.left = left;
        for (int c = 0; c < 4; ++c)
        {
            read.weights[c] = (uint16_t) ((256 - weight) >> weightShift);
            read.weights[4 + c] = (uint16_t) (weight >> weightShift);
        }
    }
}

void Upscaler::stretch (const juce::Image::BitmapData& source, juce::Rectangle<int> area, const juce::Image::BitmapData& target)
{
    if (area.isEmpty())
        return;

    const int x0 = area.getX(), count = area.getWidth();
    for (auto& row : across)
        row.resize ((size_t) (count + 4) * 4);
    acrossRow[0] = acrossRow[1] = -1;

    // A composite row stretched across the area: per channel (256 - w) * left + w * right (at
    // most 65280), stored less 32768 so that the step down can take it as a signed 16-bit value;
    // or in sixteenths, as it is.
    const bool sixteenths = weightShift != 0;
    const __m128i zero = _mm_setzero_si128(), bias = sixteenths ? zero : _mm_set1_epi16 ((short) 0x8000);
    const auto* reads = columnReads.data() + x0;
    const int firstRead = reads[0].left, lastRead = reads[count - 1].left + 1; // the taps rise
    sourcePixels.resize ((size_t) (lastRead - firstRead + 1));

    const auto stretchAcross = [&] (int sourceRow, int slot)
    {
        // The composite pixels this area reads, four bytes each: all but the last taken with the
        // next one's first byte as alpha, which no window pixel keeps.
        const auto* row = source.getPixelPointer (firstRead, sourceRow);
        const int last = lastRead - firstRead;
        for (int x = 0; x < last; ++x)
            std::memcpy (&sourcePixels[(size_t) x], row + 3 * x, 4);
        std::memcpy (&sourcePixels[(size_t) last], row + 3 * last, 3);
        const auto* pixels = reinterpret_cast<const uint8_t*> (sourcePixels.data() - firstRead);

        auto* out = across[slot].data();
        const auto pairAt = [&] (int i)
        {
            const auto& read = reads[i];
            const __m128i pair = _mm_unpacklo_epi8 (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (pixels + 4 * read.left)), zero);
            return _mm_mullo_epi16 (pair, _mm_load_si128 (reinterpret_cast<const __m128i*> (read.weights)));
        };
        for (int i = 0; i < count; i += 2)
        {
            const __m128i first = pairAt (i), second = pairAt (std::min (i + 1, count - 1));
            const __m128i sum = _mm_add_epi16 (_mm_unpacklo_epi64 (first, second), _mm_unpackhi_epi64 (first, second));
            _mm_storeu_si128 (reinterpret_cast<__m128i*> (out + i * 4), _mm_xor_si128 (sum, bias));
        }
        acrossRow[slot] = sourceRow;
    };

    // Consecutive window rows read the same composite rows, or the next ones down.
    const auto prepare = [&] (int first, int second)
    {
        if (acrossRow[0] != first && acrossRow[1] == first)
        {
            std::swap (across[0], across[1]);
            std::swap (acrossRow[0], acrossRow[1]);
        }
        if (acrossRow[0] != first)
            stretchAcross (first, 0);
        if (acrossRow[1] != second)
            stretchAcross (second, 1);
    };

    // Down: (32768 + (256 - w) * top + w * bottom) >> 16. With both less 32768, a signed
    // multiply-add gives the sum less 256 * 32768, which the rounding term puts back.
    const __m128i rounding = _mm_set1_epi32 (32768 + 256 * 32768);
    const auto down = [&] (__m128i top, __m128i bottom, __m128i weights, bool high)
    {
        const __m128i pairs = high ? _mm_unpackhi_epi16 (top, bottom) : _mm_unpacklo_epi16 (top, bottom);
        return _mm_srli_epi32 (_mm_add_epi32 (_mm_madd_epi16 (pairs, weights), rounding), 16);
    };

    // Two pixels down in sixteenths.
    const __m128i half = _mm_set1_epi16 (128), opaque = _mm_set1_epi32 ((int) 0xff000000u);
    const auto downInSixteenths = [&] (__m128i top, __m128i bottom, __m128i upper, __m128i lower)
    { return _mm_srli_epi16 (_mm_add_epi16 (_mm_add_epi16 (_mm_mullo_epi16 (top, upper), _mm_mullo_epi16 (bottom, lower)), half), 8); };

    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        const auto& tap = rows[(size_t) y];
        prepare (tap.first, tap.second);

        const __m128i weights = _mm_set1_epi32 ((256 - tap.weight) | tap.weight << 16);
        const auto* top = across[0].data();
        const auto* bottom = across[1].data();
        auto* out = target.getPixelPointer (x0, y);
        const auto load = [] (const uint16_t* p) { return _mm_loadu_si128 (reinterpret_cast<const __m128i*> (p)); };

        // Opaque pixels: the alpha byte, which the sums across leave as they please, is full.
        const auto storeFour = [opaque] (uint8_t* p, __m128i pixels)
        { _mm_storeu_si128 (reinterpret_cast<__m128i*> (p), _mm_or_si128 (pixels, opaque)); };
        const auto storeOne = [opaque] (uint8_t* p, __m128i pixel)
        {
            const auto value = (uint32_t) _mm_cvtsi128_si32 (_mm_or_si128 (pixel, opaque));
            std::memcpy (p, &value, 4);
        };

        int i = 0;
        if (sixteenths)
        {
            const __m128i upper = _mm_set1_epi16 ((short) ((256 - tap.weight) >> 4)), lower = _mm_set1_epi16 ((short) (tap.weight >> 4));
            for (; i + 4 <= count; i += 4)
                storeFour (out + 4 * i, _mm_packus_epi16 (downInSixteenths (load (top + i * 4), load (bottom + i * 4), upper, lower),
                                                          downInSixteenths (load (top + i * 4 + 8), load (bottom + i * 4 + 8), upper, lower)));
            for (; i < count; ++i)
                storeOne (out + 4 * i, _mm_packus_epi16 (downInSixteenths (load (top + i * 4), load (bottom + i * 4), upper, lower), zero));
            continue;
        }

        for (; i + 4 <= count; i += 4)
        {
            const __m128i t0 = load (top + i * 4), t1 = load (top + i * 4 + 8);
            const __m128i b0 = load (bottom + i * 4), b1 = load (bottom + i * 4 + 8);
            const __m128i low = _mm_packs_epi32 (down (t0, b0, weights, false), down (t0, b0, weights, true));
            const __m128i high = _mm_packs_epi32 (down (t1, b1, weights, false), down (t1, b1, weights, true));
            storeFour (out + 4 * i, _mm_packus_epi16 (low, high));
        }
        for (; i < count; ++i)
        {
            const __m128i pixel = down (load (top + i * 4), load (bottom + i * 4), weights, false);
            storeOne (out + 4 * i, _mm_packus_epi16 (_mm_packs_epi32 (pixel, zero), zero));
        }
    }
}
} // namespace vorla::ui
