// Fuzzes the resume metadata reader and the check of a resumed answer. Whatever the reader
// accepts must write back to a text that reads as the same metadata; an accepted range must
// lie inside the total and start where the part ends.
//
// The input is metadata text, optionally followed by a NUL byte and a Content-Range value.

#include "core/downloads/resume.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view all(reinterpret_cast<const char*>(data), size);
    std::string_view text = all;
    std::string_view range = "bytes 100-199/200";
    if (auto nul = all.find('\0'); nul != std::string_view::npos) {
        text = all.substr(0, nul);
        range = all.substr(nul + 1);
    }
    auto meta = resume::decode_metadata(text);
    if (meta) {
        auto again = resume::decode_metadata(resume::encode_metadata(*meta));
        if (!again || !(*again == *meta)) __builtin_trap();
        (void)meta->if_range_validator();
    }
    const resume::Metadata stored = meta.value_or(resume::Metadata{"u", std::nullopt, std::nullopt, std::nullopt});
    for (std::uint64_t held : {std::uint64_t{0}, std::uint64_t{100}}) {
        auto total = resume::check_partial_response(held, stored, range, std::nullopt, stored);
        if (total && (*total > resume::MAX_DOWNLOAD_BYTES || held >= *total || (stored.total && *stored.total != *total)))
            __builtin_trap();
    }
    return 0;
}
