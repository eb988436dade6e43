/*
 * Tests the processor's saved state: the blob getStateInformation writes, what setStateInformation
 * and loadState restore from it, and how they treat malformed, hostile or odd input. Blobs use the
 * framework's binary XML frame: a four-byte magic, a four-byte little-endian length, the UTF-8
 * text and one zero byte. frame builds these by hand so the length or magic can be wrong on
 * purpose. Round-trip tests load a state, save it, load that save into a fresh instance, and
 * compare positions, values and saved bytes.
 */
#include "processor/VorlaProcessor.h"
#include "support/HostileStates.h"
#include "support/LogRangeValues.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace
{
juce::MemoryBlock save (VorlaProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

void load (VorlaProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
}

// Returns null if the bytes do not parse as a framed XML element. Callers dereference it directly
// when the processor's own save is expected to parse.
std::unique_ptr<juce::XmlElement> savedXml (VorlaProcessor& processor)
{
    const auto block = save (processor);
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
}

// Reads four bytes from offset, lowest address first; for example, 10 01 00 00 gives 0x110, which
// is 272.
uint32_t readLittleEndian (const juce::MemoryBlock& block, size_t offset)
{
    const auto* bytes = static_cast<const uint8_t*> (block.getData()) + offset;
    return static_cast<uint32_t> (bytes[0]) | static_cast<uint32_t> (bytes[1]) << 8
         | static_cast<uint32_t> (bytes[2]) << 16 | static_cast<uint32_t> (bytes[3]) << 24;
}

// The binary XML frame written by hand, so malformed variants can be built.
juce::MemoryBlock frame (const juce::String& text, std::optional<uint32_t> statedLength = {}, uint32_t magic = 0x21324356)
{
    const auto utf8 = text.toStdString();
    // With no stated length, the header holds the UTF-8 byte count of the text, not counting the
    // trailing zero.
    const auto length = statedLength.value_or (static_cast<uint32_t> (utf8.size()));
    juce::MemoryBlock block;

    // Each 32-bit word is written lowest byte first, so the default magic begins with 0x56, as
    // BlobIsTheFrameworksBinaryXml expects.
    for (auto word : { magic, length })
        for (int shift = 0; shift < 32; shift += 8)
            block.append (std::array<uint8_t, 1> { static_cast<uint8_t> (word >> shift) }.data(), 1);

    block.append (utf8.data(), utf8.size());
    // Adds the terminating zero byte, so an honest frame is 8 + length + 1 bytes long.
    block.append ("", 1);
    return block;
}

juce::MemoryBlock frame (const juce::XmlElement& xml, std::optional<uint32_t> statedLength = {})
{
    // Formats the element as single-line text, then frames it, optionally with a false length.
    return frame (xml.toString (juce::XmlElement::TextFormat().singleLine()), statedLength);
}

class SavedStateTest : public testing::Test
{
protected:
    float value (const char* id) { return processor.parameters.getRawParameterValue (id)->load(); }

    void setValue (const char* id, float plain)
    {
        auto* parameter = processor.parameters.getParameter (id);
        // Converts a plain value in the parameter's units to its 0..1 position and sets it through
        // the host-notifying path, as a user edit would.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
    }

    // A state that differs from the defaults everywhere that matters here.
    void setSomething()
    {
        setValue ("decay", 8.0f);
        setValue ("mode", 2.0f);
        setValue ("lowcut", 200.0f);
        processor.editorWidth = 700;
    }

    // A saved blob with one PARAM value replaced.
    std::unique_ptr<juce::XmlElement> withValue (const char* id, const juce::String& text)
    {
        // Starts from the processor's current save and rewrites only PARAM children with the
        // matching id, so the rest of the blob stays valid.
        auto xml = savedXml (processor);

        for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
            if (child->getStringAttribute ("id") == id)
                child->setAttribute ("value", text);

        return xml;
    }

    VorlaProcessor processor;
};

// The blob must start with bytes 56 43 32 21, carry a length equal to the size minus 9 (8 header
// bytes plus the zero), and end in zero. Until a width is set, the root is VORLA with 21 children
// and no editorWidth.
TEST_F (SavedStateTest, BlobIsTheFrameworksBinaryXml)
{
    const auto block = save (processor);
    const auto* bytes = static_cast<const uint8_t*> (block.getData());

    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    EXPECT_EQ (readLittleEndian (block, 4), block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const auto xml = savedXml (processor);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "VORLA");
    EXPECT_FALSE (xml->hasAttribute ("editorWidth"));
    EXPECT_EQ (xml->getNumChildElements(), 21);
}

TEST_F (SavedStateTest, EditorWidthIsSavedOnlyOnceSet)
{
    processor.editorWidth = 930;
    // Once set, the width is written as a decimal attribute on the root.
    EXPECT_EQ (savedXml (processor)->getStringAttribute ("editorWidth"), "930");
}

TEST_F (SavedStateTest, RestoresIntoAFreshInstanceAndSavesTheSameAgain)
{
    setSomething();
    const auto first = save (processor);

    VorlaProcessor fresh;
    load (fresh, first);

    // Float parameters are compared with the source's own loaded values rather than the plain
    // inputs. Mode is an index and must be exactly 2.
    EXPECT_FLOAT_EQ (fresh.parameters.getRawParameterValue ("decay")->load(), value ("decay"));
    EXPECT_EQ (fresh.parameters.getRawParameterValue ("mode")->load(), 2.0f);
    EXPECT_FLOAT_EQ (fresh.parameters.getRawParameterValue ("lowcut")->load(), value ("lowcut"));
    // The width must come back in the atomic member, not as a property of the parameter tree.
    EXPECT_EQ (fresh.editorWidth.load(), 700);
    EXPECT_FALSE (fresh.parameters.state.hasProperty ("editorWidth"));

    const auto second = save (fresh);
    // Saving the restored instance must reproduce the first blob byte for byte.
    EXPECT_EQ (first, second);
}

TEST_F (SavedStateTest, TagInAnotherLetterCaseIsLoadedAndSavedAsVORLA)
{
    VorlaProcessor source;
    source.parameters.getParameter ("mix")->setValueNotifyingHost (0.25f);
    auto xml = savedXml (source);
    xml->setTagName ("vorla");

    // The root tag is matched without regard to case on load, and the tree's type is still VORLA
    // afterwards, so the next save writes upper case.
    load (processor, frame (*xml));

    EXPECT_FLOAT_EQ (value ("mix"), 0.25f);
    EXPECT_EQ (processor.parameters.state.getType().toString(), "VORLA");
    EXPECT_EQ (savedXml (processor)->getTagName(), "VORLA");
}

// A width that does not fit the processor's 32-bit integer reads as a text
// without a number does; a width of 0 or less is not saved again.
TEST_F (SavedStateTest, EditorWidthAttributeIsReadAsItsLeadingInteger)
{
    // Leading spaces are skipped and trailing text ignored, so "812px" gives 812. 2147483647 and
    // -2147483648 are the int32 limits and load as written; one past either limit, or a longer
    // number, loads as 0. Leading zeros do not count toward overflow.
    const std::pair<const char*, int> cases[] {
        { "5000", 5000 },
        { "812px", 812 },
        { " 930", 930 },
        { "wide", 0 },
        { "-3", -3 },
        { "2147483647", 2147483647 },
        { "2147483648", 0 },
        { "99999999999", 0 },
        { "000000000000000000001240", 1240 },
        { "-2147483648", -2147483647 - 1 },
        { "-2147483649", 0 },
        { "18446744073709551617", 0 },
    };

    for (const auto& [text, expected] : cases)
    {
        // Each case starts from a saved width of 700, so the loaded width comes only from the
        // edited attribute.
        processor.editorWidth = 700;
        auto xml = savedXml (processor);
        xml->setAttribute ("editorWidth", text);
        load (processor, frame (*xml));
        EXPECT_EQ (processor.editorWidth.load(), expected) << text;
        // A width loads even when it is 0 or less, such as -3, but only a positive width is
        // written back.
        EXPECT_EQ (savedXml (processor)->hasAttribute ("editorWidth"), expected > 0) << text;
    }
}

TEST_F (SavedStateTest, BlobWithoutEditorWidthKeepsTheCurrentWidth)
{
    // This blob has no editorWidth, so loading it must leave the width of 1200 set after saving.
    const auto blob = save (processor);
    processor.editorWidth = 1200;
    load (processor, blob);
    EXPECT_EQ (processor.editorWidth.load(), 1200);
}

TEST_F (SavedStateTest, StatedLengthBeyondTheDataIsCutToTheData)
{
    setSomething();
    auto xml = savedXml (processor);
    VorlaProcessor fresh;
    // A header claiming 1000000 bytes is cut to the data present, so the width of 700 and mode 2
    // still load.
    load (fresh, frame (*xml, 1000000u));
    EXPECT_EQ (fresh.editorWidth.load(), 700);
    EXPECT_EQ (fresh.parameters.getRawParameterValue ("mode")->load(), 2.0f);
}

TEST_F (SavedStateTest, MalformedBlobsChangeNothing)
{
    setSomething();
    // Each bad blob is loaded over the state from setSomething. The next save must still equal
    // this one, and the width must stay 700, so nothing is partly loaded.
    const auto before = save (processor);

    auto otherTag = savedXml (processor);
    otherTag->setTagName ("VORLAX");
    otherTag->setAttribute ("editorWidth", 1500);

    const auto valid = frame (*savedXml (processor));
    // Covers a blob shorter than the header, a zero length, a length with the top bit set, a magic
    // one above the framework's, text that is not XML or stops mid-attribute, a root of another
    // name, and bare XML with no frame. Several carry a width of 1500, so a partial load would
    // show.
    const std::pair<const char*, juce::MemoryBlock> blobs[] {
        { "empty", juce::MemoryBlock() },
        { "header only", juce::MemoryBlock (valid.getData(), 8) },
        { "zero length", frame ("<VORLA/>", 0u) },
        { "length with the top bit set", frame ("<VORLA/>", 0x80000010u) },
        { "wrong magic", frame ("<VORLA editorWidth=\"1500\"/>", {}, 0x21324357) },
        { "not xml", frame ("definitely not xml") },
        { "truncated xml", frame ("<VORLA editorWidth=\"1500\"><PARAM id=\"mix\" val") },
        { "other root tag", frame (*otherTag) },
        { "raw xml without the frame", juce::MemoryBlock ("<VORLA editorWidth=\"1500\"/>", 27) },
    };

    for (const auto& [name, blob] : blobs)
    {
        load (processor, blob);
        EXPECT_EQ (save (processor), before) << name;
        EXPECT_EQ (processor.editorWidth.load(), 700) << name;
    }

    // A null pointer with size 0 is also accepted without changing anything.
    processor.setStateInformation (nullptr, 0);
    EXPECT_EQ (save (processor), before);
}

TEST_F (SavedStateTest, HostileStatesAreRefusedAtOnceAndChangeNothing)
{
    setSomething();
    const auto before = save (processor);

    for (const auto& [name, bytes] : vorla::test::hostileStates())
    {
        // The watchdog is named after each case and given 20 seconds around the load.
        const vorla::test::Watchdog watchdog ("loading the state: " + name, std::chrono::seconds (20));
        EXPECT_FALSE (processor.loadState (bytes.data(), static_cast<int> (bytes.size()))) << name;
        EXPECT_EQ (save (processor), before) << name;

        for (auto* parameter : processor.getParameters())
            EXPECT_TRUE (std::isfinite (parameter->getValue())) << name;
    }

    // What the processor writes is taken, and so is the same state with its
    // root in lower case.
    VorlaProcessor source;
    source.parameters.getParameter ("mix")->setValueNotifyingHost (0.25f);
    const auto written = save (source);
    EXPECT_TRUE (processor.loadState (written.getData(), static_cast<int> (written.getSize())));
    EXPECT_FLOAT_EQ (value ("mix"), 0.25f);

    auto xml = savedXml (source);
    xml->setTagName ("vorla");
    const auto lowerCase = frame (*xml);
    // Moving mix to 0.5 first shows that the lower-case load sets it back to 0.25.
    setValue ("mix", 0.5f);
    EXPECT_TRUE (processor.loadState (lowerCase.getData(), static_cast<int> (lowerCase.getSize())));
    EXPECT_FLOAT_EQ (value ("mix"), 0.25f);
}

// The parameters' values and the editor width, as a state restores them.
struct Restored
{
    // Normalised positions in getParameters order, compared exactly by operator==.
    std::vector<float> values;
    int32_t editorWidth;

    // A width of 0 or less means never set, and is not saved.
    explicit Restored (VorlaProcessor& p) : editorWidth (std::max (0, p.editorWidth.load()))
    {
        for (auto* parameter : p.getParameters())
            values.push_back (parameter->getValue());
    }

    bool operator== (const Restored& other) const { return values == other.values && editorWidth == other.editorWidth; }
};

// Whatever a load accepts saves back into a state that loads again, into a
// fresh instance, with the same values: the processor keeps only what it
// writes itself. Its editor has been open, so a width is saved too.
void expectSavesBackLoadable (const void* data, size_t size, const std::string& name)
{
    VorlaProcessor processor;
    processor.editorWidth = 930;
    // States that loadState refuses return here, so only accepted states are checked.
    if (! processor.loadState (data, static_cast<int> (size)))
        return;

    const auto saved = save (processor);
    VorlaProcessor fresh;
    EXPECT_TRUE (fresh.loadState (saved.getData(), static_cast<int> (saved.getSize()))) << name;
    EXPECT_TRUE (Restored (fresh) == Restored (processor)) << name;

    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), static_cast<int> (saved.getSize()));
    ASSERT_NE (xml, nullptr) << name;
    // The re-saved root keeps at most one attribute, editorWidth, and exactly 21 children; unknown
    // attributes and extra children from the loaded text are dropped.
    EXPECT_LE (xml->getNumAttributes(), 1) << name;
    EXPECT_EQ (xml->getNumChildElements(), 21) << name;
}

// Each odd text must load with mix at 0.25. This includes mix given twice (the later 0.25 wins
// over 0.9), mix written as character references, mix on a child tagged X, and mix beside a decay
// that overflows or has no value. The hostile states get the same save-back check; any that are
// refused are skipped.
TEST (SavedStateRoundTrip, OddStatesThatLoadSaveBackLoadable)
{
    const std::string param = "<PARAM id=\"mix\" value=\"0.25\"/>";
    const std::pair<const char*, std::string> accepted[] {
        { "eight unknown attributes on the root",
          "<VORLA a=\"1\" b=\"2\" c=\"3\" d=\"4\" e=\"5\" f=\"6\" g=\"7\" h=\"8\">" + param + "</VORLA>" },
        { "unknown attributes on a child", "<VORLA><PARAM id=\"mix\" value=\"0.25\" a=\"1\" b=\"&#55295;\"/></VORLA>" },
        { "children the processor does not know", "<VORLA>" + param + "<PARAM id=\"volume\" value=\"1\"/><X/><Y a=\"b\"/></VORLA>" },
        { "a known id under another tag", "<VORLA><X id=\"mix\" value=\"0.25\"/></VORLA>" },
        { "the same id twice", "<VORLA><PARAM id=\"mix\" value=\"0.9\"/>" + param + "</VORLA>" },
        { "text between the children", "<VORLA>text &amp; more" + param + "</VORLA>" },
        { "characters beyond ASCII", "<VORLA a=\"\xc3\xa9\xf0\x9f\x8e\xb5\">" + param + "</VORLA>" },
        { "a value as references", "<VORLA><PARAM id=\"mix\" value=\"&#48;.&#x32;5\"/></VORLA>" },
        { "an exponent past an int", "<VORLA><PARAM id=\"decay\" value=\"1e99999999999\"/>" + param + "</VORLA>" },
        { "a child without a value", "<VORLA><PARAM id=\"decay\"/>" + param + "</VORLA>" },
    };

    for (const auto& [name, text] : accepted)
    {
        const auto bytes = vorla::test::stateFrame (text);
        VorlaProcessor processor;
        EXPECT_TRUE (processor.loadState (bytes.data(), static_cast<int> (bytes.size()))) << name;
        EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue ("mix")->load(), 0.25f) << name;
        expectSavesBackLoadable (bytes.data(), bytes.size(), name);
    }

    for (const auto& [name, bytes] : vorla::test::hostileStates())
        expectSavesBackLoadable (bytes.data(), bytes.size(), name);
}

// Values a user or an old project could hold, spread over every range (equal
// steps of position, and whole numbers in the units shown): each loads, saves
// and loads back to the same position, though a position and a value need not
// map onto each other exactly in float arithmetic.
TEST (SavedStateRoundTrip, ValuesAcrossEveryRangeLoadBackToTheirPositions)
{
    VorlaProcessor layout;
    constexpr int states = 64;

    for (int k = 0; k < states; ++k)
    {
        std::string text = "<VORLA>";
        for (auto* p : layout.getParameters())
        {
            const auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p);
            // Position is k/64 plus 0, 0.37 or 0.74 steps, chosen by parameter index mod 3, then
            // clamped to 0..1. For example, k = 10 and index 4 give (10 + 0.37)/64, about 0.162.
            const auto position = (static_cast<float> (k) + 0.37f * static_cast<float> (p->getParameterIndex() % 3)) / states;
            const auto value = parameter->convertFrom0to1 (juce::jlimit (0.0f, 1.0f, position));
            // Even k write the value to 7 digits. Odd k write it rounded to a whole number, which
            // can fall between positions.
            const auto shown = k % 2 == 0 ? juce::String (value, 7) : juce::String (std::round (value));
            text += "<PARAM id=\"" + parameter->getParameterID().toStdString() + "\" value=\"" + shown.toStdString() + "\"/>";
        }
        text += "</VORLA>";

        const auto bytes = vorla::test::stateFrame (text);
        expectSavesBackLoadable (bytes.data(), bytes.size(), "state " + std::to_string (k));
    }
}

// Every log-ranged parameter, with values across its whole range and those
// that take the most rounds of position and value to come back to themselves
// (up to nine): a value loads as one that the next save writes unchanged, so a
// fresh instance loads the saved state at the same positions and saves the same
// state again.
TEST (SavedStateRoundTrip, LogRangedValuesLoadAsValuesThatSaveUnchanged)
{
    const char* const logRanged[] { "rate", "decay", "lowcut", "highcut", "hazelowcut", "hazehighcut" };
    constexpr int spread = 64, hardest = 96;

    VorlaProcessor layout;
    std::vector<std::vector<float>> values;
    for (const auto* id : logRanged)
    {
        const auto range = layout.parameters.getParameterRange (id);
        values.push_back (vorla::test::logRangeValues (range.start, range.end, spread, hardest));
    }
    values[0].push_back (0.0993369222f); // rate: loaded at one position, it saved a value that loaded at the next

    // Runs one state per value of rate. Parameters with fewer values cycle through theirs, using k
    // modulo their count.
    for (size_t k = 0; k < values[0].size(); ++k)
    {
        auto state = savedXml (layout);
        for (size_t p = 0; p < std::size (logRanged); ++p)
            state->getChildByAttribute ("id", logRanged[p])->setAttribute ("value", vorla::test::exactText (values[p][k % values[p].size()]));
        const auto text = state->toString (juce::XmlElement::TextFormat().singleLine()).toStdString();

        VorlaProcessor loaded;
        load (loaded, frame (*state));
        const auto saved = save (loaded);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), static_cast<int> (saved.getSize()));
        VorlaProcessor fresh;
        load (fresh, saved);

        for (const auto* id : logRanged)
        {
            const auto* child = xml->getChildByAttribute ("id", id);
            ASSERT_NE (child, nullptr) << id;
            const auto value = loaded.parameters.getRawParameterValue (id)->load();
            // The saved text, read back as a float, must equal the loaded value exactly, and the
            // fresh load must match both value and position. So one save and load is already a
            // fixed point.
            EXPECT_EQ (static_cast<float> (child->getDoubleAttribute ("value")), value) << id << " in " << text;
            EXPECT_EQ (fresh.parameters.getRawParameterValue (id)->load(), value) << id << " in " << text;
            EXPECT_EQ (fresh.parameters.getParameter (id)->getValue(), loaded.parameters.getParameter (id)->getValue())
                << id << " in " << text;
        }
        // The fresh instance must then save bytes identical to the first save.
        EXPECT_EQ (save (fresh), saved) << text;
    }
}

TEST (SavedStateRoundTrip, EveryStateOfTheFuzzersCorpusThatLoadsSavesBackLoadable)
{
    const juce::File corpus (VORLA_STATE_CORPUS);
    ASSERT_TRUE (corpus.isDirectory());

    // Only files directly in the corpus directory are read, not its subdirectories. Files the
    // processor refuses are skipped inside expectSavesBackLoadable.
    for (const auto& file : corpus.findChildFiles (juce::File::findFiles, false))
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        expectSavesBackLoadable (bytes.getData(), bytes.getSize(), file.getFileName().toStdString());
    }
}

struct BadValueCase
{
    const char* id;
    const char* text;
    float expected;
};

class BadStoredValueTest : public SavedStateTest, public testing::WithParamInterface<BadValueCase> {};

// A stored value that is non-finite, overflowing or out of range must load as a finite value. The
// tolerance is relative to the expected value, so an expected 0, as for mode, must match exactly.
TEST_P (BadStoredValueTest, BecomesADefaultOrALegalValue)
{
    const auto& c = GetParam();
    VorlaProcessor fresh;
    load (fresh, frame (*withValue (c.id, c.text)));

    const auto loaded = fresh.parameters.getRawParameterValue (c.id)->load();
    EXPECT_TRUE (std::isfinite (loaded)) << c.id << "=" << c.text;
    EXPECT_NEAR (loaded, c.expected, c.expected * 1.0e-5f) << c.id << "=" << c.text;

    const auto normalised = fresh.parameters.getParameter (c.id)->getValue();
    EXPECT_TRUE (std::isfinite (normalised)) << c.id << "=" << c.text;
}

// nan, inf, -inf and 1e39 (too large for a float) load as the defaults: decay 4, mix 0.5, haze
// 0.45, rate 0.4 and mode 0. Finite values outside the range clamp, so highcut 30000 gives 20000
// and width 2 gives 1.
INSTANTIATE_TEST_SUITE_P (Values, BadStoredValueTest, testing::Values (
    BadValueCase { "decay", "nan", 4.0f },
    BadValueCase { "mix", "inf", 0.5f },
    BadValueCase { "haze", "-inf", 0.45f },
    BadValueCase { "rate", "1e39", 0.4f },
    BadValueCase { "mode", "nan", 0.0f },
    BadValueCase { "lowcut", "0", 20.0f },         // no logarithm of zero
    BadValueCase { "hazehighcut", "-5", 20.0f },   // nor of a negative value
    BadValueCase { "highcut", "30000", 20000.0f },
    BadValueCase { "width", "2", 1.0f }));
} // namespace
