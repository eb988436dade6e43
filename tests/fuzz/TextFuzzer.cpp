// Arbitrary text typed into every parameter: each reading is a finite value
// inside the parameter's range, and so is the parameter after taking it.

#include "FuzzProcessor.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Text from a host, the way a wrapper that receives UTF-8 takes it: the
    // framework's sized conversion after its validity test (its unsized one
    // copies overlong forms into a buffer sized for their shorter decoding).
    const std::string bytes (reinterpret_cast<const char*> (data), size);
    if (! juce::CharPointer_UTF8::isValidString (bytes.c_str(), static_cast<int> (bytes.size())))
        return 0;
    const auto text = juce::String::fromUTF8 (bytes.c_str(), static_cast<int> (bytes.size()));

    auto& processor = vorla::fuzz::processor();
    for (auto* parameter : processor.getParameters())
    {
        const float normalised = parameter->getValueForText (text);
        if (! (normalised >= 0.0f && normalised <= 1.0f))
            vorla::fuzz::fail ("text \"" + text + "\" reads as " + juce::String (normalised) + " in " + parameter->getName (64));

        parameter->setValueNotifyingHost (normalised);
    }
    vorla::fuzz::checkParameterValues (processor, "text input");
    return 0;
}
