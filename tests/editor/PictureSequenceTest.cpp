// The editor's pictures along a fixed script of states (animation ticks, meters as while audio
// plays, every parameter, modes, bypass, cross-fades, seeds), at every physical scale a window
// can have and on one editor whose scale changes on the way, whose caches stay warm from tick to
// tick and whose render thread makes the picture of every tick. Every picture must equal the one
// the editor has always drawn, pixel for pixel: its hash must be the one kept in picture-sequence/
// (hashes of this compiler's Release build). To see what differs, or after a change meant to
// change the pictures, record them (raw BGRA, gzip) with their hashes into the build tree, with
// the build before the change, and compare the build after it with that run:
//   VORLA_PICTURE_RECORD=1 vorla_editor_tests --gtest_filter='*PictureSequence*'     (before)
//   VORLA_PICTURE_REFERENCE=<that build>/tests/editor/pictures/sequence vorla_editor_tests ...  (after)
// A recording's RUN/hashes.txt is what picture-sequence/RUN.txt holds.

#include "EditorScript.h"

#include <gtest/gtest.h>


using vorla::test::pictureHash;
using vorla::test::readHashes;
using vorla::test::renderCanvas;
using vorla::test::script;

namespace
{
// One editor along the script: its name (that of its folder and its hashes' file) and the physical
// scale of each part of the script, cut into as many equal parts.
struct Run
{
    juce::String name;
    std::vector<float> scales;

    float scaleAt (size_t step, size_t steps) const { return scales[step * scales.size() / steps]; }
};

Run atScale (float scale)
{
    const bool tenths = std::abs (scale * 10.0f - std::round (scale * 10.0f)) < 1.0e-4f;
    return { "scale-" + juce::String (scale, tenths ? 1 : 2), { scale } };
}

void PrintTo (const Run& run, std::ostream* out)
{
    *out << run.name;
}

void writePicture (const juce::Image& picture, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::GZIPCompressorOutputStream zipped (out, 1);
    const juce::Image::BitmapData data (picture, juce::Image::BitmapData::readOnly);
    zipped.writeInt (data.width);
    zipped.writeInt (data.height);
    for (int y = 0; y < data.height; ++y)
        zipped.write (data.getLinePointer (y), (size_t) data.width * 4);
}

juce::Image readPicture (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return {};

    juce::GZIPDecompressorInputStream unzipped (in);
    const int w = unzipped.readInt(), h = unzipped.readInt();
    if (w <= 0 || h <= 0)
        return {};

    juce::Image picture (juce::Image::ARGB, w, h, false, juce::SoftwareImageType());
    const juce::Image::BitmapData data (picture, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < h; ++y)
        unzipped.read (data.getLinePointer (y), w * 4);
    return picture;
}

// "same", or how many pixels differ and by how much at most in one channel.
juce::String difference (const juce::Image& a, const juce::Image& b)
{
    if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight())
        return "size " + juce::String (a.getWidth()) + " x " + juce::String (a.getHeight()) + " against "
             + juce::String (b.getWidth()) + " x " + juce::String (b.getHeight());

    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly), db (b, juce::Image::BitmapData::readOnly);
    int pixels = 0, largest = 0;
    juce::Rectangle<int> area;
    for (int y = 0; y < da.height; ++y)
        for (int x = 0; x < da.width; ++x)
        {
            const auto* p = da.getPixelPointer (x, y);
            const auto* q = db.getPixelPointer (x, y);
            int d = 0;
            for (int c = 0; c < 4; ++c)
                d = std::max (d, std::abs ((int) p[c] - (int) q[c]));
            if (d != 0)
            {
                ++pixels;
                largest = std::max (largest, d);
                area = area.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : area.getUnion ({ x, y, 1, 1 });
            }
        }

    return pixels == 0 ? juce::String ("same")
                       : juce::String (pixels) + " pixels differ, by up to " + juce::String (largest) + ", within " + area.toString();
}

class PictureSequence : public testing::TestWithParam<Run>
{
};

TEST_P (PictureSequence, EqualsTheReferenceAtEveryStep)
{
    const auto& run = GetParam();
    const bool record = juce::SystemStats::getEnvironmentVariable ("VORLA_PICTURE_RECORD", {}).isNotEmpty();
    const auto referenceRoot = juce::SystemStats::getEnvironmentVariable ("VORLA_PICTURE_REFERENCE", {});

    const auto folder = juce::File (VORLA_EDITOR_PICTURES "/sequence").getChildFile (run.name);
    ASSERT_TRUE (folder.createDirectory());

    // A recording to compare with, its pictures at hand; or the hashes kept with the tests.
    const auto reference = referenceRoot.isEmpty() ? juce::File() : juce::File (referenceRoot).getChildFile (run.name);
    const auto hashesFile = reference != juce::File() ? reference.getChildFile ("hashes.txt")
                                                      : juce::File (VORLA_PICTURE_HASHES).getChildFile (run.name + ".txt");
    const auto referenceHashes = readHashes (hashesFile);
    if (! record)
    {
        ASSERT_GT (referenceHashes.size(), 0) << "no hashes in " << hashesFile.getFullPathName();
    }

    VorlaProcessor processor;
    VorlaEditor editor (processor);
    juce::String hashes;
    size_t index = 0;
    float scale = 0.0f;

    // Every tick's picture is made, as when the render thread keeps up: the same pictures on every run.
    const vorla::test::EachTick showEveryPicture ([&scale] (VorlaEditor& e)
                                                  { vorla::ui::EditorCanvasTestAccess::showPicture (VorlaEditorTestAccess::canvas (e), scale); });

    const auto steps = script();
    for (const auto& step : steps)
    {
        scale = run.scaleAt (index, steps.size());
        step.apply (processor, editor);
        const auto picture = renderCanvas (VorlaEditorTestAccess::canvas (editor), scale);
        const auto name = juce::String ((int) index++).paddedLeft ('0', 2) + "-" + step.name;

        const auto hash = pictureHash (picture);
        hashes << name << " " << hash << "\n";

        // The haze picture itself, which the controls hide in places.
        const auto hazeName = name + "-haze";
        const auto hazeHash = pictureHash (vorla::ui::EditorCanvasTestAccess::hazePicture (VorlaEditorTestAccess::canvas (editor)));
        hashes << hazeName << " " << hazeHash << "\n";

        if (record)
            writePicture (picture, folder.getChildFile (name + ".bgra.gz"));
        if (record && reference == juce::File())
            continue;

        if (referenceHashes[hazeName] != hazeHash)
            ADD_FAILURE() << hazeName << " at scale " << scale << " differs";

        if (referenceHashes[name] != hash)
        {
            const auto expected = reference != juce::File() ? readPicture (reference.getChildFile (name + ".bgra.gz")) : juce::Image();
            ADD_FAILURE() << name << " at scale " << scale << ": "
                          << (expected.isValid() ? difference (picture, expected) : juce::String ("another hash"));
        }
    }

    folder.getChildFile ("hashes.txt").replaceWithText (hashes);
}

// 620, 930 and 1240 units wide on a display of scale 1 (physical scales 1, 1.5, 2), 1860 wide
// (scale 3: drawn at 2 and upscaled), 1240 wide on a display of scale 2 (4: drawn at 2, upscaled);
// a window sized between those or on a display of scale 1.25 or 1.75 (1.25, 1.75; 2.5: drawn at 2,
// upscaled); and one editor moved from display to display, 1 to 1.75 to 2.5 and back to 1.
INSTANTIATE_TEST_SUITE_P (Scales, PictureSequence,
                          testing::Values (atScale (1.0f), atScale (1.5f), atScale (2.0f), atScale (3.0f), atScale (4.0f),
                                           atScale (1.25f), atScale (1.75f), atScale (2.5f),
                                           Run { "scale-changing", { 1.0f, 1.75f, 2.5f, 1.0f } }),
                          [] (const testing::TestParamInfo<Run>& info)
                          { return info.param.name.replaceCharacters (".-", "__").toStdString(); });
} // namespace
