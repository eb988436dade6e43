#include "editor/painter/Compositor.h"

#include "editor/painter/OpaquePixels.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

namespace vorla::ui
{
namespace
{
    constexpr float canvasWidth = 620.0f, canvasHeight = 400.0f;
    constexpr float grainFrequency = 0.9f;

    // a * b / 255, rounded to nearest, for bytes.
    inline uint32_t mul255 (uint32_t a, uint32_t b)
    {
        const uint32_t t = a * b + 128;
        return (t + (t >> 8)) >> 8;
    }

    // Premultiplied source-over of one pixel (alpha in the top byte), each channel kept to a byte.
    inline uint32_t over (uint32_t source, uint32_t dest)
    {
        const uint32_t keep = 255 - (source >> 24);
        uint32_t result = 0;
        for (int shift = 0; shift < 32; shift += 8)
            result |= std::min (((source >> shift) & 0xff) + mul255 ((dest >> shift) & 0xff, keep), 255u) << shift;
        return result;
    }

    // The alpha byte of a constant opacity as the grain is laid with it: 16 bits, then the top 8.
    uint32_t opacityByte (float opacity)
    {
        const double clamped = std::clamp ((double) opacity, 0.0, 1.0);
        return (uint32_t) (clamped * 65535.0 + 0.5) >> 8;
    }
} // namespace

void Compositor::setGeometry (int newWidth, int newHeight, float newScale, CellGridMap hazeCells)
{
    width = newWidth;
    height = newHeight;
    scale = newScale;
    cells = std::move (hazeCells);
    hazeShown.clear();
    state = PictureState::stale;
    for (auto& grain : grains)
        grain = {};

    // The cells' pixels: each cell column and row covers a run of pixels, as the maps rise.
    const auto starts = [] (const std::vector<int>& map, std::vector<int>& start)
    {
        const int count = map.empty() ? 0 : *std::max_element (map.begin(), map.end()) + 1;
        start.assign ((size_t) count + 1, (int) map.size());
        for (int i = (int) map.size() - 1; i >= 0; --i)
            if (map[(size_t) i] >= 0)
                start[(size_t) map[(size_t) i]] = i;
        for (int c = count - 1; c >= 0; --c) // a cell no pixel shows starts where the next does
            start[(size_t) c] = std::min (start[(size_t) c], start[(size_t) c + 1]);
    };
    starts (cells.column, cellColumnStart);
    starts (cells.row, cellRowStart);
}

juce::Image Compositor::makeComposite() const
{
    return juce::Image (juce::Image::RGB, width, height, true, juce::SoftwareImageType());
}

Compositor::Grain& Compositor::grainFor (int32_t seed, uint32_t opacity)
{
    auto& grain = grains[(size_t) (seed & 7)];
    if (grain.seed == seed && grain.opacity == opacity && ! grain.codes.empty())
        return grain;

    grain.seed = seed;
    grain.opacity = opacity;
    grain.pixels.clear();

    // Each pixel's grey and alpha times the opacity (the grain is grey: one channel tells all),
    // coded as it comes; should the codes outgrow a byte, they take two from then on.
    const TurbulenceNoise noise (seed);
    std::vector<uint32_t> rows ((size_t) width * 32);
    std::vector<int32_t> codeOfPair (1 << 16, -1);
    const auto pixelCount = (size_t) width * (size_t) height;
    grain.wide = false;
    grain.codes.assign (pixelCount, 0);

    for (int y0 = 0; y0 < height; y0 += 32)
    {
        const auto area = juce::Rectangle<int> (0, y0, width, std::min (32, height - y0));
        renderFractalNoise (noise, area, scale, canvasWidth, canvasHeight, grainFrequency, true, rows.data(), (size_t) width);

        for (int i = 0; i < area.getHeight() * width; ++i)
        {
            const uint32_t p = rows[(size_t) i];
            const uint32_t pair = mul255 (p & 0xff, opacity) | mul255 (p >> 24, opacity) << 8;
            if (codeOfPair[pair] < 0)
            {
                const uint32_t grey = pair & 0xff;
                codeOfPair[pair] = (int32_t) grain.pixels.size();
                grain.pixels.push_back (grey | grey << 8 | grey << 16 | (pair >> 8) << 24);

                if (grain.pixels.size() == 257)
                {
                    std::vector<uint8_t> wide (2 * pixelCount, 0);
                    for (size_t k = 0; k < pixelCount; ++k)
                        wide[2 * k] = grain.codes[k];
                    grain.codes = std::move (wide);
                    grain.wide = true;
                }
            }

            const auto code = (uint16_t) codeOfPair[pair];
            const auto at = (size_t) (y0 * width + i);
            if (grain.wide)
                std::memcpy (grain.codes.data() + 2 * at, &code, 2);
            else
                grain.codes[at] = (uint8_t) code;
        }
    }
    return grain;
}

void Compositor::updateBackdropCells (const juce::Image* haze, juce::Colour background, bool everything)
{
    const bool valid = haze != nullptr && haze->isValid() && haze->getFormat() == juce::Image::ARGB;
    const int columns = valid ? haze->getWidth() : 0, rows = valid ? haze->getHeight() : 0;
    const uint32_t backgroundPixel = background.getPixelARGB().getNativeARGB();
    const auto count = (size_t) (columns * rows);

    everything = everything || hazeShown.size() != count || columns != hazeColumns;
    hazeColumns = columns;
    hazeRows = rows;
    hazeShown.resize (count);
    backdropCells.resize ((size_t) ((rows + 1) * (columns + 1)));
    if (everything)
        std::fill (backdropCells.begin(), backdropCells.end(), backgroundPixel);

    if (valid)
    {
        const juce::Image::BitmapData pixels (*haze, juce::Image::BitmapData::readOnly);
        const int markedColumns = std::min (columns, (int) cellColumnStart.size() - 1);
        const int markedRows = std::min (rows, (int) cellRowStart.size() - 1);

        for (int r = 0; r < rows; ++r)
        {
            const auto* row = reinterpret_cast<const uint32_t*> (pixels.getLinePointer (r));
            auto* shown = hazeShown.data() + (size_t) (r * columns);
            auto* cellsOut = backdropCells.data() + (size_t) (r * (columns + 1));

            for (int c = 0; c < columns; ++c)
            {
                if (! everything && row[c] == shown[c])
                    continue;

                shown[c] = row[c];
                cellsOut[c] = over (row[c], backgroundPixel);
                if (! everything && c < markedColumns && r < markedRows)
                    changedTiles.mark (juce::Rectangle<int>::leftTopRightBottom (cellColumnStart[(size_t) c], cellRowStart[(size_t) r],
                                                                                 cellColumnStart[(size_t) c + 1], cellRowStart[(size_t) r + 1]));
            }
        }
    }

    cellOfColumn.resize (cells.column.size());
    for (size_t x = 0; x < cells.column.size(); ++x)
        cellOfColumn[x] = cells.column[x] >= 0 && cells.column[x] < columns ? cells.column[x] : columns;
}

namespace
{
    // Premultiplied source-over of four pixels, as over() does each: the products round to
    // nearest, t * 257 >> 16 being (t + (t >> 8)) >> 8 for t below 65536.
    inline __m128i overFour (__m128i source, __m128i dest)
    {
        const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi16 (128), by257 = _mm_set1_epi16 (257);
        const __m128i keep32 = _mm_sub_epi32 (_mm_set1_epi32 (255), _mm_srli_epi32 (source, 24));
        const __m128i keep16 = _mm_packs_epi32 (keep32, keep32);
        const __m128i keepPairs = _mm_unpacklo_epi16 (keep16, keep16);

        const auto half2 = [&] (__m128i s, __m128i d, __m128i keep)
        { return _mm_add_epi16 (s, _mm_mulhi_epu16 (_mm_add_epi16 (_mm_mullo_epi16 (d, keep), half), by257)); };

        const __m128i low = half2 (_mm_unpacklo_epi8 (source, zero), _mm_unpacklo_epi8 (dest, zero), _mm_unpacklo_epi32 (keepPairs, keepPairs));
        const __m128i high = half2 (_mm_unpackhi_epi8 (source, zero), _mm_unpackhi_epi8 (dest, zero), _mm_unpackhi_epi32 (keepPairs, keepPairs));
        return _mm_packus_epi16 (low, high);
    }
} // namespace

void Compositor::prepare (const Backdrop& backdrop, DirtyTiles& layerChanged)
{
    changedTiles.reset (width, height, tileSize);
    const uint32_t opacity = opacityByte (backdrop.grainOpacity);

    // What changed: everything when the background or the grain did, else the haze cells whose
    // colour changed and the static layer's changed tiles.
    const bool everything = state == PictureState::stale || backdrop.background != backgroundShown || backdrop.grainSeed != grainShown
                         || opacity != opacityShown;
    updateBackdropCells (backdrop.haze, backdrop.background, everything);
    if (everything)
        changedTiles.markAll();
    else
        layerChanged.forEachRect ([this] (juce::Rectangle<int> r) { changedTiles.mark (r); });

    backgroundShown = backdrop.background;
    grainShown = backdrop.grainSeed;
    opacityShown = opacity;
    state = PictureState::shown;
}

void Compositor::compose (const juce::Image& staticLayer, juce::Image& composite)
{
    if (composite.getFormat() != juce::Image::RGB || composite.getWidth() != width || composite.getHeight() != height
        || staticLayer.getWidth() != width || staticLayer.getHeight() != height || ! changedTiles.any())
        return;

    const auto& grain = grainFor (grainShown, opacityShown);
    const juce::Image::BitmapData target (composite, juce::Image::BitmapData::writeOnly);
    const juce::Image::BitmapData layer (staticLayer, juce::Image::BitmapData::readOnly);
    backdropRow.resize ((size_t) width + 4);

    changedTiles.forEachRect ([&] (juce::Rectangle<int> r)
    {
        const int x0 = r.getX(), count = r.getWidth();
        int rowOfCells = -1; // backdropRow holds this row of cells across the area

        for (int y = r.getY(); y < r.getBottom(); ++y)
        {
            const int cellRow = cells.row[(size_t) y] >= 0 && cells.row[(size_t) y] < hazeRows ? cells.row[(size_t) y] : hazeRows;
            if (cellRow != rowOfCells)
            {
                const uint32_t* rowCells = backdropCells.data() + (size_t) (cellRow * (hazeColumns + 1));
                for (int i = 0; i < count; ++i)
                    backdropRow[(size_t) i] = rowCells[cellOfColumn[(size_t) (x0 + i)]];
                rowOfCells = cellRow;
            }

            const auto first = (size_t) y * (size_t) width + (size_t) x0;
            const auto* layerRow = reinterpret_cast<const uint32_t*> (layer.getLinePointer (y)) + x0;
            auto* out = target.getPixelPointer (x0, y);
            const auto grainAt = [&] (int i) -> uint32_t
            {
                if (! grain.wide)
                    return grain.pixels[grain.codes[first + (size_t) i]];
                uint16_t code;
                std::memcpy (&code, grain.codes.data() + 2 * (first + (size_t) i), 2);
                return grain.pixels[code];
            };
            const auto grainFour = [&] (int i)
            {
                if (grain.wide)
                    return _mm_setr_epi32 ((int) grainAt (i), (int) grainAt (i + 1), (int) grainAt (i + 2), (int) grainAt (i + 3));
                uint32_t codes;
                std::memcpy (&codes, grain.codes.data() + first + (size_t) i, 4);
                const uint32_t* pixels = grain.pixels.data();
                return _mm_setr_epi32 ((int) pixels[codes & 0xff], (int) pixels[(codes >> 8) & 0xff], (int) pixels[(codes >> 16) & 0xff],
                                       (int) pixels[codes >> 24]);
            };

            const __m128i zero = _mm_setzero_si128(), opaque = _mm_set1_epi32 ((int) 0xff000000);
            int i = 0;
            for (; i + 4 < count; i += 4) // the last pixel goes alone: nothing may be written past it
            {
                const auto load = [i] (const uint32_t* p) { return _mm_loadu_si128 (reinterpret_cast<const __m128i*> (p + i)); };
                const __m128i layerPixels = load (layerRow);

                // Over an opaque layer the backdrop does not show; over a transparent one it shows as it is.
                __m128i result = layerPixels;
                if (_mm_movemask_epi8 (_mm_cmpeq_epi32 (_mm_and_si128 (layerPixels, opaque), opaque)) != 0xffff)
                {
                    result = overFour (grainFour (i), load (backdropRow.data()));
                    if (_mm_movemask_epi8 (_mm_cmpeq_epi32 (layerPixels, zero)) != 0xffff)
                        result = overFour (layerPixels, result);
                }
                opaque::storeFour (out + 3 * i, result);
            }
            for (; i < count; ++i)
                opaque::store (out + 3 * i, over (layerRow[i], over (grainAt (i), backdropRow[(size_t) i])));
        }
    });
}
} // namespace vorla::ui
