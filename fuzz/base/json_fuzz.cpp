// Parses arbitrary bytes as JSON. Whatever parses must write and read back to the same tree in
// both the compact and the indented form, and the skipping reader must accept it too.
#include "base/json.hpp"
#include "base/json_reader.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto tree = json::parse(text);
    auto kept = json::parse(text, {.keep_repeated_keys = true});
    if (tree.has_value() != kept.has_value()) std::abort();
    json::Reader skipper(text);
    auto skipped = skipper.skip_value();
    if (skipped) skipped = skipper.finish();
    if (!tree) {
        if (tree.error().message().find(" at line ") == std::string::npos) std::abort();
        return 0;
    }
    if (!skipped) std::abort();
    auto compact = json::parse(json::to_text(*tree));
    if (!compact || !(*compact == *tree)) std::abort();
    auto pretty = json::parse(json::to_pretty_text(*tree));
    if (!pretty || !(*pretty == *tree)) std::abort();
    if (json::to_text(*kept).size() < json::to_text(*tree).size()) std::abort();
    return 0;
}
