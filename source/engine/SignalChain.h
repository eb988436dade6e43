#pragma once

#include <xmmintrin.h>

namespace vorla
{
// The signals of one sample between the two halves of the chain.
struct ChainFrame
{
    float hazeLeft = 0.0f, hazeRight = 0.0f;   // haze output; the choir is added to it later
    float choirLeft = 0.0f, choirRight = 0.0f; // 0 while the choir is not active
    float chorusLeft = 0.0f, chorusRight = 0.0f; // the choir's chorus and output gain as the chain left them
    float choirOutputGain = 0.0f;
    float verbLeft = 0.0f, verbRight = 0.0f;   // tank output plus the early tap
    bool choirActive = false;
    bool choirHeard = false; // the choir's output or its cut ran: their sum joins the haze
};

// Soft clip of the feed path: cubic up to +-3, exactly +-1 beyond.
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

struct SideGains
{
    float haze, verb;
};

// Side gains of the width stage. At 0.7 the reverb keeps its own image (0.5)
// while the haze is a little wider; at 1 both are 0.9; at 0 both paths are mono.
SideGains widthSideGains (float width) noexcept;
} // namespace vorla
