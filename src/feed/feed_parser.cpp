// RSS 2.0 and Atom feed parsing: one pass over the XML reader's events, with a stack of open
// elements that collects text only inside the elements whose text becomes a field.

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "base/numeric.hpp"
#include "base/unicode.hpp"
#include "feed/address.hpp"
#include "feed/dates.hpp"
#include "feed/feed.hpp"
#include "feed/notes.hpp"
#include "feed/url.hpp"
#include "feed/xml_reader.hpp"

namespace feed {

namespace {

namespace uc = base::unicode;

// Deeper documents are refused: no feed needs more, and the cap bounds the parser's memory.
constexpr std::size_t max_depth = 64;
constexpr std::size_t max_transcript_links = 16;

enum class Namespace { Other, ITunes, Podcast };

Namespace classify_namespace(std::string_view uri) {
    if (uri == "http://www.itunes.com/dtds/podcast-1.0.dtd" || uri == "https://www.itunes.com/dtds/podcast-1.0.dtd")
        return Namespace::ITunes;
    while (uri.ends_with('/')) uri.remove_suffix(1);
    if (uri == "https://podcastindex.org/namespace/1.0" ||
        uri == "https://github.com/Podcastindex-org/podcast-namespace/blob/main/docs/1.0.md")
        return Namespace::Podcast;
    return Namespace::Other;
}

bool is_one_of(std::string_view s, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), s) != names.end();
}

struct Binding {
    std::string_view prefix;
    Namespace ns;
};

struct Entry {
    std::string_view qname; // points into the document, which outlives the parse
    std::string_view local;
    std::size_t bindings_end = 0; // bindings [0, bindings_end) are in scope here
    std::size_t base_index = 0;   // into Parser::bases_
    bool own_base = false;
    bool capture = false;
    std::string text;
};

bool enclosure_type_passes(const std::optional<std::string>& type) {
    return !type || type->empty() || type->starts_with("audio/") || *type == "application/octet-stream";
}

std::optional<std::string> optional_trimmed(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    std::string_view t = uc::trim(*value);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

class Parser {
public:
    explicit Parser(url::Url base) {
        bases_.push_back(std::move(base));
        // Never reallocated, so pointers to open entries stay valid while a tag is handled.
        stack_.reserve(max_depth);
    }

    Result<ParsedFeed> run(std::string_view text);

private:
    Result<void> on_start_tag(std::string_view qname, std::string_view raw_attributes);
    Result<void> on_end_tag();
    Result<void> on_text(std::string_view text);

    const Entry* parent() const { return depth_ > 0 ? &stack_[depth_ - 1] : nullptr; }
    std::string_view parent_local() const { return depth_ > 0 ? stack_[depth_ - 1].local : std::string_view{}; }
    Namespace namespace_of(const Entry& e) const;
    Result<std::optional<std::string>> attribute(std::string_view local) const;
    std::optional<std::string> resolve_link(std::string_view value, const url::Url& base) const;
    std::optional<std::string> resolve_address_attribute(const std::optional<std::string>& value,
                                                         const url::Url& base, bool trim) const;
    Result<void> read_enclosure(const url::Url& base);
    Result<void> read_atom_enclosure(const url::Url& base);
    Result<void> read_transcript(const url::Url& base);
    Result<void> read_chapters(const url::Url& base);
    void offer_show_artwork(std::optional<std::string> address, int priority);

    std::vector<Entry> stack_; // entries [0, depth_) are open; the rest keep their buffers
    std::size_t depth_ = 0;
    std::vector<Binding> bindings_;
    std::vector<url::Url> bases_;
    std::vector<xml::Attribute> attributes_; // of the start tag being handled

    bool root_seen_ = false;
    bool atom_ = false;
    bool channel_seen_ = false;
    std::string title_, description_, summary_, author_, language_;
    std::optional<std::string> artwork_;
    int artwork_priority_ = 0;
    std::vector<ParsedEpisode> episodes_;
    std::uint64_t skipped_ = 0;
    std::optional<ParsedEpisode> episode_;
};

Namespace Parser::namespace_of(const Entry& e) const {
    auto colon = e.qname.find(':');
    if (colon == std::string_view::npos) return Namespace::Other; // a default namespace never counts
    std::string_view prefix = e.qname.substr(0, colon);
    for (std::size_t i = e.bindings_end; i > 0; --i) {
        if (bindings_[i - 1].prefix == prefix) return bindings_[i - 1].ns;
    }
    return Namespace::Other;
}

Result<std::optional<std::string>> Parser::attribute(std::string_view local) const {
    for (const auto& a : attributes_) {
        if (xml::local_name(a.name) == local) return std::optional<std::string>(TRY(xml::decode(a.raw_value)));
    }
    return std::optional<std::string>{};
}

std::optional<std::string> Parser::resolve_link(std::string_view value, const url::Url& base) const {
    std::string_view t = uc::trim(value);
    if (t.empty()) return std::nullopt;
    auto parsed = url::parse(t, &base);
    if (!parsed) return std::nullopt;
    auto valid = validate_url(parsed->href());
    if (!valid) return std::nullopt;
    return std::move(*valid);
}

// Address attributes resolve even when empty (an empty reference is the base itself); an
// absent attribute gives no address.
std::optional<std::string> Parser::resolve_address_attribute(const std::optional<std::string>& value,
                                                             const url::Url& base, bool trim) const {
    if (!value) return std::nullopt;
    std::string_view v = trim ? uc::trim(*value) : std::string_view(*value);
    auto parsed = url::parse(v, &base);
    if (!parsed) return std::nullopt;
    auto valid = validate_url(parsed->href());
    if (!valid) return std::nullopt;
    return std::move(*valid);
}

Result<void> Parser::read_enclosure(const url::Url& base) {
    auto type = TRY(attribute("type"));
    if (!enclosure_type_passes(type)) return {};
    if (!episode_->enclosure_url.empty()) return {}; // the first usable enclosure wins
    auto address = resolve_address_attribute(TRY(attribute("url")), base, false);
    if (!address) return {};
    episode_->enclosure_url = std::move(*address);
    episode_->enclosure_type.reset();
    if (type && !type->empty()) episode_->enclosure_type = normalize_media_type(*type);
    return {};
}

Result<void> Parser::read_atom_enclosure(const url::Url& base) {
    auto type = TRY(attribute("type"));
    if (!enclosure_type_passes(type) || !episode_->enclosure_url.empty()) return {};
    auto address = resolve_address_attribute(TRY(attribute("href")), base, false);
    if (!address) return {};
    episode_->enclosure_url = std::move(*address);
    episode_->enclosure_type.reset();
    if (type && !type->empty()) episode_->enclosure_type = normalize_media_type(*type);
    return {};
}

Result<void> Parser::read_transcript(const url::Url& base) {
    auto& links = episode_->transcript_links;
    if (links.size() >= max_transcript_links) return {};
    auto address = resolve_address_attribute(TRY(attribute("url")), base, true);
    if (!address) return {};
    for (const auto& l : links)
        if (l.url == *address) return {};
    auto type = TRY(attribute("type"));
    TranscriptLink link;
    link.url = std::move(*address);
    link.mime_type = type ? normalize_media_type(*type) : std::string();
    link.language = optional_trimmed(TRY(attribute("language")));
    link.rel = optional_trimmed(TRY(attribute("rel")));
    links.push_back(std::move(link));
    return {};
}

Result<void> Parser::read_chapters(const url::Url& base) {
    if (episode_->chapters_url) return {};
    auto type = TRY(attribute("type"));
    if (type) {
        std::string normalized = normalize_media_type(*type);
        if (!normalized.empty() && normalized.find("json") == std::string::npos) return {};
    }
    auto address = resolve_address_attribute(TRY(attribute("url")), base, true);
    if (address) episode_->chapters_url = std::move(*address);
    return {};
}

void Parser::offer_show_artwork(std::optional<std::string> address, int priority) {
    // Equal priority: the later candidate wins.
    if (!address || priority < artwork_priority_) return;
    artwork_ = std::move(address);
    artwork_priority_ = priority;
}

Result<void> Parser::on_start_tag(std::string_view qname, std::string_view raw_attributes) {
    std::string_view local = xml::local_name(qname);
    if (depth_ >= max_depth) return base::fail("feed XML nesting exceeds limit");
    if (depth_ == 0) {
        if (root_seen_) return base::fail("feed has multiple root elements");
        if (local != "rss" && local != "feed") return base::fail("expected an RSS or Atom podcast feed");
        root_seen_ = true;
        atom_ = local == "feed";
    }
    const Entry* up = parent();
    std::string_view parent_name = parent_local();

    TRY(xml::read_attributes(raw_attributes, attributes_));
    std::size_t base_index = up ? up->base_index : 0;
    bool own_base = false;
    std::size_t bindings_end = up ? up->bindings_end : 0;
    bindings_.resize(bindings_end);
    for (const auto& a : attributes_) {
        if (a.name.starts_with("xmlns:")) {
            std::string uri = TRY(xml::decode(a.raw_value));
            bindings_.push_back({a.name.substr(6), classify_namespace(uri)});
        } else if (a.name == "xml:base") {
            std::string value = TRY(xml::decode(a.raw_value));
            url::Url resolved = TRY(url::parse(value, &bases_[base_index]));
            if (own_base) {
                bases_.back() = std::move(resolved);
            } else {
                bases_.push_back(std::move(resolved));
                own_base = true;
            }
            base_index = bases_.size() - 1;
        }
    }
    bindings_end = bindings_.size();

    if (depth_ == stack_.size()) stack_.emplace_back();
    Entry& e = stack_[depth_];
    e.qname = qname;
    e.local = local;
    e.bindings_end = bindings_end;
    e.base_index = base_index;
    e.own_base = own_base;
    e.text.clear();
    const url::Url& base = bases_[base_index];

    if (!atom_ && depth_ == 1 && local == "channel") channel_seen_ = true;
    if ((!atom_ && local == "item" && parent_name == "channel") || (atom_ && local == "entry" && parent_name == "feed"))
        episode_.emplace();

    bool in_item = parent_name == "item" || parent_name == "entry";
    if (in_item && episode_) {
        if (!atom_ && local == "enclosure") {
            TRY(read_enclosure(base));
        } else if (atom_ && local == "link") {
            auto rel = TRY(attribute("rel"));
            if (rel && *rel == "enclosure") TRY(read_atom_enclosure(base));
        } else if (local == "image" && namespace_of(e) == Namespace::ITunes) {
            auto href = TRY(attribute("href"));
            if (href) {
                if (auto address = resolve_link(*href, base)) episode_->artwork_url = std::move(address);
            }
        } else if ((local == "transcript" || local == "chapters") && namespace_of(e) == Namespace::Podcast) {
            if (local == "transcript") TRY(read_transcript(base));
            else TRY(read_chapters(base));
        }
    }
    if (local == "image" && (parent_name == "channel" || parent_name == "feed") && namespace_of(e) == Namespace::ITunes) {
        auto href = TRY(attribute("href"));
        if (href) {
            if (auto address = resolve_link(*href, base)) {
                artwork_ = std::move(address);
                artwork_priority_ = 3;
            }
        }
    }

    bool capture = up && up->capture;
    if (in_item) {
        capture = capture || is_one_of(local, {"id", "guid", "title", "encoded", "pubDate", "updated", "summary",
                                                "content", "duration", "published", "description"});
    } else if (parent_name == "channel" || parent_name == "feed") {
        capture = capture || is_one_of(local, {"title", "author", "creator", "summary", "subtitle", "language",
                                                "description", "managingEditor", "logo", "icon"});
    }
    if (local == "url" && parent_name == "image") capture = true;
    e.capture = capture;
    ++depth_;
    return {};
}

Result<void> Parser::on_end_tag() {
    if (depth_ == 0) return base::fail("unbalanced XML");
    --depth_;
    Entry& e = stack_[depth_];
    std::string_view value = uc::trim(e.text);
    Entry* up = depth_ > 0 ? &stack_[depth_ - 1] : nullptr;
    std::string_view parent_name = up ? up->local : std::string_view{};
    std::string_view local = e.local;

    if (episode_ && (parent_name == "item" || parent_name == "entry")) {
        ParsedEpisode& ep = *episode_;
        if (local == "id" || local == "guid") {
            ep.publisher_id = value;
        } else if (local == "title") {
            if (atom_ || e.qname == "title" || ep.title.empty()) ep.title = value;
        } else if (local == "summary" || local == "description") {
            if (ep.show_notes.empty()) ep.show_notes = value;
        } else if (local == "encoded" || local == "content") {
            ep.show_notes = value;
        } else if (local == "pubDate") {
            ep.published_at = parse_rfc2822_date(value);
        } else if (local == "published") {
            ep.published_at = parse_rfc3339_date(value);
        } else if (local == "updated") {
            if (!ep.published_at) ep.published_at = parse_rfc3339_date(value);
        } else if (local == "duration") {
            ep.duration_ms = parse_duration(value);
        }
    }

    if ((!atom_ && local == "item" && parent_name == "channel") || (atom_ && local == "entry" && parent_name == "feed")) {
        if (!episode_) return base::fail("episode parser state missing");
        ParsedEpisode ep = std::move(*episode_);
        episode_.reset();
        if (ep.publisher_id.empty()) ep.publisher_id = ep.enclosure_url;
        if (!ep.title.empty() && !ep.enclosure_url.empty()) episodes_.push_back(std::move(ep));
        else ++skipped_;
    }

    if (!episode_) {
        const url::Url& base = bases_[e.base_index];
        if (atom_ && parent_name == "feed" && (local == "logo" || local == "icon")) {
            offer_show_artwork(resolve_link(value, base), local == "logo" ? 2 : 1);
        } else if (!atom_ && local == "url" && depth_ == 3 && parent_name == "image" && stack_[1].local == "channel") {
            offer_show_artwork(resolve_link(value, base), 1);
        }
        if (parent_name == "channel" || parent_name == "feed") {
            if (local == "title") {
                if (atom_ || e.qname == "title" || title_.empty()) title_ = value;
            } else if (local == "author" || local == "creator" || local == "managingEditor") {
                if (author_.empty()) author_ = value;
            } else if (local == "summary") {
                if (summary_.empty()) summary_ = value;
            } else if (local == "subtitle" || local == "description") {
                if (description_.empty()) description_ = value;
            } else if (local == "language") {
                if (language_.empty()) language_ = value;
            }
        }
    }

    if (up && up->capture) up->text.append(e.text);
    if (e.own_base) bases_.pop_back();
    return {};
}

Result<void> Parser::on_text(std::string_view text) {
    if (depth_ == 0) {
        if (!uc::is_blank(text)) return base::fail("text outside feed root");
        return {};
    }
    Entry& top = stack_[depth_ - 1];
    if (top.capture) top.text.append(text);
    return {};
}

Result<ParsedFeed> Parser::run(std::string_view text) {
    xml::Reader reader(text);
    for (;;) {
        auto event = reader.next();
        if (!event) return base::fail(std::move(event.error()).context("invalid feed XML"));
        switch (event->kind) {
        case xml::EventKind::StartTag:
            TRY(on_start_tag(event->name, event->attributes));
            break;
        case xml::EventKind::EmptyTag:
            TRY(on_start_tag(event->name, event->attributes));
            TRY(on_end_tag());
            break;
        case xml::EventKind::EndTag:
            TRY(on_end_tag());
            break;
        case xml::EventKind::Text:
        case xml::EventKind::CData:
            TRY(on_text(event->text));
            break;
        case xml::EventKind::Reference: {
            auto c = TRY(xml::resolve_reference(event->text));
            if (!c) return base::fail("unsupported XML entity");
            std::string s;
            uc::append_utf8(s, *c);
            TRY(on_text(s));
            break;
        }
        case xml::EventKind::DocType:
            return base::fail("DTD declarations are not supported");
        case xml::EventKind::Declaration:
        case xml::EventKind::ProcessingInstruction:
        case xml::EventKind::Comment:
            break;
        case xml::EventKind::End:
            goto finished;
        }
    }
finished:
    if (depth_ > 0 || !root_seen_ || (!atom_ && !channel_seen_) || uc::trim(title_).empty())
        return base::fail("feed is incomplete or has no title");
    if (episodes_.empty()) return base::fail(fmt::format("feed contains no playable audio episodes ({} items skipped)", skipped_));

    ParsedFeed out;
    std::string_view language = uc::trim(language_);
    if (!language.empty()) {
        for (auto& ep : episodes_) ep.show_language = std::string(language);
    }
    out.title = uc::trim(title_);
    out.description = uc::trim(notes::html_to_text(!description_.empty() ? description_ : summary_));
    for (std::string_view word : uc::split_white_space(author_)) {
        if (!out.author.empty()) out.author += ' ';
        out.author += word;
    }
    out.episodes = std::move(episodes_);
    out.artwork_url = std::move(artwork_);
    out.skipped_items = skipped_;
    return out;
}

} // namespace

Result<ParsedFeed> parse_feed(std::string_view text, std::string_view base_url) {
    if (text.size() > max_feed_bytes) return base::fail("feed exceeds 10 MiB");
    url::Url base = TRY(url::parse(base_url));
    Parser parser(std::move(base));
    return parser.run(text);
}

std::string episode_sync_id(std::string_view show_sync_id, std::string_view publisher_id) {
    std::string out;
    out.reserve(show_sync_id.size() + 1 + publisher_id.size());
    out.append(show_sync_id);
    out += '\x1E';
    out.append(publisher_id);
    return out;
}

std::optional<std::int64_t> parse_duration(std::string_view text) {
    double total = 0;
    int parts = 0;
    std::size_t start = 0;
    for (;;) {
        std::size_t colon = text.find(':', start);
        std::string_view part = text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
        if (++parts > 3) return std::nullopt;
        // A decimal number: optional sign, digits, optional fraction and exponent.
        // from_chars takes a "-" but no "+".
        std::string_view digits = part;
        if (digits.starts_with('+')) digits.remove_prefix(1);
        if (digits.empty() || digits[0] == '+') return std::nullopt;
        double value = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::general);
        if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
        if (!std::isfinite(value) || value < 0) return std::nullopt;
        total = total * 60 + value;
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    if (total > 9'223'372'036'854'776.0) return std::nullopt;
    return base::saturating_cast<std::int64_t>(total * 1000);
}

std::string normalize_media_type(std::string_view type) {
    std::string_view head = type.substr(0, type.find(';'));
    std::string out(uc::trim(head));
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

} // namespace feed
