// Arbitrary text typed into every parameter: each reading is a finite value
// inside the parameter's range, and so is the parameter after taking it.

#include "FuzzProcessor.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Hosts hand over their text as valid Unicode; anything else is not text.
    if (! juce::CharPointer_UTF8::isValidString (reinterpret_cast<const char*> (data), static_cast<int> (size)))
        return 0;

    const std::string bytes (reinterpret_cast<const char*> (data), size);
    const juce::String text (juce::CharPointer_UTF8 (bytes.c_str()));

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
