// The hand-over between the message thread and the editor's render thread. Built and run under
// the thread sanitizer too (scripts/sanitizer-tests.sh tsan), which reports any access of one
// thread to what the other writes that the hand-over does not order.

#include "EditorScript.h"

#include "editor/Mailbox.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>

namespace
{
using vorla::ui::EditorCanvasTestAccess;

// A value whose parts must always agree: one torn by a race shows it.
struct Parts
{
    std::array<int64_t, 16> part {};
};

TEST (Mailbox, TheReaderTakesWholeValuesInTheOrderPosted)
{
    constexpr int64_t posts = 20000;
    vorla::ui::Mailbox<Parts> mailbox;
    std::atomic<int> torn { 0 }, backwards { 0 };

    std::thread reader ([&]
    {
        int64_t last = 0;
        while (last < posts)
        {
            if (const auto* value = mailbox.take())
            {
                for (auto p : value->part)
                    torn += p != value->part[0] ? 1 : 0;
                backwards += value->part[0] <= last ? 1 : 0;
                last = value->part[0];
            }
        }
    });

    for (int64_t i = 1; i <= posts; ++i)
    {
        mailbox.toPost().part.fill (i);
        mailbox.post();
    }
    reader.join();

    EXPECT_EQ (torn.load(), 0);
    EXPECT_EQ (backwards.load(), 0);
    EXPECT_EQ (mailbox.take(), nullptr); // the last was taken, nothing since
}

// The test thread is the message thread: it ticks the editor with the meters moving as while audio
// plays and paints the picture shown, while the render thread makes the next; now and then it
// goes on painting until that one is finished and shows it.
TEST (RenderThread, PicturesComeWholeWhileTheMessageThreadTicksAndPaints)
{
    VorlaProcessor processor;
    VorlaEditor editor (processor);
    auto& canvas = VorlaEditorTestAccess::canvas (editor);
    EditorCanvasTestAccess::showPicture (canvas, 1.0f);

    juce::Image window (juce::Image::ARGB, 620, 400, true, juce::SoftwareImageType());
    const auto paint = [&]
    {
        juce::Graphics g (window);
        canvas.paint (g);
    };

    for (int i = 0; i < 24; ++i)
    {
        vorla::test::playing ("", 1, i).apply (processor, editor);
        paint();
        while (! EditorCanvasTestAccess::takePicture (canvas) && i % 8 == 0)
            paint();
    }
    EditorCanvasTestAccess::showPicture (canvas, 1.0f);
    EXPECT_EQ (canvas.composite().getWidth(), 620);
}

// Closing the editor stops its render thread, also in the middle of a picture: its first, a new
// seed's (the wobble's noise made again everywhere), one at a new size (everything made again).
TEST (RenderThread, StopsWithTheEditorInTheMiddleOfAPicture)
{
    VorlaProcessor processor;
    for (const float scale : { 1.0f, 2.0f })
    {
        auto editor = std::make_unique<VorlaEditor> (processor);
        auto& canvas = VorlaEditorTestAccess::canvas (*editor);
        EditorCanvasTestAccess::requestScale (canvas, scale);
        VorlaEditorTestAccess::tick (*editor, 500.0);
        editor.reset();
    }
}

// A close that comes while a picture is under way does not wait for it: the render thread finishes
// alone with what it owns (here held mid-way, as it makes the window's pixels). Under the address
// and thread sanitizers, nothing it frees is touched afterwards.
TEST (RenderThread, ClosingDoesNotWaitForAPictureUnderWay)
{
    std::promise<void> entered, released;
    std::once_flag first;
    auto release = released.get_future().share();
    auto thread = std::make_unique<vorla::ui::RenderThread> ([] {}, [&entered, &first, release] (int w, int h)
    {
        std::call_once (first, [&entered] { entered.set_value(); });
        release.wait();
        return vorla::ui::windowpixels::plainImage (w, h);
    });

    vorla::ui::PictureRequest request;
    request.serial = 1;
    thread->request (request);
    entered.get_future().wait();

    auto closing = std::async (std::launch::async, [&thread] { thread.reset(); });
    const bool closedAtOnce = closing.wait_for (std::chrono::seconds (10)) == std::future_status::ready;
    released.set_value();
    closing.wait();
    EXPECT_TRUE (closedAtOnce);
}
} // namespace
