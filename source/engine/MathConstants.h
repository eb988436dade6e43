#pragma once

namespace vorla
{
// M_PI is not standard C++ and is missing on some compilers without extra defines.
inline constexpr double pi = 3.14159265358979323846;

// For 10^x as exp (ln10 * x): a third of the cost of pow (10, x), same double result to within an ulp or two.
inline constexpr double ln10 = 2.30258509299404568402;
} // namespace vorla
