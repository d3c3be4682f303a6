// Reads arbitrary bytes as XML. Every event must point into the document, the depth must
// follow the start and end tags, an error must stay put, and attribute areas must either
// split into attributes that lie inside the area or fail.
#include "feed/xml_reader.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

bool inside(std::string_view doc, std::string_view part) {
    return part.empty() || (part.data() >= doc.data() && part.data() + part.size() <= doc.data() + doc.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view doc(reinterpret_cast<const char*>(data), size);
    xml::Reader reader(doc);
    std::vector<xml::Attribute> attributes;
    std::size_t depth = 0;
    for (;;) {
        auto e = reader.next();
        if (!e) {
            if (reader.next().has_value()) std::abort();
            break;
        }
        if (!inside(doc, e->name) || !inside(doc, e->text) || !inside(doc, e->attributes)) std::abort();
        if (e->kind == xml::EventKind::End) {
            if (reader.offset() < size) std::abort();
            break;
        }
        if (e->kind == xml::EventKind::StartTag) ++depth;
        if (e->kind == xml::EventKind::EndTag) {
            if (depth == 0) std::abort();
            --depth;
        }
        if (reader.depth() != depth) std::abort();
        if (e->kind == xml::EventKind::Text && e->text.find_first_of("<&") != std::string_view::npos) std::abort();
        if (e->kind == xml::EventKind::Reference) (void)xml::resolve_reference(e->text);
        if (e->kind == xml::EventKind::StartTag || e->kind == xml::EventKind::EmptyTag) {
            if (e->name.empty()) std::abort();
            if (xml::read_attributes(e->attributes, attributes)) {
                for (const auto& a : attributes) {
                    if (a.name.empty() || !inside(e->attributes, a.name) || !inside(e->attributes, a.raw_value)) std::abort();
                    (void)xml::decode(a.raw_value);
                }
            }
        }
    }
    return 0;
}
