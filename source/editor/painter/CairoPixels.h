#pragma once

#include <juce_graphics/juce_graphics.h>

#include <emmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

// The 8-bit arithmetic with which Cairo 1.16's image compositor and pixman 0.42 lay a solid colour
// through a shape's coverage, so that the same pixels can be made without them.
namespace vorla::ui::cairo
{
// A product of two 8-bit values over 255: Cairo's own rounds with 0x7f, pixman's with 0x80.
inline uint32_t cairoProduct (uint32_t a, uint32_t b)
{
    const uint32_t t = a * b + 0x7f;
    return (t + (t >> 8)) >> 8;
}

inline uint32_t pixmanProduct (uint32_t a, uint32_t b)
{
    const uint32_t t = a * b + 0x80;
    return (t + (t >> 8)) >> 8;
}

// The premultiplied ARGB pixel Cairo makes of a colour set as JUCE's is set (its components over
// 255.0): each component times the alpha, to 16 bits, then its high byte.
inline uint32_t premultipliedPixel (juce::Colour colour)
{
    const double alpha = colour.getAlpha() / 255.0;
    const auto component = [alpha] (double value, int shift)
    {
        const double premultiplied = value * alpha;
        const double scaled = premultiplied * 65535.0;
        return (uint32_t) (uint16_t) (scaled + 0.5) >> 8 << shift;
    };
    return component (1.0, 24) | component (colour.getRed() / 255.0, 16) | component (colour.getGreen() / 255.0, 8)
         | component (colour.getBlue() / 255.0, 0);
}

// How a shape's colour goes over the pixels it covers. Cairo lerps towards an opaque colour (over
// reduces to a source), and towards any colour for the first shape on a surface it has just
// cleared (the pixel is nothing); any other colour goes to pixman as source-over through the
// coverage as mask.
enum class Lay
{
    lerp,
    over
};

// Cairo's lerp: each channel moved from the pixel towards the colour's by the coverage c (0..255),
// with Cairo's products, capped at 255.
inline uint32_t lerpPixel (uint32_t pixel, uint32_t colour, uint32_t c)
{
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8)
    {
        const uint32_t v = cairoProduct ((colour >> shift) & 0xff, c) + cairoProduct ((pixel >> shift) & 0xff, 255 - c);
        out |= std::min (v, 255u) << shift;
    }
    return out;
}

// pixman's source-over through a mask: the colour times the coverage, over the pixel, with pixman's
// products and its saturating sum.
inline uint32_t overPixel (uint32_t pixel, uint32_t colour, uint32_t c)
{
    const uint32_t inverse = 255 - pixmanProduct (colour >> 24, c);
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8)
    {
        const uint32_t v = pixmanProduct ((colour >> shift) & 0xff, c) + pixmanProduct ((pixel >> shift) & 0xff, inverse);
        out |= std::min (v, 255u) << shift;
    }
    return out;
}

// The same four pixels at a time (coverage: four bytes), on 16-bit lanes: a product is
// (a * b + rounding) * 257 >> 16, which equals the shifts above; a coverage of 0 leaves a pixel
// as it is in both.
namespace lanes
{
    inline __m128i product (__m128i a, __m128i b, __m128i rounding)
    {
        return _mm_mulhi_epu16 (_mm_add_epi16 (_mm_mullo_epi16 (a, b), rounding), _mm_set1_epi16 (0x0101));
    }

    // Each pixel's coverage in its four channels' lanes, for pixels 0-1 and 2-3.
    inline void coverageLanes (const uint8_t* coverage, __m128i& low, __m128i& high)
    {
        uint32_t four;
        std::memcpy (&four, coverage, 4);
        __m128i c = _mm_cvtsi32_si128 ((int) four);
        c = _mm_unpacklo_epi8 (c, c);
        c = _mm_unpacklo_epi16 (c, c);
        low = _mm_unpacklo_epi8 (c, _mm_setzero_si128());
        high = _mm_unpackhi_epi8 (c, _mm_setzero_si128());
    }

    inline __m128i lerpHalf (__m128i pixels, __m128i colour, __m128i c)
    {
        const __m128i rounding = _mm_set1_epi16 (0x7f);
        return _mm_add_epi16 (product (colour, c, rounding), product (pixels, _mm_xor_si128 (c, _mm_set1_epi16 (0xff)), rounding));
    }

    inline __m128i overHalf (__m128i pixels, __m128i colour, __m128i c)
    {
        const __m128i rounding = _mm_set1_epi16 (0x80);
        const __m128i source = product (colour, c, rounding);
        const __m128i alpha = _mm_shufflehi_epi16 (_mm_shufflelo_epi16 (source, _MM_SHUFFLE (3, 3, 3, 3)), _MM_SHUFFLE (3, 3, 3, 3));
        return _mm_add_epi16 (source, product (pixels, _mm_xor_si128 (alpha, _mm_set1_epi16 (0xff)), rounding));
    }

    template <Lay how>
    inline void layFour (uint32_t* pixels, const uint8_t* coverage, __m128i colour)
    {
        __m128i low, high;
        coverageLanes (coverage, low, high);
        const __m128i p = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (pixels));
        const __m128i pLow = _mm_unpacklo_epi8 (p, _mm_setzero_si128()), pHigh = _mm_unpackhi_epi8 (p, _mm_setzero_si128());
        const __m128i out = how == Lay::lerp ? _mm_packus_epi16 (lerpHalf (pLow, colour, low), lerpHalf (pHigh, colour, high))
                                             : _mm_packus_epi16 (overHalf (pLow, colour, low), overHalf (pHigh, colour, high));
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (pixels), out);
    }
} // namespace lanes

// Lays a colour over a row of pixels through their coverages.
template <Lay how>
inline void layRow (uint32_t* pixels, const uint8_t* coverage, int count, uint32_t colour)
{
    const __m128i colourLanes = _mm_unpacklo_epi8 (_mm_set1_epi32 ((int) colour), _mm_setzero_si128());
    int x = 0;
    for (; x + 4 <= count; x += 4)
    {
        uint32_t four;
        std::memcpy (&four, coverage + x, 4);
        if (four != 0)
            lanes::layFour<how> (pixels + x, coverage + x, colourLanes);
    }

    for (; x < count; ++x)
        if (coverage[x] != 0)
            pixels[x] = how == Lay::lerp ? lerpPixel (pixels[x], colour, coverage[x]) : overPixel (pixels[x], colour, coverage[x]);
}
} // namespace vorla::ui::cairo
