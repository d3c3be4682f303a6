// Feeds arbitrary bytes to every reader of the sync forms. Whatever a text reader accepts must
// write back to a text that reads to the same value and writes identically, and the value-tree
// reader of the same document must give the same value (it accepts all the text reader accepts:
// the text path only adds the refusal of repeated keys).
#include "sync/sync_json.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void ops(std::string_view text, const Result<json::Value>& tree) {
    auto op = sync_json::op_from_text(text);
    if (tree) {
        auto from_value = sync_json::op_element_from_value(*tree);
        if (op) check(from_value && *from_value == *op);
        if (from_value) {
            std::string written = sync_json::op_to_text(*from_value);
            check(json::to_text(sync_json::op_to_value(*from_value)) == written);
            auto again = sync_json::op_from_text(written);
            check(again && sync_json::op_to_text(*again) == written);
        }
    }
    if (!op) {
        check(op.error().message().find(" at line ") != std::string::npos);
        return;
    }
    std::string written = sync_json::op_to_text(*op);
    auto again = sync_json::op_from_text(written);
    check(again && sync_json::op_to_text(*again) == written);
}

void states(std::string_view text, const Result<json::Value>& tree) {
    auto state = sync_json::state_from_text(text);
    if (tree) {
        auto from_value = sync_json::state_from_value(*tree);
        if (state) check(from_value && sync_json::state_to_text(*from_value) == sync_json::state_to_text(*state));
        json::Object snap;
        snap.set("schema_version", 1);
        snap.set("cursor", 5);
        snap.set("state", *tree);
        auto snapshot = sync_json::snapshot_from_value(json::Value(std::move(snap)));
        check(snapshot.has_value() == from_value.has_value());
    }
    if (!state) return;
    std::string written = sync_json::state_to_text(*state);
    auto again = sync_json::state_from_text(written);
    check(again && sync_json::state_to_text(*again) == written);
}

void parts(std::string_view text, const Result<json::Value>& tree) {
    json::Reader kind_reader(text);
    auto kind = sync_json::op_kind_from_text(kind_reader);
    json::Reader setting_reader(text);
    auto setting = sync_json::show_setting_from_text(setting_reader);
    if (tree) {
        auto kind_value = sync_json::op_kind_from_value(*tree);
        if (kind && kind_reader.finish()) check(kind_value && *kind_value == *kind);
        auto setting_value = sync_json::show_setting_from_value(*tree);
        if (setting && setting_reader.finish()) check(setting_value && *setting_value == *setting);
        (void)sync_json::show_setting_from_buffered(*tree);
        (void)sync_json::dot_from_buffered(*tree);
        (void)sync_json::position_from_value(*tree);
        (void)sync_json::version_vector_from_value(*tree);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto tree = json::parse(text);
    ops(text, tree);
    states(text, tree);
    parts(text, tree);
    return 0;
}
