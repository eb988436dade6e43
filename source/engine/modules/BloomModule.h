#pragma once

#include "blocks/Filters.h"
#include "blocks/LawMemo.h"
#include "blocks/PitchShifter.h"
#include "blocks/Smoothers.h"
#include "modules/ModeVoicing.h"

#include <cstdint>

namespace vorla
{
// Loop level in dB for a bloom amount and level taming, -infinity at amount 0.
// Above half amount the taming blends towards a gentler straight line in power.
float bloomLevelDb (float amount, float taming) noexcept;

// The shimmer loop: the tank's previous output, low-passed, pitch-shifted by
// the interval with an upward and a downward stereo pair of shifters (each
// pair is always given the same ratios, so it runs on one grain clock), high-passed and
// soft-clipped, scaled by a loop level and the input's swell. The chain adds
// it to the reverb input, so each pass through the tank climbs (or falls) one
// interval further. A longer decay gets a smaller injection.
class BloomModule
{
public:
    void prepare (double newSampleRate, int newControlInterval);
    void reset() noexcept;

    // bloom and shine: 0..1; interval 0, 1, 2 shifts by +5, +7, +12 semitones; mode 0..3.
    void setParameters (float bloom, int interval, float shineValue, int mode, const ModeVoicing& voicing,
                        bool snap) noexcept;

    // decaySeconds and loopSeconds: the tank's decay time and mean loop time.
    void controlTick (double decaySeconds, double loopSeconds) noexcept;

    // n samples of the tank's previous output (tankLeft, tankRight) under the
    // input's swell into the loop's injection.
    template <typename Build>
    void process (const float* tankLeft, const float* tankRight, const float* swell, float* outLeft, float* outRight,
                  int32_t n) noexcept;

    void flush() noexcept;

    // The loop's level in dB as the feed law sees it: the louder side of the
    // amount and level-taming ramps while they move; -infinity while off.
    float loudestLevelDb() const noexcept { return loudestLevel; }
    // The deepest a shifter reaches into its line.
    int32_t longestDelaySamples() const noexcept { return up.longestDelaySamples(); }

protected:
    double sampleRate = 48000.0;
    int32_t controlInterval = 32;
    StateVariableFilter inputLowPass[2];
    StateVariableFilter outputHighPass[2];
    StereoPitchShifter up;   // left and right
    StereoPitchShifter down;
    LinearRamp amount;
    float shineCoefficient = 0.0f;
    float shine = 0.0f;
    float shineTarget = 0.0f;
    LinearRamp upperGain;
    LinearRamp lowerGain;
    LinearRamp levelTaming;
    float highPassCoefficient = 0.0f;
    float highPassHz = 0.0f;
    float highPassTarget = 0.0f;
    int32_t lastInterval = 2;
    float lastGrainSeconds = 0.0f;
    Glide level;
    float upperGainNow = 1.0f;
    float upperGainStep = 0.0f;
    float lowerGainNow = 0.0f;
    float lowerGainStep = 0.0f;
    float designedLowPassHz = 0.0f;
    LawMemo<1> shineInput;
    float shineLowPassHz = 3000.0f; // the low-pass that shine alone asks for
    float designedHighPassHz = 0.0f;
    // The level law's target for the inputs it was last evaluated for.
    LawMemo<4> levelInputs;
    float levelTarget = 0.0f;

    LawMemo<4> loudestLevelInputs;
    float loudestLevel = 0.0f;
};

// loudestLevelDb's law, from the two ramps.
float bloomLevelDb (const LinearRamp& amount, const LinearRamp& levelTaming) noexcept;
} // namespace vorla
