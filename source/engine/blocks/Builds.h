#pragma once

#ifndef VORLA_SCALAR_LANES
  #define VORLA_SCALAR_LANES 0
#endif

// The engine's sample path is compiled twice, into one binary: once for any
// x86-64 processor (SSE2) and once for processors with AVX2, whose eight-lane
// types (Lanes.h) are 256 bits wide. Each function of the path is a template
// on the build, written once and instantiated for both: the AVX2 build's
// instances between VORLA_BEGIN_AVX2_BUILD and VORLA_END_AVX2_BUILD, which
// compile them for AVX2. Neither uses fused multiply-adds, so both compute the
// same samples. The engine picks a build once per instance (ReverbEngine).
//
// GCC compiles the AVX2 build; clang's builds (the sanitizer and fuzzing
// stages) and the scalar-lane build run the plain one only.
#if defined(__GNUC__) && ! defined(__clang__) && ! VORLA_SCALAR_LANES
  #define VORLA_AVX2_BUILD 1
  #define VORLA_BEGIN_AVX2_BUILD _Pragma ("GCC push_options") _Pragma ("GCC target (\"avx2\")")
  #define VORLA_END_AVX2_BUILD _Pragma ("GCC pop_options")
#else
  #define VORLA_AVX2_BUILD 0
  #define VORLA_BEGIN_AVX2_BUILD
  #define VORLA_END_AVX2_BUILD
#endif

namespace vorla
{
struct PlainBuild
{
};
struct Avx2Build
{
};

enum class EngineBuild
{
    plain,
    avx2
};

// The build this machine runs best: AVX2 where the processor and the system
// support it and the binary has that build.
EngineBuild machineBuild() noexcept;

// Calls run with the tag of the given build, PlainBuild or Avx2Build.
template <typename Run>
void inBuild (EngineBuild build, Run&& run) noexcept
{
    if (VORLA_AVX2_BUILD && build == EngineBuild::avx2)
        run (Avx2Build {});
    else
        run (PlainBuild {});
}
} // namespace vorla
