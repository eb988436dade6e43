/*
 * Builds a processor and checks what a host sees of its parameters. Order, ids, names, flags,
 * defaults and default texts are compared with the shared defaults table. The tests also check the
 * mapping of the cut, rate and decay ranges and the parsing and printing of typed text.
 */
#include "common/ParameterDefaults.h"
#include "processor/VorlaProcessor.h"

#include <gtest/gtest.h>

namespace
{
class ParameterLayoutTest : public testing::Test
{
protected:
    juce::RangedAudioParameter& parameter (const char* id)
    {
        // getParameter returns null for an unknown id. The EXPECT records a failure but does not
        // stop the dereference that follows, so every id passed here must exist.
        auto* p = processor.parameters.getParameter (id);
        EXPECT_NE (p, nullptr) << id;
        return *p;
    }

    VorlaProcessor processor;
};

TEST_F (ParameterLayoutTest, HostSeesTheParametersInOrderWithTheirDefaults)
{
    const auto& parameters = processor.getParameters();
    ASSERT_EQ (parameters.size(), static_cast<int> (std::size (parameterDefaults)));

    for (int i = 0; i < parameters.size(); ++i)
    {
        const auto& expected = parameterDefaults[i];
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        ASSERT_NE (p, nullptr);

        EXPECT_EQ (p->getParameterID(), expected.id);
        EXPECT_EQ (p->getName (64), expected.name);
        EXPECT_EQ (p->getLabel(), "") << expected.id;
        EXPECT_TRUE (p->isAutomatable()) << expected.id;
        EXPECT_EQ (p->getVersionHint(), 1) << expected.id;
        // The tolerance is relative, 1e-5 of the default, so a default of zero would need an exact
        // match.
        EXPECT_NEAR (p->convertFrom0to1 (p->getDefaultValue()), expected.value, expected.value * 1.0e-5f) << expected.id;
        EXPECT_EQ (p->getCurrentValueAsText(), expected.text) << expected.id;
    }
}

TEST_F (ParameterLayoutTest, CutFrequenciesSpreadEvenlyOverOctaves)
{
    auto& lowCut = parameter ("lowcut");

    // A logarithmic mapping over 20 Hz to 20 kHz puts the midpoint at the geometric mean, sqrt(20
    // × 20000) ≈ 632.46 Hz. Rate works the same way over 0.05 to 2.05, which is 0.05 × 41, so its
    // midpoint is 0.05 × sqrt(41).
    EXPECT_NEAR (lowCut.convertFrom0to1 (0.5f), 632.46f, 0.01f);
    EXPECT_FLOAT_EQ (lowCut.convertTo0to1 (20000.0f), 1.0f);
    EXPECT_FLOAT_EQ (lowCut.convertTo0to1 (20.0f), 0.0f);
    EXPECT_NEAR (parameter ("rate").convertFrom0to1 (0.5f), 0.05f * std::sqrt (41.0f), 1.0e-5f);
    EXPECT_NEAR (parameter ("decay").convertFrom0to1 (1.0f), 12.0f, 1.0e-4f);
}

TEST_F (ParameterLayoutTest, ParametersReadTypedTextThroughTheirParsers)
{
    auto& highCut = parameter ("highcut");
    EXPECT_NEAR (highCut.convertFrom0to1 (highCut.getValueForText ("2k")), 2000.0f, 0.1f);

    auto& tint = parameter ("tint");
    EXPECT_NEAR (tint.convertFrom0to1 (tint.getValueForText ("35% warm")), -0.35f, 1.0e-6f);

    auto& mix = parameter ("mix");
    // "inf" is not taken as a number and reads as 0.5, the same mix value that sanitised falls
    // back to for NaN.
    EXPECT_NEAR (mix.convertFrom0to1 (mix.getValueForText ("inf")), 0.5f, 1.0e-6f);
    // A normalised 0.125 is 12.5 percent, and it prints as "12%", not "13%".
    EXPECT_EQ (mix.getText (0.125f, 64), "12%");

    auto& mode = parameter ("mode");
    EXPECT_EQ (mode.getText (1.0f, 64), "dusk");
    EXPECT_EQ (parameter ("interval").getText (0.0f, 64), "+5");
}
} // namespace
