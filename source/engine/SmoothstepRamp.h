#pragma once

#include <cstdint>

namespace vorla
{
// S-curve smoother. A request made while a change runs waits in `pending`, so a
// change always completes its curve before the next one starts.
struct SmoothstepRamp
{
    float current = 0.0f;
    float from = 0.0f;
    float to = 0.0f;
    float pending = 0.0f;
    int32_t length = 1;
    int32_t remaining = 0;

    void setLength (int32_t steps) noexcept
    {
        length = steps;
        remaining = 0;
        current = from = pending = to;
    }

    float next() noexcept
    {
        if (remaining <= 0)
            return to;
        --remaining;
        if (remaining > 0)
        {
            const float p = 1.0f - static_cast<float> (remaining) / static_cast<float> (length);
            current = from + (to - from) * p * p * (3.0f - 2.0f * p);
            return current;
        }
        current = to;
        const float reached = to;
        if (! (pending == to))
        {
            from = to;
            to = pending;
            remaining = length;
        }
        return reached;
    }

    // The same as `steps` calls of next, results unused.
    void advance (int32_t steps) noexcept
    {
        for (; steps > 0 && remaining > 0; --steps)
            next();
    }

    void setTarget (float v, bool snap) noexcept
    {
        pending = v;
        if (snap)
        {
            to = from = current = v;
            remaining = 0;
        }
        else if (remaining <= 0 && ! (v == to))
        {
            remaining = length;
            from = to;
            to = v;
        }
    }
};
} // namespace vorla
