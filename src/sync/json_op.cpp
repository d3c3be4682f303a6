// Operations and their kinds. A kind is one object whose member "type" names the variant, the
// variant's fields standing beside it. "type" may come anywhere, so a reader keeps the other
// members as parsed (repeated keys included) until the object ends and reads the variant's
// fields from that buffered copy, on every path. Writers put "type" first: the stored texts are
// searched with json_extract(op_json, '$.kind.type').

#include "sync/json_forms.hpp"

namespace sync_json {

using namespace detail;

namespace {

// The order here is the numbering of the variants. A name's index selects its entry in
// variant_specs and its case in variant_from_buffered, and the writers look up the name by the
// index of the active alternative in OpKind. All of these must keep the same order: set_played is
// 6 in each.
constexpr std::string_view type_names[] = {"subscribe",   "unsubscribe", "set_show_setting", "set_setting",
                                           "set_saved",   "set_current", "set_played",       "checkpoint",
                                           "queue_add",   "queue_move",  "queue_remove"};
// Goes into the error for an unknown name. It is a separate text, so a new type name must be added
// here as well.
constexpr std::string_view type_list = "one of `subscribe`, `unsubscribe`, `set_show_setting`, `set_setting`, `set_saved`, "
                                       "`set_current`, `set_played`, `checkpoint`, `queue_add`, `queue_move`, `queue_remove`";
constexpr std::string_view kind_expecting = "internally tagged enum OpKind";

// In these tables a key's place is the index its field callback receives, so the order is tied to
// the code in variant_from_buffered.
constexpr std::string_view subscribe_keys[] = {"show", "title"};
constexpr std::string_view unsubscribe_keys[] = {"show"};
constexpr std::string_view set_show_setting_keys[] = {"show", "setting"};
constexpr std::string_view set_setting_keys[] = {"key", "value"};
constexpr std::string_view set_saved_keys[] = {"episode", "saved"};
constexpr std::string_view set_current_keys[] = {"episode", "current"};
constexpr std::string_view set_played_keys[] = {"episode", "played"};
constexpr std::string_view checkpoint_keys[] = {"episode", "session", "generation", "start", "position_ms", "speed"};
constexpr std::string_view queue_add_keys[] = {"episode", "position"};
constexpr std::string_view queue_move_keys[] = {"entry", "position"};
constexpr std::string_view queue_remove_keys[] = {"entry"};

// Indexed by variant number. Where a fourth value is given, its set bit has the index of the field
// that is read as an optional: 0b10 is bit 1, value in set_setting, and 0b100 is bit 2, generation
// in checkpoint.
constexpr RecordSpec variant_specs[] = {
    {"struct variant OpKind::Subscribe", "struct variant OpKind::Subscribe with 2 elements", subscribe_keys},
    {"struct variant OpKind::Unsubscribe", "struct variant OpKind::Unsubscribe with 1 element", unsubscribe_keys},
    {"struct variant OpKind::SetShowSetting", "struct variant OpKind::SetShowSetting with 2 elements", set_show_setting_keys},
    {"struct variant OpKind::SetSetting", "struct variant OpKind::SetSetting with 2 elements", set_setting_keys, 0b10},
    {"struct variant OpKind::SetSaved", "struct variant OpKind::SetSaved with 2 elements", set_saved_keys},
    {"struct variant OpKind::SetCurrent", "struct variant OpKind::SetCurrent with 2 elements", set_current_keys},
    {"struct variant OpKind::SetPlayed", "struct variant OpKind::SetPlayed with 2 elements", set_played_keys},
    {"struct variant OpKind::Checkpoint", "struct variant OpKind::Checkpoint with 6 elements", checkpoint_keys, 0b100},
    {"struct variant OpKind::QueueAdd", "struct variant OpKind::QueueAdd with 2 elements", queue_add_keys},
    {"struct variant OpKind::QueueMove", "struct variant OpKind::QueueMove with 2 elements", queue_move_keys},
    {"struct variant OpKind::QueueRemove", "struct variant OpKind::QueueRemove with 1 element", queue_remove_keys},
};

// The buffered copy of a kind: its members (an object, "type" among them or not: no variant has
// a field of that name) or the elements after the tag (an array).
struct Buffered {
    // Chooses which of the two spans is read; the other stays empty. The spans own nothing, so the
    // parsed object or array must outlive this struct.
    bool object = true;
    std::span<const json::Member> members;
    std::span<const json::Value> elements;
};

// Hides from the variants whether the fields came by name or by place. The callback gets the same
// field index either way.
template <class F>
Result<void> read_buffered(const Buffered& b, const RecordSpec& spec, F&& field) {
    if (b.object) return read_record_members(b.members, Path::buffered, spec, field);
    return read_record_elements(b.elements, Path::buffered, spec, field);
}

// The variant number is used as an array index without a check, so it must come from
// op_kind_variant. Each case fills a local value and wraps it at the end, so an error in any field
// gives no OpKind at all.
Result<OpKind> variant_from_buffered(std::size_t variant, const Buffered& b) {
    const RecordSpec& spec = variant_specs[variant];
    switch (variant) {
    case 0: {
        OpKind::Subscribe k;
        // Index 0 is show and 1 is title, as in subscribe_keys.
        TRY(read_buffered(b, spec, [&](const Tree& f, int i) -> Result<void> {
            (i == 0 ? k.show : k.title) = TRY(text_of(f));
            return {};
        }));
        return OpKind(std::move(k));
    }
    case 1: {
        OpKind::Unsubscribe k;
        // With a single key there is just one index, so it is ignored.
        TRY(read_buffered(b, spec, [&](const Tree& f, int) -> Result<void> {
            k.show = TRY(text_of(f));
            return {};
        }));
        return OpKind(std::move(k));
    }
    case 2: {
        OpKind::SetShowSetting k;
        TRY(read_buffered(b, spec, [&](const Tree& f, int i) -> Result<void> {
            if (i == 0)
                k.show = TRY(text_of(f));
            else
                k.setting = TRY(read_show_setting(f));
            return {};
        }));
        return OpKind(std::move(k));
    }
    case 3: {
        OpKind::SetSetting k;
        TRY(read_buffered(b, spec, [&](const Tree& f, int i) -> Result<void> {
            if (i == 0)
                k.key = TRY(text_of(f));
            else
                k.value = TRY(opt_text_of(f));
            return {};
        }));
        return OpKind(std::move(k));
    }
    // These three have the same shape, an episode and a flag, and differ in the flag's key. The
    // spec chosen by the variant number supplies that key, so variant 5 accepts "current" where 4
    // accepts "saved", and both arrive as index 1.
    case 4:
    case 5:
    case 6: {
        EpisodeKey episode;
        bool flag = false;
        TRY(read_buffered(b, spec, [&](const Tree& f, int i) -> Result<void> {
            if (i == 0)
                episode = TRY(read_episode_key(f));
            else
                flag = TRY(bool_of(f));
            return {};
        }));
        // The number is needed once more, to pick the type that the episode and flag are moved
        // into.
        if (variant == 4) return OpKind(OpKind::SetSaved{std::move(episode), flag});
        if (variant == 5) return OpKind(OpKind::SetCurrent{std::move(episode), flag});
        return OpKind(OpKind::SetPlayed{std::move(episode), flag});
    }
    case 7: {
        OpKind::Checkpoint k;
        TRY(read_buffered(b, spec, [&](const Tree& f, int i) -> Result<void> {
            switch (i) {
            case 0: k.episode = TRY(read_episode_key(f)); break;
            case 1: k.session = TRY(text_of(f)); break;
            case 2: k.generation = TRY(read_opt_dot(f)); break;
            case 3: k.start = TRY(bool_of(f)); break;
            // This field goes through u64_from_buffered on the raw value, unlike the other
            // integers in this file, which use u64_of.
            case 4: k.position_ms = TRY(u64_from_buffered(f.v)); break;
            default: k.speed = TRY(f64_of(f)); break;
            }
            return {};
        }));
        return OpKind(std::move(k));
    }
    case 8: {
        OpKind::QueueAdd k;
        TRY(read_buffered(b, spec, [&](const Tree& f, int i) -> Result<void> {
            if (i == 0)
                k.episode = TRY(read_episode_key(f));
            else
                k.position = TRY(read_position(f));
            return {};
        }));
        return OpKind(std::move(k));
    }
    case 9: {
        OpKind::QueueMove k;
        TRY(read_buffered(b, spec, [&](const Tree& f, int i) -> Result<void> {
            if (i == 0)
                k.entry = TRY(read_dot(f));
            else
                k.position = TRY(read_position(f));
            return {};
        }));
        return OpKind(std::move(k));
    }
    // Variant 10, the last one. Making it the default also gives every path through the switch a
    // return.
    default: {
        OpKind::QueueRemove k;
        TRY(read_buffered(b, spec, [&](const Tree& f, int) -> Result<void> {
            k.entry = TRY(read_dot(f));
            return {};
        }));
        return OpKind(std::move(k));
    }
    }
}

// The tag's value on the text path: a string naming a variant.
Result<std::size_t> tag_from_text(json::Reader& r) {
    // Checked before reading, so a number or an object in place of the tag is reported as a wrong
    // type and not as a malformed string.
    if (r.peek() != '"') return base::fail(r.invalid_type("variant identifier"));
    // The name may be a view into this buffer, so it is not kept beyond this function; what leaves
    // is the index.
    std::string scratch;
    std::string_view name = TRY(r.string_view(scratch));
    auto v = op_kind_variant(name);
    // The lookup knows nothing of the text, so its message is wrapped again with the reader's
    // present place.
    if (!v) return base::fail(r.error_here(v.error().message()));
    return *v;
}

Result<std::size_t> tag_from_value(const json::Value& v) {
    const std::string* name = v.as_string();
    if (!name) return base::fail(tree_error(invalid_type(json::describe(v), "variant identifier")));
    // There is no text position to add on this path, so the lookup's error is passed on unchanged.
    return op_kind_variant(*name);
}

void write_kind_object(std::string& out, const OpKind& kind) {
    // The tag opens the object and has no comma before it. Everything written after it is a later
    // member and brings its own.
    out += "{\"type\":";
    json::write_string(out, type_names[kind.kind.index()]);
    // The branches use if constexpr because each names fields that the other alternatives lack.
    // The closing else stands for QueueRemove: a new alternative without a branch of its own would
    // land there, and would compile if it happened to have a suitable entry.
    std::visit(
        [&](const auto& k) {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, OpKind::Subscribe>) {
                write_text_field(out, "show", k.show);
                write_text_field(out, "title", k.title);
            } else if constexpr (std::is_same_v<K, OpKind::Unsubscribe>) {
                write_text_field(out, "show", k.show);
            } else if constexpr (std::is_same_v<K, OpKind::SetShowSetting>) {
                write_text_field(out, "show", k.show);
                write_show_setting(out, "setting", k.setting);
            } else if constexpr (std::is_same_v<K, OpKind::SetSetting>) {
                write_text_field(out, "key", k.key);
                write_opt_text(out, "value", k.value);
            } else if constexpr (std::is_same_v<K, OpKind::SetSaved> || std::is_same_v<K, OpKind::SetCurrent> ||
                                 std::is_same_v<K, OpKind::SetPlayed>) {
                // write_episode_key writes the bare object, so the comma and key are put down here
                // first.
                out += ",\"episode\":";
                write_episode_key(out, k.episode);
                // Exactly one of these three lines is compiled for a given alternative, which
                // gives the flag its own key.
                if constexpr (std::is_same_v<K, OpKind::SetSaved>) write_bool_field(out, "saved", k.saved);
                if constexpr (std::is_same_v<K, OpKind::SetCurrent>) write_bool_field(out, "current", k.current);
                if constexpr (std::is_same_v<K, OpKind::SetPlayed>) write_bool_field(out, "played", k.played);
            } else if constexpr (std::is_same_v<K, OpKind::Checkpoint>) {
                out += ",\"episode\":";
                write_episode_key(out, k.episode);
                write_text_field(out, "session", k.session);
                out += ",\"generation\":";
                // A missing generation is written as null and the key stays, so a checkpoint has
                // the same members either way.
                if (k.generation)
                    write_dot(out, *k.generation);
                else
                    out += "null";
                write_bool_field(out, "start", k.start);
                write_u64_field(out, "position_ms", k.position_ms);
                write_speed_field(out, k.speed);
            } else if constexpr (std::is_same_v<K, OpKind::QueueAdd>) {
                out += ",\"episode\":";
                write_episode_key(out, k.episode);
                write_position_field(out, "position", k.position);
            } else if constexpr (std::is_same_v<K, OpKind::QueueMove>) {
                out += ",\"entry\":";
                write_dot(out, k.entry);
                write_position_field(out, "position", k.position);
            } else {
                out += ",\"entry\":";
                write_dot(out, k.entry);
            }
        },
        kind.kind);
    out.push_back('}');
}

// The order matches the switch in read_op, where context is 4 and kind is the default, 6.
constexpr std::string_view op_keys[] = {"schema_version", "id", "device", "seq", "context", "wall_time_ms", "kind"};
constexpr RecordSpec op_spec{"struct Op", "struct Op with 7 elements", op_keys};


// Lets read_op use one name for both inputs. Both lead to the public kind readers, and the tree
// version passes on just the value, not the Tree's path.
Result<OpKind> kind_of(json::Reader& r) { return op_kind_from_text(r); }
Result<OpKind> kind_of(const Tree& t) { return op_kind_from_value(t.v); }

template <class In>
Result<Op> read_op(In&& in) {
    // Filled in whatever order the fields arrive; the index, not the order, decides where a value
    // goes.
    Op op;
    TRY(read_record(in, op_spec, [&](auto&& f, int i) -> Result<void> {
        switch (i) {
        case 0: op.schema_version = TRY(u32_of(f)); break;
        case 1: op.id = TRY(text_of(f)); break;
        case 2: op.device = TRY(text_of(f)); break;
        case 3: op.seq = TRY(u64_of(f)); break;
        case 4: op.context = TRY(read_version_vector(f)); break;
        case 5: op.wall_time_ms = TRY(u64_of(f)); break;
        default: op.kind = TRY(kind_of(f)); break;
        }
        return {};
    }));
    return op;
}

} // namespace

Result<std::size_t> op_kind_variant(std::string_view name) {
    // An exact comparison against eleven short names, so a different letter case is an unknown
    // variant.
    for (std::size_t i = 0; i < std::size(type_names); ++i)
        if (type_names[i] == name) return i;
    return base::fail(tree_error(unknown_variant(name, type_list)));
}

void write_op_kind(std::string& out, const OpKind& kind) {
    member_key(out, "kind");
    write_kind_object(out, kind);
}

// Follows the text writer member by member, the type name first. A change to the form of one must
// be made in the other too.
json::Value op_kind_to_value(const OpKind& kind) {
    json::Object o;
    value_field_str_b(o, type_names[kind.kind.index()]);
    std::visit(
        [&](const auto& k) {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, OpKind::Subscribe>) {
                value_field_text_b(o, k.show);
                value_field_text(o, "title", k.title);
            } else if constexpr (std::is_same_v<K, OpKind::Unsubscribe>) {
                value_field_text_b(o, k.show);
            } else if constexpr (std::is_same_v<K, OpKind::SetShowSetting>) {
                value_field_text_b(o, k.show);
                show_setting_to_value(o, k.setting);
            } else if constexpr (std::is_same_v<K, OpKind::SetSetting>) {
                value_field_text(o, "key", k.key);
                // The optional is handed over as it is, without a key; so is the generation of a
                // checkpoint below.
                value_field_opt_text(o, k.value);
            } else if constexpr (std::is_same_v<K, OpKind::SetSaved>) {
                episode_key_to_value(o, k.episode);
                value_field_bool(o, "saved", k.saved);
            } else if constexpr (std::is_same_v<K, OpKind::SetCurrent>) {
                episode_key_to_value(o, k.episode);
                value_field_bool(o, "current", k.current);
            } else if constexpr (std::is_same_v<K, OpKind::SetPlayed>) {
                episode_key_to_value(o, k.episode);
                value_field_bool(o, "played", k.played);
            } else if constexpr (std::is_same_v<K, OpKind::Checkpoint>) {
                episode_key_to_value(o, k.episode);
                value_field_text(o, "session", k.session);
                value_field_opt_dot(o, k.generation);
                value_field_bool(o, "start", k.start);
                value_field_u64(o, "position_ms", k.position_ms);
                value_field_f64(o, k.speed);
            } else if constexpr (std::is_same_v<K, OpKind::QueueAdd>) {
                episode_key_to_value(o, k.episode);
                position_to_value(o, k.position);
            } else if constexpr (std::is_same_v<K, OpKind::QueueMove>) {
                value_field_dot(o, k.entry);
                position_to_value(o, k.position);
            } else {
                value_field_dot(o, k.entry);
            }
        },
        kind.kind);
    return json::Value(std::move(o));
}

// Takes a kind as an object with a tag member, or as an array whose first element is the tag.
// Either way the tag is resolved while reading, the remaining values are kept as parsed, and
// variant_from_buffered turns them into fields once the closing bracket has been passed.
Result<OpKind> op_kind_from_text(json::Reader& r) {
    int c = r.peek();
    if (c == '{') {
        TRY(r.enter());
        r.bump();
        std::optional<std::size_t> variant;
        json::Object rest;
        bool first = true;
        std::string scratch;
        std::string_view key;
        while (TRY(r.next_key(first, scratch, key))) {
            if (key == "type") {
                // A second tag is refused at once, even when it names the same variant.
                if (variant) return base::fail(r.error_here(duplicate_field("type")));
                TRY(r.colon());
                // Resolved on the spot, so an unknown name is reported where it stands in the text
                // and not at the end of the object.
                variant = TRY(tag_from_text(r));
            } else {
                // The key may be a view into scratch, so it is copied before the reader moves on
                // to the value.
                std::string name(key);
                TRY(r.colon());
                // Repeats are kept at both levels, by append_repeated for the kind's own members
                // and by the option for objects inside the value. Merging them here would hide
                // them from the record readers.
                rest.append_repeated(std::move(name), TRY(r.value({.keep_repeated_keys = true})));
            }
        }
        // Steps over the closing brace, and leave() then pairs with the enter() above.
        r.bump();
        r.leave();
        // The tag may be the last member, so its absence can be judged no earlier than here.
        if (!variant) return base::fail(r.error_here(missing_field("type")));
        // The Buffered views the members of rest, which lives until this branch returns.
        auto kind = variant_from_buffered(*variant, Buffered{true, rest.members(), {}});
        // The copy's errors have no place of their own: they get the place reached in the text.
        if (!kind) return base::fail(r.error_here(kind.error().message()));
        return kind;
    }
    if (c == '[') {
        TRY(r.enter());
        r.bump();
        bool first = true;
        // An empty array has no tag. It is still closed properly before failing, so the error's
        // place is behind the bracket.
        if (!TRY(r.next_element(first))) {
            r.bump();
            r.leave();
            return base::fail(r.error_here(missing_field("type")));
        }
        std::size_t variant = TRY(tag_from_text(r));
        // Holds the elements after the tag, so their indexes start at 0 again. For ["set_saved",
        // episode, true] the variant is 4, the episode is index 0 and true is index 1.
        json::Array rest;
        while (TRY(r.next_element(first))) rest.push_back(TRY(r.value({.keep_repeated_keys = true})));
        r.bump();
        r.leave();
        auto kind = variant_from_buffered(variant, Buffered{false, {}, rest});
        if (!kind) return base::fail(r.error_here(kind.error().message()));
        return kind;
    }
    return base::fail(r.invalid_type(kind_expecting));
}

// The value is already parsed, so nothing is copied: the fields are read through spans into the
// caller's object or array. Errors carry no text position.
Result<OpKind> op_kind_from_value(const json::Value& value) {
    if (const json::Object* o = value.as_object()) {
        const json::Value* tag = o->find("type");
        if (!tag) return base::fail(tree_error(missing_field("type")));
        std::size_t variant = TRY(tag_from_value(*tag));
        // The members still include the tag, unlike on the text path, where it was taken out.
        return variant_from_buffered(variant, Buffered{true, o->members(), {}});
    }
    if (const json::Array* a = value.as_array()) {
        if (a->empty()) return base::fail(tree_error(missing_field("type")));
        std::size_t variant = TRY(tag_from_value((*a)[0]));
        // Drops the tag so that the fields count from 0. An array holding just the tag leaves an
        // empty span, and the record reader decides what that means for the variant.
        return variant_from_buffered(variant, Buffered{false, {}, std::span<const json::Value>(*a).subspan(1)});
    }
    return base::fail(tree_error(invalid_type(json::describe(value), kind_expecting)));
}

// Appends to out, so several operations can share one string. The arguments stand the other way
// round than in the other writers here.
void write_op(const Op& op, std::string& out) {
    out += "{\"schema_version\":";
    json::write_u64(out, op.schema_version);
    write_text_field(out, "id", op.id);
    write_text_field(out, "device", op.device);
    write_u64_field(out, "seq", op.seq);
    write_version_vector_field(out, "context", op.context);
    write_u64_field(out, "wall_time_ms", op.wall_time_ms);
    write_op_kind(out, op.kind);
    out.push_back('}');
}

std::string op_to_text(const Op& op) {
    std::string out;
    // A starting size that spares the first few reallocations; longer operations still grow the
    // string.
    out.reserve(128);
    write_op(op, out);
    return out;
}

json::Value op_to_value(const Op& op) {
    json::Object o;
    o.reserve(7);
    o.set("schema_version", json::Value(op.schema_version));
    value_field_text(o, "id", op.id);
    value_field_str(o, op.device);
    value_field_u64(o, "seq", op.seq);
    json::Object context;
    // The context is built inline as a nested object, with one member for each device and its
    // counter, in the order of the vector.
    for (const auto& [device, counter] : op.context) context.append_repeated(device, json::Value(counter));
    o.set("context", json::Value(std::move(context)));
    value_field_u64(o, "wall_time_ms", op.wall_time_ms);
    o.set("kind", op_kind_to_value(op.kind));
    return json::Value(std::move(o));
}

Result<Op> op_from_text(std::string_view text) {
    json::Reader r(text);
    Op op = TRY(read_op(r));
    // Runs after the operation has been read, and a failure here discards it although it was
    // complete in itself.
    TRY(r.finish());
    return op;
}

Result<Op> op_element_from_value(const json::Value& value) { return read_op(Tree{value, Path::value}); }

// Returns the next element that reads as an operation, passing over those that do not. An empty
// result means the end of the elements, not an error; op_element_from_value is the way to see why
// one fails.
std::optional<Op> op_from_value(OpsCursor& cursor) {
    while (cursor.next < cursor.elements.size()) {
        // The cursor moves on before the outcome is known, so a bad element is not tried again.
        // With a bad element at 0 and a good one at 1, the first call returns the good one and
        // leaves next at 2.
        auto op = op_element_from_value(cursor.elements[cursor.next++]);
        if (op) return std::move(*op);
    }
    return std::nullopt;
}

} // namespace sync_json
