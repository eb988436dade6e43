#include "editor/painter/WobbleComposite.h"

#include "editor/painter/LayerRedraw.h"
#include "editor/painter/PixelCopies.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

namespace vorla::ui::cairo
{
namespace
{
    // Outside the composed tiles the target takes what the last wobble left; the composed
    // tiles are kept for the next one.
    void exchangeWithOutput (PainterCache& cache, const juce::Image::BitmapData& targetBitmap, bool outputFits,
                             bool targetHoldsOutput)
    {
        const int w = targetBitmap.width, h = targetBitmap.height;
        auto& output = cache.wobbleOutput;
        if (! outputFits)
            output = juce::Image (juce::Image::ARGB, w, h, false, juce::SoftwareImageType());

        const juce::Image::BitmapData kept (output, juce::Image::BitmapData::readWrite);
        auto& tiles = cache.targetTiles;

        for (int y = 0; y < h; ++y)
        {
            auto* target = reinterpret_cast<uint32_t*> (targetBitmap.getLinePointer (y));
            auto* last = reinterpret_cast<uint32_t*> (kept.getLinePointer (y));
            int x = 0;

            for (const auto& span : tiles.spansOfRow (y))
            {
                if (! targetHoldsOutput)
                    std::copy (last + x, last + span.x0, target + x);
                std::copy (target + span.x0, target + span.x1, last + span.x0);
                x = span.x1;
            }
            if (! targetHoldsOutput)
                std::copy (last + x, last + w, target + x);
        }
    }

    // Source-over of the displaced layer pixels onto target pixels first..end-1 of a row:
    // channel = source + target * (255 - source alpha) / 255 (rounded), kept to 8 bits; a
    // transparent source, or none, leaves the pixel alone. The products fit 16 bits, so four
    // pixels go at once.
    void wobbleRun (uint32_t* target, const int32_t* sources, const uint32_t* layerPixels, int first, int end)
    {
        const auto sourceAt = [&] (int x) { return sources[x] >= 0 ? layerPixels[sources[x]] : 0u; };
        const __m128i zero = _mm_setzero_si128(), bias = _mm_set1_epi16 (128), low8 = _mm_set1_epi16 (0xff);
        const __m128i full = _mm_set1_epi32 (255);

        const auto overTwo = [&] (__m128i source, __m128i pixels, __m128i keep)
        {
            const __m128i v = _mm_add_epi16 (_mm_mullo_epi16 (pixels, keep), bias);
            const __m128i kept = _mm_srli_epi16 (_mm_add_epi16 (v, _mm_srli_epi16 (v, 8)), 8);
            return _mm_and_si128 (_mm_add_epi16 (source, kept), low8);
        };

        int x = first;
        for (; x + 4 <= end; x += 4)
        {
            const __m128i source = _mm_setr_epi32 ((int) sourceAt (x), (int) sourceAt (x + 1),
                                                   (int) sourceAt (x + 2), (int) sourceAt (x + 3));
            const __m128i pixels = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (target + x));
            const __m128i alpha = _mm_srli_epi32 (source, 24);
            const __m128i keep32 = _mm_sub_epi32 (full, alpha);
            const __m128i keepPairs = _mm_shufflehi_epi16 (_mm_shufflelo_epi16 (keep32, 0xa0), 0xa0);

            const __m128i low = overTwo (_mm_unpacklo_epi8 (source, zero), _mm_unpacklo_epi8 (pixels, zero),
                                         _mm_unpacklo_epi32 (keepPairs, keepPairs));
            const __m128i high = overTwo (_mm_unpackhi_epi8 (source, zero), _mm_unpackhi_epi8 (pixels, zero),
                                          _mm_unpackhi_epi32 (keepPairs, keepPairs));
            const __m128i blended = _mm_packus_epi16 (low, high);
            const __m128i transparent = _mm_cmpeq_epi32 (alpha, zero);
            const __m128i result = _mm_or_si128 (_mm_and_si128 (transparent, pixels), _mm_andnot_si128 (transparent, blended));
            _mm_storeu_si128 (reinterpret_cast<__m128i*> (target + x), result);
        }

        for (; x < end; ++x)
        {
            const uint32_t source = sourceAt (x);
            const uint32_t sourceAlpha = source >> 24;

            if (sourceAlpha == 255)
            {
                target[x] = source;
            }
            else if (sourceAlpha != 0)
            {
                const uint32_t t = target[x], keep = 255 - sourceAlpha;
                uint32_t result = 0;
                for (int shift = 0; shift < 32; shift += 8)
                {
                    const uint32_t v = ((t >> shift) & 0xff) * keep + 128;
                    result |= ((((source >> shift) & 0xff) + ((v + (v >> 8)) >> 8)) & 0xff) << shift;
                }
                target[x] = result;
            }
        }
    }

    // The displacement of every pixel as the layer pixel it reads, or -1 where the displaced
    // position falls outside the layer.
    void makeWobbleSources (PainterCache& cache, const juce::Image::BitmapData& targetBitmap,
                            const juce::Image::BitmapData& noise, float amp, int layerStride)
    {
        const int w = targetBitmap.width, h = targetBitmap.height;
        constexpr float inv255 = 0.003921569f;

        auto& sources = cache.wobbleSource;
        sources.resize ((size_t) (w * h));

        // Four pixels at once, with the very operations of the one-pixel form below.
        const __m128 inv = _mm_set1_ps (inv255), half = _mm_set1_ps (0.5f), one = _mm_set1_ps (1.0f);
        const __m128 ampV = _mm_set1_ps (amp), widthV = _mm_set1_ps ((float) w), heightV = _mm_set1_ps ((float) h);
        const __m128 zero = _mm_setzero_ps();
        const __m128i low8 = _mm_set1_epi32 (0xff), strideV = _mm_set1_epi32 (layerStride);

        const auto multiply = [] (__m128i a, __m128i b) // the low 32 bits of each product
        {
            const __m128i even = _mm_mul_epu32 (a, b);
            const __m128i odd = _mm_mul_epu32 (_mm_srli_si128 (a, 4), _mm_srli_si128 (b, 4));
            return _mm_unpacklo_epi32 (_mm_shuffle_epi32 (even, 0x08), _mm_shuffle_epi32 (odd, 0x08));
        };

        for (int y = 0; y < h; ++y)
        {
            const auto* noiseRow = reinterpret_cast<const uint32_t*> (noise.getLinePointer (y));
            int32_t* row = sources.data() + (size_t) y * (size_t) w;
            const float rowCentre = (float) y + 0.5f;
            const __m128 rowCentreV = _mm_set1_ps (rowCentre);

            int x = 0;
            for (; x + 4 <= w; x += 4)
            {
                const __m128i n = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (noiseRow + x));
                const __m128i a = _mm_srli_epi32 (n, 24);
                const __m128 opaque = _mm_castsi128_ps (_mm_cmpgt_epi32 (a, _mm_setzero_si128()));
                const __m128 k = _mm_and_ps (opaque, _mm_div_ps (one, _mm_mul_ps (_mm_cvtepi32_ps (a), inv)));
                const __m128 red = _mm_cvtepi32_ps (_mm_and_si128 (_mm_srli_epi32 (n, 16), low8));
                const __m128 green = _mm_cvtepi32_ps (_mm_and_si128 (_mm_srli_epi32 (n, 8), low8));
                const __m128 dx = _mm_mul_ps (_mm_sub_ps (_mm_mul_ps (_mm_mul_ps (red, inv), k), half), ampV);
                const __m128 dy = _mm_mul_ps (_mm_sub_ps (_mm_mul_ps (_mm_mul_ps (green, inv), k), half), ampV);
                const __m128 fx = _mm_add_ps (dx, _mm_add_ps (_mm_cvtepi32_ps (_mm_setr_epi32 (x, x + 1, x + 2, x + 3)), half));
                const __m128 fy = _mm_add_ps (dy, rowCentreV);

                const __m128 inside = _mm_and_ps (_mm_and_ps (_mm_cmpge_ps (fx, zero), _mm_cmplt_ps (fx, widthV)),
                                                  _mm_and_ps (_mm_cmpge_ps (fy, zero), _mm_cmplt_ps (fy, heightV)));
                const __m128i index = _mm_add_epi32 (multiply (_mm_cvttps_epi32 (fy), strideV), _mm_cvttps_epi32 (fx));
                const __m128i insideI = _mm_castps_si128 (inside);
                _mm_storeu_si128 (reinterpret_cast<__m128i*> (row + x),
                                  _mm_or_si128 (_mm_and_si128 (insideI, index), _mm_andnot_si128 (insideI, _mm_set1_epi32 (-1))));
            }

            for (; x < w; ++x)
            {
                const uint32_t n = noiseRow[x];
                const float k = (n >> 24) != 0 ? 1.0f / ((float) (n >> 24) * inv255) : 0.0f;
                const float dx = (((float) ((n >> 16) & 0xff) * inv255) * k - 0.5f) * amp;
                const float dy = (((float) ((n >> 8) & 0xff) * inv255) * k - 0.5f) * amp;
                const float fx = dx + ((float) x + 0.5f);
                const float fy = dy + rowCentre;

                // floor (f) lies in 0..size-1 exactly when f does in [0, size).
                row[x] = (fx >= 0.0f && fx < (float) w && fy >= 0.0f && fy < (float) h)
                           ? (int32_t) fy * layerStride + (int32_t) fx
                           : -1;
            }
        }
    }
} // namespace

bool compositeWobble (PainterCache& cache, const juce::Image::BitmapData& targetBitmap, const juce::Image::BitmapData& layer,
                      const juce::Image& noiseImage, const juce::Image::BitmapData& noise, float amplitude,
                      bool layerReusable, bool keepTarget)
{
    const int w = targetBitmap.width, h = targetBitmap.height;
    if (layer.width != w || layer.height != h || noise.width != w || noise.height != h
        || layer.pixelStride != 4 || layer.lineStride % 4 != 0)
        return false;

    const float amp = std::isfinite (amplitude) ? amplitude : 0.0f;

    const int layerStride = layer.lineStride / 4;
    bool sameSources = true;
    if (cache.wobbleSourceNoise != noiseImage || cache.wobbleSourceAmplitude != amp
        || cache.wobbleSourceStride != layerStride || cache.wobbleSource.size() != (size_t) (w * h))
    {
        makeWobbleSources (cache, targetBitmap, noise, amp, layerStride);
        cache.wobbleSourceNoise = noiseImage;
        cache.wobbleSourceAmplitude = amp;
        cache.wobbleSourceStride = layerStride;
        sameSources = false;
    }

    const int reach = (int) std::min (std::ceil (std::abs (amp) * 0.5f) + 1.0f, (float) std::max (w, h));

    auto& output = cache.wobbleOutput;
    const bool outputFits = output.isValid() && output.getWidth() == w && output.getHeight() == h;
    auto& tiles = cache.targetTiles;
    tiles = cache.layerTiles;
    if (layerReusable && sameSources && outputFits)
    {
        tiles.grow (reach);
    }
    else
    {
        tiles.reset (w, h, layerTileSize);
        tiles.markAll();
    }

    if (keepTarget)
        copyTiles (juce::Image::BitmapData (cache.belowPixels, juce::Image::BitmapData::readOnly), targetBitmap, tiles);

    // Only target pixels within reach of a non-transparent layer pixel can change, so
    // the layer is mapped in blocks of 32 pixels per row and empty stretches are skipped.
    constexpr int blockShift = 5, blockSize = 1 << blockShift;
    const int numBlocks = (w + blockSize - 1) >> blockShift;
    const int blockReach = (reach + blockSize - 1) >> blockShift;

    // Layer rows out of reach of every target row to compose are never looked at.
    auto& rowsNeeded = cache.layerRowsNeeded;
    rowsNeeded.assign ((size_t) h, 0);
    for (int y = 0; y < h; ++y)
        if (! tiles.spansOfRow (y).empty())
            std::fill (rowsNeeded.begin() + std::max (y - reach, 0), rowsNeeded.begin() + std::min (y + reach + 1, h), (uint8_t) 1);

    auto& occupied = cache.occupancy;
    occupied.assign ((size_t) (h * numBlocks), 0);
    for (int y = 0; y < h; ++y)
    {
        if (rowsNeeded[(size_t) y] == 0)
            continue;

        const auto* pixels = reinterpret_cast<const uint32_t*> (layer.getLinePointer (y));
        for (int b = 0; b < numBlocks; ++b)
        {
            uint32_t alphas = 0;
            for (int x = b << blockShift; x < std::min ((b + 1) << blockShift, w); ++x)
                alphas |= pixels[x];
            occupied[(size_t) (y * numBlocks + b)] = (alphas >> 24) != 0 ? 1 : 0;
        }
    }

    auto& near = cache.nearBlocks;
    auto& active = cache.activeBlocks;
    near.assign ((size_t) numBlocks, 0);
    active.assign ((size_t) numBlocks, 0);
    const auto* layerPixels = reinterpret_cast<const uint32_t*> (layer.data);

    for (int y = 0; y < h; ++y)
    {
        const auto& spans = tiles.spansOfRow (y);
        if (spans.empty())
            continue;

        std::fill (near.begin(), near.end(), 0);
        for (int r = std::max (y - reach, 0); r <= std::min (y + reach, h - 1); ++r)
            for (int b = 0; b < numBlocks; ++b)
                near[(size_t) b] |= occupied[(size_t) (r * numBlocks + b)];

        for (int b = 0; b < numBlocks; ++b)
        {
            uint8_t any = 0;
            for (int n = std::max (b - blockReach, 0); n <= std::min (b + blockReach, numBlocks - 1); ++n)
                any |= near[(size_t) n];
            active[(size_t) b] = any;
        }

        const int32_t* sources = cache.wobbleSource.data() + (size_t) y * (size_t) w;
        auto* targetRow = reinterpret_cast<uint32_t*> (targetBitmap.getLinePointer (y));

        for (const auto& span : spans)
            for (int b = span.x0 >> blockShift; b < numBlocks && (b << blockShift) < span.x1; ++b)
                if (active[(size_t) b] != 0)
                    wobbleRun (targetRow, sources, layerPixels, std::max (b << blockShift, span.x0),
                               std::min ({ (b + 1) << blockShift, w, span.x1 }));
    }

    exchangeWithOutput (cache, targetBitmap, outputFits, keepTarget);
    return true;
}
} // namespace vorla::ui::cairo
