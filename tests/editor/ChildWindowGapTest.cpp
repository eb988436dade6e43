#include "editor/ChildWindowGap.h"

#include <gtest/gtest.h>

namespace
{
// A child window in a parent's client area of 1000 x 700.
class FakeWindowSystem : public vorla::ui::ChildWindowSystem
{
public:
    bool getGeometry (void*, juce::Rectangle<int>& w, juce::Rectangle<int>& client) override
    {
        w = window;
        client = { 0, 0, 1000, 700 };
        return isChild;
    }

    void setSize (void*, int width, int height) override
    {
        ++resizes;
        window.setSize (width, height);
    }

    juce::Rectangle<int> window;
    bool isChild = true;
    int resizes = 0;
};

struct GapCase
{
    juce::Rectangle<int> window;
    bool isChild;
    juce::Rectangle<int> expected;
};

class ChildWindowGap : public testing::TestWithParam<GapCase>
{
};

TEST_P (ChildWindowGap, EnlargesOnlyByAMissingPixel)
{
    const auto c = GetParam();
    FakeWindowSystem system;
    system.window = c.window;
    system.isChild = c.isChild;
    int handle = 0;

    const bool resized = vorla::ui::closeChildWindowGap (system, &handle);

    EXPECT_EQ (system.window, c.expected); // never moved, never shrunk
    EXPECT_EQ (resized, c.expected != c.window);
    EXPECT_EQ (system.resizes, resized ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P (Gaps, ChildWindowGap,
    testing::Values (GapCase { { 0, 0, 999, 700 }, true, { 0, 0, 1000, 700 } },    // right edge one short
                     GapCase { { 0, 0, 1000, 699 }, true, { 0, 0, 1000, 700 } },   // bottom edge one short
                     GapCase { { 10, 20, 989, 679 }, true, { 10, 20, 990, 680 } },  // both, kept in place
                     GapCase { { 0, 0, 998, 700 }, true, { 0, 0, 998, 700 } },     // two pixels: left alone
                     GapCase { { 0, 0, 1000, 700 }, true, { 0, 0, 1000, 700 } },   // no gap
                     GapCase { { 0, 0, 1001, 700 }, true, { 0, 0, 1001, 700 } },   // overhang: never shrunk
                     GapCase { { 0, 0, 999, 699 }, false, { 0, 0, 999, 699 } })); // not a child window

TEST (ChildWindowGapWithoutWindow, DoesNothing)
{
    FakeWindowSystem system;
    system.window = { 0, 0, 999, 700 };

    EXPECT_FALSE (vorla::ui::closeChildWindowGap (system, nullptr));
    EXPECT_EQ (system.resizes, 0);
}
} // namespace
