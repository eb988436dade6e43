/*
 * Inner loops of the glow, written once in Loops<L> over a lane type. Four uses SSE2 registers,
 * and Eight uses AVX2 ones when the build has them. Each loop runs in blocks of its lanes; Eight's
 * hands the rest of its range to Four's, which finishes with single cells using the same formulas.
 * Loops<L>::kernels gathers the loops into a Kernels table of function pointers, and kernelsFor
 * returns Eight's table only for the avx2 build when it is compiled in, Four's otherwise.
 */
#include "editor/painter/GlowKernels.h"

#include <algorithm>
#include <cstring>

#include <emmintrin.h>
#if VORLA_AVX2_BUILD
  #include <immintrin.h>
#endif

namespace vorla::ui::glow
{
namespace
{
    // Four lanes in SSE registers: floats, and the 16-bit channels of two pixels.
    struct Four
    {
        using F = __m128;
        using I = __m128i;
        static constexpr int n = 4;

        static F load (const float* p) { return _mm_loadu_ps (p); }
        static void store (float* p, F v) { _mm_storeu_ps (p, v); }
        static F fill (float x) { return _mm_set1_ps (x); }
        static F zero() { return _mm_setzero_ps(); }
        static F add (F a, F b) { return _mm_add_ps (a, b); }
        static F sub (F a, F b) { return _mm_sub_ps (a, b); }
        static F mul (F a, F b) { return _mm_mul_ps (a, b); }
        static F max (F a, F b) { return _mm_max_ps (a, b); }
        static F min (F a, F b) { return _mm_min_ps (a, b); }

        // The 4n bytes from in as floats, n to a register.
        static void widen (const uint8_t* in, F (&out)[4])
        {
            const I zero = _mm_setzero_si128();
            const I bytes = _mm_loadu_si128 (reinterpret_cast<const I*> (in));
            // Bytes are zero-extended twice, to 16 and then to 32 bits, so out[0] holds bytes
            // 0..3, out[1] bytes 4..7 and so on, in order.
            const I low = _mm_unpacklo_epi8 (bytes, zero), high = _mm_unpackhi_epi8 (bytes, zero);
            out[0] = _mm_cvtepi32_ps (_mm_unpacklo_epi16 (low, zero));
            out[1] = _mm_cvtepi32_ps (_mm_unpackhi_epi16 (low, zero));
            out[2] = _mm_cvtepi32_ps (_mm_unpacklo_epi16 (high, zero));
            out[3] = _mm_cvtepi32_ps (_mm_unpackhi_epi16 (high, zero));
        }

        // n values in 0..255, truncated, as bytes.
        static void storeBytes (uint8_t* out, F values)
        {
            const I whole = _mm_cvttps_epi32 (values);
            // The inputs are already clamped to 0..255 by the caller, so both saturating packs
            // keep them. The low four bytes of the result are the four values in order; the
            // remaining bytes are ignored.
            const int32_t bytes = _mm_cvtsi128_si32 (_mm_packus_epi16 (_mm_packs_epi32 (whole, whole), whole));
            std::memcpy (out, &bytes, sizeof (bytes));
        }

        static bool sameBlock (const uint8_t* a, const uint8_t* b)
        {
            const I x = _mm_loadu_si128 (reinterpret_cast<const I*> (a)), y = _mm_loadu_si128 (reinterpret_cast<const I*> (b));
            // All 16 bytes must be equal for the movemask to set all 16 bits; a block is thus 4n
            // bytes.
            return _mm_movemask_epi8 (_mm_cmpeq_epi8 (x, y)) == 0xffff;
        }

        // in[ix] and in[ix + 1] for n indices, each pair one load.
        static void pairs (const float* in, const int* ix, F& left, F& right)
        {
            // Each load takes 8 bytes, in[i] and in[i + 1], so every index needs one more float
            // after it in the array.
            const auto pair = [in] (int i) { return _mm_loadl_epi64 (reinterpret_cast<const I*> (in + i)); };
            const F pairs01 = _mm_castsi128_ps (_mm_unpacklo_epi64 (pair (ix[0]), pair (ix[1])));
            const F pairs23 = _mm_castsi128_ps (_mm_unpacklo_epi64 (pair (ix[2]), pair (ix[3])));
            // The even floats of the two pair registers are the left values for indices 0..3, and
            // the odd floats are the right ones.
            left = _mm_shuffle_ps (pairs01, pairs23, _MM_SHUFFLE (2, 0, 2, 0));
            right = _mm_shuffle_ps (pairs01, pairs23, _MM_SHUFFLE (3, 1, 3, 1));
        }

        // n pixels: their channels in 16-bit lanes, two registers, and back.
        static I loadPixels (const uint8_t* p) { return _mm_loadu_si128 (reinterpret_cast<const I*> (p)); }
        static void storePixels (uint8_t* p, I v) { _mm_storeu_si128 (reinterpret_cast<I*> (p), v); }
        // The first two pixels' eight bytes become eight 16-bit lanes, and highChannels takes the
        // other two.
        static I lowChannels (I pixels) { return _mm_unpacklo_epi8 (pixels, _mm_setzero_si128()); }
        static I highChannels (I pixels) { return _mm_unpackhi_epi8 (pixels, _mm_setzero_si128()); }
        static I pack (I low, I high) { return _mm_packus_epi16 (low, high); }

        static bool noStrength (const uint8_t* s)
        {
            int32_t strengths;
            // The four strengths are read as one 32-bit word, which is zero only when all four
            // are.
            std::memcpy (&strengths, s, sizeof (strengths));
            return strengths == 0;
        }

        // n strengths, each in the four channels of its pixel as lowChannels and highChannels hold them.
        static void spreadStrengths (const uint8_t* s, I& low, I& high)
        {
            int32_t strengths;
            std::memcpy (&strengths, s, sizeof (strengths));
            const I s16 = _mm_unpacklo_epi8 (_mm_cvtsi32_si128 (strengths), _mm_setzero_si128()); // s0 s1 s2 s3 0 0 0 0
            const I pairs = _mm_unpacklo_epi16 (s16, s16);                                          // s0 s0 s1 s1 s2 s2 s3 s3
            low = _mm_unpacklo_epi32 (pairs, pairs);
            high = _mm_unpackhi_epi32 (pairs, pairs);
        }

        static I channels (const Premultiplied& p)
        {
            // Lane order B, G, R, A matches the byte order of each stored pixel, repeated for the
            // two pixels of a register.
            return _mm_setr_epi16 ((short) p.b, (short) p.g, (short) p.r, (short) p.a, (short) p.b, (short) p.g, (short) p.r, (short) p.a);
        }
        // -1 sets all 16 bits of each alpha lane, so both() keeps only the alpha channels.
        static I alphaChannels() { return _mm_setr_epi16 (0, 0, 0, -1, 0, 0, 0, -1); }
        static I fill16 (short x) { return _mm_set1_epi16 (x); }
        static I add16 (I a, I b) { return _mm_add_epi16 (a, b); }
        static I sub16 (I a, I b) { return _mm_sub_epi16 (a, b); }
        static I mul16 (I a, I b) { return _mm_mullo_epi16 (a, b); }
        static I high8 (I a) { return _mm_srli_epi16 (a, 8); }
        static I both (I a, I b) { return _mm_and_si128 (a, b); }
        // A pixel's alpha lane copied into its four channels.
        static I alphaEverywhere (I a) { return _mm_shufflehi_epi16 (_mm_shufflelo_epi16 (a, 0xff), 0xff); }
    };

#if VORLA_AVX2_BUILD
VORLA_BEGIN_AVX2_BUILD
    // Eight lanes in AVX2 registers. Its pixels' channels lie as Four's do in each 128-bit half.
    struct Eight
    {
        using F = __m256;
        using I = __m256i;
        static constexpr int n = 8;

        static F load (const float* p) { return _mm256_loadu_ps (p); }
        static void store (float* p, F v) { _mm256_storeu_ps (p, v); }
        static F fill (float x) { return _mm256_set1_ps (x); }
        static F zero() { return _mm256_setzero_ps(); }
        static F add (F a, F b) { return _mm256_add_ps (a, b); }
        static F sub (F a, F b) { return _mm256_sub_ps (a, b); }
        static F mul (F a, F b) { return _mm256_mul_ps (a, b); }
        static F max (F a, F b) { return _mm256_max_ps (a, b); }
        static F min (F a, F b) { return _mm256_min_ps (a, b); }

        static void widen (const uint8_t* in, F (&out)[4])
        {
            for (int q = 0; q < 4; ++q)
                out[q] = _mm256_cvtepi32_ps (_mm256_cvtepu8_epi32 (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (in + 8 * q))));
        }

        static void storeBytes (uint8_t* out, F values)
        {
            const I whole = _mm256_cvttps_epi32 (values);
            // The two 128-bit halves are packed low half first, so the eight values stay in order
            // before the last pack to bytes.
            const __m128i words = _mm_packs_epi32 (_mm256_castsi256_si128 (whole), _mm256_extracti128_si256 (whole, 1));
            _mm_storel_epi64 (reinterpret_cast<__m128i*> (out), _mm_packus_epi16 (words, words));
        }

        static bool sameBlock (const uint8_t* a, const uint8_t* b)
        {
            const I x = _mm256_loadu_si256 (reinterpret_cast<const I*> (a)), y = _mm256_loadu_si256 (reinterpret_cast<const I*> (b));
            // With all 32 bytes equal, every movemask bit is set and the int reads -1.
            return _mm256_movemask_epi8 (_mm256_cmpeq_epi8 (x, y)) == -1;
        }

        static void pairs (const float* in, const int* ix, F& left, F& right)
        {
            const auto pair = [in] (int i) { return _mm_loadl_epi64 (reinterpret_cast<const __m128i*> (in + i)); };
            const auto twoPairs = [&] (int a, int b) { return _mm_castsi128_ps (_mm_unpacklo_epi64 (pair (ix[a]), pair (ix[b]))); };
            // AVX shuffles work within each 128-bit half, so the low half gathers indices 0, 1, 2,
            // 3 and the high half 4, 5, 6, 7; the odd grouping of pairs yields left and right in
            // index order.
            const F pairs0145 = _mm256_set_m128 (twoPairs (4, 5), twoPairs (0, 1));
            const F pairs2367 = _mm256_set_m128 (twoPairs (6, 7), twoPairs (2, 3));
            left = _mm256_shuffle_ps (pairs0145, pairs2367, _MM_SHUFFLE (2, 0, 2, 0));
            right = _mm256_shuffle_ps (pairs0145, pairs2367, _MM_SHUFFLE (3, 1, 3, 1));
        }

        static I loadPixels (const uint8_t* p) { return _mm256_loadu_si256 (reinterpret_cast<const I*> (p)); }
        static void storePixels (uint8_t* p, I v) { _mm256_storeu_si256 (reinterpret_cast<I*> (p), v); }
        // AVX2 unpacking stays within halves: lowChannels holds pixels 0, 1, 4 and 5, and
        // highChannels holds 2, 3, 6 and 7. pack undoes this, and spreadStrengths places the
        // strengths to match.
        static I lowChannels (I pixels) { return _mm256_unpacklo_epi8 (pixels, _mm256_setzero_si256()); }
        static I highChannels (I pixels) { return _mm256_unpackhi_epi8 (pixels, _mm256_setzero_si256()); }
        static I pack (I low, I high) { return _mm256_packus_epi16 (low, high); }

        static bool noStrength (const uint8_t* s)
        {
            int64_t strengths;
            // The eight strengths are read as one 64-bit word.
            std::memcpy (&strengths, s, sizeof (strengths));
            return strengths == 0;
        }

        static void spreadStrengths (const uint8_t* s, I& low, I& high)
        {
            const __m128i s16 = _mm_unpacklo_epi8 (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (s)), _mm_setzero_si128());
            // The low half spreads s0..s3 and the high half s4..s7, so after the 32-bit unpacks
            // low has s0, s1 | s4, s5 and high has s2, s3 | s6, s7, each repeated four times.
            const I pairs = _mm256_set_m128i (_mm_unpackhi_epi16 (s16, s16), _mm_unpacklo_epi16 (s16, s16));
            low = _mm256_unpacklo_epi32 (pairs, pairs);
            high = _mm256_unpackhi_epi32 (pairs, pairs);
        }

        static I channels (const Premultiplied& p) { return _mm256_broadcastsi128_si256 (Four::channels (p)); }
        static I alphaChannels() { return _mm256_broadcastsi128_si256 (Four::alphaChannels()); }
        static I fill16 (short x) { return _mm256_set1_epi16 (x); }
        static I add16 (I a, I b) { return _mm256_add_epi16 (a, b); }
        static I sub16 (I a, I b) { return _mm256_sub_epi16 (a, b); }
        static I mul16 (I a, I b) { return _mm256_mullo_epi16 (a, b); }
        static I high8 (I a) { return _mm256_srli_epi16 (a, 8); }
        static I both (I a, I b) { return _mm256_and_si256 (a, b); }
        // The per-64-bit shuffles repeat Four's alphaEverywhere in each half.
        static I alphaEverywhere (I a) { return _mm256_shufflehi_epi16 (_mm256_shufflelo_epi16 (a, 0xff), 0xff); }
    };
VORLA_END_AVX2_BUILD
#endif

    // The loops, written once for the lanes L. A loop over Eight leaves what is left of its
    // range to Four's, which ends with single cells.
    template <typename L>
    struct Loops
    {
        using F = typename L::F;
        using I = typename L::I;
        static constexpr int n = L::n;

        // The sum, or the larger: the products are never negative, so max keeps +0.
        template <bool sum>
        static F combine (F a, F b)
        {
            if constexpr (sum)
                return L::add (a, b);
            else
                return L::max (b, a);
        }

        // Each cell's taps form one chain of dependent maxima or adds: four registers of cells
        // go at once so that the chains overlap.
        template <bool sum>
        static void combineTaps (float* out, int first, int end, int half, const Weights& w, const float* const* taps)
        {
            int x = first;
            for (; x + 4 * n <= end; x += 4 * n)
            {
                F s0 = L::zero(), s1 = s0, s2 = s0, s3 = s0;
                // out[x] combines w[k] * taps[k][x] for k from 0 to 2 * half, so half may not
                // exceed maxHalfWidth, the size of Weights. Which pass this is depends only on
                // where the caller points each tap.
                for (int k = 0; k <= 2 * half; ++k)
                {
                    const float* in = taps[k] + x;
                    const F wk = L::fill (w[(size_t) k]);
                    s0 = combine<sum> (s0, L::mul (wk, L::load (in)));
                    s1 = combine<sum> (s1, L::mul (wk, L::load (in + n)));
                    s2 = combine<sum> (s2, L::mul (wk, L::load (in + 2 * n)));
                    s3 = combine<sum> (s3, L::mul (wk, L::load (in + 3 * n)));
                }
                // Each step covers 4n cells: 16 for Four and 32 for Eight.
                L::store (out + x, s0);
                L::store (out + x + n, s1);
                L::store (out + x + 2 * n, s2);
                L::store (out + x + 3 * n, s3);
            }

            if constexpr (n != 4)
            {
                // Eight's remainder of under 32 cells goes to Four, which takes blocks of 16, then
                // of 4, and then single cells.
                Loops<Four>::combineTaps<sum> (out, x, end, half, w, taps);
            }
            else
            {
                for (; x + 4 <= end; x += 4)
                {
                    F s = L::zero();
                    for (int k = 0; k <= 2 * half; ++k)
                        s = combine<sum> (s, L::mul (L::fill (w[(size_t) k]), L::load (taps[k] + x)));
                    L::store (out + x, s);
                }
                for (; x < end; ++x)
                {
                    // Starting from 0 and combining the taps in k order, as each vector lane does.
                    float s = 0.0f;
                    for (int k = 0; k <= 2 * half; ++k)
                    {
                        const float product = w[(size_t) k] * taps[k][x];
                        s = sum ? s + product : (s < product ? product : s);
                    }
                    out[x] = s;
                }
            }
        }

        static void maxTaps (float* out, int first, int end, int half, const Weights& w, const float* const* taps)
        {
            combineTaps<false> (out, first, end, half, w, taps);
        }

        static void sumTaps (float* out, int first, int end, int half, const Weights& w, const float* const* taps)
        {
            combineTaps<true> (out, first, end, half, w, taps);
        }

        static void cellsOfMask (const uint8_t* in, float* out, int count)
        {
            // The same scale as fieldOfMask: alpha 12 gives about 0.94, while 13 gives about 1.02
            // and is clamped to 1.
            const F scale = L::fill (0.078431375f), one = L::fill (1.0f);
            int x = 0;
            // Each widen takes 4n bytes of mask: 16 for Four and 32 for Eight.
            for (; x + 4 * n <= count; x += 4 * n)
            {
                F alphas[4];
                L::widen (in + x, alphas);
                for (int q = 0; q < 4; ++q)
                    L::store (out + x + q * n, L::min (L::mul (alphas[q], scale), one));
            }

            if constexpr (n != 4)
                Loops<Four>::cellsOfMask (in + x, out + x, count - x);
            else
                for (; x < count; ++x)
                    out[x] = fieldOfMask (in[x]);
        }

        static void resampleAcross (const float* in, const int* indices, const float* weights, float* out, int first, int end)
        {
            int i = first;
            for (; i + n <= end; i += n)
            {
                F left, right;
                L::pairs (in, indices + i, left, right);
                // Linear blend between in[ix] and in[ix + 1]: with ix = 10 and weight 0.25, the
                // result is in[10] * 0.75 + in[11] * 0.25.
                L::store (out + i, L::add (left, L::mul (L::sub (right, left), L::load (weights + i))));
            }

            if constexpr (n != 4)
            {
                Loops<Four>::resampleAcross (in, indices, weights, out, i, end);
            }
            else
            {
                for (; i < end; ++i)
                {
                    const int ix = indices[i];
                    out[i] = in[ix] + (in[ix + 1] - in[ix]) * weights[i];
                }
            }
        }

        static void strengthsBetween (const float* top, const float* bottom, float wy, float gain, float bias, uint8_t* out,
                                      int first, int end)
        {
            const F down = L::fill (wy), g = L::fill (gain), o = L::fill (bias);
            const F scale = L::fill (255.0f), half = L::fill (0.5f), zero = L::zero();

            int i = first;
            for (; i + n <= end; i += n)
            {
                const F t = L::load (top + i), b = L::load (bottom + i);
                // v is first blended between the two resampled rows by wy, then turned into a
                // strength.
                const F v = L::add (t, L::mul (L::sub (b, t), down));
                const F c = L::add (L::mul (L::sub (L::mul (v, g), o), scale), half);
                // Clamping before storeBytes keeps every value within a byte, and truncation after
                // the added 0.5 rounds. With v = 0.5, gain 8 and bias 3.5, c = (4 - 3.5) * 255 +
                // 0.5 = 128, stored as 128.
                L::storeBytes (out + i, L::min (L::max (c, zero), scale));
            }

            if constexpr (n != 4)
            {
                Loops<Four>::strengthsBetween (top, bottom, wy, gain, bias, out, i, end);
            }
            else
            {
                for (; i < end; ++i)
                {
                    const float v = top[i] + (bottom[i] - top[i]) * wy;
                    const float c = (v * gain - bias) * 255.0f + 0.5f;
                    // The same clamp and truncation as the vector blocks, so the tail cells agree
                    // with them.
                    out[i] = (uint8_t) (int32_t) std::min (std::max (c, 0.0f), 255.0f);
                }
            }
        }

        static int pastSameBlocks (const uint8_t* a, const uint8_t* b, int x, int end)
        {
            // Returns the first x whose block differs, or from which fewer than 4n bytes remain.
            // It has no Four fallback, so Eight stops at 32-byte steps, and the caller handles
            // what is left.
            while (x + 4 * n <= end && L::sameBlock (a + x, b + x))
                x += 4 * n;
            return x;
        }

        // The channels of pixels in 16-bit lanes with a colour laid over them at strengths s
        // (spread over the channels). Every product fits 16 bits.
        static I blendChannels (I channels, I s, I colour)
        {
            const I full = L::fill16 (255);
            // Scaled by (s * colour + 255) >> 8, the colour's channels at strength s. With s = 128
            // and a channel of 200, this gives (25600 + 255) >> 8 = 100.
            const I source = L::high8 (L::add16 (L::mul16 (s, colour), full));
            const I keep = L::sub16 (full, L::alphaEverywhere (L::both (source, L::alphaChannels())));
            // The pixel is kept by 255 minus the scaled colour's alpha. At full strength and an
            // opaque colour, keep is 0 and only the colour remains. 255 * 255 + 255 = 65280 still
            // fits the unsigned 16-bit lanes.
            const I kept = L::high8 (L::add16 (L::mul16 (channels, keep), full));
            // Masking each lane to its low byte wraps the sum as the scalar loop's uint8_t cast
            // does, so the saturating pack changes nothing.
            return L::both (L::add16 (source, kept), full);
        }

        // Pixels whose strengths are all 0 are passed over.
        static void blendRun (uint8_t* row, const uint8_t* strength, int first, int end, const Premultiplied& p)
        {
            const I colour = L::channels (p);
            int i = first;
            for (; i + n <= end; i += n)
            {
                // Skipping is exact: at strength 0 the scaled colour is 0 and keep is 255, and (d
                // * 255 + 255) >> 8 equals d for every d in 0..255.
                if (L::noStrength (strength + i))
                    continue;

                // Four bytes per pixel, so pixel i starts at byte 4i.
                uint8_t* d = row + i * 4;
                const I pixels = L::loadPixels (d);
                I low, high;
                L::spreadStrengths (strength + i, low, high);
                L::storePixels (d, L::pack (blendChannels (L::lowChannels (pixels), low, colour), blendChannels (L::highChannels (pixels), high, colour)));
            }

            if constexpr (n != 4)
            {
                Loops<Four>::blendRun (row, strength, i, end, p);
            }
            else
            {
                for (; i < end; ++i)
                {
                    const uint32_t s = strength[i];
                    // k is the colour's alpha at strength s, which is also the written alpha's
                    // share from the colour.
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

        // Aggregate initialisation fills the members of Kernels in declaration order, so this list
        // must follow that order.
        static constexpr Kernels kernels { &maxTaps, &sumTaps, &cellsOfMask, &resampleAcross, &strengthsBetween, &pastSameBlocks, &blendRun };
    };

#if VORLA_AVX2_BUILD
VORLA_BEGIN_AVX2_BUILD
    // Every loop of the AVX2 build is instantiated here, to be compiled for it.
    template __m256 Loops<Eight>::combine<false> (__m256, __m256);
    template __m256 Loops<Eight>::combine<true> (__m256, __m256);
    template __m256i Loops<Eight>::blendChannels (__m256i, __m256i, __m256i);
    template void Loops<Eight>::combineTaps<false> (float*, int, int, int, const Weights&, const float* const*);
    template void Loops<Eight>::combineTaps<true> (float*, int, int, int, const Weights&, const float* const*);
    template void Loops<Eight>::maxTaps (float*, int, int, int, const Weights&, const float* const*);
    template void Loops<Eight>::sumTaps (float*, int, int, int, const Weights&, const float* const*);
    template void Loops<Eight>::cellsOfMask (const uint8_t*, float*, int);
    template void Loops<Eight>::resampleAcross (const float*, const int*, const float*, float*, int, int);
    template void Loops<Eight>::strengthsBetween (const float*, const float*, float, float, float, uint8_t*, int, int);
    template int Loops<Eight>::pastSameBlocks (const uint8_t*, const uint8_t*, int, int);
    template void Loops<Eight>::blendRun (uint8_t*, const uint8_t*, int, int, const Premultiplied&);
VORLA_END_AVX2_BUILD
#endif
} // namespace

const Kernels& kernelsFor (EngineBuild build)
{
#if VORLA_AVX2_BUILD
    if (build == EngineBuild::avx2)
        return Loops<Eight>::kernels;
#endif
    (void) build;
    // Four's table serves every other request, and also avx2 when it is not compiled in; the void
    // cast keeps build used in that case.
    return Loops<Four>::kernels;
}
} // namespace vorla::ui::glow
