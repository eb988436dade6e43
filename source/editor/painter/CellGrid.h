#pragma once

#include <vector>

namespace vorla::ui
{
// Which cell of a grid of picture cells each device pixel column and each pixel row shows
// (-1 where the grid does not reach).
struct CellGridMap
{
    std::vector<int> column, row;
};
} // namespace vorla::ui
