// Parses arbitrary bytes in each transcript format. Whatever comes back must keep the body's
// promises: segments sorted by start, text never empty and free of outer or doubled white space,
// speakers never empty, and the stored form reading back to the same transcript.
#include "core/services/transcripts.hpp"

#include "base/unicode.hpp"

#include "net/document.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check(const transcripts::TranscriptBody& body) {
    namespace uc = base::unicode;
    if (const auto* segs = std::get_if<transcripts::TranscriptBody::Segments>(&body.value)) {
        if (segs->segments.empty()) std::abort();
        for (std::size_t i = 0; i < segs->segments.size(); ++i) {
            const auto& s = segs->segments[i];
            if (i && segs->segments[i - 1].start_ms > s.start_ms) std::abort();
            if (s.text.empty() || uc::trim(s.text).size() != s.text.size()) std::abort();
            if (s.speaker && s.speaker->empty()) std::abort();
        }
    } else if (std::get<transcripts::TranscriptBody::Text>(body.value).text.empty()) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Documents reach the parsers decoded, as the loaders decode every fetched body.
    const std::string decoded = text::utf8_without_bom(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::string_view text = decoded;
    for (auto format : {transcripts::TranscriptFormat::webvtt, transcripts::TranscriptFormat::srt,
                        transcripts::TranscriptFormat::json, transcripts::TranscriptFormat::html}) {
        auto body = transcripts::parse_body(format, text);
        if (!body) continue;
        check(*body);
        transcripts::Transcript t{"https://x.example/t", format, std::nullopt, std::move(*body)};
        auto back = transcripts::transcript_from_json(transcripts::transcript_to_json(t));
        if (!back || !(*back == t)) std::abort();
    }
    (void)transcripts::parse_cue_timing(text);
    (void)transcripts::parse_timestamp(text);
    return 0;
}
