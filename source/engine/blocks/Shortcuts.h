#pragma once

#include <cstdint>

#ifndef VORLA_PLAIN_RENDERING
  #define VORLA_PLAIN_RENDERING 0
#endif

namespace vorla
{
// The engine skips work wherever it can keep the samples: idle stretches, the
// choir written ahead, law caches, and batched steps and writes. A plain build
// (VORLA_PLAIN_RENDERING, for a test that renders it beside the real one)
// turns every one of them off and goes sample by sample.
inline constexpr bool plainRendering = VORLA_PLAIN_RENDERING != 0;

// The modules process the samples between two control ticks module by module,
// in runs of at most this many, with their states held in registers.
inline constexpr int32_t maxRun = 64;
} // namespace vorla
