#include "VorlaProcessor.h"

#include "StateDocument.h"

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

// Blobs whose text the framework's XML reader cannot take safely are refused
// like any other that is not ours: text that is not valid UTF-8 (the reader can
// walk past its end: a lead byte of 0xf8 or above, a value beyond U+10FFFF, a
// sequence cut short), and any document of another shape than the one written
// here. Blobs too short to hold text are left to the framework's own test.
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

    return juce::CharPointer_UTF8::isValidString (text.data(), static_cast<int> (text.size()))
        && vorla::isPlainStateDocument (text);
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
    loadState (data, sizeInBytes);
}

bool VorlaProcessor::loadState (const void* data, int sizeInBytes)
{
    if (! isSafeForTheXmlReader (data, sizeInBytes))
        return false;

    const auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (stateType))
        return false;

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
    return true;
}
