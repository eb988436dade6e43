#include "editor/painter/WobbleComposite.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vorla::ui
{
void WobbleNoise::setGeometry (int newWidth, int newHeight, float newScale, float newFrequency)
{
    if (newWidth == width && newHeight == height && newScale == scale && newFrequency == frequency)
        return;

    width = newWidth;
    height = newHeight;
    scale = newScale;
    frequency = newFrequency;
    columns = (width + blockSize - 1) / blockSize;
    rows = (height + blockSize - 1) / blockSize;
    seedShown = -1;
}

const uint8_t* WobbleNoise::block (int32_t seed, int blockX, int blockY)
{
    if (seedShown != seed || lattice == nullptr)
    {
        seedShown = seed;
        lattice = std::make_unique<TurbulenceNoise> (seed);
        blocks.clear();
        blocks.resize ((size_t) (columns * rows));
    }

    auto& planes = blocks[(size_t) (blockY * columns + blockX)];
    if (planes == nullptr)
    {
        constexpr int pixels = blockSize * blockSize;
        planes = std::make_unique<uint8_t[]> ((size_t) (3 * pixels));
        rendered.assign ((size_t) pixels, 0);

        const auto area = juce::Rectangle<int> (blockX * blockSize, blockY * blockSize, blockSize, blockSize)
                              .getIntersection ({ 0, 0, width, height });
        renderFractalNoise (*lattice, area, scale, 620.0f, 400.0f, frequency, false, rendered.data(), blockSize);

        for (int i = 0; i < pixels; ++i)
        {
            const uint32_t p = rendered[(size_t) i];
            planes[(size_t) i] = (uint8_t) (p >> 16);
            planes[(size_t) (pixels + i)] = (uint8_t) (p >> 8);
            planes[(size_t) (2 * pixels + i)] = (uint8_t) (p >> 24);
        }
    }
    return planes.get();
}

int wobbleReach (float amplitude)
{
    return (int) std::ceil (std::abs (amplitude) * 0.5f) + 1;
}

namespace
{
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

    // Where the pixels x..x+3 of a row read the layer (its pixel's index, -1: nowhere), from the
    // noise's bytes for them: each displaced by its unpremultiplied red and green.
    void sourcesOfFour (const uint8_t* red, const uint8_t* green, const uint8_t* alpha, int x, float rowCentre,
                        float amp, int width, int height, int layerStride, int32_t* out)
    {
        constexpr float inv255 = 0.003921569f;
        const __m128 inv = _mm_set1_ps (inv255), half = _mm_set1_ps (0.5f), one = _mm_set1_ps (1.0f);
        const __m128 ampV = _mm_set1_ps (amp), zero = _mm_setzero_ps();
        const __m128i none = _mm_setzero_si128();

        const auto bytes = [none] (const uint8_t* p)
        {
            int32_t four;
            std::memcpy (&four, p, 4);
            return _mm_unpacklo_epi16 (_mm_unpacklo_epi8 (_mm_cvtsi32_si128 (four), none), none);
        };

        const __m128i a = bytes (alpha);
        const __m128 opaque = _mm_castsi128_ps (_mm_cmpgt_epi32 (a, none));
        const __m128 k = _mm_and_ps (opaque, _mm_div_ps (one, _mm_mul_ps (_mm_cvtepi32_ps (a), inv)));
        const __m128 dx = _mm_mul_ps (_mm_sub_ps (_mm_mul_ps (_mm_mul_ps (_mm_cvtepi32_ps (bytes (red)), inv), k), half), ampV);
        const __m128 dy = _mm_mul_ps (_mm_sub_ps (_mm_mul_ps (_mm_mul_ps (_mm_cvtepi32_ps (bytes (green)), inv), k), half), ampV);
        const __m128 fx = _mm_add_ps (dx, _mm_add_ps (_mm_cvtepi32_ps (_mm_setr_epi32 (x, x + 1, x + 2, x + 3)), half));
        const __m128 fy = _mm_add_ps (dy, _mm_set1_ps (rowCentre));

        // floor (f) lies in 0..size-1 exactly when f does in [0, size).
        const __m128 inside = _mm_and_ps (_mm_and_ps (_mm_cmpge_ps (fx, zero), _mm_cmplt_ps (fx, _mm_set1_ps ((float) width))),
                                          _mm_and_ps (_mm_cmpge_ps (fy, zero), _mm_cmplt_ps (fy, _mm_set1_ps ((float) height))));
        alignas (16) int32_t sx[4], sy[4], in[4];
        _mm_store_si128 (reinterpret_cast<__m128i*> (sx), _mm_cvttps_epi32 (fx));
        _mm_store_si128 (reinterpret_cast<__m128i*> (sy), _mm_cvttps_epi32 (fy));
        _mm_store_si128 (reinterpret_cast<__m128i*> (in), _mm_castps_si128 (inside));
        for (int i = 0; i < 4; ++i)
            out[i] = in[i] != 0 ? sy[i] * layerStride + sx[i] : -1;
    }
} // namespace

void composeWobble (const juce::Image::BitmapData& target, const SparseImage& base,
                    const juce::Image::BitmapData& layer, const std::vector<uint8_t>& occupied, WobbleNoise& noise,
                    int32_t seed, float amplitude, DirtyTiles& tiles)
{
    const int w = target.width, h = target.height, tile = tiles.getTileSize();
    if (layer.width != w || layer.height != h || base.getWidth() != w || base.getHeight() != h || layer.pixelStride != 4
        || layer.lineStride % 4 != 0 || tile <= 0 || WobbleNoise::blockSize % tile != 0 || SparseImage::tileSize % tile != 0)
        return;

    const float amp = std::isfinite (amplitude) ? amplitude : 0.0f;
    const int reachTiles = (wobbleReach (amp) + tile - 1) / tile;
    const int tileColumns = (w + tile - 1) / tile, tileRows = (h + tile - 1) / tile;
    const int layerStride = layer.lineStride / 4;
    const auto* layerPixels = reinterpret_cast<const uint32_t*> (layer.data);

    const auto layerNear = [&] (int tx, int ty)
    {
        for (int y = std::max (ty - reachTiles, 0); y <= std::min (ty + reachTiles, tileRows - 1); ++y)
            for (int x = std::max (tx - reachTiles, 0); x <= std::min (tx + reachTiles, tileColumns - 1); ++x)
                if (occupied[(size_t) (y * tileColumns + x)] != 0)
                    return true;
        return false;
    };

    alignas (16) int32_t sources[WobbleNoise::blockSize + 4];

    tiles.forEachRect ([&] (juce::Rectangle<int> r)
    {
        for (int ty = r.getY() / tile; ty * tile < r.getBottom(); ++ty)
            for (int tx = r.getX() / tile; tx * tile < r.getRight(); ++tx)
            {
                const int x0 = tx * tile, x1 = std::min (x0 + tile, w), y0 = ty * tile, y1 = std::min (y0 + tile, h);
                const bool near = layerNear (tx, ty);
                constexpr int block = WobbleNoise::blockSize, pixels = block * block;
                const uint8_t* planes = near ? noise.block (seed, x0 / block, y0 / block) : nullptr;

                for (int y = y0; y < y1; ++y)
                {
                    auto* row = reinterpret_cast<uint32_t*> (target.getLinePointer (y));
                    if (const auto* below = base.row (x0, y))
                        std::memcpy (row + x0, below, (size_t) (x1 - x0) * 4);
                    else
                        std::memset (row + x0, 0, (size_t) (x1 - x0) * 4);
                    if (planes == nullptr)
                        continue;

                    const int offset = (y % block) * block + x0 % block;
                    for (int x = x0; x < x1; x += 4)
                        sourcesOfFour (planes + offset + (x - x0), planes + pixels + offset + (x - x0),
                                       planes + 2 * pixels + offset + (x - x0), x, (float) y + 0.5f, amp, w, h, layerStride,
                                       sources + (x - x0));
                    wobbleRun (row + x0, sources, layerPixels, 0, x1 - x0);
                }
            }
    });
}
} // namespace vorla::ui
