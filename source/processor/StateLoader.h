#pragma once

#include <cstddef>

namespace vorla
{
// The largest saved state that is looked at: what the processor writes stays
// under 2 KB, and the framework's XML reader takes time out of all proportion
// to some larger texts. Both formats refuse a larger state before reading it.
inline constexpr size_t maxStateBytes = 64 * 1024;

// A processor whose state loading says whether it took the state, so that a
// format wrapper can give its host a true answer. setStateInformation cannot:
// the framework gives it no result.
class StateLoader
{
public:
    // Restores the state from a blob; false when the blob was refused and
    // nothing changed.
    virtual bool loadState (const void* data, int sizeInBytes) = 0;

protected:
    ~StateLoader() = default;
};
} // namespace vorla
