#pragma once

#include "engine/blocks/Builds.h"

#include <emmintrin.h>
#if VORLA_AVX2_BUILD
  #include <immintrin.h>
#endif

#include <cstdint>
#include <cstring>

// Opaque pictures are kept as the framework's RGB images, three bytes a pixel (blue, green, red):
// the framework copies such a picture into a window instead of blending it pixel by pixel.
namespace vorla::ui::opaque
{
// One pixel (blue, green, red, alpha bytes) as its three colour bytes.
inline void store (uint8_t* out, uint32_t pixel)
{
    std::memcpy (out, &pixel, 3);
}

// Four pixels (blue, green, red, alpha bytes) as their colour bytes: each stored as four bytes,
// the next one overwriting the alpha. The last one's alpha lands on the pixel after them, which
// the caller must write next (or never show).
inline void storeFour (uint8_t* out, __m128i pixels)
{
    for (int i = 0; i < 4; ++i, pixels = _mm_srli_si128 (pixels, 4))
    {
        const int pixel = _mm_cvtsi128_si32 (pixels);
        std::memcpy (out + 3 * i, &pixel, 4);
    }
}

#if VORLA_AVX2_BUILD
VORLA_BEGIN_AVX2_BUILD
// Eight pixels as their 24 colour bytes, and nothing after them.
inline void storeEight (uint8_t* out, __m256i pixels)
{
    const __m256i colours = _mm256_shuffle_epi8 (pixels, _mm256_setr_epi8 (0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,
                                                                           0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
    const __m256i packed = _mm256_permutevar8x32_epi32 (colours, _mm256_setr_epi32 (0, 1, 2, 4, 5, 6, 3, 7));
    _mm_storeu_si128 (reinterpret_cast<__m128i*> (out), _mm256_castsi256_si128 (packed));
    _mm_storel_epi64 (reinterpret_cast<__m128i*> (out + 16), _mm256_extracti128_si256 (packed, 1));
}
VORLA_END_AVX2_BUILD
#endif
} // namespace vorla::ui::opaque
