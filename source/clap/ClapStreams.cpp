/*
 * Loops over host stream callbacks until a buffer is fully written or a stream is read to its end,
 * since one call may move fewer bytes than asked.
 */
#include "ClapStreams.h"

namespace vorla
{
bool writeAll (const clap::ostream& stream, const void* data, size_t size)
{
    if (stream.write == nullptr)
        return false;

    auto* bytes = static_cast<const char*> (data);

    while (size > 0)
    {
        const auto written = stream.write (&stream, bytes, size);

        // A zero-byte write counts as a stall and fails rather than looping forever; a count above
        // what remained is refused too.
        if (written <= 0 || (uint64_t) written > size)
            return false;

        bytes += written;
        size -= (size_t) written;
    }

    return true;
}

bool readAll (const clap::istream& stream, juce::MemoryBlock& dest, size_t maxBytes)
{
    if (stream.read == nullptr)
        return false;

    char chunk[4096];

    for (;;)
    {
        const auto got = stream.read (&stream, chunk, sizeof (chunk));

        if (got == 0)
            return true;

        // The running total is checked before appending, so dest never exceeds maxBytes; e.g. with
        // maxBytes 10000 and 8192 bytes read, a further 4096-byte chunk fails.
        if (got < 0 || (uint64_t) got > sizeof (chunk) || dest.getSize() + (size_t) got > maxBytes)
            return false;

        dest.append (chunk, (size_t) got);
    }
}
} // namespace vorla
