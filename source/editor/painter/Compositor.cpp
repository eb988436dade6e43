/*
 * Builds an opaque picture from three layers: a static layer over a grain texture over a backdrop
 * of haze cells on a background colour, redoing only the tiles that changed. setGeometry fixes the
 * pixel size, scale and pixel-to-cell maps and marks everything stale. prepare then works out
 * which tiles change (all of them when the background, grain seed or grain opacity changed, else
 * the haze cells whose colour changed plus the layer's own changed tiles) and refreshes the cached
 * cell colours. compose rebuilds only those tiles into an RGB or ARGB image. Rows go through AVX2
 * eight-pixel groups when that build is chosen, then SSE2 four-pixel groups, then single pixels,
 * all with over()'s arithmetic.
 */
#include "editor/painter/Compositor.h"

#include "editor/painter/OpaquePixels.h"

#include <emmintrin.h>
#if VORLA_AVX2_BUILD
  #include <immintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace vorla::ui
{
namespace
{
    // The canvas size in canvas units, passed to the noise renderer with the device scale so the
    // grain covers the canvas whatever the pixel size.
    constexpr float canvasWidth = 620.0f, canvasHeight = 400.0f;
    constexpr float grainFrequency = 0.9f;

    // a * b / 255, rounded to nearest, for bytes.
    inline uint32_t mul255 (uint32_t a, uint32_t b)
    {
        // Adding t >> 8 before the final shift makes the division by 256 act as one by 255. For
        // example, a = b = 255 gives t = 65153 and (65153 + 254) >> 8 = 255.
        const uint32_t t = a * b + 128;
        return (t + (t >> 8)) >> 8;
    }

    // Premultiplied source-over of one pixel (alpha in the top byte), each channel kept to a byte.
    inline uint32_t over (uint32_t source, uint32_t dest)
    {
        // The source is premultiplied, so only the destination is scaled, by 255 minus the source
        // alpha. The sum can exceed 255 only for pixels whose channels exceed their alpha, and the
        // cap keeps each channel in its byte.
        const uint32_t keep = 255 - (source >> 24);
        uint32_t result = 0;
        for (int shift = 0; shift < 32; shift += 8)
            result |= std::min (((source >> shift) & 0xff) + mul255 ((dest >> shift) & 0xff, keep), 255u) << shift;
        return result;
    }

    // Premultiplied source-over of four pixels, as over() does each: the products round to
    // nearest, t * 257 >> 16 being (t + (t >> 8)) >> 8 for t below 65536.
    inline __m128i overFour (__m128i source, __m128i dest)
    {
        const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi16 (128), by257 = _mm_set1_epi16 (257);
        // Each pixel's keep factor sits in its 32-bit lane. Since it is 0..255, the signed pack to
        // 16 bits loses nothing and leaves words k0 k1 k2 k3 twice.
        const __m128i keep32 = _mm_sub_epi32 (_mm_set1_epi32 (255), _mm_srli_epi32 (source, 24));
        const __m128i keep16 = _mm_packs_epi32 (keep32, keep32);
        // Doubling the words gives k0 k0 k1 k1 k2 k2 k3 k3. Doubling again as 32-bit pairs gives
        // four k0 words and four k1 words for the low half, and the same for k2 and k3 in the high
        // half, one per channel.
        const __m128i keepPairs = _mm_unpacklo_epi16 (keep16, keep16);

        const auto half2 = [&] (__m128i s, __m128i d, __m128i keep)
        { return _mm_add_epi16 (s, _mm_mulhi_epu16 (_mm_add_epi16 (_mm_mullo_epi16 (d, keep), half), by257)); };

        // d * keep + 128 is at most 65153, so the 16-bit lanes do not overflow. Sums of up to 510
        // fit the signed pack, which saturates them to 255 as over() caps them.
        const __m128i low = half2 (_mm_unpacklo_epi8 (source, zero), _mm_unpacklo_epi8 (dest, zero), _mm_unpacklo_epi32 (keepPairs, keepPairs));
        const __m128i high = half2 (_mm_unpackhi_epi8 (source, zero), _mm_unpackhi_epi8 (dest, zero), _mm_unpackhi_epi32 (keepPairs, keepPairs));
        return _mm_packus_epi16 (low, high);
    }

    // The alpha byte of a constant opacity as the grain is laid with it: 16 bits, then the top 8.
    uint32_t opacityByte (float opacity)
    {
        const double clamped = std::clamp ((double) opacity, 0.0, 1.0);
        // For example, 0.5 gives 32768 in 16 bits and 128 as a byte. Out-of-range opacities are
        // clamped first, so the byte is always 0..255.
        return (uint32_t) (clamped * 65535.0 + 0.5) >> 8;
    }
} // namespace

void Compositor::setGeometry (int newWidth, int newHeight, float newScale, CellGridMap hazeCells)
{
    width = newWidth;
    height = newHeight;
    scale = newScale;
    cells = std::move (hazeCells);
    // Clearing hazeShown and marking the picture stale forces the next prepare to rebuild every
    // cell and tile. The grains are dropped because their codes are laid out for the old width and
    // height.
    hazeShown.clear();
    state = PictureState::stale;
    for (auto& grain : grains)
        grain = {};

    // The cells' pixels: each cell column and row covers a run of pixels, as the maps rise.
    const auto starts = [] (const std::vector<int>& map, std::vector<int>& start)
    {
        // A cell count of one more than the highest index in the map. Pixels marked -1 do not add
        // a cell.
        const int count = map.empty() ? 0 : *std::max_element (map.begin(), map.end()) + 1;
        // The extra entry, the map's length, ends the last cell's run.
        start.assign ((size_t) count + 1, (int) map.size());
        // Walking backwards leaves each cell's lowest pixel as its start. For example, the map
        // {-1,0,0,1,1,-1} gives starts {1,3,6}, so cell 0 covers pixels 1..2 and cell 1 covers
        // pixels 3..5.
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
    // Eight slots picked by the seed's low three bits. A slot is reused only for the same seed and
    // opacity, and an empty codes vector means the slot was never filled.
    auto& grain = grains[(size_t) (seed & 7)];
    if (grain.seed == seed && grain.opacity == opacity && ! grain.codes.empty())
        return grain;

    grain.seed = seed;
    grain.opacity = opacity;
    grain.pixels.clear();

    // Each pixel's grey and alpha times the opacity (the grain is grey: one channel tells all),
    // coded as it comes; should the codes outgrow a byte, they take two from then on.
    const TurbulenceNoise noise (seed);
    // Noise is rendered 32 rows at a time into this strip, with a row stride of width.
    std::vector<uint32_t> rows ((size_t) width * 32);
    // Maps a 16-bit pair (grey in the low byte, alpha in the high byte) to its palette index, or
    // -1 if the pair has not been seen. The palette can hold at most 65536 entries, so codes fit
    // in 16 bits.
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
            // For example, a grey of 200 with alpha 255 at opacity 128 gives the pair 100 | 128 <<
            // 8.
            const uint32_t pair = mul255 (p & 0xff, opacity) | mul255 (p >> 24, opacity) << 8;
            if (codeOfPair[pair] < 0)
            {
                const uint32_t grey = pair & 0xff;
                codeOfPair[pair] = (int32_t) grain.pixels.size();
                // The palette entry is an ARGB pixel with the grey in all three colour channels.
                grain.pixels.push_back (grey | grey << 8 | grey << 16 | (pair >> 8) << 24);

                // Index 256 does not fit in a byte. On the 257th entry, every code so far is
                // copied into the low byte of a two-byte slot, and every later code is written as
                // two bytes.
                if (grain.pixels.size() == 257)
                {
                    std::vector<uint8_t> wide (2 * pixelCount, 0);
                    for (size_t k = 0; k < pixelCount; ++k)
                        wide[2 * k] = grain.codes[k];
                    grain.codes = std::move (wide);
                    grain.wide = true;
                }
            }

            // Written through memcpy because two-byte slots need not be aligned.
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

namespace
{
    // A row of the composite to make: the static layer's pixels, the backdrop's and the grain's codes
    // under them, and where the colours go.
    struct ComposeRow
    {
        // Pixels are premultiplied ARGB, one uint32_t each. layer, backdrop and out already start
        // at the area's first pixel, so index i counts from there.
        const uint32_t* layer;
        const uint32_t* backdrop;
        const uint8_t* grainCodes; // of the row's first pixel
        const uint32_t* grainPixels;
        bool wideGrain;
        uint8_t* out;
        bool argb; // out's pixels are four bytes (opaque ARGB), else three (RGB)
        int count;

        uint32_t grainAt (int i) const
        {
            if (! wideGrain)
                return grainPixels[grainCodes[i]];
            uint16_t code;
            std::memcpy (&code, grainCodes + 2 * i, 2);
            return grainPixels[code];
        }
    };

    // A row's pixels a lane each, four at a time: what composing a group of them takes.
    struct FourPixels
    {
        static constexpr int lanes = 4;
        // composeGroups only starts a group while lanes + spill pixels remain. The bytes a group's
        // store writes past it therefore land on a pixel that a later group or the single-pixel
        // loop writes again.
        static constexpr int spill = 1; // pixels after a group that its store writes into

        __m128i v;

        static FourPixels load (const uint32_t* p) { return { _mm_loadu_si128 (reinterpret_cast<const __m128i*> (p)) }; }

        static FourPixels grainOf (const ComposeRow& row, int i)
        {
            if (row.wideGrain)
                return { _mm_setr_epi32 ((int) row.grainAt (i), (int) row.grainAt (i + 1), (int) row.grainAt (i + 2), (int) row.grainAt (i + 3)) };
            uint32_t codes;
            // Four one-byte codes are read at once and each byte indexes the palette.
            std::memcpy (&codes, row.grainCodes + i, 4);
            const uint32_t* pixels = row.grainPixels;
            return { _mm_setr_epi32 ((int) pixels[codes & 0xff], (int) pixels[(codes >> 8) & 0xff], (int) pixels[(codes >> 16) & 0xff],
                                     (int) pixels[codes >> 24]) };
        }

        bool allOpaque() const
        {
            const __m128i opaque = _mm_set1_epi32 ((int) 0xff000000);
            // True only when all four alpha bytes are 0xff.
            return _mm_movemask_epi8 (_mm_cmpeq_epi32 (_mm_and_si128 (v, opaque), opaque)) == 0xffff;
        }

        // True only when all four pixels are zero in every channel. Over such a premultiplied
        // layer the pixel below is left as it is.
        bool allClear() const { return _mm_movemask_epi8 (_mm_cmpeq_epi32 (v, _mm_setzero_si128())) == 0xffff; }

        FourPixels over (FourPixels dest) const { return { overFour (v, dest.v) }; }

        void storeColours (uint8_t* out) const { opaque::storeFour (out, v); }
        void storeOpaque (uint32_t* out) const
        {
            _mm_storeu_si128 (reinterpret_cast<__m128i*> (out), _mm_or_si128 (v, _mm_set1_epi32 ((int) 0xff000000)));
        }
    };

#if VORLA_AVX2_BUILD
VORLA_BEGIN_AVX2_BUILD
    // The same eight at a time.
    struct EightPixels
    {
        static constexpr int lanes = 8;
        static constexpr int spill = 0;

        __m256i v;

        static EightPixels load (const uint32_t* p) { return { _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (p)) }; }

        static EightPixels grainOf (const ComposeRow& row, int i)
        {
            const __m256i codes = row.wideGrain ? _mm256_cvtepu16_epi32 (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (row.grainCodes + 2 * i)))
                                                : _mm256_cvtepu8_epi32 (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (row.grainCodes + i)));
            return { _mm256_i32gather_epi32 (reinterpret_cast<const int*> (row.grainPixels), codes, 4) };
        }

        // testc is set when every alpha bit of every pixel is set, that is, all eight are opaque.
        bool allOpaque() const { return _mm256_testc_si256 (v, _mm256_set1_epi32 ((int) 0xff000000)) != 0; }
        bool allClear() const { return _mm256_testz_si256 (v, v) != 0; }

        // As overFour, in both halves.
        EightPixels over (EightPixels dest) const
        {
            const __m256i zero = _mm256_setzero_si256(), half = _mm256_set1_epi16 (128), by257 = _mm256_set1_epi16 (257);
            // 255 - alpha of each pixel (its inverted alpha byte) in the four words of its channels,
            // for the low and the high two of each half.
            const __m256i inverted = _mm256_xor_si256 (v, _mm256_set1_epi32 (-1));
            // _mm256 unpacks and shuffles work within each 128-bit half. Bytes 3 and 7 are the
            // inverted alphas of that half's first two pixels, spread over four words each with a
            // zero high byte (-1 selects zero). Bytes 11 and 15 do the same for its last two
            // pixels.
            const __m256i keepLow = _mm256_shuffle_epi8 (inverted, _mm256_setr_epi8 (3, -1, 3, -1, 3, -1, 3, -1, 7, -1, 7, -1, 7, -1, 7, -1,
                                                                                      3, -1, 3, -1, 3, -1, 3, -1, 7, -1, 7, -1, 7, -1, 7, -1));
            const __m256i keepHigh = _mm256_shuffle_epi8 (inverted, _mm256_setr_epi8 (11, -1, 11, -1, 11, -1, 11, -1, 15, -1, 15, -1, 15, -1, 15, -1,
                                                                                       11, -1, 11, -1, 11, -1, 11, -1, 15, -1, 15, -1, 15, -1, 15, -1));
            const auto half2 = [&] (__m256i s, __m256i d, __m256i keep)
            { return _mm256_add_epi16 (s, _mm256_mulhi_epu16 (_mm256_add_epi16 (_mm256_mullo_epi16 (d, keep), half), by257)); };

            const __m256i low = half2 (_mm256_unpacklo_epi8 (v, zero), _mm256_unpacklo_epi8 (dest.v, zero), keepLow);
            const __m256i high = half2 (_mm256_unpackhi_epi8 (v, zero), _mm256_unpackhi_epi8 (dest.v, zero), keepHigh);
            return { _mm256_packus_epi16 (low, high) };
        }

        void storeColours (uint8_t* out) const { opaque::storeEight (out, v); }
        void storeOpaque (uint32_t* out) const
        {
            _mm256_storeu_si256 (reinterpret_cast<__m256i*> (out), _mm256_or_si256 (v, _mm256_set1_epi32 ((int) 0xff000000)));
        }
    };
VORLA_END_AVX2_BUILD
#endif

    template <typename Build>
    struct PixelsOf
    {
        using Pixels = FourPixels;
    };
#if VORLA_AVX2_BUILD
    template <>
    struct PixelsOf<Avx2Build>
    {
        using Pixels = EightPixels;
    };
#endif

    // Composes the row's pixels from i on in groups of the lanes' width, as far as groups go; returns
    // where they stopped. The row is a copy of its own, which the stores of bytes cannot change.
    template <typename Pixels>
    int composeGroups (const ComposeRow row, int i)
    {
        // For example, with count 9 and four lanes, groups run at 0 and 4 and stop at 8, since 8 +
        // 5 > 9. Pixel 8 is left to the caller's narrower loops.
        for (; i + Pixels::lanes + Pixels::spill <= row.count; i += Pixels::lanes)
        {
            const Pixels layer = Pixels::load (row.layer + i);

            // Over an opaque layer the backdrop does not show; over a transparent one it shows as it is.
            Pixels result = layer;
            if (! layer.allOpaque())
            {
                result = Pixels::grainOf (row, i).over (Pixels::load (row.backdrop + i));
                // The grain and backdrop are composed only when some layer pixel lets them
                // through, and the layer is laid over them only when some layer pixel is not zero.
                if (! layer.allClear())
                    result = layer.over (result);
            }
            // An ARGB target is forced opaque, so its alpha byte is always 0xff.
            if (row.argb)
                result.storeOpaque (reinterpret_cast<uint32_t*> (row.out) + i);
            else
                result.storeColours (row.out + 3 * i);
        }
        return i;
    }

    template <typename Build>
    void composeRow (const ComposeRow& row)
    {
        using Pixels = typename PixelsOf<Build>::Pixels;
        int i = composeGroups<Pixels> (row, 0);
        // After eight-pixel groups, four-pixel groups take most of what is left. The single-pixel
        // loop then finishes the row, including any pixels a group's spill touched.
        if constexpr (Pixels::lanes > FourPixels::lanes)
            i = composeGroups<FourPixels> (row, i);
        for (; i < row.count; ++i)
        {
            // The same order as the groups: grain over backdrop, then the layer over that.
            const uint32_t pixel = over (row.layer[i], over (row.grainAt (i), row.backdrop[i]));
            if (row.argb)
                reinterpret_cast<uint32_t*> (row.out)[i] = pixel | 0xff000000u;
            else
                opaque::store (row.out + 3 * i, pixel);
        }
    }

    // Which cell each pixel of a span shows, the cells given by their index in the row.
    template <typename Build>
    void fillBackdrop (const uint32_t* rowCells, const int* cellOf, uint32_t* out, int count)
    {
        int i = 0;
#if VORLA_AVX2_BUILD
        // Gathers eight cell colours at once, using cellOf's indices scaled by four bytes.
        if constexpr (std::is_same_v<Build, Avx2Build>)
            for (; i + 8 <= count; i += 8)
                _mm256_storeu_si256 (reinterpret_cast<__m256i*> (out + i),
                                     _mm256_i32gather_epi32 (reinterpret_cast<const int*> (rowCells),
                                                             _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (cellOf + i)), 4));
#endif
        // Each entry of cellOf is a haze column, or the row's extra slot past the last column,
        // which holds the background colour.
        for (; i < count; ++i)
            out[i] = rowCells[cellOf[i]];
    }

    template void composeRow<PlainBuild> (const ComposeRow&);
    template void fillBackdrop<PlainBuild> (const uint32_t*, const int*, uint32_t*, int);
#if VORLA_AVX2_BUILD
VORLA_BEGIN_AVX2_BUILD
    // Every function of the AVX2 build's loops is instantiated here, to be compiled for it.
    template int composeGroups<EightPixels> (ComposeRow, int);
    template void composeRow<Avx2Build> (const ComposeRow&);
    template void fillBackdrop<Avx2Build> (const uint32_t*, const int*, uint32_t*, int);
VORLA_END_AVX2_BUILD
#endif
} // namespace

void Compositor::updateBackdropCells (const juce::Image* haze, juce::Colour background, bool everything)
{
    // Any haze that is missing, invalid or not ARGB counts as zero columns and rows, so every
    // pixel maps to the background slot.
    const bool valid = haze != nullptr && haze->isValid() && haze->getFormat() == juce::Image::ARGB;
    const int columns = valid ? haze->getWidth() : 0, rows = valid ? haze->getHeight() : 0;
    const uint32_t backgroundPixel = background.getPixelARGB().getNativeARGB();
    const auto count = (size_t) (columns * rows);

    // If the grid changed shape, the previous colours cannot be compared cell by cell, so every
    // cell is redone.
    everything = everything || hazeShown.size() != count || columns != hazeColumns;
    hazeColumns = columns;
    hazeRows = rows;
    hazeShown.resize (count);
    // One extra column and one extra row: the haze loop never writes them, so they keep the
    // background colour filled in when everything was redone. Pixels outside the grid read from
    // them.
    backdropCells.resize ((size_t) ((rows + 1) * (columns + 1)));
    if (everything)
        std::fill (backdropCells.begin(), backdropCells.end(), backgroundPixel);

    if (valid)
    {
        const juce::Image::BitmapData pixels (*haze, juce::Image::BitmapData::readOnly);
        // Cells beyond the columns and rows that the geometry's maps have starts for mark no
        // tiles.
        const int markedColumns = std::min (columns, (int) cellColumnStart.size() - 1);
        const int markedRows = std::min (rows, (int) cellRowStart.size() - 1);
        const __m128i backgroundFour = _mm_set1_epi32 ((int) backgroundPixel);

        for (int r = 0; r < rows; ++r)
        {
            const auto* row = reinterpret_cast<const uint32_t*> (pixels.getLinePointer (r));
            auto* shown = hazeShown.data() + (size_t) (r * columns);
            auto* cellsOut = backdropCells.data() + (size_t) (r * (columns + 1));

            // The cells that changed, marked a run of them at a time.
            int runStart = -1;
            const auto note = [&] (int c, bool changed)
            {
                // runStart >= 0 means a run of changed cells is open. A call that matches the
                // current state does nothing, a changed cell opens a run, and an unchanged cell
                // closes it.
                if (changed == (runStart >= 0))
                    return;
                if (changed)
                {
                    runStart = c;
                    return;
                }
                // For example, with cells 2 and 3 changed, the run closes at 4 and marks pixel
                // columns cellColumnStart[2] up to cellColumnStart[4], across this cell row's
                // pixel rows. When everything changes, prepare marks all tiles instead.
                const int end = std::min (c, markedColumns);
                if (! everything && r < markedRows && runStart < end)
                    changedTiles.mark (juce::Rectangle<int>::leftTopRightBottom (cellColumnStart[(size_t) runStart], cellRowStart[(size_t) r],
                                                                                 cellColumnStart[(size_t) end], cellRowStart[(size_t) r + 1]));
                runStart = -1;
            };

            int c = 0;
            for (; c + 4 <= columns; c += 4)
            {
                const auto load = [c] (const uint32_t* p) { return _mm_loadu_si128 (reinterpret_cast<const __m128i*> (p + c)); };
                const __m128i now = load (row);
                // One bit per cell whose colour is unchanged. Forcing 0 when everything is redone
                // makes every cell be rewritten.
                const int same = everything ? 0 : _mm_movemask_ps (_mm_castsi128_ps (_mm_cmpeq_epi32 (now, load (shown))));
                if (same == 0xf)
                {
                    note (c, false);
                    continue;
                }

                // An opaque cell (as the haze picture's are) hides the background.
                const FourPixels cellsNow { now };
                _mm_storeu_si128 (reinterpret_cast<__m128i*> (shown + c), now);
                // Cells that are not all opaque are laid over the background, as in the
                // single-cell loop below.
                _mm_storeu_si128 (reinterpret_cast<__m128i*> (cellsOut + c), cellsNow.allOpaque() ? now : cellsNow.over ({ backgroundFour }).v);
                // When all four cells changed, only the first call is needed, because an open run
                // simply continues. A mixed group is noted cell by cell.
                if (same == 0)
                    note (c, true);
                else
                    for (int k = 0; k < 4; ++k)
                        note (c + k, (same & (1 << k)) == 0);
            }
            for (; c < columns; ++c)
            {
                const bool changed = everything || row[c] != shown[c];
                shown[c] = row[c];
                cellsOut[c] = over (row[c], backgroundPixel);
                note (c, changed);
            }
            // Closes any run still open at the row's end.
            note (columns, false);
        }
    }

    // Each device column's slot in a row of backdropCells. Columns outside the haze grid go to the
    // extra slot at index columns.
    cellOfColumn.resize (cells.column.size());
    for (size_t x = 0; x < cells.column.size(); ++x)
        cellOfColumn[x] = cells.column[x] >= 0 && cells.column[x] < columns ? cells.column[x] : columns;
}

void Compositor::prepare (const Backdrop& backdrop, DirtyTiles& layerChanged)
{
    // Reset before updateBackdropCells, which marks changed cells into it.
    changedTiles.reset (width, height, tileSize);
    const uint32_t opacity = opacityByte (backdrop.grainOpacity);

    // What changed: everything when the background or the grain did, else the haze cells whose
    // colour changed and the static layer's changed tiles.
    const bool everything = state == PictureState::stale || backdrop.background != backgroundShown || backdrop.grainSeed != grainShown
                         || opacity != opacityShown;
    // Must follow setGeometry, whose cell starts turn changed cells into pixel rectangles.
    updateBackdropCells (backdrop.haze, backdrop.background, everything);
    if (everything)
        changedTiles.markAll();
    else
        layerChanged.forEachRect ([this] (juce::Rectangle<int> r) { changedTiles.mark (r); });

    // compose reads these to pick the grain, so prepare must run before it.
    backgroundShown = backdrop.background;
    grainShown = backdrop.grainSeed;
    opacityShown = opacity;
    state = PictureState::shown;
}

void Compositor::compose (const juce::Image& staticLayer, juce::Image& composite)
{
    const bool argb = composite.getFormat() == juce::Image::ARGB;
    // Nothing is drawn into a target of the wrong format or size, with a static layer of the wrong
    // size, or when no tile changed.
    if ((! argb && composite.getFormat() != juce::Image::RGB) || composite.getWidth() != width || composite.getHeight() != height
        || staticLayer.getWidth() != width || staticLayer.getHeight() != height || ! changedTiles.any())
        return;

    // May render and encode the whole grain if its slot holds another seed or opacity.
    const auto& grain = grainFor (grainShown, opacityShown);
    const juce::Image::BitmapData target (composite, juce::Image::BitmapData::writeOnly);
    const juce::Image::BitmapData layer (staticLayer, juce::Image::BitmapData::readOnly);

    // Scratch for one row of backdrop colours, indexed from each area's left edge.
    backdropRow.resize ((size_t) width);

    // inBuild is called with the chosen build, and the type of the tag it passes picks which
    // instantiation of fillBackdrop and composeRow runs.
    inBuild (build, [&] (auto buildTag)
    {
        using Build = decltype (buildTag);
        changedTiles.forEachRect ([&] (juce::Rectangle<int> r)
        {
            const int x0 = r.getX(), count = r.getWidth();
            int rowOfCells = -1; // backdropRow holds this row of cells across the area

            for (int y = r.getY(); y < r.getBottom(); ++y)
            {
                // Rows outside the haze grid use the extra background row at index hazeRows.
                const int cellRow = cells.row[(size_t) y] >= 0 && cells.row[(size_t) y] < hazeRows ? cells.row[(size_t) y] : hazeRows;
                // Consecutive pixel rows that show the same cell row share backdrop colours, so
                // the row is refilled only when the cell row changes.
                if (cellRow != rowOfCells)
                {
                    fillBackdrop<Build> (backdropCells.data() + (size_t) (cellRow * (hazeColumns + 1)), cellOfColumn.data() + x0,
                                         backdropRow.data(), count);
                    rowOfCells = cellRow;
                }

                // Grain codes are one or two bytes per pixel, so the offset of the area's first
                // pixel is scaled to match.
                const auto first = (size_t) y * (size_t) width + (size_t) x0;
                composeRow<Build> ({ reinterpret_cast<const uint32_t*> (layer.getLinePointer (y)) + x0, backdropRow.data(),
                                     grain.codes.data() + (grain.wide ? 2 : 1) * first, grain.pixels.data(), grain.wide,
                                     target.getPixelPointer (x0, y), argb, count });
            }
        });
    });
}
} // namespace vorla::ui
