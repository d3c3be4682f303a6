#pragma once

// Handles that views keep across frames and share with the elements they build: focus handles
// and scroll handles (of scrolling boxes and of uniform lists).

#include "ui/geometry.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ui {

class Window;

namespace detail {
inline std::atomic<std::uint64_t> next_focus_id{1};
}

// Names one focusable place. The element that tracks the handle is focused when the window's
// focus is this handle; copies name the same place.
class FocusHandle {
public:
    // Inline, so that records holding a handle need none of the window code to be made.
    FocusHandle() : id_(detail::next_focus_id.fetch_add(1)) {}
    std::uint64_t id() const { return id_; }
    bool is_focused(const Window& window) const;
    // True when the focused element is this one or lies inside it.
    bool contains_focused(const Window& window) const;
    friend bool operator==(const FocusHandle& a, const FocusHandle& b) { return a.id_ == b.id_; }

private:
    std::uint64_t id_;
};

// The scroll state of one scrolling box. Offsets are the distance scrolled, from 0 (top) to the
// maximum the last layout measured.
enum class ScrollStrategy : std::uint8_t { Nearest, Top, Center };

class ScrollHandle {
public:
    ScrollHandle() : state_(std::make_shared<State>()) {}

    Point offset() const { return state_->offset; }
    // Clamped to the maximum known from the last layout, and again at the next one.
    void set_offset(Point offset);
    Size max_offset() const { return state_->max; }
    Rect bounds() const { return state_->bounds; }
    std::size_t child_count() const { return state_->children.size(); }
    // Bounds of child k as laid out (window coordinates, with the scroll applied).
    std::optional<Rect> bounds_for_item(std::size_t k) const;
    // Brings child k into view at the next layout: by the least scroll that shows it whole
    // (Nearest), with its top at the top (Top: a child taller than the box shows its start), or
    // centred; as far as the content lets it.
    void scroll_to_item(std::size_t k, ScrollStrategy strategy = ScrollStrategy::Nearest) {
        state_->pending_ids.clear();
        state_->pending_end = false;
        state_->pending_item = k;
        state_->pending_strategy = strategy;
        state_->pending_keep.reset();
    }
    // Brings the element with the id `ids[0]`, anywhere inside the box, into view at the next
    // layout by the least scroll (one taller than the box shows its start); then each further id,
    // an element that holds the one before it, as long as that one fits whole: a control comes
    // into view with its line, and with its whole section when the section fits. Ids not found
    // are passed over.
    void scroll_into_view(std::vector<std::string> ids) {
        state_->pending_item.reset();
        state_->pending_keep.reset();
        state_->pending_end = false;
        state_->pending_ids = std::move(ids);
    }
    // Scrolls to the end of the content as the next layout measures it: content not measured
    // yet (rows stood in for by guesses) may come out taller than the last layout had it.
    void scroll_to_end() {
        state_->pending_item.reset();
        state_->pending_keep.reset();
        state_->pending_ids.clear();
        state_->pending_end = true;
    }
    void scroll_to_top() {
        state_->pending_item.reset(), state_->pending_keep.reset(), state_->pending_ids.clear(), state_->pending_end = false;
        state_->offset = {};
    }
    // Keeps child k `y` below the top of the view at the next layout, whatever the content above
    // it measures there (rows stood in for by guesses of their height, measured for the first
    // time): the offset moves with the child, and what is in view stays. Another request to scroll
    // (to an item, into view, to the end, an offset set) replaces it.
    void keep_item_at(std::size_t k, float y) {
        state_->pending_item = k;
        state_->pending_strategy = ScrollStrategy::Nearest;
        state_->pending_ids.clear();
        state_->pending_end = false;
        state_->pending_keep = y;
    }
    std::optional<std::size_t> pending_item() const { return state_->pending_item; }
    bool pending_end() const { return state_->pending_end; }

    struct State {
        Point offset;
        Size max;
        Rect bounds;
        std::vector<Rect> children;
        std::optional<std::size_t> pending_item;
        ScrollStrategy pending_strategy = ScrollStrategy::Nearest;
        std::vector<std::string> pending_ids;
        bool pending_end = false;
        std::optional<float> pending_keep; // with pending_item: keep_item_at
        Point laid_out_offset;             // the offset the last layout placed the children at
    };
    State& state() const { return *state_; }
    friend bool operator==(const ScrollHandle& a, const ScrollHandle& b) { return a.state_ == b.state_; }

private:
    std::shared_ptr<State> state_;
};

// The scroll state of a uniform list: an offset and a deferred request to show one item.
class UniformListScrollHandle {
public:
    UniformListScrollHandle() : state_(std::make_shared<State>()) {}
    float offset() const { return state_->offset; }
    void set_offset(float y);
    float max_offset() const { return state_->max; }
    float item_height() const { return state_->item_height; }
    std::size_t item_count() const { return state_->item_count; }
    Rect bounds() const { return state_->bounds; }
    // Applied at the next layout of the list.
    void scroll_to_item(std::size_t index, ScrollStrategy strategy = ScrollStrategy::Nearest) {
        state_->pending = Pending{index, strategy};
    }
    // The visible item range [first, last) of the last layout.
    std::pair<std::size_t, std::size_t> visible_range() const { return {state_->first, state_->last}; }

    struct Pending {
        std::size_t index;
        ScrollStrategy strategy;
    };
    struct State {
        float offset = 0;
        float max = 0;
        float item_height = 0;
        std::size_t item_count = 0;
        Rect bounds;
        std::optional<Pending> pending;
        std::size_t first = 0, last = 0;
    };
    State& state() const { return *state_; }

private:
    std::shared_ptr<State> state_;
};

} // namespace ui
