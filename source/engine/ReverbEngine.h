#pragma once

#include "ControlClock.h"
#include "MeterPublisher.h"
#include "IdleGate.h"
#include "OutputStage.h"
#include "ParameterTable.h"
#include "WetChain.h"
#include "blocks/Builds.h"
#include "WetMix.h"
#include "modules/InputAnalyser.h"

#include <cstdint>
#include <vector>

namespace vorla
{
// The whole signal processing of one plug-in instance.
//
// prepare runs on the host's thread while no process call is under way; reset
// never overlaps a process call (hosts call it between blocks, on either
// thread); setParameters and process run on the audio thread once per block.
// Nothing on the audio thread allocates, locks or throws.
//
// A sub-block's road: the input is copied; between control ticks the input is
// analysed and, in runs, the wet chain and the wet mix make the wet pair (or,
// while idle on a silent input, only the upkeep runs); then the output stage
// tilts the wet pair and mixes it with the dry input into the host's buffers,
// and the meters are published.
class ReverbEngine
{
public:
    void prepare (double sampleRate, int32_t maxBlockSize);
    void reset();
    void setParameters (const ParameterSnapshot& snapshot) noexcept;
    void process (float* left, float* right, int32_t numSamples) noexcept;

    const EngineMeters& meters() const noexcept { return meterPublisher.readings(); }
    bool isIdle() const noexcept { return idleGate.isIdle(); }
    int32_t controlInterval() const noexcept { return clock.interval(); }

private:
    friend struct EngineTestAccess;

    // The sample path, in the build chosen (see blocks/Builds.h).
    template <typename Build>
    void processBlock (float* left, float* right, int32_t numSamples) noexcept;
    template <typename Build>
    void processSubBlock (float* left, float* right, int32_t n) noexcept;
    void controlTick() noexcept;
    // n host samples from index on, sanitised into runLeft and runRight and heard by the idle gate.
    void sanitise (int32_t index, int32_t n) noexcept;
    void processIdle (int32_t index, int32_t count) noexcept;
    template <typename Build>
    void processChain (int32_t index, int32_t count) noexcept;
    void flush() noexcept;

    // The build a new engine runs: the machine's best (only the tests choose
    // another, through EngineTestAccess).
    static EngineBuild& buildForNewEngines() noexcept
    {
        static EngineBuild chosen = machineBuild();
        return chosen;
    }

    EngineBuild build = buildForNewEngines();
    int32_t maxBlockSize = 512;
    bool snap = true;

    ControlClock clock;
    IdleGate idleGate;
    InputAnalyser analyser;
    WetChain chain;
    WetMix wetMix;
    OutputStage output;
    MeterPublisher meterPublisher;

    // The sub-block: the host input as received, the wet pair, and what the
    // idle upkeep and the input tell about them.
    std::vector<float> dryLeft, dryRight, wetLeft, wetRight;
    bool inputPositiveZero = false; // every input sample is +0, bit for bit
    int32_t idleWetSamples = 0;     // wet samples the idle upkeep set to +0

    // A run: the sanitised input, its swell, and what the chain makes of it.
    float runLeft[ChainRun::capacity], runRight[ChainRun::capacity], runSwell[ChainRun::capacity];
    ChainRun chainRun;
};
} // namespace vorla
