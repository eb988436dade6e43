#include "VorlaProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

namespace
{
const char* const editorWidthAttribute = "editorWidth";

// A stored value that is not finite would reach its parameter as NaN or as a
// limit; it becomes the parameter's default instead. (Finite values outside the
// range are limited to it by the framework.) The parameter tree takes its
// values from every child with a matching id, whatever the child's tag, so
// every child is looked at.
void replaceNonFiniteValues (juce::XmlElement& xml, juce::AudioProcessorValueTreeState& parameters)
{
    for (auto* child : xml.getChildIterator())
    {
        auto* parameter = parameters.getParameter (child->getStringAttribute ("id"));

        if (parameter != nullptr && child->hasAttribute ("value")
            && ! std::isfinite (static_cast<float> (child->getDoubleAttribute ("value"))))
        {
            child->setAttribute ("value", parameter->convertFrom0to1 (parameter->getDefaultValue()));
        }
    }
}

// Blobs whose text the framework's XML reader cannot take safely are ignored
// like any other that is not ours: text that is not valid UTF-8 (the reader can
// walk past its end: a lead byte of 0xf8 or above, a value beyond U+10FFFF, a
// sequence cut short), and a processing instruction anywhere but in front of
// the root (the reader loops for ever on one that is followed by text inside an
// element). Blobs too short to hold text are left to the framework's own test.
bool isSafeForTheXmlReader (const void* data, int sizeInBytes)
{
    if (data == nullptr)
        return false;

    if (sizeInBytes <= 8)
        return true;

    // The same text that the framework reads: up to the length it stores, the
    // end of the blob or the first NUL.
    const auto* bytes = static_cast<const char*> (data);
    const auto storedLength = static_cast<int> (juce::ByteOrder::littleEndianInt (bytes + 4));
    const auto length = juce::jmax (0, juce::jmin (sizeInBytes - 8, storedLength));
    const std::string_view text (bytes + 8, ::strnlen (bytes + 8, static_cast<size_t> (length)));

    if (! juce::CharPointer_UTF8::isValidString (text.data(), static_cast<int> (text.size())))
        return false;

    auto rest = text.substr (std::min (text.find_first_not_of (" \t\r\n"), text.size()));
    if (rest.substr (0, 2) == "<?")
    {
        const auto headerEnd = rest.find ("?>");
        rest = headerEnd == std::string_view::npos ? std::string_view() : rest.substr (headerEnd + 2);
    }
    return rest.find ("<?") == std::string_view::npos;
}
} // namespace

void VorlaProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto xml = parameters.copyState().createXml();

    if (xml == nullptr)
        return;

    if (const auto width = editorWidth.load (std::memory_order_relaxed); width > 0)
        xml->setAttribute (editorWidthAttribute, width);

    copyXmlToBinary (*xml, destData);
}

void VorlaProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (! isSafeForTheXmlReader (data, sizeInBytes))
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (stateType))
        return;

    // A tag that differs only in letter case is still ours; the tree keeps its
    // own spelling, so the next save writes it unchanged.
    xml->setTagName (stateType);

    if (xml->hasAttribute (editorWidthAttribute))
    {
        editorWidth.store (xml->getIntAttribute (editorWidthAttribute), std::memory_order_relaxed);
        xml->removeAttribute (editorWidthAttribute);
    }

    replaceNonFiniteValues (*xml, parameters);
    parameters.replaceState (juce::ValueTree::fromXml (*xml));
    updateHostDisplay (ChangeDetails().withParameterInfoChanged (true));
}
