#pragma once

#include <xmmintrin.h>

namespace vorla
{
// Soft clip of the feed path and the bloom loop: cubic up to +-3, exactly +-1 beyond.
inline float feedSoftClip (float d) noexcept
{
    if (d <= -3.0f)
        return -1.0f;
    if (d >= 3.0f)
        return 1.0f;
    return d * (d * d + 27.0f) / (9.0f * d * d + 27.0f);
}

// The same clip lane by lane, every lane computed exactly as above.
inline __m128 feedSoftClip (__m128 d) noexcept
{
    const __m128 twentySeven = _mm_set1_ps (27.0f);
    const __m128 rational = _mm_div_ps (_mm_mul_ps (d, _mm_add_ps (_mm_mul_ps (d, d), twentySeven)),
                                        _mm_add_ps (_mm_mul_ps (_mm_mul_ps (_mm_set1_ps (9.0f), d), d), twentySeven));
    const __m128 low = _mm_cmple_ps (d, _mm_set1_ps (-3.0f));
    const __m128 high = _mm_cmpge_ps (d, _mm_set1_ps (3.0f));
    const __m128 clipped = _mm_or_ps (_mm_and_ps (low, _mm_set1_ps (-1.0f)), _mm_and_ps (high, _mm_set1_ps (1.0f)));
    return _mm_or_ps (clipped, _mm_andnot_ps (_mm_or_ps (low, high), rational));
}
} // namespace vorla
