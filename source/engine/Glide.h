#pragma once

namespace vorla
{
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
