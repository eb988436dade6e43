#include "VorlaProcessor.h"

#include <cmath>

namespace
{
const char* const editorWidthAttribute = "editorWidth";

// A stored value that is not finite would reach its parameter as NaN or as a
// limit; it becomes the parameter's default instead. (Finite values outside the
// range are limited to it by the framework.)
void replaceNonFiniteValues (juce::XmlElement& xml, juce::AudioProcessorValueTreeState& parameters)
{
    for (auto* child : xml.getChildWithTagNameIterator ("PARAM"))
    {
        auto* parameter = parameters.getParameter (child->getStringAttribute ("id"));

        if (parameter != nullptr && child->hasAttribute ("value")
            && ! std::isfinite (static_cast<float> (child->getDoubleAttribute ("value"))))
        {
            child->setAttribute ("value", parameter->convertFrom0to1 (parameter->getDefaultValue()));
        }
    }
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
