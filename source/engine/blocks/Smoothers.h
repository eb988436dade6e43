#pragma once

#include <algorithm>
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

    // The results of n calls of next, in order.
    void fill (float* values, int32_t n) noexcept
    {
        // The steps before the last one add the step; the last lands on the target.
        const int32_t adding = std::clamp (remaining - 1, 0, n);
        for (int32_t k = 0; k < adding; ++k)
        {
            current += step;
            values[k] = current;
        }
        remaining -= adding;
        int32_t k = adding;
        if (k < n && remaining == 1)
        {
            remaining = 0;
            current = target;
            values[k++] = current;
        }
        for (; k < n; ++k)
            values[k] = target;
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

// A control-rate value brought to the audio as a straight line over one control
// interval: the owner steps it every sample and retargets it every tick.
struct Glide
{
    float now = 0.0f;
    float step = 0.0f;
    float target = 0.0f;

    float next() noexcept
    {
        now += step;
        return now;
    }

    void retarget (float newTarget, int controlInterval) noexcept
    {
        target = newTarget;
        step = (newTarget - now) / static_cast<float> (controlInterval);
    }

    void snapTo (float v) noexcept
    {
        now = target = v;
        step = 0.0f;
    }
};
} // namespace vorla
