#pragma once

#include <algorithm>
#include <cstdint>

namespace vorla
{
// Decides when the chain may be skipped: once the input and the tank have
// stayed below 1e-9 for longer than anything can ring, the engine idles until
// an input sample reaches 1e-9 again. While idle only the upkeep runs.
class IdleGate
{
public:
    // longestTail: samples for which a sound can still ring somewhere in the chain.
    void prepare (int32_t longestTail) noexcept { threshold = longestTail; }
    void reset() noexcept;

    bool isIdle() const noexcept { return idle; }
    int32_t silenceNeeded() const noexcept { return threshold; }

    // Below this an input sample or the tank counts as silent.
    static constexpr float silence = 1e-9f;

    // The larger sanitised input magnitude of a sample pair, for the silence count.
    void hear (float magnitude) noexcept { peakSinceTick = std::max (peakSinceTick, magnitude); }
    void wake() noexcept;

    // At each control tick: counts the silence (a whole control interval at a
    // time) and goes idle once it reaches the threshold plus extraTail.
    void controlTick (float tankPeak, int32_t extraTail, int32_t controlInterval) noexcept;

    // How many of the n host samples from left and right on are quiet: below
    // 1e-9 or, as the sanitising takes them, above 10000 (NaN too).
    static int32_t quietRun (const float* left, const float* right, int32_t n) noexcept;

private:
    bool idle = true;
    int32_t silentSamples = 0;
    int32_t threshold = 0;
    float peakSinceTick = 0.0f;
};
} // namespace vorla
