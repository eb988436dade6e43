#pragma once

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
} // namespace vorla
