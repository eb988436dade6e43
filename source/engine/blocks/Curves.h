#pragma once

#include "blocks/Lanes.h"

namespace vorla
{
// The S-curve of a crossfade: 0 at 0, 1 at 1, flat at both ends. Grouped as
// ((3 - 2t) t) t, which equals (3 - 2t) (t t) only up to the last place's
// rounding, not bit for bit.
inline float smoothstep (float t) noexcept
{
    return (3.0f - 2.0f * t) * t * t;
}

// The same curve lane by lane.
inline Float4 smoothstep (Float4 t) noexcept
{
    return ((Float4::fill (3.0f) - Float4::fill (2.0f) * t) * t) * t;
}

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
inline Float4 feedSoftClip (Float4 d) noexcept
{
    const Float4 twentySeven = Float4::fill (27.0f);
    const Float4 rational = (d * (d * d + twentySeven)) / ((Float4::fill (9.0f) * d) * d + twentySeven);
    return select (d <= Float4::fill (-3.0f), Float4::fill (-1.0f), select (d >= Float4::fill (3.0f), Float4::fill (1.0f), rational));
}
} // namespace vorla
