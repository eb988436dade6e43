// Renders a scenario through the engine this file is built with.

#include "ScenarioRenderer.h"

#include "EngineTestAccess.h"
#include "engine/ReverbEngine.h"

#include <algorithm>
#include <memory>

namespace vorla
{
namespace
{
    // Builds a snapshot by walking parameterLayout in the same order as the values. For each entry
    // the value pointer is filled if present, else the index pointer, else the flag. An index is
    // truncated by the cast (2.9 becomes 2), and a flag is set when the value is at least 0.5.
    ParameterSnapshot snapshotOf (const scenarios::Values& v)
    {
        ParameterSnapshot s;
        for (size_t i = 0; i < v.size(); ++i)
        {
            const auto& field = parameterLayout[i]->field;
            if (field.value != nullptr)
                s.*field.value = v[i];
            else if (field.index != nullptr)
                s.*field.index = static_cast<int32_t> (v[i]);
            else
                s.*field.flag = v[i] >= 0.5f;
        }
        return s;
    }
} // namespace

scenarios::Rendering renderScenario (const scenarios::Scenario& scenario, EngineBuild build)
{
    scenarios::Rendering out;
    auto engine = std::make_unique<ReverbEngine>();
    EngineTestAccess::useBuild (*engine, build);
    engine->prepare (scenario.sampleRate, scenario.maxBlockSize);
    // The defaults are handed over right after prepare, so every rendering starts from the same
    // parameters before its first step.
    engine->setParameters (snapshotOf (scenarios::defaultValues()));

    std::vector<float> left, right;
    // Read cursor into the scenario's input. Only process steps advance it, so resets and prepares
    // consume no samples, and the process lengths together must fit within left and right.
    size_t position = 0;
    for (const auto& step : scenario.steps)
    {
        switch (step.kind)
        {
            case scenarios::Step::Kind::reset:
                engine->reset();
                break;
            case scenarios::Step::Kind::prepare:
                engine->prepare (step.sampleRate, step.maxBlockSize);
                // A re-prepare gets the defaults again, just as the first prepare did.
                engine->setParameters (snapshotOf (scenarios::defaultValues()));
                break;
            case scenarios::Step::Kind::process:
            {
                const auto n = static_cast<size_t> (step.length);
                // The block is copied into scratch buffers because process works on them in place
                // and the scenario is const.
                left.assign (scenario.left.begin() + static_cast<std::ptrdiff_t> (position),
                             scenario.left.begin() + static_cast<std::ptrdiff_t> (position + n));
                right.assign (scenario.right.begin() + static_cast<std::ptrdiff_t> (position),
                              scenario.right.begin() + static_cast<std::ptrdiff_t> (position + n));
                position += n;
                engine->setParameters (snapshotOf (step.values));
                engine->process (left.data(), right.data(), step.length);
                // Interleaved as L0 R0 L1 R1, so a block of n samples adds 2n floats.
                for (size_t i = 0; i < n; ++i)
                {
                    out.samples.push_back (left[i]);
                    out.samples.push_back (right[i]);
                }
                const auto& m = engine->meters();
                // Five meters are read in this fixed order after every process step, so meters
                // holds five entries per block.
                for (const auto* meter : { &m.swell, &m.inputPeak, &m.wetPeak, &m.burnActivity, &m.breatheDepth })
                    out.meters.push_back (meter->load (std::memory_order_relaxed));
                break;
            }
        }
    }
    return out;
}
} // namespace vorla
