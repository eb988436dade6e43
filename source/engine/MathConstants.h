#pragma once

namespace vorla
{
// M_PI is not standard C++ and is missing on some compilers without extra defines.
inline constexpr double pi = 3.14159265358979323846;
} // namespace vorla
