#pragma once

#include <cstdint>

namespace vorla
{
// Parameter smoother: a new target is reached in `length` equal steps, the last
// of which lands exactly on the target.
struct LinearRamp
{
    float current = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
    int32_t length = 1;
    int32_t remaining = 0;

    void setLength (int32_t steps) noexcept
    {
        length = steps;
        remaining = 0;
        current = target;
    }

    float next() noexcept
    {
        if (remaining > 0)
        {
            --remaining;
            current = remaining == 0 ? target : current + step;
            return current;
        }
        return target;
    }

    float value() const noexcept { return remaining > 0 ? current : target; }

    // The same as `steps` calls of next, results unused.
    void advance (int32_t steps) noexcept
    {
        for (; steps > 0 && remaining > 0; --steps)
            next();
    }

    void setTarget (float v) noexcept
    {
        if (v == target) // NaN on either side compares unequal and restarts
            return;
        target = v;
        remaining = length;
        step = (v - current) / static_cast<float> (length);
    }

    void snapTo (float v) noexcept
    {
        current = target = v;
        remaining = 0;
    }

    // snapTo when snap is set, else setTarget.
    void setTarget (float v, bool snap) noexcept
    {
        if (snap)
            snapTo (v);
        else
            setTarget (v);
    }
};
} // namespace vorla
