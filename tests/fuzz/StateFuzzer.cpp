// Arbitrary bytes as a saved state: nothing breaks, and every parameter keeps
// a finite value inside its range.

#include "FuzzProcessor.h"

#include <cstddef>
#include <cstdint>
#include <limits>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > static_cast<size_t> (std::numeric_limits<int>::max()))
        return 0;

    auto& processor = vorla::fuzz::processor();
    processor.setStateInformation (data, static_cast<int> (size));
    vorla::fuzz::checkParameterValues (processor, "setStateInformation");

    // What loads must save and load again the same way.
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    processor.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    vorla::fuzz::checkParameterValues (processor, "a save and load");
    return 0;
}
