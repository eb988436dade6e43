#pragma once

#include "blocks/DelayLine.h"
#include "blocks/Lanes.h"
#include "blocks/LawMemo.h"
#include "blocks/Random.h"
#include "blocks/Shortcuts.h"
#include "modules/FdnDesign.h"

#include <cstdint>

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
// Every line is longer than a run of the chain, so a run's reads come before
// its writes: read gives the run's outputs, write takes the run's input.
// The network also colours its output: a tone filter with the damping a 50 ms
// line would get.
class FeedbackDelayNetwork
{
public:
    static constexpr int numLines = 8;

    void prepare (double newSampleRate, int32_t newControlInterval);
    void reset() noexcept;
    // ms: 50..200, the shortest line's length; seconds: 0.5..12; shine: 0..1.
    void setSize (double ms, bool snap) noexcept;
    void setDecay (float seconds, float shine, bool snap) noexcept;
    void setModulation (float cents, bool snap) noexcept;

    // While the engine idles nothing reads the lines: a size change lands at
    // once, and the modulation's steps are only counted until wake.
    void controlTick (bool idle) noexcept;
    void wake() noexcept { settleModulation(); }

    // The reads of n (at most longestRun) samples: the feedback pair (raw line
    // reads), which the bloom and feed paths hear, and the output pair,
    // weighted per line. Where early[k] is not 0, also the half-length taps of
    // that sample (without modulation or damping), as they read after its write.
    template <typename Build>
    void read (int32_t n, const float* early, float* feedbackLeft, float* feedbackRight, float* outLeft, float* outRight,
               float* tapLeft, float* tapRight) noexcept;
    // The diffused input of the n samples read last (line i's in row i),
    // written into the lines.
    void write (const float (&in)[numLines][maxRun], int32_t n) noexcept;
    // The output tone filter on n samples of the output pair, in place.
    void colour (float* left, float* right, int32_t n) noexcept;

    // Largest magnitude in the loop; infinite when a loop state is not finite.
    float peakLevel() const noexcept;
    // Silences the loop (lines, damping and tone states), keeping every setting.
    void clearLoop() noexcept;
    void flush() noexcept;

    // The decay time it rings with: during a size crossfade the longer of the
    // old and the new one.
    double decaySeconds() const noexcept { return heldDecaySeconds; }
    // The mean loop time, which falls at once and rises smoothly.
    double loopSeconds() const noexcept { return meanLoopSeconds; }
    // The mean line length in seconds; during a size crossfade the longer of
    // the old and the new mean.
    double meanLineSeconds() const noexcept;
    // How long a sound can ring in the lines beyond the longest one.
    int32_t longestRing() const noexcept { return maxLength + maxModulationSamples; }
    // The longest run a read may take ahead of its writes.
    int32_t longestRun() const noexcept { return runLimit; }

protected:
    friend struct EngineTestAccess;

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

    // Each line's read and write of the last run: the damped line less a
    // quarter of their sum, waiting for the input (line i's in row i).
    float pendingFeedback[numLines][maxRun] {};
    int32_t runLimit = 1;
    LawMemo<4> decayInputs;
    double heldDecaySeconds = 0.0;

    void setLengths (double ms) noexcept;
    void setDepthCents (float cents) noexcept;
    void designDamping (double decaySeconds, double ratio) noexcept;
    void designOutputGains (float log2DecayToUse, float fade) noexcept;
    void applyPendingSize() noexcept;
    void idleTick() noexcept;
    void settleModulation() noexcept;
    void snapSizeToTarget() noexcept;
    // Every line's modulator advanced one step, and the read offsets there.
    void lfoSteps (double (&offsets)[numLines]) noexcept;
    // Every line's read offset at its modulator's present value, at a depth scale.
    void lfoOffsets (double scale, double (&offsets)[numLines]) const noexcept;
    // The parts of a tick: the laws (true while a size change crossfades),
    // and the mean loop time after them.
    bool updateLaws() noexcept;
    void updateMeanLoop (bool crossfading) noexcept;
    // The plain mean of the eight line lengths in seconds.
    double currentMeanLineSeconds() const noexcept;
    // The half-length taps of samples first .. first + n - 1 of the run read
    // last, each sample's lines crossfaded by its weight where `fading` says
    // that one of them is below 1.
    template <typename Build>
    void halfLengthTaps (int32_t first, int32_t n, bool fading, const float* fadeWeights, float* left, float* right) const noexcept;
    float crossfadeWeight() const noexcept;
};
} // namespace vorla
