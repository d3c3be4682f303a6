#pragma once

// Small real images made at test time with the same codec the program uses.

#include "core/artwork/format.hpp"

#include <string>
#include <vector>

namespace artwork_fixtures {

// A gradient image of w x h pixels with `bands` bands (3: RGB, 4: RGBA), encoded in `format`.
std::string make_image(artwork::ArtworkFormat format, int w, int h, int bands = 3);

// Width and height read back from encoded bytes; {-1, -1} when they do not decode.
std::pair<int, int> dimensions(const std::string& bytes);

// Band values of one pixel of encoded bytes.
std::vector<double> pixel(const std::string& bytes, int x, int y);

} // namespace artwork_fixtures
