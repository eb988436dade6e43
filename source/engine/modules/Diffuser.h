#pragma once

#include "blocks/Shortcuts.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorla
{
// One diffusion stage: each channel is delayed by its own amount, the channels
// are shuffled, some are inverted, and all eight are mixed.
//
// The eight channels' delay lines lie one after another in one buffer, each
// as long as its own longest delay needs (a power of two), with one write
// position that each line masks with its own mask. A guard of `guard` samples
// past each line's end mirrors its start, so that a run of up to that many
// samples from any place is one contiguous stretch of memory, to read and to
// write.
struct DiffuserStage
{
    static constexpr uint32_t guard = maxRun;

    std::vector<float> buffer;
    uint32_t lineStart[8] {};
    uint32_t masks[8] {};
    uint32_t writeIndex = 0;
    double baseMs[8] {};
    double stretchedMs[8] {};
    int32_t delaySamples[8] {};
    int32_t previousDelaySamples[8] {};
    int32_t permutation[8] {};
    float polarity[8] {};
    // Each output slot's line, the shuffled channel's: where it starts, its
    // mask, its present delay and its delay when the running crossfade began.
    uint32_t slotStart[8] {};
    uint32_t slotMask[8] {};
    uint32_t slotDelay[8] {};
    uint32_t slotPreviousDelay[8] {};

    float* line (int channel) noexcept { return buffer.data() + lineStart[channel]; }
    // After n samples were stored in the line from `first` on, on into the
    // guard where they pass the end: those past the end copied to the start,
    // or those at the start mirrored in the guard.
    void keepGuard (int channel, uint32_t first, int32_t n) noexcept;
    // The lines (bit c for line c) whose runs of n samples from firsts[c] on
    // need keepGuard: those that pass the end or begin at the start.
    uint32_t guardedLines (const uint32_t (&firsts)[8], int32_t n) const noexcept;
};

// Four diffusion stages that smear the eight-channel reverb input before it
// enters the feedback delay network. The delays follow the size scale (0.5..2)
// and the stretch (0: compact stage spans of 50, 25, 12.5, 6.25 ms; 1: every
// stage spread over 100 ms). A change of either crossfades the stages one after
// another to their new delays over 100 ms.
class Diffuser
{
public:
    static constexpr int numStages = 4;
    static constexpr int numChannels = 8;

    Diffuser();

    void prepare (double newSampleRate);
    void reset() noexcept;
    // scale: 0.5..2; newStretch: 0..1.
    void setSize (double scale, bool snap) noexcept;
    void setStretch (double newStretch, bool snap) noexcept;
    // While the engine idles, changes land at once instead of crossfading.
    void controlTick (bool idle) noexcept;
    // n samples of eight channels, in place: channel c's in rows[c]. Samples
    // from n up to the next multiple of 8 are overwritten with values no one reads.
    template <typename Build>
    void process (float (&rows)[numChannels][maxRun], int32_t n) noexcept;

    // Longest delay path through the four stages that the lines allow.
    int32_t maxDelaySamples() const noexcept;
    // Sum of the stages' mean channel delays in seconds, the larger setting
    // while a crossfade runs.
    double meanDelay() const noexcept;

protected:
    DiffuserStage stages[numStages];
    double sampleRate = 48000.0;
    double size = 1.0;
    double sizeTarget = 1.0;
    double previousSize = 1.0;
    double stretch = 0.0;
    double stretchTarget = 0.0;
    double previousStretch = 0.0;
    float fade = 1.0f;
    float fadeStep = 1.0f;
    // Sums over all stages and channels of baseMs and of stretchedMs - baseMs,
    // fixed with the design.
    double sumBaseMs = 0.0;
    double sumSpreadMs = 0.0;

    void applyPending() noexcept;
    void applyDelays (double newSize, double newStretch) noexcept;
    // Where each of stage k's slots finds its shuffled reads of the run at the
    // slots' delays, one contiguous stretch in its line.
    void readStage (int k, const uint32_t (&delays)[numChannels], const float* (&reads)[numChannels]) const noexcept;
};
} // namespace vorla
