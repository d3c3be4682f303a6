#pragma once

// Maps keyed by an id text that take a string_view for the lookup, for the positions of rows in
// the root view's lists.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace desktop {

struct IdHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view id) const { return std::hash<std::string_view>{}(id); }
};

template <class T>
using IdMap = std::unordered_map<std::string, T, IdHash, std::equal_to<>>;

} // namespace desktop
