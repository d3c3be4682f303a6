#include "core/libraries/libraries.hpp"

#include "core/libraries/held_store.hpp"

#include "base/file_io.hpp"
#include "base/json.hpp"
#include "base/unicode.hpp"
#include "base/uuid.hpp"
#include "core/store/cleanup.hpp"
#include "core/store/paths.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <mutex>
#include <set>
#include <unistd.h>

namespace fs = std::filesystem;

namespace libraries {

// ---- same path ----

namespace {

std::vector<std::string> path_components(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t i = 0;
    if (!text.empty() && (text[0] == '/' || text[0] == '\\')) parts.emplace_back("/");
    while (i < text.size()) {
        std::size_t j = text.find_first_of("/\\", i);
        if (j == std::string::npos) j = text.size();
        std::string part = text.substr(i, j - i);
        const bool drive = parts.empty() && part.size() == 2 && part[1] == ':' &&
                           ((part[0] >= 'a' && part[0] <= 'z') || (part[0] >= 'A' && part[0] <= 'Z'));
        if (drive) {
            part[0] = static_cast<char>(part[0] >= 'a' ? part[0] - 'a' + 'A' : part[0]);
            parts.push_back(part);
            if (j < text.size()) parts.emplace_back("/");
        } else if (!part.empty() && !(part == "." && !(parts.empty() && i == 0))) {
            parts.push_back(std::move(part));
        }
        i = j + 1;
    }
    return parts;
}

} // namespace

bool same_path(const fs::path& a, const fs::path& b) { return path_components(a.string()) == path_components(b.string()); }

// ---- JSON form ----

namespace {

std::unexpected<Error> wrong_type(const json::Value& v, std::string_view expected) {
    return base::fail(fmt::format("invalid type: {}, expected {}", json::describe(v), expected));
}

Result<std::string> read_string(const json::Value& v) {
    if (const auto* s = v.as_string()) return *s;
    return wrong_type(v, "a string");
}

Result<std::optional<std::string>> read_optional_string(const json::Value* v) {
    if (!v || v->is_null()) return std::optional<std::string>();
    return std::optional(TRY(read_string(*v)));
}

// The members of a record object by name, refusing a key given twice; keys not wanted are
// skipped whatever their value.
Result<std::vector<const json::Value*>> record_fields(const json::Object& object,
                                                      std::initializer_list<std::string_view> names) {
    std::vector<const json::Value*> found(names.size(), nullptr);
    std::set<std::string_view> seen;
    for (const auto& member : object) {
        if (!seen.insert(member.key).second) return base::fail(fmt::format("duplicate field `{}`", member.key));
        std::size_t i = 0;
        for (auto name : names) {
            if (member.key == name) found[i] = &member.value;
            ++i;
        }
    }
    return found;
}

std::unexpected<Error> missing(std::string_view name) { return base::fail(fmt::format("missing field `{}`", name)); }

Result<LibraryEntry> read_entry(const json::Value& v) {
    LibraryEntry e;
    if (const auto* a = v.as_array()) {
        if (a->size() < 3 || a->size() > 7) {
            return base::fail(fmt::format("invalid length {}, expected 3 to 7 library fields", a->size()));
        }
        e.id = TRY(read_string((*a)[0]));
        e.name = TRY(read_string((*a)[1]));
        e.path = TRY(read_string((*a)[2]));
        auto at = [&](std::size_t i) { return i < a->size() ? &(*a)[i] : nullptr; };
        e.server_library_id = TRY(read_optional_string(at(3)));
        e.last_page = TRY(read_optional_string(at(4)));
        e.last_source = TRY(read_optional_string(at(5)));
        e.last_selected = TRY(read_optional_string(at(6)));
        return e;
    }
    const auto* o = v.as_object();
    if (!o) return wrong_type(v, "a library");
    auto f = TRY(record_fields(*o, {"id", "name", "path", "server_library_id", "last_page", "last_source",
                                    "last_selected"}));
    if (!f[0]) return missing("id");
    if (!f[1]) return missing("name");
    if (!f[2]) return missing("path");
    e.id = TRY(read_string(*f[0]));
    e.name = TRY(read_string(*f[1]));
    e.path = TRY(read_string(*f[2]));
    e.server_library_id = TRY(read_optional_string(f[3]));
    e.last_page = TRY(read_optional_string(f[4]));
    e.last_source = TRY(read_optional_string(f[5]));
    e.last_selected = TRY(read_optional_string(f[6]));
    return e;
}

Result<ServerLibraryRef> read_server(const json::Value& v) {
    if (const auto* a = v.as_array()) {
        if (a->size() != 2) return base::fail(fmt::format("invalid length {}, expected 2 server library fields", a->size()));
        return ServerLibraryRef{TRY(read_string((*a)[0])), TRY(read_string((*a)[1]))};
    }
    const auto* o = v.as_object();
    if (!o) return wrong_type(v, "a server library");
    auto f = TRY(record_fields(*o, {"id", "name"}));
    if (!f[0]) return missing("id");
    if (!f[1]) return missing("name");
    return ServerLibraryRef{TRY(read_string(*f[0])), TRY(read_string(*f[1]))};
}

template <class T, class F>
Result<std::vector<T>> read_list(const json::Value& v, F read_one) {
    const auto* a = v.as_array();
    if (!a) return wrong_type(v, "a sequence");
    std::vector<T> out;
    out.reserve(a->size());
    for (const auto& item : *a) out.push_back(TRY(read_one(item)));
    return out;
}

// Names are display text of at most 40 characters wherever this program sets them; a longer
// one in the file (a hand edit, an account library's name) is cut there.
constexpr std::size_t max_name_scalars = 40;

void cut_name(std::string& name) {
    std::size_t scalars = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if ((static_cast<unsigned char>(name[i]) & 0xC0) == 0x80) continue;
        if (++scalars > max_name_scalars) {
            name.resize(i);
            return;
        }
    }
}

// One id or one database file listed twice would make the removal of one entry delete the
// other's library.
Result<void> refuse_repeats(const LibraryRegistry& r) {
    for (std::size_t i = 0; i < r.libraries.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (r.libraries[j].id == r.libraries[i].id) {
                return base::fail(fmt::format("library id {} is listed twice", r.libraries[i].id));
            }
            if (same_path(r.libraries[j].path, r.libraries[i].path)) {
                return base::fail(fmt::format("library path {} is listed twice", r.libraries[i].path.string()));
            }
        }
    }
    return {};
}

Result<LibraryRegistry> read_registry(const json::Value& root) {
    LibraryRegistry r;
    if (const auto* a = root.as_array()) {
        if (a->size() != 3) return base::fail(fmt::format("invalid length {}, expected 3 registry fields", a->size()));
        r.libraries = TRY(read_list<LibraryEntry>((*a)[0], read_entry));
        r.server_only = TRY(read_list<ServerLibraryRef>((*a)[1], read_server));
        r.last_used = TRY(read_string((*a)[2]));
        return r;
    }
    const auto* o = root.as_object();
    if (!o) return wrong_type(root, "a library registry");
    auto f = TRY(record_fields(*o, {"libraries", "server_only", "last_used"}));
    if (!f[0]) return missing("libraries");
    if (!f[2]) return missing("last_used");
    r.libraries = TRY(read_list<LibraryEntry>(*f[0], read_entry));
    if (f[1]) r.server_only = TRY(read_list<ServerLibraryRef>(*f[1], read_server));
    r.last_used = TRY(read_string(*f[2]));
    return r;
}

} // namespace

Result<LibraryRegistry> parse_registry(std::string_view text) {
    auto root = TRY(json::parse(text, json::ParseOptions{.keep_repeated_keys = true}));
    LibraryRegistry r = TRY(read_registry(root));
    TRY(refuse_repeats(r));
    for (auto& e : r.libraries) cut_name(e.name);
    for (auto& s : r.server_only) cut_name(s.name);
    return r;
}

namespace {

json::Value optional_text(const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(); }

Result<json::Value> registry_value(const LibraryRegistry& r) {
    json::Array libs;
    for (const auto& e : r.libraries) {
        const std::string path = e.path.string();
        if (!base::unicode::is_valid_utf8(path)) return base::fail("path contains invalid UTF-8 characters");
        json::Object o;
        o.set("id", e.id);
        o.set("name", e.name);
        o.set("path", path);
        o.set("server_library_id", optional_text(e.server_library_id));
        o.set("last_page", optional_text(e.last_page));
        o.set("last_source", optional_text(e.last_source));
        o.set("last_selected", optional_text(e.last_selected));
        libs.emplace_back(std::move(o));
    }
    json::Array servers;
    for (const auto& s : r.server_only) {
        json::Object o;
        o.set("id", s.id);
        o.set("name", s.name);
        servers.emplace_back(std::move(o));
    }
    json::Object root;
    root.set("libraries", std::move(libs));
    root.set("server_only", std::move(servers));
    root.set("last_used", r.last_used);
    return json::Value(std::move(root));
}

// The registry's lock. Every holder works on a copy of its own, so a write of a stale copy would
// undo what another holder saved meanwhile: every save, and every change with the read of the
// file that it applies to, happens under it, one at a time in this process. The window takes it
// on every library switch, create, rename and remove, so it covers the file's read-modify-write
// and nothing more: no transaction, key store or network answer is waited for under it.
std::mutex registry_mutex;

// Writes the whole registry; the caller holds registry_mutex.
Result<void> write_registry(const LibraryRegistry& r) {
    const fs::path parent = r.file_path.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) return base::fail(base::file_io::code_error(ec).context(fmt::format("create {}", parent.string())));
    }
    const std::string text = json::to_pretty_text(TRY(registry_value(r)));
    // A temporary of its own per save: two saves never write into one file, in this process or
    // another. On disk before the rename, so that a crash never leaves an empty registry in place.
    // Each is locked until its rename, and those of saves killed before it are removed here:
    // without that they would stay for good, one more with every kill.
    const std::string prefix = r.file_path.filename().string() + ".";
    base::file_io::remove_leftover_temporaries(parent.empty() ? fs::path(".") : parent, prefix, ".tmp");
    fs::path temp = r.file_path;
    temp += fmt::format(".{}.tmp", base::uuid::v4());
    return base::file_io::replace_file(r.file_path, temp, text, {.locked = true});
}

} // namespace

std::string registry_text(const LibraryRegistry& registry) {
    auto v = registry_value(registry);
    return v ? json::to_pretty_text(*v) : std::string();
}

LibraryEntry* find_entry(LibraryRegistry& r, std::string_view id) {
    for (auto& e : r.libraries) {
        if (e.id == id) return &e;
    }
    return nullptr;
}

namespace {

// A last-used id the list no longer holds falls back to the first library.
void keep_last_used_listed(LibraryRegistry& r) {
    if (!find_entry(r, r.last_used) && !r.libraries.empty()) r.last_used = r.libraries.front().id;
}

Result<LibraryRegistry> parse_registry_file(const fs::path& file);

// The registry as its file holds it now, for `registry`'s file; the caller holds registry_mutex.
Result<LibraryRegistry> read_fresh(const LibraryRegistry& registry) {
    LibraryRegistry fresh = TRY(parse_registry_file(registry.file_path));
    fresh.file_path = registry.file_path;
    fresh.primary_path = registry.primary_path;
    keep_last_used_listed(fresh);
    return fresh;
}

// The same, or `registry` itself when there is no file (it is written anew, as the holder's copy
// says). Any other failure to read it fails: the holder's copy may be older than what the file
// holds, and written over it would undo what other holders saved.
Result<LibraryRegistry> current_registry(const LibraryRegistry& registry) {
    std::error_code ec;
    const auto status = fs::symlink_status(registry.file_path, ec);
    if (status.type() == fs::file_type::not_found) return registry;
    if (ec) {
        return base::fail(base::file_io::code_error(ec).context(fmt::format("read {}", registry.file_path.string())));
    }
    return read_fresh(registry);
}

} // namespace

Result<LibraryRegistry> read_registry_now(const LibraryRegistry& registry) {
    std::lock_guard lock(registry_mutex);
    return read_fresh(registry);
}

Result<void> update_registry(LibraryRegistry& registry, const std::function<Result<void>(LibraryRegistry&)>& change) {
    std::lock_guard lock(registry_mutex);
    LibraryRegistry fresh = TRY(current_registry(registry));
    TRY(change(fresh));
    TRY(write_registry(fresh));
    registry = std::move(fresh);
    return {};
}

Result<void> LibraryRegistry::set_server_library_id(std::string_view id, std::string_view server_library_id) {
    if (!find_entry(*this, id)) return base::fail(fmt::format("unknown library {}", id));
    return update_registry(*this, [&](LibraryRegistry& fresh) -> Result<void> {
        auto* e = find_entry(fresh, id);
        if (!e) return base::fail(fmt::format("unknown library {}", id));
        e->server_library_id = std::string(server_library_id);
        return {};
    });
}

Result<void> make_last_used(LibraryRegistry& registry, std::string_view id) {
    if (!find_entry(registry, id)) return base::fail(fmt::format("unknown library {}", id));
    registry.last_used = std::string(id);
    return {};
}

Result<void> LibraryRegistry::set_last_used(std::string_view id) {
    if (!find_entry(*this, id)) return base::fail(fmt::format("unknown library {}", id));
    return update_registry(*this, [&](LibraryRegistry& fresh) { return make_last_used(fresh, id); });
}

// ---- loading ----

namespace {

// A registry lists a handful of libraries in a few KiB; the cap only keeps a stray file from
// filling the memory.
constexpr std::uint64_t max_registry_bytes = 4 << 20;

fs::path registry_folder(const fs::path& default_db) {
    if (!default_db.has_parent_path() || default_db.parent_path() == default_db) {
        return default_db.has_filename() && !default_db.has_root_path() ? fs::path() : fs::path(".");
    }
    return default_db.parent_path();
}

LibraryEntry personal(const fs::path& path) {
    LibraryEntry e;
    e.id = base::uuid::v4();
    e.name = "Personal";
    e.path = path;
    return e;
}

bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

bool path_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

std::string stem_of(const std::string& name) {
    auto dot = name.rfind('.');
    if (name == ".." || dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

bool refers_to_shared(Store& store, const fs::path& shared) {
    auto paths = store::all_artwork_cache_paths(store);
    if (!paths) return false;
    for (const auto& p : *paths) {
        if (same_path(fs::path(p).parent_path(), shared)) return true;
    }
    return false;
}

// Older layouts kept a library's downloads in "<id>-media" and every non-primary library's
// artwork in one shared folder; both move into "<id>/media" and "<id>/artwork". Nothing here
// fails the load: whatever cannot be moved now is tried again at the next load. A library whose
// file is gone (removed while a job that loads the registry runs) is not made again here.
void move_old_layouts(const LibraryRegistry& r, const fs::path& folder) {
    const fs::path libs = folder / "libraries";
    const fs::path shared = libs / "artwork";
    std::vector<LibraryEntry> others;
    for (const auto& e : r.libraries) {
        // Only a UUID is safe as a folder name: an id from a hand-edited file must not reach
        // outside the libraries folder.
        if (!same_path(e.path, r.primary_path) && base::uuid::is_uuid_shaped(e.id)) others.push_back(e);
    }
    for (const auto& e : others) {
        const fs::path old_media = libs / fmt::format("{}-media", e.id);
        const fs::path new_media = libs / e.id / "media";
        if (is_dir(old_media) && !path_exists(new_media)) {
            std::error_code ec;
            fs::create_directories(new_media.parent_path(), ec);
            fs::rename(old_media, new_media, ec);
            if (!ec) {
                // Written under this process's hold: a library another process holds is its own.
                if (auto s = open_held_store(e.path)) (void)rewrite_path_prefix(s->store, old_media, new_media);
            }
        }
        if (!is_dir(shared)) continue;
        auto held = open_held_store(e.path);
        if (!held) continue;
        Store* s = &held->store;
        auto stored = store::all_artwork_cache_paths(*s);
        if (!stored) continue;
        const fs::path own = libs / e.id / "artwork";
        for (const auto& p : *stored) {
            const fs::path path(p);
            if (!same_path(path.parent_path(), shared)) continue;
            std::error_code ec;
            fs::create_directories(own, ec);
            const std::string file = base::unicode::decode_lossy(path.filename().string());
            if (!path.has_filename() || !base::unicode::is_valid_utf8(path.filename().string())) {
                (void)rewrite_path_prefix(*s, shared, own);
                continue;
            }
            const std::string stem = stem_of(path.filename().string());
            for (auto it = fs::directory_iterator(shared, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
                const std::string name = base::unicode::decode_lossy(it->path().filename().string());
                if (name == file || name.starts_with(stem + ".")) {
                    std::error_code copy_ec;
                    fs::copy_file(it->path(), own / it->path().filename(), fs::copy_options::overwrite_existing, copy_ec);
                }
            }
            (void)rewrite_path_prefix(*s, shared, own);
        }
    }
    if (!is_dir(shared)) return;
    // A library whose file cannot be read (held by another process, damaged) may still name the
    // shared files: they stay. One whose file is gone names nothing.
    for (const auto& e : others) {
        auto s = open_held_store(e.path);
        if (s ? refers_to_shared(s->store, shared) : path_exists(e.path)) return;
    }
    std::error_code ec;
    fs::remove_all(shared, ec);
}

Result<LibraryRegistry> parse_registry_file(const fs::path& file) {
    const std::string text = TRY(
        base::file_io::read_regular_file(file, max_registry_bytes).context(fmt::format("read {}", file.string())));
    if (!base::unicode::is_valid_utf8(text)) {
        return base::fail(Error("stream did not contain valid UTF-8").context(fmt::format("read {}", file.string())));
    }
    return parse_registry(text).context(fmt::format("parse {}", file.string()));
}

} // namespace

Result<LibraryRegistry> load_registry(const fs::path& default_db) {
    const fs::path folder = registry_folder(default_db);
    const fs::path file = folder / "libraries.json";
    LibraryRegistry r;
    {
        // A first registry, or the primary library put in, is a change to the file like any other.
        std::lock_guard lock(registry_mutex);
        std::error_code ec;
        (void)fs::status(file, ec);
        if (ec || !path_exists(file)) {
            r.libraries.push_back(personal(default_db));
            r.last_used = r.libraries.front().id;
            r.file_path = file;
            r.primary_path = default_db;
            TRY(write_registry(r));
        } else {
            r = TRY(parse_registry_file(file));
            r.file_path = file;
            r.primary_path = default_db;
        }
        bool listed = false;
        for (const auto& e : r.libraries) listed = listed || same_path(e.path, default_db);
        if (!listed) {
            r.libraries.insert(r.libraries.begin(), personal(default_db));
            TRY(write_registry(r));
        }
    }
    keep_last_used_listed(r);
    move_old_layouts(r, folder);
    return r;
}

Result<fs::path> media_dir_for(const LibraryRegistry& r, const LibraryEntry& entry) {
    if (same_path(entry.path, r.primary_path)) return paths::media_dir();
    if (!base::uuid::is_uuid_shaped(entry.id)) {
        return base::fail(fmt::format("library id {} is not a UUID", entry.id));
    }
    fs::path parent = r.file_path.has_parent_path() ? r.file_path.parent_path() : fs::path(".");
    return parent / "libraries" / entry.id / "media";
}

Result<std::int64_t> rewrite_path_prefix(Store& store, const fs::path& old_folder, const fs::path& new_folder) {
    const std::string from = base::unicode::decode_lossy(old_folder.string());
    const std::string to = base::unicode::decode_lossy(new_folder.string());
    auto& db = store.db();
    std::int64_t changed = 0;
    changed += TRY(db.execute("UPDATE downloads SET local_path = ?2 || substr(local_path, length(?1) + 1)"
                              " WHERE local_path LIKE ?1 || '/%' OR local_path LIKE ?1 || '\\%'",
                              from, to));
    changed += TRY(db.execute("UPDATE download_partials SET part_path = ?2 || substr(part_path, length(?1) + 1)"
                              " WHERE part_path LIKE ?1 || '/%' OR part_path LIKE ?1 || '\\%'",
                              from, to));
    changed += TRY(db.execute("UPDATE download_partials SET metadata_path = ?2 || substr(metadata_path, length(?1) + 1)"
                              " WHERE metadata_path LIKE ?1 || '/%' OR metadata_path LIKE ?1 || '\\%'",
                              from, to));
    changed += TRY(db.execute("UPDATE download_partials SET lock_path = ?2 || substr(lock_path, length(?1) + 1)"
                              " WHERE lock_path LIKE ?1 || '/%' OR lock_path LIKE ?1 || '\\%'",
                              from, to));
    changed += TRY(db.execute("UPDATE artwork_cache SET path = ?2 || substr(path, length(?1) + 1)"
                              " WHERE path LIKE ?1 || '/%' OR path LIKE ?1 || '\\%'",
                              from, to));
    return changed;
}

} // namespace libraries
