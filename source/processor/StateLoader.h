#pragma once

namespace vorla
{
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
