#pragma once

#include "blocks/Shortcuts.h"

#include <array>
#include <cstddef>
#include <cstring>

namespace vorla
{
// The last inputs of a costly control-rate law, so that the law is evaluated
// again only when one of them has changed: a settled or silent engine keeps
// most laws' inputs constant from tick to tick. Inputs compare bit for bit,
// so -0 and +0 count as different, like everything a law could tell apart.
template <size_t N>
struct LawMemo
{
    std::array<double, N> inputs {};
    bool valid = false;

    // True when the law has to be evaluated for these inputs, which it then keeps.
    bool changed (const std::array<double, N>& next) noexcept
    {
        if (! plainRendering && valid && std::memcmp (inputs.data(), next.data(), sizeof (inputs)) == 0)
            return false;
        inputs = next;
        valid = true;
        return true;
    }
};
} // namespace vorla
