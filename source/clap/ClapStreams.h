#pragma once

#include "ClapAbi.h"

#include <juce_core/juce_core.h>

namespace vorla
{
// Host streams may move fewer bytes than asked for in one call: these loop
// until everything is through, the stream ends, or it reports an error.

// Writes all of data; false on a stream error or a stream that stalls.
bool writeAll (const clap::ostream& stream, const void* data, size_t size);

// Reads until the end of the stream into dest; false on a stream error, a
// stream that claims more than it was asked for, or more than maxBytes.
bool readAll (const clap::istream& stream, juce::MemoryBlock& dest, size_t maxBytes);
} // namespace vorla
