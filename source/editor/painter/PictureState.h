#pragma once

namespace vorla::ui
{
// What a picture kept from frame to frame shows: nothing the next update can build on, or what
// it was last made from, so that only the differences need drawing.
enum class PictureState
{
    stale,
    shown
};
} // namespace vorla::ui
