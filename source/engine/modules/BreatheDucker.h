#pragma once

#include "blocks/LawMemo.h"
#include "blocks/Smoothers.h"

#include <cstdint>

namespace vorla
{
// "breathe": ducks the wet signal while the input is loud and lets it swell
// back when the input falls silent. The haze path is ducked a third as deep
// (in dB) as the reverb path.
class BreatheDucker
{
public:
    void prepare (double newSampleRate, int controlInterval);
    void reset() noexcept;
    void setAmount (float breathe, bool snap) noexcept;
    void controlTick (float levelDb) noexcept;

    // The ducking is applied (and its gains move) only while active.
    bool isActive() const noexcept { return active; }

    struct Gains
    {
        float verb, haze;
    };

    // The gains of the next sample, while active.
    Gains nextGains() noexcept
    {
        return { verbGain.next(), hazeDuckGain.next() };
    }

    // samples of idle: the gains move on as if applied.
    void idle (int32_t samples) noexcept;

    // 0 down to -30.
    float depthInDb() const noexcept { return depthDb; }

    void flush() noexcept;

protected:
    double sampleRate = 48000.0;
    double controlRate = 1500.0;
    int32_t samplesPerTick = 32;
    int32_t holdTicks = 120;
    int32_t holdCounter = 0;
    float lastAmount = -1.0f; // amount `release` was computed for; -1 forces a computation
    bool active = false;
    float attack = 0.0f;
    float release = 0.0f;
    float envelope = 0.0f;
    float depthDb = 0.0f;
    Glide verbGain { 1.0f, 0.0f, 1.0f };
    Glide hazeDuckGain { 1.0f, 0.0f, 1.0f };
    // The depth and gain laws of the last new amount and envelope.
    LawMemo<2> depthInputs;
    float lawDepthDb = 0.0f;
    float lawVerbGain = 1.0f;
    float lawHazeGain = 1.0f;
    LinearRamp amount; // stepped once per control tick
};
} // namespace vorla
