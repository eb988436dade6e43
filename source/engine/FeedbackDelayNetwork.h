#pragma once

#include "DelayLine.h"
#include "FdnDesign.h"
#include "RandomLfo.h"

#include <cstdint>
#include <xmmintrin.h>

namespace vorla
{
// The tank: eight delay lines of prime lengths an eighth of an octave apart,
// each read through a windowed-sinc interpolator at a slowly wandering point,
// damped by its own one-pole filter, mixed by the Householder matrix
// I - 0.25 * 1 1^T and written back with the diffused input.
//
// Loop gains and damping follow the decay time and shine; a size change
// crossfades every read from the old lengths to the new ones over 50 ms.
// Everything that needs transcendental functions runs at control rate and
// reaches the audio as per-sample linear steps.
//
// The network also owns the coefficient and state of the output tone filter
// that the engine's output stage runs: the damping a 50 ms line would get.
struct FeedbackDelayNetwork
{
    static constexpr int numLines = 8;

    double sampleRate = 48000.0;
    int32_t controlInterval = 32;
    int32_t maxModulationSamples = 0;
    DelayLine lines[numLines];
    const SincTable* sincTable = nullptr; // taps in reverse order
    int32_t lengths[numLines] {};
    int32_t delays[numLines] {};
    int32_t previousDelays[numLines] {};
    int32_t maxLength = 0;

    double sizeMs = 100.0;
    double sizeTargetMs = 100.0;
    double meanLoopBeforeChange = 0.0;
    double meanLoopSeconds = 0.1;
    double meanLoopCoefficient = 1.0;
    float log2DecayHeld = -1000.0f;
    float sizeFade = 1.0f;
    float sizeFadeStep = 1.0f;

    double baseDepth[numLines] {};
    RandomLfo lfos[numLines];
    float modulationCoefficient = 0.0f;
    float modulationCents = 0.0f;
    float modulationCentsTarget = 0.0f;
    float depthCents = 6.0f;
    double depthScale = 1.0;
    double modulation[numLines] {};
    double modulationStep[numLines] {};
    double modulationTarget[numLines] {};
    // Idle ticks whose modulation steps are owed, all at owedDepthScale; made
    // together at least every maxOwedTicks.
    static constexpr int32_t maxOwedTicks = 128;
    int32_t owedTicks = 0;
    double owedDepthScale = 1.0;

    float loopGain[numLines] {};
    float dampCoefficient[numLines] {};
    float loopGainStep[numLines] {};
    float dampCoefficientStep[numLines] {};
    float loopGainTarget[numLines] {};
    float dampCoefficientTarget[numLines] {};
    float dampState[numLines] {};

    float decaySmoothing = 0.0f;
    float log2Decay = 0.0f;
    float log2DecayTarget = 0.0f;
    float ratioSmoothing = 0.0f;
    float log2Ratio = 0.0f;
    float log2RatioTarget = 0.0f;
    float log2DecayApplied = -1000.0f;
    float log2RatioApplied = -1000.0f;

    // Largest read delay of each line that keeps all eight taps inside it.
    double readLimit[numLines] {};

    double poleLimit = 0.99;
    bool rateDiffers = false;
    double cosReference = 0.5;
    double cosActual = 0.5;

    float toneCoefficient = 0.0f;
    float toneStep = 0.0f;
    float toneTarget = 0.0f;
    float toneState[2] {};

    float outputGain[numLines] {};
    float outputGainStep[numLines] {};
    float outputGainTarget[numLines] {};
    float outputLog2Decay = -1000.0f;
    float outputFade = -1.0f;

    void prepare (double newSampleRate, int32_t newControlInterval);
    void reset() noexcept;
    void setSize (double ms, bool snap) noexcept;
    void setDecay (float seconds, float shine, bool snap) noexcept;
    void setModulation (float cents, bool snap) noexcept;
    void controlTick() noexcept;
    // controlTick while the engine idles: nothing reads the lines until it
    // wakes, so the modulation's steps are only counted until settleModulation
    // (which the engine calls on waking, and controlTick makes sure of).
    void idleTick() noexcept;
    void settleModulation() noexcept;
    void applyPendingSize() noexcept;

    // One sample. The feedback pair (raw line reads) is what the bloom and feed
    // paths hear; the output pair, weighted per line, is the reverb.
    void process (const float (&in)[8], float* feedbackLeft, float* feedbackRight, float* outLeft, float* outRight) noexcept;

    // Half-length taps of the current sample, without modulation or damping.
    void extraTaps (float* left, float* right) const noexcept;

    // Largest magnitude in the loop; infinite when a loop state is not finite.
    float peakLevel() const noexcept;
    // Silences the loop (lines, damping and tone states), keeping every setting.
    void clearLoop() noexcept;
    void flush() noexcept;

    // Mean of the eight line lengths in seconds.
    double meanLineSeconds() const noexcept;

    void setLengths (double ms) noexcept;
    void setDepthCents (float cents) noexcept;
    void designDamping (double decaySeconds, double ratio) noexcept;
    void designOutputGains (float log2DecayToUse, float fade) noexcept;

private:
    void snapSizeToTarget() noexcept;
    double lfoStep (int line) noexcept;
    double lfoOffset (int line, double scale) const noexcept;
    // The parts of a tick: the laws (true while a size change crossfades),
    // and the mean loop time after them.
    bool updateLaws() noexcept;
    void updateMeanLoop (bool crossfading) noexcept;
    void readLines (const int32_t (&base)[numLines], __m128 (&out)[2]) const noexcept;
    float crossfadeWeight() const noexcept;
};
} // namespace vorla
