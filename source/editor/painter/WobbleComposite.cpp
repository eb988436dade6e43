/*
 * Builds a target image from a base image with a layer laid over it, each target pixel reading the
 * layer at an offset set by fractal noise. WobbleNoise holds three byte planes of that noise (red,
 * green, alpha), rendered only for blocks asked for since the seed or geometry last changed.
 * composeWobble walks the dirty tiles twice. The first pass asks for noise wherever layer content
 * lies within the wobble's reach, and makeNeeded then renders it. The second pass copies each
 * tile's base and, where needed, lays the displaced layer over it through the AVX2 or SSE2 path
 * chosen by the build.
 */
#include "editor/painter/WobbleComposite.h"

#include <emmintrin.h>
#if VORLA_AVX2_BUILD
  #include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace vorla::ui
{
// Unchanged geometry keeps the rendered noise. A change zeroes every plane and marks every block
// as neither made nor needed, so setGeometry must come before need and at.
void WobbleNoise::setGeometry (int newWidth, int newHeight, float newScale, float newFrequency)
{
    if (newWidth == width && newHeight == height && newScale == scale && newFrequency == frequency)
        return;

    width = newWidth;
    height = newHeight;
    scale = newScale;
    frequency = newFrequency;
    // Blocks round up to cover partial edges: were blocks 32 wide, a width of 100 would give 4
    // columns.
    columns = (width + blockSize - 1) / blockSize;
    rows = (height + blockSize - 1) / blockSize;
    // The three extra bytes let sourcesOfFour read four bytes at columns near the end of the last
    // plane without leaving the vector.
    planes.assign ((size_t) (3 * width * height + 3), 0);
    made.assign ((size_t) (columns * rows), 0);
    needed.assign ((size_t) (columns * rows), 0);
}

void WobbleNoise::useSeed (int32_t seed)
{
    // A new lattice is built only for a different seed, or when none exists yet.
    if (seedShown == seed && lattice != nullptr)
        return;

    seedShown = seed;
    lattice = std::make_unique<TurbulenceNoise> (seed);
    // The planes keep the old seed's bytes, but with no block counted as made, every block asked
    // for next is rendered again from the new lattice.
    std::fill (made.begin(), made.end(), (uint8_t) 0);
}

void WobbleNoise::need (juce::Rectangle<int> area)
{
    // Only blocks that overlap the clipped area are flagged; they are rendered by the next
    // makeNeeded.
    area = area.getIntersection ({ 0, 0, width, height });
    for (int y = area.getY() / blockSize; y * blockSize < area.getBottom(); ++y)
        for (int x = area.getX() / blockSize; x * blockSize < area.getRight(); ++x)
            needed[(size_t) (y * columns + x)] = 1;
}

void WobbleNoise::makeNeeded()
{
    // A run of blocks along a row at once: the noise is set up once per run and per row of pixels.
    const auto plane = (size_t) (width * height);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns;)
        {
            const auto first = (size_t) (y * columns + x);
            // Blocks that are not asked for, or that are already rendered, are skipped one by one.
            if (needed[first] == 0 || made[first] != 0)
            {
                ++x;
                continue;
            }

            const int start = x;
            // The run grows across neighbouring blocks that are needed and not yet made, marking
            // each block made as it goes.
            for (; x < columns && needed[(size_t) (y * columns + x)] != 0 && made[(size_t) (y * columns + x)] == 0; ++x)
                made[(size_t) (y * columns + x)] = 1;

            // The run is one block row tall: blocks start..x-1 of row y, scaled to pixels. It is
            // clipped below so that blocks at the right and bottom edges render only real pixels.
            const auto area = juce::Rectangle<int> (start, y, x - start, 1) * blockSize;
            auto* red = planes.data() + (size_t) (area.getY() * width + area.getX());
            // The three plane pointers share the run's top-left offset, and the row stride is the
            // image width.
            renderFractalNoisePlanes (*lattice, area.getIntersection ({ 0, 0, width, height }), scale, 620.0f, 400.0f, frequency,
                                      { red, red + plane, red + 2 * plane, (size_t) width });
        }
    // Requests are cleared but made flags stay, so a later pass renders only blocks it newly
    // needs.
    std::fill (needed.begin(), needed.end(), (uint8_t) 0);
}

WobbleNoise::Row WobbleNoise::at (int x, int y) const
{
    // Nothing is checked here: (x, y) must lie inside the geometry, and its block must have been
    // made since the seed was set.
    const auto* red = planes.data() + (size_t) (y * width + x);
    const auto plane = (size_t) (width * height);
    return { red, red + plane, red + 2 * plane };
}

int wobbleReach (float amplitude)
{
    // The displacement spans -amplitude/2..+amplitude/2. One more pixel covers the truncation to
    // whole pixels. For an amplitude of 5, ceil(2.5) + 1 gives 4.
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
        // A source of -1 gives a fully transparent pixel, which the blend below leaves out.
        const auto sourceAt = [&] (int x) { return sources[x] >= 0 ? layerPixels[sources[x]] : 0u; };
        const __m128i zero = _mm_setzero_si128(), bias = _mm_set1_epi16 (128), low8 = _mm_set1_epi16 (0xff);
        const __m128i full = _mm_set1_epi32 (255);

        const auto overTwo = [&] (__m128i source, __m128i pixels, __m128i keep)
        {
            // This rounds pixels * keep / 255 without a divide. For a channel of 200 kept at 128,
            // v = 25728, v + (v >> 8) = 25828, and shifting by 8 gives 100, as 25600 / 255 = 100.4
            // rounds.
            const __m128i v = _mm_add_epi16 (_mm_mullo_epi16 (pixels, keep), bias);
            const __m128i kept = _mm_srli_epi16 (_mm_add_epi16 (v, _mm_srli_epi16 (v, 8)), 8);
            return _mm_and_si128 (_mm_add_epi16 (source, kept), low8);
        };

        int x = first;
        for (; x + 4 <= end; x += 4)
        {
            // The four layer pixels are looked up one at a time, since their indices come from the
            // noise.
            const __m128i source = _mm_setr_epi32 ((int) sourceAt (x), (int) sourceAt (x + 1),
                                                   (int) sourceAt (x + 2), (int) sourceAt (x + 3));
            const __m128i pixels = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (target + x));
            const __m128i alpha = _mm_srli_epi32 (source, 24);
            const __m128i keep32 = _mm_sub_epi32 (full, alpha);
            // The 0xa0 shuffles copy each pixel's keep into both 16-bit halves of its lane.
            // Unpacking the lanes with themselves then gives one keep per channel for two pixels.
            const __m128i keepPairs = _mm_shufflehi_epi16 (_mm_shufflelo_epi16 (keep32, 0xa0), 0xa0);

            const __m128i low = overTwo (_mm_unpacklo_epi8 (source, zero), _mm_unpacklo_epi8 (pixels, zero),
                                         _mm_unpacklo_epi32 (keepPairs, keepPairs));
            const __m128i high = overTwo (_mm_unpackhi_epi8 (source, zero), _mm_unpackhi_epi8 (pixels, zero),
                                          _mm_unpackhi_epi32 (keepPairs, keepPairs));
            const __m128i blended = _mm_packus_epi16 (low, high);
            // A source with zero alpha keeps the target pixel exactly as it was, as the scalar
            // loop below does by skipping it.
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
                // With full alpha nothing of the target remains, so the source replaces it
                // directly.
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
        // This constant is 1/255 as a float.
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
        // k undoes the premultiplication by alpha. A zero alpha is masked to k = 0 rather than a
        // division by zero, which moves that pixel by -amp/2 on both axes.
        const __m128 k = _mm_and_ps (opaque, _mm_div_ps (one, _mm_mul_ps (_mm_cvtepi32_ps (a), inv)));
        // For example, red 255 at alpha 255 gives k = 1 and a unit value of 1. With amp 4 that is
        // dx = 2, so column 10 reads at 12.5 and lands in layer column 12.
        const __m128 dx = _mm_mul_ps (_mm_sub_ps (_mm_mul_ps (_mm_mul_ps (_mm_cvtepi32_ps (bytes (red)), inv), k), half), ampV);
        const __m128 dy = _mm_mul_ps (_mm_sub_ps (_mm_mul_ps (_mm_mul_ps (_mm_cvtepi32_ps (bytes (green)), inv), k), half), ampV);
        const __m128 fx = _mm_add_ps (dx, _mm_add_ps (_mm_cvtepi32_ps (_mm_setr_epi32 (x, x + 1, x + 2, x + 3)), half));
        const __m128 fy = _mm_add_ps (dy, _mm_set1_ps (rowCentre));

        // floor (f) lies in 0..size-1 exactly when f does in [0, size).
        const __m128 inside = _mm_and_ps (_mm_and_ps (_mm_cmpge_ps (fx, zero), _mm_cmplt_ps (fx, _mm_set1_ps ((float) width))),
                                          _mm_and_ps (_mm_cmpge_ps (fy, zero), _mm_cmplt_ps (fy, _mm_set1_ps ((float) height))));
        alignas (16) int32_t sx[4], sy[4], in[4];
        // Inside the bounds f is not negative, so truncation toward zero matches floor. A NaN
        // fails every comparison and counts as outside.
        _mm_store_si128 (reinterpret_cast<__m128i*> (sx), _mm_cvttps_epi32 (fx));
        _mm_store_si128 (reinterpret_cast<__m128i*> (sy), _mm_cvttps_epi32 (fy));
        _mm_store_si128 (reinterpret_cast<__m128i*> (in), _mm_castps_si128 (inside));
        for (int i = 0; i < 4; ++i)
            out[i] = in[i] != 0 ? sy[i] * layerStride + sx[i] : -1;
    }

    // The layer as the displacement reads it, and the wobble's amplitude (device pixels).
    struct LayerReads
    {
        // The stride is in 32-bit pixels, not bytes, and amplitude is already finite here.
        const uint32_t* pixels;
        int stride, width, height;
        float amplitude;
    };

#if VORLA_AVX2_BUILD
    // These functions are compiled for AVX2 one by one, so they must be called only on the AVX2
    // build path.
    #define VORLA_EDITOR_AVX2 __attribute__ ((target ("avx2"))) inline

    // Eight bytes as eight 32-bit lanes.
    VORLA_EDITOR_AVX2 __m256i eightBytes (const uint8_t* p)
    {
        return _mm256_cvtepu8_epi32 (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (p)));
    }

    // wobbleRun's overTwo: the 16-bit channels of source plus those of the pixels times keep / 255.
    VORLA_EDITOR_AVX2 __m256i overTwo (__m256i source, __m256i pixels, __m256i keep)
    {
        const __m256i v = _mm256_add_epi16 (_mm256_mullo_epi16 (pixels, keep), _mm256_set1_epi16 (128));
        const __m256i kept = _mm256_srli_epi16 (_mm256_add_epi16 (v, _mm256_srli_epi16 (v, 8)), 8);
        return _mm256_and_si256 (_mm256_add_epi16 (source, kept), _mm256_set1_epi16 (0xff));
    }

    // sourcesOfFour's displacement of eight pixels by their bytes of one channel: ((byte / 255) * k - 0.5) * amp.
    VORLA_EDITOR_AVX2 __m256 displacement (__m256i bytes, __m256 k, __m256 amp)
    {
        const __m256 unit = _mm256_mul_ps (_mm256_mul_ps (_mm256_cvtepi32_ps (bytes), _mm256_set1_ps (0.003921569f)), k);
        return _mm256_mul_ps (_mm256_sub_ps (unit, _mm256_set1_ps (0.5f)), amp);
    }

    // sourcesOfFour and wobbleRun of eight pixels at once: the same operations lane by lane, the
    // layer's pixels gathered.
    VORLA_EDITOR_AVX2 void displaceEight (uint32_t* target, const uint8_t* red, const uint8_t* green, const uint8_t* alpha, int x,
                                          float rowCentre, const LayerReads& layer)
    {
        const __m256 inv = _mm256_set1_ps (0.003921569f), half = _mm256_set1_ps (0.5f), one = _mm256_set1_ps (1.0f);
        const __m256 amp = _mm256_set1_ps (layer.amplitude), zero = _mm256_setzero_ps();
        const __m256i a = eightBytes (alpha);
        const __m256 opaque = _mm256_castsi256_ps (_mm256_cmpgt_epi32 (a, _mm256_setzero_si256()));
        const __m256 k = _mm256_and_ps (opaque, _mm256_div_ps (one, _mm256_mul_ps (_mm256_cvtepi32_ps (a), inv)));
        const __m256 dx = displacement (eightBytes (red), k, amp), dy = displacement (eightBytes (green), k, amp);
        const __m256i columns = _mm256_add_epi32 (_mm256_set1_epi32 (x), _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7));
        const __m256 fx = _mm256_add_ps (dx, _mm256_add_ps (_mm256_cvtepi32_ps (columns), half));
        const __m256 fy = _mm256_add_ps (dy, _mm256_set1_ps (rowCentre));
        const __m256 inside = _mm256_and_ps (
            _mm256_and_ps (_mm256_cmp_ps (fx, zero, _CMP_GE_OQ), _mm256_cmp_ps (fx, _mm256_set1_ps ((float) layer.width), _CMP_LT_OQ)),
            _mm256_and_ps (_mm256_cmp_ps (fy, zero, _CMP_GE_OQ), _mm256_cmp_ps (fy, _mm256_set1_ps ((float) layer.height), _CMP_LT_OQ)));
        const __m256i at = _mm256_add_epi32 (_mm256_mullo_epi32 (_mm256_cvttps_epi32 (fy), _mm256_set1_epi32 (layer.stride)),
                                             _mm256_cvttps_epi32 (fx));
        // Lanes outside the layer keep the zero passed through, the transparent pixel that
        // sourceAt gives for -1.
        const __m256i source = _mm256_mask_i32gather_epi32 (_mm256_setzero_si256(), reinterpret_cast<const int*> (layer.pixels), at,
                                                            _mm256_castps_si256 (inside), 4);

        // wobbleRun's source-over, within each half as there.
        const __m256i none = _mm256_setzero_si256();
        const __m256i pixels = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (target));
        const __m256i sourceAlpha = _mm256_srli_epi32 (source, 24);
        const __m256i keep32 = _mm256_sub_epi32 (_mm256_set1_epi32 (255), sourceAlpha);
        // AVX2 unpacks and packs work within each 128-bit half. The keep spreading and the channel
        // order therefore match the SSE2 steps on each group of four pixels.
        const __m256i keepPairs = _mm256_shufflehi_epi16 (_mm256_shufflelo_epi16 (keep32, 0xa0), 0xa0);
        const __m256i low = overTwo (_mm256_unpacklo_epi8 (source, none), _mm256_unpacklo_epi8 (pixels, none),
                                     _mm256_unpacklo_epi32 (keepPairs, keepPairs));
        const __m256i high = overTwo (_mm256_unpackhi_epi8 (source, none), _mm256_unpackhi_epi8 (pixels, none),
                                      _mm256_unpackhi_epi32 (keepPairs, keepPairs));
        const __m256i transparent = _mm256_cmpeq_epi32 (sourceAlpha, none);
        // Lanes with a transparent source take the original pixels back.
        _mm256_storeu_si256 (reinterpret_cast<__m256i*> (target),
                             _mm256_blendv_epi8 (_mm256_packus_epi16 (low, high), pixels, transparent));
    }
#endif

    // The displaced layer laid over the n pixels of a row from target on, whose first is column x
    // and whose noise bytes start at bytes; eight at a time in the AVX2 build, the rest four at a time.
    template <typename Build>
    void displaceRow (uint32_t* target, WobbleNoise::Row bytes, int x, int n, float rowCentre, LayerReads layer)
    {
        int i = 0;
#if VORLA_AVX2_BUILD
        if constexpr (std::is_same_v<Build, Avx2Build>)
            for (; i + 8 <= n; i += 8)
                displaceEight (target + i, bytes.red + i, bytes.green + i, bytes.alpha + i, x + i, rowCentre, layer);
#endif
        // When the AVX2 loop covered the whole row, no four-pixel work is left.
        if (i == n)
            return;

        // Four-wide steps may write up to three entries past n. The four extra slots hold them,
        // since n never exceeds a tile, which is at most blockSize.
        int32_t sources[WobbleNoise::blockSize + 4];
        // Entries before i are left unset, but wobbleRun reads only from i on.
        for (int j = i; j < n; j += 4)
            sourcesOfFour (bytes.red + j, bytes.green + j, bytes.alpha + j, x + j, rowCentre, layer.amplitude, layer.width,
                           layer.height, layer.stride, sources + j);
        // Target and sources are indexed from the row start, so the blend runs over the same
        // i..n-1.
        wobbleRun (target, sources, layer.pixels, i, n);
    }

    // One tile of the target (at most blockSize wide): the base, and where the layer is near, the
    // displaced layer over it. Returns whether its pixels came out as they were, when asked to compare.
    template <typename Build>
    [[gnu::flatten]] bool composeTile (const juce::Image::BitmapData& target, const SparseImage& base, const WobbleNoise& noise,
                                       juce::Rectangle<int> area, bool near, const LayerReads& layer, bool compare)
    {
        const int x0 = area.getX(), n = area.getWidth();
        // A tile's width is at most blockSize, so one row fits here.
        uint32_t before[WobbleNoise::blockSize]; // a row as it was
        // kept stays true while every row so far came out unchanged. When not comparing, it starts
        // false and no rows are saved.
        bool kept = compare;
        for (int y = area.getY(); y < area.getBottom(); ++y)
        {
            auto* row = reinterpret_cast<uint32_t*> (target.getLinePointer (y)) + x0;
            if (kept)
                std::memcpy (before, row, (size_t) n * 4);

            // Where the base gives no row, the tile row is cleared to transparent before the layer
            // is laid.
            if (const auto* below = base.row (x0, y))
                std::memcpy (row, below, (size_t) n * 4);
            else
                std::memset (row, 0, (size_t) n * 4);

            if (near)
                displaceRow<Build> (row, noise.at (x0, y), x0, n, (float) y + 0.5f, layer);

            if (kept)
                kept = std::memcmp (before, row, (size_t) n * 4) == 0;
        }
        return kept;
    }

    VORLA_BEGIN_AVX2_BUILD
#if VORLA_AVX2_BUILD
    template bool composeTile<Avx2Build> (const juce::Image::BitmapData&, const SparseImage&, const WobbleNoise&, juce::Rectangle<int>,
                                          bool, const LayerReads&, bool);
#endif
    VORLA_END_AVX2_BUILD
} // namespace

void composeWobble (const juce::Image::BitmapData& target, const SparseImage& base,
                    const juce::Image::BitmapData& layer, const std::vector<juce::Rectangle<int>>& content, WobbleNoise& noise,
                    int32_t seed, float amplitude, DirtyTiles& tiles, DirtyTiles* same, EngineBuild build)
{
    const int w = target.width, h = target.height, tile = tiles.getTileSize();
    // On any mismatch nothing is drawn. Tile must divide both block sizes, so each tile sits in
    // one noise block and one base tile. The line stride must be whole pixels for LayerReads.
    if (layer.width != w || layer.height != h || base.getWidth() != w || base.getHeight() != h || layer.pixelStride != 4
        || layer.lineStride % 4 != 0 || tile <= 0 || WobbleNoise::blockSize % tile != 0 || SparseImage::tileSize % tile != 0)
        return;

    // A non-finite amplitude counts as no wobble, so only the undisplaced layer is sampled.
    const float amp = std::isfinite (amplitude) ? amplitude : 0.0f;
    // reachTiles rounds reach up to whole tiles. For a tile of 16 and an amplitude of 10, reach is
    // 6, reachTiles is 1, and each check looks at the 3 by 3 tiles around.
    const int reach = wobbleReach (amp), reachTiles = (reach + tile - 1) / tile;
    const int tileColumns = (w + tile - 1) / tile, tileRows = (h + tile - 1) / tile;
    // content holds one rectangle per tile, row by row. The layer is near when any content within
    // reachTiles touches the tile grown by reach pixels.
    const auto layerNear = [&] (int tx, int ty, juce::Rectangle<int> area)
    {
        const auto reached = area.expanded (reach);
        for (int y = std::max (ty - reachTiles, 0); y <= std::min (ty + reachTiles, tileRows - 1); ++y)
            for (int x = std::max (tx - reachTiles, 0); x <= std::min (tx + reachTiles, tileColumns - 1); ++x)
                if (content[(size_t) (y * tileColumns + x)].intersects (reached))
                    return true;
        return false;
    };

    const LayerReads reads { reinterpret_cast<const uint32_t*> (layer.data), layer.lineStride / 4, w, h, amp };
    const auto forEachTile = [&] (auto&& visit)
    {
        tiles.forEachRect ([&] (juce::Rectangle<int> r)
        {
            for (int ty = r.getY() / tile; ty * tile < r.getBottom(); ++ty)
                for (int tx = r.getX() / tile; tx * tile < r.getRight(); ++tx)
                {
                    // Tiles at the right and bottom edges are clipped to the image.
                    const auto area = juce::Rectangle<int>::leftTopRightBottom (tx * tile, ty * tile, std::min ((tx + 1) * tile, w),
                                                                                std::min ((ty + 1) * tile, h));
                    visit (area, layerNear (tx, ty, area));
                }
        });
    };

    // The noise where a tile has the layer within reach, made first.
    noise.useSeed (seed);
    // Noise is requested for every near tile before any is composed, so makeNeeded renders each
    // run of blocks once.
    forEachTile ([&] (juce::Rectangle<int> area, bool near)
    {
        if (near)
            noise.need (area);
    });
    // Noise must be rendered before composeTile reads it through noise.at.
    noise.makeNeeded();

    // inBuild hands over a tag type that picks composeTile's instantiation: AVX2 lanes or the SSE2
    // path.
    inBuild (build, [&] (auto buildTag)
    {
        forEachTile ([&] (juce::Rectangle<int> area, bool near)
        {
            // Only tiles whose pixels came out exactly as before are marked in same, and only when
            // same is given.
            if (composeTile<decltype (buildTag)> (target, base, noise, area, near, reads, same != nullptr))
                same->mark (area);
        });
    });
}

} // namespace vorla::ui
