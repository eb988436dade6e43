#pragma once

#include <emmintrin.h>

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

} // namespace vorla::ui::opaque
