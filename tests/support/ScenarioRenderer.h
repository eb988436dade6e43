#pragma once

#include "RenderScenarios.h"

#include "engine/blocks/Builds.h"

namespace vorla
{
// Renders the scenario through a fresh engine running the given build of its
// sample path: prepared at the scenario's rate and block size and given the
// defaults, as the processor does, then step by step.
scenarios::Rendering renderScenario (const scenarios::Scenario& scenario, EngineBuild build = machineBuild());
} // namespace vorla
