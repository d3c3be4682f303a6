// RSS 2.0 and Atom feed parsing: one pass over the XML reader's events, with a stack of open
// elements that collects text only inside the elements whose text becomes a field.

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "base/numeric.hpp"
#include "base/unicode.hpp"
#include "feed/dates.hpp"
#include "feed/feed.hpp"
#include "feed/notes.hpp"
#include "feed/plain_link.hpp"
#include "feed/xml_reader.hpp"
#include "net/address.hpp"
#include "net/url.hpp"

namespace feed {

namespace {

namespace uc = base::unicode;

// Deeper documents are refused: no feed needs more, and the cap bounds the parser's memory.
constexpr std::size_t max_depth = 64;
// Further transcript links are ignored once an episode holds this many; reaching the cap does not
// fail the feed.
constexpr std::size_t max_transcript_links = 16;

// Other covers unknown namespace addresses, undeclared prefixes and names without a prefix alike.
enum class Namespace { Other, ITunes, Podcast };

Namespace classify_namespace(std::string_view uri) {
    if (uri == "http://www.itunes.com/dtds/podcast-1.0.dtd" || uri == "https://www.itunes.com/dtds/podcast-1.0.dtd")
        return Namespace::ITunes;
    while (uri.ends_with('/')) uri.remove_suffix(1);
    // Trailing slashes were stripped just above, after the iTunes comparison, so these addresses
    // match with or without them while the iTunes ones must match exactly.
    if (uri == "https://podcastindex.org/namespace/1.0" ||
        uri == "https://github.com/Podcastindex-org/podcast-namespace/blob/main/docs/1.0.md")
        return Namespace::Podcast;
    return Namespace::Other;
}

// The local names the parser acts on, recognised once per element so that the rules below
// compare small integers rather than texts.
enum class N : std::uint8_t { other, rss, feed, channel, item, entry, enclosure, link, image, transcript, chapters, id, guid, title, encoded, content, pubDate, published, updated, duration, summary, description, subtitle, author, creator, managingEditor, language, logo, icon, url };

N classify_name(std::string_view local) {
    struct Known {
        std::string_view text;
        N name;
    };
    static constexpr Known known[] = {{"rss", N::rss}, {"feed", N::feed}, {"channel", N::channel}, {"item", N::item}, {"entry", N::entry}, {"enclosure", N::enclosure}, {"link", N::link}, {"image", N::image}, {"transcript", N::transcript}, {"chapters", N::chapters}, {"id", N::id}, {"guid", N::guid}, {"title", N::title}, {"encoded", N::encoded}, {"content", N::content}, {"pubDate", N::pubDate}, {"published", N::published}, {"updated", N::updated}, {"duration", N::duration}, {"summary", N::summary}, {"description", N::description}, {"subtitle", N::subtitle}, {"author", N::author}, {"creator", N::creator}, {"managingEditor", N::managingEditor}, {"language", N::language}, {"logo", N::logo}, {"icon", N::icon}, {"url", N::url}};
    // The bounds are the shortest and longest entries of the table, "id" (2) and "managingEditor"
    // (14). A longer or shorter name added to the table is not found until they are widened. The
    // lower bound also makes reading local[0] below valid.
    if (local.size() < 2 || local.size() > 14) return N::other;
    for (const auto& k : known) {
        if (k.text.size() == local.size() && k.text[0] == local[0] && k.text == local) return k.name;
    }
    return N::other;
}

bool is_one_of(N n, std::initializer_list<N> names) {
    return std::find(names.begin(), names.end(), n) != names.end();
}

// The prefix is a view, not a copy, so the text it points into must outlive the parse. The
// namespace address is reduced to its enum value at once, which lets its decoded string be
// temporary.
struct Binding {
    std::string_view prefix;
    Namespace ns;
};

// One slot of the element stack. Slots are reused by later elements at the same depth, so
// on_start_tag must reset each field here, including any new one.
struct Entry {
    std::string_view qname; // points into the document, which outlives the parse
    std::string_view local;
    N name = N::other;
    std::size_t bindings_end = 0; // bindings [0, bindings_end) are in scope here
    std::size_t base_index = 0;   // into Parser::bases_
    bool own_base = false;
    bool capture = false;
    // Collected text. Most elements hold one text event, kept as a view into the document;
    // a second event (or a decoded reference) moves the text into `buffer`.
    std::string_view first;
    bool has_first = false;
    bool spilled = false;
    std::string buffer;

    std::string_view text() const { return spilled ? std::string_view(buffer) : first; }
    // For "A &amp; B" the text "A " is kept as a view; the decoded "&" is not stable, so "A " is
    // copied to `buffer` and "&" added, and " B" then goes straight to `buffer`. An unstable first
    // piece spills at once, with `first` still empty.
    void append(std::string_view piece, bool stable) {
        if (!spilled) {
            if (!has_first && stable) {
                first = piece;
                has_first = true;
                return;
            }
            buffer.assign(first);
            spilled = true;
        }
        buffer.append(piece);
    }
};

// A decoded attribute value: a view into the document unless it held a reference.
class Value {
public:
    explicit Value(std::string_view raw) : raw_(raw) {}
    explicit Value(std::string decoded) : owned_(std::move(decoded)), has_owned_(true) {}
    // The view is made on each call rather than stored, because moving a short std::string moves
    // its characters and would leave a stored view dangling.
    std::string_view view() const { return has_owned_ ? std::string_view(owned_) : raw_; }

private:
    std::string_view raw_;
    std::string owned_;
    bool has_owned_ = false;
};
using Attr = std::optional<Value>;

// A missing or empty type passes, leaving the address to decide. The comparison is case-sensitive
// and done on the untrimmed value: "audio/mpeg" passes, "video/mp4" does not.
bool enclosure_type_passes(const Attr& type) {
    if (!type) return true;
    std::string_view t = type->view();
    return t.empty() || t.starts_with("audio/") || t == "application/octet-stream";
}

std::optional<std::string> optional_trimmed(const Attr& value) {
    if (!value) return std::nullopt;
    std::string_view t = uc::trim(value->view());
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

class Parser {
public:
    // The feed's own address takes index 0 and stays there for the whole parse; elements with no
    // xml:base around them refer to it.
    explicit Parser(url::Url base) {
        bases_.push_back(std::move(base));
        // Never reallocated, so pointers to open entries stay valid while a tag is handled.
        stack_.reserve(max_depth);
    }

    Result<ParsedFeed> run(std::string_view text);

private:
    Result<void> on_start_tag(std::string_view qname, std::string_view raw_attributes);
    Result<void> on_end_tag();
    Result<void> on_text(std::string_view text, bool stable);

    const Entry* parent() const { return depth_ > 0 ? &stack_[depth_ - 1] : nullptr; }
    N parent_name() const { return depth_ > 0 ? stack_[depth_ - 1].name : N::other; }
    Namespace namespace_of(const Entry& e) const;
    Result<Attr> attribute(std::string_view local) const;
    std::optional<std::string> resolve_link(std::string_view value, const url::Url& base) const;
    std::optional<std::string> resolve_address_attribute(const Attr& value,
                                                         const url::Url& base, bool trim) const;
    Result<void> read_enclosure(const url::Url& base, std::string_view address_attribute);
    Result<void> read_transcript(const url::Url& base);
    Result<void> read_chapters(const url::Url& base);
    void offer_show_artwork(std::optional<std::string> address, int priority);

    std::vector<Entry> stack_; // entries [0, depth_) are open; the rest keep their buffers
    std::size_t depth_ = 0;
    // Used as a stack of prefix declarations: each entry sees the part below its bindings_end.
    // Closing an element leaves its bindings behind, and the next start tag cuts them off.
    std::vector<Binding> bindings_;
    // Grows by one for an element with xml:base and shrinks when it closes. Entries hold an index
    // instead of a pointer because growth may move the elements.
    std::vector<url::Url> bases_;
    std::vector<xml::Attribute> attributes_; // of the start tag being handled

    bool root_seen_ = false;
    bool atom_ = false;
    bool channel_seen_ = false;
    std::string title_, description_, summary_, author_, language_;
    std::optional<std::string> artwork_;
    // 0 while there is no artwork, 1 for an Atom icon or the url of an RSS image, 2 for an Atom
    // logo, 3 for an iTunes image.
    int artwork_priority_ = 0;
    std::vector<ParsedEpisode> episodes_;
    std::uint64_t skipped_ = 0;
    // The episode being built: the last entry of episodes_, taken back out when the item
    // turns out unplayable. Entries are added only at an item start, so the pointer stays
    // valid until the item ends.
    ParsedEpisode* episode_ = nullptr;
};

Namespace Parser::namespace_of(const Entry& e) const {
    auto colon = e.qname.find(':');
    if (colon == std::string_view::npos) return Namespace::Other; // a default namespace never counts
    std::string_view prefix = e.qname.substr(0, colon);
    // Searching from the newest binding down lets an inner declaration of a prefix hide an outer
    // one. `bindings_end` must already be set for the entry, so on_start_tag fills it in before
    // asking.
    for (std::size_t i = e.bindings_end; i > 0; --i) {
        if (bindings_[i - 1].prefix == prefix) return bindings_[i - 1].ns;
    }
    return Namespace::Other;
}

Result<Attr> Parser::attribute(std::string_view local) const {
    // Prefixes are ignored, so the first attribute in document order with this local name is
    // taken. There are three outcomes: an error when the value holds a reference that cannot be
    // decoded, success with an empty Attr when the attribute is absent, and success with a value.
    for (const auto& a : attributes_) {
        if (xml::local_name(a.name) != local) continue;
        if (a.raw_value.find('&') == std::string_view::npos) return Attr(Value(a.raw_value));
        return Attr(Value(TRY(xml::decode(a.raw_value))));
    }
    return Attr{};
}

// validate_url of `value` resolved against `base`; nothing when either step fails.
std::optional<std::string> resolve_against(std::string_view value, const url::Url& base) {
    // An address accepted here is returned as it comes, without `base`; other values go through
    // the full parse and validation.
    if (auto plain = plain_http_address(value)) return plain;
    auto parsed = url::parse(value, &base);
    if (!parsed) return std::nullopt;
    auto valid = validate_url(parsed->href());
    if (!valid) return std::nullopt;
    return std::move(*valid);
}

std::optional<std::string> Parser::resolve_link(std::string_view value, const url::Url& base) const {
    // Unlike resolve_address_attribute, a blank value gives no address here, so an empty logo or
    // image element does not turn into the address of the feed itself.
    std::string_view t = uc::trim(value);
    if (t.empty()) return std::nullopt;
    return resolve_against(t, base);
}

// Address attributes resolve even when empty (an empty reference is the base itself); an
// absent attribute gives no address.
std::optional<std::string> Parser::resolve_address_attribute(const Attr& value, const url::Url& base, bool trim) const {
    if (!value) return std::nullopt;
    return resolve_against(trim ? uc::trim(value->view()) : value->view(), base);
}

// An RSS enclosure names its address in "url", an Atom enclosure link in "href".
Result<void> Parser::read_enclosure(const url::Url& base, std::string_view address_attribute) {
    // The caller must have checked that episode_ is set. An enclosure refused for its type or its
    // address leaves enclosure_url empty, so a later one in the same item still gets its turn.
    auto type = TRY(attribute("type"));
    if (!enclosure_type_passes(type)) return {};
    if (!episode_->enclosure_url.empty()) return {}; // the first usable enclosure wins
    auto address = resolve_address_attribute(TRY(attribute(address_attribute)), base, false);
    if (!address) return {};
    episode_->enclosure_url = std::move(*address);
    episode_->enclosure_type.reset();
    if (type && !type->view().empty()) episode_->enclosure_type = normalize_media_type(type->view());
    return {};
}

Result<void> Parser::read_transcript(const url::Url& base) {
    auto& links = episode_->transcript_links;
    if (links.size() >= max_transcript_links) return {};
    auto address = resolve_address_attribute(TRY(attribute("url")), base, true);
    if (!address) return {};
    // Addresses are compared after resolving, so a relative and an absolute spelling of the same
    // address count as duplicates. The first one stays, with its own type, language and rel.
    for (const auto& l : links)
        if (l.url == *address) return {};
    auto type = TRY(attribute("type"));
    TranscriptLink link;
    link.url = std::move(*address);
    link.mime_type = type ? normalize_media_type(type->view()) : std::string();
    link.language = optional_trimmed(TRY(attribute("language")));
    link.rel = optional_trimmed(TRY(attribute("rel")));
    links.push_back(std::move(link));
    return {};
}

Result<void> Parser::read_chapters(const url::Url& base) {
    if (episode_->chapters_url) return {};
    auto type = TRY(attribute("type"));
    if (type) {
        std::string normalized = normalize_media_type(type->view());
        // A missing or empty type is accepted, and otherwise "json" anywhere is enough:
        // "application/json+chapters" passes, "text/html" does not. A refused element leaves
        // chapters_url unset, so a later one can supply it.
        if (!normalized.empty() && normalized.find("json") == std::string::npos) return {};
    }
    auto address = resolve_address_attribute(TRY(attribute("url")), base, true);
    if (address) episode_->chapters_url = std::move(*address);
    return {};
}

// With icon (1), logo (2), icon (1) in that order, the logo replaces the first icon and the second
// icon is refused. An absent address changes nothing.
void Parser::offer_show_artwork(std::optional<std::string> address, int priority) {
    // Equal priority: the later candidate wins.
    if (!address || priority < artwork_priority_) return;
    artwork_ = std::move(address);
    artwork_priority_ = priority;
}

// Opens an element: checks limits and root, brings its bindings and base into scope, fills its
// stack slot, acts on its attributes and decides whether its text is collected. `depth_` is raised
// last, because until then parent() must mean the enclosing element.
Result<void> Parser::on_start_tag(std::string_view qname, std::string_view raw_attributes) {
    std::string_view local = xml::local_name(qname);
    N name = classify_name(local);
    if (depth_ >= max_depth) return base::fail("feed XML nesting exceeds limit");
    // Depth 0 with a root already seen means the first root has closed and another one begins.
    if (depth_ == 0) {
        if (root_seen_) return base::fail("feed has multiple root elements");
        if (name != N::rss && name != N::feed) return base::fail("expected an RSS or Atom podcast feed");
        root_seen_ = true;
        atom_ = name == N::feed;
    }
    const Entry* up = parent();
    N parent_name = this->parent_name();

    TRY(xml::read_attributes(raw_attributes, attributes_));
    std::size_t base_index = up ? up->base_index : 0;
    bool own_base = false;
    std::size_t bindings_end = up ? up->bindings_end : 0;
    // Drops bindings left by an earlier sibling and its children. If the parent ends at 2 and a
    // closed sibling had added one, the vector shrinks from 3 back to 2 before this tag adds its
    // own.
    bindings_.resize(bindings_end);
    for (const auto& a : attributes_) {
        if (a.name.starts_with("xmlns:")) {
            std::string uri = TRY(xml::decode(a.raw_value));
            bindings_.push_back({a.name.substr(6), classify_namespace(uri)});
        } else if (a.name == "xml:base") {
            std::string value = TRY(xml::decode(a.raw_value));
            url::Url resolved = TRY(url::parse(value, &bases_[base_index]));
            // An element owns at most one entry of `bases_`, since on_end_tag pops just one. A
            // repeated xml:base therefore replaces the entry, after being resolved against the one
            // before it.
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

    // A slot is created only when this depth is reached for the first time. Otherwise the old one
    // is reset below, and clearing `buffer` instead of replacing the slot lets its capacity be
    // reused.
    if (depth_ == stack_.size()) stack_.emplace_back();
    Entry& e = stack_[depth_];
    e.qname = qname;
    e.local = local;
    e.name = name;
    e.bindings_end = bindings_end;
    e.base_index = base_index;
    e.own_base = own_base;
    e.first = {};
    e.has_first = false;
    e.spilled = false;
    e.buffer.clear();
    // This reference holds for the rest of the function because nothing below adds to `bases_`.
    const url::Url& base = bases_[base_index];

    if (!atom_ && depth_ == 1 && name == N::channel) channel_seen_ = true;
    if ((!atom_ && name == N::item && parent_name == N::channel) || (atom_ && name == N::entry && parent_name == N::feed)) {
        // Happens when an item lies inside a channel nested in another item. The outer one is
        // removed without being counted in `skipped_`.
        if (episode_) episodes_.pop_back(); // a builder left over is dropped
        episode_ = &episodes_.emplace_back();
    }

    // Only the parent's name is tested, so an item outside a channel also matches; the check of
    // episode_ below keeps such an item from being written to.
    bool in_item = parent_name == N::item || parent_name == N::entry;
    if (in_item && episode_) {
        if (!atom_ && name == N::enclosure) {
            TRY(read_enclosure(base, "url"));
        } else if (atom_ && name == N::link) {
            auto rel = TRY(attribute("rel"));
            // An Atom link without a rel, or with another one such as "alternate", is not an
            // enclosure.
            if (rel && rel->view() == "enclosure") TRY(read_enclosure(base, "href"));
        } else if (name == N::image && namespace_of(e) == Namespace::ITunes) {
            auto href = TRY(attribute("href"));
            if (href) {
                // A later image that resolves replaces an earlier one; one that does not resolve
                // leaves it in place.
                if (auto address = resolve_link(href->view(), base)) episode_->artwork_url = std::move(address);
            }
        } else if ((name == N::transcript || name == N::chapters) && namespace_of(e) == Namespace::Podcast) {
            if (name == N::transcript) TRY(read_transcript(base));
            else TRY(read_chapters(base));
        }
    }
    if (name == N::image && (parent_name == N::channel || parent_name == N::feed) && namespace_of(e) == Namespace::ITunes) {
        auto href = TRY(attribute("href"));
        if (href) {
            if (auto address = resolve_link(href->view(), base)) {
                artwork_ = std::move(address);
                // The top priority makes offer_show_artwork refuse later logos, icons and RSS
                // images, while a later iTunes image still replaces this one.
                artwork_priority_ = 3;
            }
        }
    }

    // Collecting is inherited, so text inside nested markup reaches the field: "<title>A
    // <b>c</b></title>" yields "A c", because on_end_tag appends the text of b to title. The tags
    // themselves are lost.
    bool capture = up && up->capture;
    if (in_item) {
        capture = capture || is_one_of(name, {N::id, N::guid, N::title, N::encoded, N::pubDate, N::updated, N::summary,
                                                N::content, N::duration, N::published, N::description});
    } else if (parent_name == N::channel || parent_name == N::feed) {
        capture = capture || is_one_of(name, {N::title, N::author, N::creator, N::summary, N::subtitle, N::language,
                                                N::description, N::managingEditor, N::logo, N::icon});
    }
    if (name == N::url && parent_name == N::image) capture = true;
    e.capture = capture;
    ++depth_;
    return {};
}

// Closes the innermost element: stores its text in the episode or the show, finishes an item, then
// hands the text to a collecting parent. The slot above the lowered `depth_` stays readable
// because no new element can open in the meantime.
Result<void> Parser::on_end_tag() {
    if (depth_ == 0) return base::fail("unbalanced XML");
    --depth_;
    Entry& e = stack_[depth_];
    std::string_view value = uc::trim(e.text());
    Entry* up = depth_ > 0 ? &stack_[depth_ - 1] : nullptr;
    N parent_name = up ? up->name : N::other;
    N name = e.name;

    // Notes can be long: when no enclosing element collects text, the buffer itself becomes
    // the field instead of a copy.
    auto take_value = [&](std::string& field) {
        // Copying is needed when the parent still wants this text at the end of the function, or
        // when the text is only a view into the document and there is no buffer to give away.
        if (up->capture || !e.spilled) {
            field.assign(value);
            return;
        }
        // Both numbers must be taken before the swap, as `value` points into the buffer. With two
        // leading blanks around "Hi & bye", lead is 2 and size 8: the tail from 10 on is cut
        // first, then the 2 leading characters, so the first cut needs no adjusted offset.
        std::size_t lead = static_cast<std::size_t>(value.data() - e.buffer.data());
        std::size_t size = value.size();
        field.swap(e.buffer);
        field.erase(lead + size).erase(0, lead);
        e.buffer.clear();
        e.spilled = false;
        e.has_first = false;
        // The characters now belong to `field`, so the old view must not be read again.
        value = {};
    };
    if (episode_ && (parent_name == N::item || parent_name == N::entry)) {
        ParsedEpisode& ep = *episode_;
        if (name == N::id || name == N::guid) {
            ep.publisher_id = value;
        } else if (name == N::title) {
            // In RSS an unprefixed title replaces what is there, while a prefixed one such as
            // itunes:title only fills a gap, so their order in the item does not matter.
            if (atom_ || e.qname == "title" || ep.title.empty()) ep.title = value;
        } else if (name == N::summary || name == N::description) {
            // Summaries only fill empty notes, whereas the full content below replaces them, so
            // the content wins whichever comes first.
            if (ep.show_notes.empty()) take_value(ep.show_notes);
        } else if (name == N::encoded || name == N::content) {
            take_value(ep.show_notes);
        } else if (name == N::pubDate) {
            // A later date element overwrites an earlier one, even with nothing when it cannot be
            // parsed. `updated` is weaker: it fills a gap, and a later `published` replaces it.
            ep.published_at = parse_rfc2822_date(value);
        } else if (name == N::published) {
            ep.published_at = parse_rfc3339_date(value);
        } else if (name == N::updated) {
            if (!ep.published_at) ep.published_at = parse_rfc3339_date(value);
        } else if (name == N::duration) {
            ep.duration_ms = parse_duration(value);
        }
    }

    if ((!atom_ && name == N::item && parent_name == N::channel) || (atom_ && name == N::entry && parent_name == N::feed)) {
        // Reached when an item nested through an inner channel took over the builder: closing the
        // inner item cleared episode_, so nothing is left for the outer one to finish.
        if (!episode_) return base::fail("episode parser state missing");
        ParsedEpisode& ep = *episode_;
        episode_ = nullptr;
        // The fallback keeps an episode without a guid identifiable, but ties its identity to the
        // enclosure address.
        if (ep.publisher_id.empty()) ep.publisher_id = ep.enclosure_url;
        if (ep.title.empty() || ep.enclosure_url.empty()) {
            episodes_.pop_back();
            ++skipped_;
        }
    }

    // Show fields are set only outside an episode, so a channel or feed element nested within an
    // item cannot overwrite them.
    if (!episode_) {
        const url::Url& base = bases_[e.base_index];
        if (atom_ && parent_name == N::feed && (name == N::logo || name == N::icon)) {
            offer_show_artwork(resolve_link(value, base), name == N::logo ? 2 : 1);
        } else if (!atom_ && name == N::url && depth_ == 3 && parent_name == N::image && stack_[1].name == N::channel) {
            // Depth 3 here is the path rss, channel, image, url, counted from 0, so the url of an
            // image inside an item is not taken for the show's artwork.
            offer_show_artwork(resolve_link(value, base), 1);
        }
        if (parent_name == N::channel || parent_name == N::feed) {
            if (name == N::title) {
                if (atom_ || e.qname == "title" || title_.empty()) title_ = value;
            } else if (name == N::author || name == N::creator || name == N::managingEditor) {
                if (author_.empty()) author_ = value;
            } else if (name == N::summary) {
                // Kept apart from the description so that run() can use it only when no
                // description or subtitle was given, whatever their order.
                if (summary_.empty()) summary_ = value;
            } else if (name == N::subtitle || name == N::description) {
                if (description_.empty()) description_ = value;
            } else if (name == N::language) {
                if (language_.empty()) language_ = value;
            }
        }
    }

    // This must follow the field handling, and take_value leaves the text in place for it when the
    // parent collects. Spilled text is passed as unstable because this slot's buffer will be
    // reused.
    if (up && up->capture) up->append(e.text(), !e.spilled);
    // Popped last, since the artwork addresses above still resolve against this element's base.
    if (e.own_base) bases_.pop_back();
    return {};
}

// `stable`: the text lies in the document (and so outlives the element).
Result<void> Parser::on_text(std::string_view text, bool stable) {
    if (depth_ == 0) {
        if (!uc::is_blank(text)) return base::fail("text outside feed root");
        return {};
    }
    Entry& top = stack_[depth_ - 1];
    if (top.capture) top.append(text, stable);
    return {};
}

Result<ParsedFeed> Parser::run(std::string_view text) {
    xml::Reader reader(text);
    for (;;) {
        auto event = reader.next();
        // Only errors of the reader get this context; failures from the tag and text handlers are
        // passed on as they are.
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
            TRY(on_text(event->text, true));
            break;
        case xml::EventKind::Reference: {
            auto c = TRY(xml::resolve_reference(event->text));
            if (!c) return base::fail("unsupported XML entity");
            std::string s;
            uc::append_utf8(s, *c);
            // `s` ends with this case, so the text must be marked unstable to be copied instead of
            // kept as a view.
            TRY(on_text(s, false));
            break;
        }
        case xml::EventKind::DocType:
            return base::fail("DTD declarations are not supported");
        case xml::EventKind::Declaration:
        case xml::EventKind::ProcessingInstruction:
        case xml::EventKind::Comment:
            break;
        case xml::EventKind::End:
            // A break would leave only the switch and ask the reader for another event.
            goto finished;
        }
    }
finished:
    if (depth_ > 0 || !root_seen_ || (!atom_ && !channel_seen_) || uc::trim(title_).empty())
        return base::fail("feed is incomplete or has no title");
    // Unplayable items were removed as they closed, so an empty list means there was no item at
    // all or each one was dropped; the count in the message tells which.
    if (episodes_.empty()) return base::fail(fmt::format("feed contains no playable audio episodes ({} skipped)", base::counted(skipped_, "item", "items")));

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
    // The members are moved out, so a Parser serves for a single run.
    out.episodes = std::move(episodes_);
    out.artwork_url = std::move(artwork_);
    out.skipped_items = skipped_;
    return out;
}

} // namespace

Result<ParsedFeed> parse_feed(std::string_view text, std::string_view base_url) {
    if (text.size() > max_feed_bytes) return base::fail("feed exceeds 10 MiB");
    url::Url base = TRY(url::parse(base_url));
    // The parser keeps views into `text`, which must stay alive during run(). The returned feed
    // owns its strings and does not depend on it afterwards.
    Parser parser(std::move(base));
    return parser.run(text);
}

std::string episode_sync_id(std::string_view show_sync_id, std::string_view publisher_id) {
    std::string out;
    out.reserve(show_sync_id.size() + 1 + publisher_id.size());
    out.append(show_sync_id);
    // The separator keeps the pairs "ab", "c" and "a", "bc" apart. Neither part is escaped or
    // checked for this character.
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
        // A fourth part makes the text unusable: "1:02:03:04" gives no duration.
        if (++parts > 3) return std::nullopt;
        // A decimal number: optional sign, digits, optional fraction and exponent.
        // from_chars takes a "-" but no "+".
        std::string_view digits = part;
        if (digits.starts_with('+')) digits.remove_prefix(1);
        // An empty part is refused, which covers an empty text, ":30" and "1::2". The second test
        // stops "++5" after one sign was removed.
        if (digits.empty() || digits[0] == '+') return std::nullopt;
        double value = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::general);
        // The whole part must be consumed, so "90s" is refused, as is " 90", because from_chars
        // skips no white space.
        if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
        // from_chars also accepts "inf" and "nan", which must not reach the sum.
        if (!std::isfinite(value) || value < 0) return std::nullopt;
        // Each further part shifts the sum by a factor of 60: "1:02:03" goes 1, 62, 3723 and
        // returns 3723000. Parts are not limited to 59, so "90:00" is 5400 seconds.
        total = total * 60 + value;
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    // The bound is in seconds. At exactly this value the product with 1000 lies just above the
    // largest int64, which is why the conversion below has to saturate. Fractions of a millisecond
    // are left to that conversion.
    if (total > 9'223'372'036'854'776.0) return std::nullopt;
    return base::saturating_cast<std::int64_t>(total * 1000);
}

} // namespace feed
