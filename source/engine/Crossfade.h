#pragma once

namespace vorla
{
// The S-curve of a crossfade: 0 at 0, 1 at 1, flat at both ends.
inline float smoothstep (float t) noexcept
{
    return (3.0f - 2.0f * t) * t * t;
}
} // namespace vorla
