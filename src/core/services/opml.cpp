/*
 * Reads an OPML document into a list of feeds, subscribes to those the library lacks, and writes
 * subscriptions back out. On the way in, parse_opml follows the XML events with a stack of open
 * elements and hands each outline below the body to read_outline, which sorts it into folder, feed
 * or skipped; import_opml then takes the resulting list to the store. On the way out, store rows
 * become outlines again and their text passes through escape. save_document stands apart from both
 * and only puts finished text on disk.
 */
#include "core/services/opml.hpp"

#include "base/numeric.hpp"
#include "base/unicode.hpp"
#include "base/uuid.hpp"
#include "core/store/episodes.hpp"
#include "core/store/feed_store.hpp"
#include "feed/xml_reader.hpp"
#include "net/address.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <system_error>
#include <unordered_set>
#include <variant>

namespace opml {
namespace uc = base::unicode;
namespace fs = std::filesystem;

namespace {

// The value of the first attribute whose name matches ignoring ASCII case ("XMLURL" reads as
// "xmlUrl"), decoded.
Result<std::optional<std::string>> outline_attribute(const std::vector<xml::Attribute>& attributes,
                                                     std::string_view name) {
    // A missing attribute is a success holding nullopt, while one that cannot be decoded is an
    // error. read_outline depends on the difference: without xmlUrl the outline is a folder, with
    // an undecodable one it is skipped.
    for (const auto& a : attributes) {
        if (!uc::ascii_iequal(a.name, name)) continue;
        return std::optional(TRY(xml::decode(a.raw_value)));
    }
    return std::optional<std::string>();
}

// Missing and blank values both come out as nullopt, so callers can chain fallbacks with one test.
std::optional<std::string> nonblank_trimmed(const std::optional<std::string>& v) {
    if (!v) return std::nullopt;
    auto t = uc::trim(*v);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

// Without a label the folder is transparent: feeds inside it take the label of the next labelled
// folder further out.
struct Folder {
    std::optional<std::string> label;
};
struct Skipped {};
using OutlineKind = std::variant<Folder, Skipped, OpmlOutline>;

// An unusable feed outline comes back as the value Skipped rather than as an error, so one bad
// entry does not end the whole parse.
Result<OutlineKind> read_outline(std::string_view raw_attributes, const std::optional<std::string>& group) {
    std::vector<xml::Attribute> attributes;
    auto parsed = xml::read_attributes(raw_attributes, attributes);
    if (!parsed) return OutlineKind{Skipped{}};
    auto xml_url = outline_attribute(attributes, "xmlUrl");
    if (!xml_url) return OutlineKind{Skipped{}};
    if (!*xml_url) {
        auto title = TRY(outline_attribute(attributes, "title"));
        auto text = TRY(outline_attribute(attributes, "text"));
        auto label = nonblank_trimmed(title);
        if (!label) label = nonblank_trimmed(text);
        return OutlineKind{Folder{std::move(label)}};
    }
    // The validated form, not the raw attribute, becomes feed_url, and so it is also what
    // parse_opml compares to find repeats.
    auto feed_url = feed::validate_url(**xml_url);
    if (!feed_url) return OutlineKind{Skipped{}};
    auto title = outline_attribute(attributes, "title");
    auto text = outline_attribute(attributes, "text");
    auto html = outline_attribute(attributes, "htmlUrl");
    if (!title || !text || !html) return OutlineKind{Skipped{}};
    OpmlOutline o;
    auto name = nonblank_trimmed(*title);
    if (!name) name = nonblank_trimmed(*text);
    // The address is the last fallback for the name. It has to be read here, before feed_url is
    // moved from below.
    if (!name) name = nonblank_trimmed(*feed_url);
    o.title = std::move(*name);
    o.feed_url = std::move(*feed_url);
    // An unusable site address costs only the link: site_url stays empty and the feed is still
    // taken.
    if (*html && !uc::is_blank(**html)) o.site_url = normalized_site_url(**html);
    o.group = group;
    return OutlineKind{std::move(o)};
}

} // namespace

std::optional<std::string> normalized_site_url(std::string_view html_url) {
    auto v = feed::validate_url(html_url);
    if (!v) return std::nullopt;
    return std::move(*v);
}

Result<ParsedOpml> parse_opml(std::string_view text) {
    // Checked before the reader starts, so oversized text is refused unparsed; exactly 5,242,880
    // bytes still pass.
    if (text.size() > max_opml_bytes) return base::fail("OPML file exceeds 5 MiB");
    // An element whose end tag has not come yet. The name is a view, so its characters must stay
    // valid for as long as the entry is on the stack.
    struct Open {
        std::string_view name;
        std::optional<std::string> label;
    };
    std::vector<Open> stack;
    bool root_seen = false, body_seen = false;
    ParsedOpml out;
    std::unordered_set<std::string> taken;
    xml::Reader reader(text);
    for (;;) {
        auto ev = reader.next();
        if (!ev) return base::fail(std::move(ev.error()).context("invalid OPML XML"));
        switch (ev->kind) {
        case xml::EventKind::StartTag:
        case xml::EventKind::EmptyTag: {
            const auto name = xml::local_name(ev->name);
            if (stack.empty()) {
                if (name != "opml") return base::fail("expected an OPML document, not a feed or HTML page");
                root_seen = true;
            }
            if (name == "body" && !stack.empty() && stack.back().name == "opml") body_seen = true;
            std::optional<std::string> label;
            // Any open body will do, however deep the outline sits. Outlines elsewhere, such as in
            // the head, are passed over without being counted as skipped.
            if (name == "outline" &&
                std::any_of(stack.begin(), stack.end(), [](const Open& o) { return o.name == "body"; })) {
                std::optional<std::string> group;
                // Searches from the innermost element outwards. For a feed in an unlabelled folder
                // inside "News", the inner folder has no label and the group becomes "News".
                for (auto it = stack.rbegin(); it != stack.rend(); ++it)
                    if (it->label) {
                        group = it->label;
                        break;
                    }
                auto kind = TRY(read_outline(ev->attributes, group));
                if (auto* folder = std::get_if<Folder>(&kind)) {
                    label = std::move(folder->label);
                } else if (std::holds_alternative<Skipped>(kind)) {
                    ++out.skipped;
                } else {
                    auto& outline = std::get<OpmlOutline>(kind);
                    // The set keeps its own copy of the address, so the outline can still be moved
                    // afterwards. A repeat raises both counters, which import_opml relies on when
                    // it subtracts one from the other; the first occurrence wins.
                    if (!taken.insert(outline.feed_url).second) {
                        ++out.skipped;
                        ++out.duplicates;
                    } else {
                        out.outlines.push_back(std::move(outline));
                    }
                }
            }
            // An empty tag has no end tag to pop it, so only a start tag is pushed.
            if (ev->kind == xml::EventKind::StartTag) {
                // Every open element counts, opml and body included: the 64th is still accepted
                // and the 65th fails. An empty tag at that depth passes because it opens nothing.
                if (stack.size() >= max_opml_depth) return base::fail("OPML nesting exceeds limit");
                stack.push_back({name, std::move(label)});
            }
            break;
        }
        case xml::EventKind::EndTag:
            if (!stack.empty()) stack.pop_back();
            break;
        case xml::EventKind::DocType: return base::fail("DTD declarations are not supported");
        case xml::EventKind::End:
            // An opml root alone is not enough: a body directly under it must have been seen and
            // each element closed, so a truncated document fails instead of yielding part of its
            // feeds.
            if (!root_seen || !body_seen || !stack.empty()) return base::fail("OPML document is incomplete");
            if (out.outlines.empty())
                return base::fail(
                    fmt::format("OPML contains no importable podcast feeds ({} skipped)", base::counted(out.skipped, "outline", "outlines")));
            return out;
        default: break;
        }
    }
}

Result<OpmlImportSummary> import_opml(Store& store, std::string_view text) {
    auto parsed = TRY(parse_opml(text));
    OpmlImportSummary summary;
    // Repeats within the document count as already subscribed, since their first occurrence is
    // handled in the loop.
    summary.already_subscribed = parsed.duplicates;
    // One indexed look-up per outline, not the subscription list: that list counts every show's
    // episodes, and a caller importing a document one outline at a time would read it whole for
    // each of them. The reader has dropped repeated addresses already.
    for (const auto& o : parsed.outlines) {
        if (TRY(store.db().query_one<bool>("SELECT EXISTS(SELECT 1 FROM subscriptions WHERE feed_url = ?1)",
                                           o.feed_url))) {
            ++summary.already_subscribed;
            continue;
        }
        TRY(store::subscribe(store, o.feed_url, o.title));
        ++summary.added;
    }
    // Cannot go below zero, because each duplicate was also counted as skipped. With two new
    // feeds, one known, one repeated and one bad, skipped is 2 and duplicates 1, giving added 2,
    // already subscribed 2 and invalid 1.
    summary.invalid = parsed.skipped - parsed.duplicates;
    return summary;
}

// Site address and group are left empty, so the exported list is flat and has no htmlUrl
// attributes.
Result<std::string> export_opml(Store& store) {
    std::vector<OpmlOutline> outlines;
    for (auto& s : TRY(store::subscriptions(store, store::SubscriptionOrder::ByTitle)))
        outlines.push_back({std::move(s.title), std::move(s.feed_url), std::nullopt, std::nullopt});
    return write_opml(outlines);
}

// A single pass over the input, so the ampersands it writes are not escaped again. Both kinds of
// quote are replaced, which makes the result fit an attribute in either. Going byte by byte is
// fine for UTF-8, whose multi-byte characters contain none of these five bytes.
std::string escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\'': out += "&apos;"; break;
        case '"': out += "&quot;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

// The group is not written here; write_opml expresses it by placing the line inside a folder. The
// indent goes out unescaped.
std::string write_outline(const OpmlOutline& o, std::string_view indent) {
    const auto title = escape(o.title);
    std::string line = fmt::format("{}<outline text=\"{}\" title=\"{}\" type=\"rss\" xmlUrl=\"{}\"", indent, title, title,
                                   escape(o.feed_url));
    if (o.site_url) line += fmt::format(" htmlUrl=\"{}\"", escape(*o.site_url));
    line += "/>\n";
    return line;
}

std::string write_opml(const std::vector<OpmlOutline>& outlines) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<opml version=\"2.0\">\n"
                      "  <head>\n"
                      "    <title>Orbelwick subscriptions</title>\n"
                      "  </head>\n"
                      "  <body>\n";
    // Labels in order of first appearance. Outlines A in X, B without a group, C in Y and D in X
    // come out as B, then X with A and D, then Y with C, so reading the result back can give
    // another order.
    std::vector<std::string> groups;
    for (const auto& o : outlines) {
        if (!o.group) {
            out += write_outline(o, "    ");
        } else if (std::find(groups.begin(), groups.end(), *o.group) == groups.end()) {
            groups.push_back(*o.group);
        }
    }
    for (const auto& g : groups) {
        const auto name = escape(g);
        out += fmt::format("    <outline text=\"{}\" title=\"{}\">\n", name, name);
        for (const auto& o : outlines)
            if (o.group == g) out += write_outline(o, "      ");
        out += "    </outline>\n";
    }
    out += "  </body>\n</opml>\n";
    return out;
}

Result<void> save_document(const fs::path& path, std::string_view text) {
    // The temporary file sits in the target's own directory because a rename cannot replace a file
    // across file systems; the UUID keeps concurrent saves apart.
    const fs::path temp = path.parent_path() / fmt::format(".{}.{}.tmp", path.filename().string(), base::uuid::v4());
    auto drop_temp = [&] {
        std::error_code ignored;
        fs::remove(temp, ignored);
    };
    {
        // The stream lives in its own block so that it is closed before the rename, which Windows
        // can refuse for an open file. Binary mode keeps line ends as they are.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return base::fail(fmt::format("create {}", temp.string()));
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Buffered bytes may fail only when they are flushed, so the check has to come after this.
        out.flush();
        if (!out) {
            out.close();
            drop_temp();
            return base::fail(fmt::format("write {}", temp.string()));
        }
    }
    std::error_code ec;
    fs::rename(temp, path, ec);
    if (ec) {
        drop_temp();
        return base::fail(fmt::format("replace {}: {}", path.string(), ec.message()));
    }
    return {};
}

} // namespace opml
