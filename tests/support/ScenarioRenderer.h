#pragma once

#include "RenderScenarios.h"

namespace vorla
{
// Renders the scenario through a fresh engine: prepared at the scenario's rate
// and block size and given the defaults, as the processor does, then step by step.
scenarios::Rendering renderScenario (const scenarios::Scenario& scenario);
} // namespace vorla
