// CSV cells as the command line writes and reads them (the commissioning
// log, plans): quoted where they must be, and text a spreadsheet would
// take for a formula kept as text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace rules {

// A cell that starts as a formula would ('=', '+', '-', '@', tab, carriage
// return) is written with the usual leading apostrophe, and so is one that
// starts with an apostrophe itself, so that reading gives back what came.
std::string csvCell(std::string_view text);
// One line's cells (without its line end), quotes and apostrophes undone.
std::vector<std::string> csvCells(std::string_view line);

}  // namespace rules
