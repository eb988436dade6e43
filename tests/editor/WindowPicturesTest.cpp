// The editor's pictures reach its window by themselves, copied in as they are finished, without
// the framework's repaint; and while the window is hidden no picture is made. The editor is
// embedded in a host's window, as hosts embed it. Needs an X display.
#include "EditorScript.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

namespace vorla::test
{
using vorla::ui::EditorCanvasTestAccess;

class WindowPictures : public testing::Test
{
protected:
    void SetUp() override
    {
        display = XOpenDisplay (nullptr);
        if (display == nullptr || juce::Desktop::getInstance().getDisplays().displays.isEmpty())
            GTEST_SKIP() << "no X display to open a window on: window picture tests skipped";

        host = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 620, 400, 0, 0, 0);
        XMapWindow (display, host);
        XSync (display, False);

        editor = std::make_unique<VorlaEditor> (processor);
        editor->setVisible (true);
        editor->addToDesktop (0, (void*) host);
        ASSERT_NE (editor->getPeer(), nullptr);

        // One paint of the framework's, as the window's first: the canvas learns its scale.
        editor->repaint();
        editor->getPeer()->performAnyPendingRepaintsNow();
    }

    void TearDown() override
    {
        editor.reset();
        if (display != nullptr)
        {
            if (host != 0)
                XDestroyWindow (display, host);
            XCloseDisplay (display);
        }
    }

    vorla::ui::EditorCanvas& canvas() { return VorlaEditorTestAccess::canvas (*editor); }

    // A tick, then the picture it asked for taken as the message thread takes it when told.
    void tickAndShow()
    {
        VorlaEditorTestAccess::tick (*editor, 33.0);
        while (! EditorCanvasTestAccess::takePicture (canvas()))
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        EditorCanvasTestAccess::finishShowing (canvas());
    }

    // How many pixels of the window differ from the canvas's own picture of the moment, but for the
    // resize corner that the framework draws over it.
    int pixelsUnlikeThePicture()
    {
        const auto expected = renderCanvas (canvas(), 1.0f);
        const auto window = (Window) (juce::pointer_sized_uint) editor->getPeer()->getNativeHandle();
        auto* shown = XGetImage (display, window, 0, 0, 620, 400, AllPlanes, ZPixmap);
        if (shown == nullptr)
            return -1;

        int differing = 0;
        for (int y = 0; y < 400; ++y)
            for (int x = 0; x < 620; ++x)
                differing += x < 600 && y < 380 && (XGetPixel (shown, x, y) & 0xffffff) != (expected.getPixelAt (x, y).getARGB() & 0xffffff) ? 1 : 0;
        XDestroyImage (shown);
        return differing;
    }

    Display* display = nullptr;
    Window host = 0;
    VorlaProcessor processor;
    std::unique_ptr<VorlaEditor> editor;
};

TEST_F (WindowPictures, EachPictureReachesTheWindowWithoutTheFrameworksRepaint)
{
    tickAndShow();
    EXPECT_EQ (pixelsUnlikeThePicture(), 0);

    // A change: its picture, and only that, brings the window up to date.
    setParameter (processor, "mix", 0.9f);
    setParameter (processor, "haze", 0.1f);
    tickAndShow();
    EXPECT_EQ (pixelsUnlikeThePicture(), 0);
}

TEST_F (WindowPictures, NoPictureIsMadeWhileTheHostsWindowIsHidden)
{
    tickAndShow();
    XUnmapWindow (display, host);
    XSync (display, False);

    const auto before = EditorCanvasTestAccess::requests (canvas());
    for (int i = 0; i < 20; ++i)
    {
        setParameter (processor, "haze", 0.02f * (float) i);
        VorlaEditorTestAccess::tick (*editor, 33.0);
    }
    EXPECT_EQ (EditorCanvasTestAccess::requests (canvas()), before);

    XMapWindow (display, host);
    XSync (display, False);
    tickAndShow();
    EXPECT_GT (EditorCanvasTestAccess::requests (canvas()), before);
    EXPECT_EQ (pixelsUnlikeThePicture(), 0);
}

// An editor whose host hides its window for a stretch of the picture sequence's script (ticks
// with meters moving, frame steps, new seeds, knobs turned) makes no picture meanwhile; shown
// again, each of its pictures is the one the editor that was never hidden made: the sequence's
// kept hashes at scale 1.
TEST_F (WindowPictures, HiddenForAStretchOfThePictureSequenceShowsItsPicturesOnceShown)
{
    const auto hashes = readHashes (juce::File (VORLA_PICTURE_HASHES).getChildFile ("scale-1.0.txt"));
    ASSERT_GT (hashes.size(), 0);

    bool hidden = false;
    const EachTick showEveryPicture ([&hidden] (VorlaEditor& e)
                                     {
                                         if (! hidden)
                                             EditorCanvasTestAccess::showPicture (VorlaEditorTestAccess::canvas (e), 1.0f);
                                     });
    int index = 0;
    for (const auto& step : script())
    {
        const auto name = juce::String (index++).paddedLeft ('0', 2) + "-" + step.name;
        const bool hide = juce::StringArray { "playing-d", "playing-e", "knobs-a", "knobs-a-playing" }.contains (step.name);
        if (hide != hidden)
        {
            hide ? XUnmapWindow (display, host) : XMapWindow (display, host);
            XSync (display, False);
            hidden = hide;
        }

        const auto requested = EditorCanvasTestAccess::requests (canvas());
        step.apply (processor, *editor);
        if (hidden)
        {
            EXPECT_EQ (EditorCanvasTestAccess::requests (canvas()), requested) << name;
            continue;
        }

        EXPECT_EQ (pictureHash (renderCanvas (canvas(), 1.0f)), hashes[name]) << name;
        EXPECT_EQ (pictureHash (EditorCanvasTestAccess::hazePicture (canvas())), hashes[name + "-haze"]) << name;
    }
}
} // namespace vorla::test
