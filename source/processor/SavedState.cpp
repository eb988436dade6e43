#include "VorlaProcessor.h"

#include "StateDocument.h"
#include "ValueTexts.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace
{
const char* const editorWidthAttribute = "editorWidth";

// A stored value becomes a position when it loads and a value again when the
// state is next saved; in float arithmetic the two ways need not meet at once,
// so a state could load back a step off. The value is carried round until it
// comes back to itself: that value saves and loads back to itself and to the
// same position. Both conversions rise with their argument, so every round
// moves the value the same way as the first, and within the range it must
// stop: for every float of the log ranges, with either platform's maths
// library, after at most nine rounds.
float settledValue (const juce::RangedAudioParameter& parameter, float value)
{
    for (;;)
    {
        const auto next = parameter.convertFrom0to1 (parameter.convertTo0to1 (value));
        if (next == value)
            return value;
        value = next;
    }
}

// The integer a width's text starts with, read as the framework reads an
// integer (spaces, a minus sign, digits), but 0, as for a text without a
// number, when it does not fit a signed 32-bit integer: the framework's
// reading would wrap it into a width the processor never wrote.
int32_t readWidth (const juce::String& text)
{
    auto p = text.getCharPointer().findEndOfWhitespace();
    const bool negative = *p == '-';
    if (negative)
        ++p;

    const int64_t limit = negative ? -static_cast<int64_t> (INT32_MIN) : INT32_MAX;
    int64_t magnitude = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
    {
        magnitude = magnitude * 10 + (*p - '0');
        if (magnitude > limit)
            return 0;
    }
    return static_cast<int32_t> (negative ? -magnitude : magnitude);
}

// The parameter tree that a loaded document stands for, holding only what the
// processor itself writes: one PARAM child with an id and a value for each of
// its parameters that the document names, in the document's order. The next
// save then writes a state that loads again, whatever else the document held.
// As the framework does, a child of any tag counts by its id, the last child
// with an id wins, and a child without a value gives the default. A value that
// is not finite would reach its parameter as NaN or as a limit; it becomes the
// default too. (Finite values outside the range are limited by the framework.)
juce::ValueTree knownValues (const juce::XmlElement& xml, juce::AudioProcessorValueTreeState& parameters)
{
    juce::ValueTree tree (VorlaProcessor::stateType);

    for (const auto* child : xml.getChildIterator())
    {
        const auto id = child->getStringAttribute ("id");
        auto* parameter = parameters.getParameter (id);

        if (parameter == nullptr)
            continue;

        const auto defaultValue = parameter->convertFrom0to1 (parameter->getDefaultValue());
        const auto stored = child->hasAttribute ("value")
                                ? static_cast<float> (vorla::readLeadingNumber (child->getStringAttribute ("value")))
                                : defaultValue;
        const auto value = std::isfinite (stored) ? stored : defaultValue;

        auto param = tree.getChildWithProperty ("id", id);
        if (! param.isValid())
        {
            param = juce::ValueTree ("PARAM");
            param.setProperty ("id", id, nullptr);
            tree.appendChild (param, nullptr);
        }
        param.setProperty ("value", settledValue (*parameter, value), nullptr);
    }

    return tree;
}

// Blobs whose text the framework's XML reader cannot take safely are refused
// like any other that is not ours: blobs far larger than the processor writes,
// text that is not strict UTF-8, and any document of another shape than the
// one written here. Blobs too short to hold text are left to the framework's
// own test.
bool isSafeForTheXmlReader (const void* data, int sizeInBytes)
{
    if (data == nullptr || static_cast<size_t> (sizeInBytes) > vorla::maxStateBytes)
        return false;

    if (sizeInBytes <= 8)
        return true;

    // The same text that the framework reads: up to the length it stores, the
    // end of the blob or the first NUL.
    const auto* bytes = static_cast<const char*> (data);
    const auto storedLength = static_cast<int> (juce::ByteOrder::littleEndianInt (bytes + 4));
    const auto length = juce::jmax (0, juce::jmin (sizeInBytes - 8, storedLength));
    const std::string_view text (bytes + 8, ::strnlen (bytes + 8, static_cast<size_t> (length)));

    return vorla::isPlainStateDocument (text);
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

    if (xml->hasAttribute (editorWidthAttribute))
        editorWidth.store (readWidth (xml->getStringAttribute (editorWidthAttribute)), std::memory_order_relaxed);

    // A tag that differs only in letter case is still ours; the new tree has the
    // processor's own spelling, so the next save writes that.
    parameters.replaceState (knownValues (*xml, parameters));
    updateHostDisplay (ChangeDetails().withParameterInfoChanged (true));
    return true;
}
