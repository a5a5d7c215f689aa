// Composition of rendered blocks: side by side, stacked, and placed in the
// middle of an area. A block is text whose lines are separated by "\n"; its
// width is that of its widest line, and lines narrower than the result are
// filled with spaces on the right. Pure functions, safe on any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvalith::style {

// The blocks side by side, left to right, with their tops aligned. A block
// with fewer lines than the tallest is continued with blank lines of its own
// width.
std::string JoinHorizontal(const std::vector<std::string_view>& blocks);

// The blocks one below the other with their left edges aligned; every line
// is filled to the width of the widest line of all.
std::string JoinVertical(const std::vector<std::string_view>& blocks);

// `block` in the middle of an area `width` cells wide and `height` lines
// high, the rest of which is spaces. Of the free columns the right side gets
// half rounded half away from zero, the left side the rest; of the free
// lines likewise the lines below and above. A block wider (or taller) than
// the area is not cut and gets no filling on that axis.
std::string Place(int width, int height, std::string_view block);

}  // namespace corvalith::style
