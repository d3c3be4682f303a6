/*
 * Drives small element trees through a test harness that supplies pointer input, frames and a
 * clock moved by hand. Most tests give listeners that append to a log, perform a gesture on an
 * element found by its id, and compare the log with the exact order expected. This covers
 * bubbling, capture, clicks, focus, hover, wheel and overlays. Further tests cover view events and
 * lifetimes, and the executor's posted work and timers. State that must outlast a render, such as
 * logs and focus handles, is declared ahead of the harness or kept in Tree.
 */
#include "ui/testing/harness.hpp"
#include "ui/view.hpp"

#include <gtest/gtest.h>

using namespace ui;
using ui::testing::Harness;

namespace {

// Root 400x300 > "row" (a row at the top) > "button" (a button inside it). "overlay" covers the
// lower half; "panel" sits inside it.
struct Tree {
    std::vector<std::string> log;
    // Read when a click is delivered, not when the tree is built, because the listeners capture
    // this. A Tree therefore has to outlive the elements it rendered; the tests declare it before
    // the harness.
    bool button_stops = false;
    bool panel_stops = false;
    // Kept here and not in render, so that focus refers to the same handles from one frame to the
    // next.
    FocusHandle root_focus, field_focus;

    Element render() {
        // Makes a logging listener for a name. The generic parameter lets the same helper serve
        // press, release and click events, and the name is captured by copy because the argument
        // is gone once rec returns. A "(claimed)" suffix shows that the press had already been
        // claimed when this listener ran.
        auto rec = [this](std::string what) {
            return [this, what](const auto&, EventContext& cx) {
                log.push_back(what + (cx.default_prevented() ? "(claimed)" : ""));
            };
        };
        return div().id("root").size_full().relative().track_focus(root_focus)
            .on_mouse_down(MouseButton::Left, rec("root-down"))
            .on_mouse_up(MouseButton::Left, rec("root-up"))
            .child(div().id("row").w(400).h(100)
                       .on_mouse_down(MouseButton::Left, rec("row-down"))
                       .on_click(rec("row-click"))
                       .child(div().id("button").w(50).h(50)
                                  .on_mouse_down(MouseButton::Left, rec("button-down"))
                                  .on_mouse_down(MouseButton::Right, rec("button-right"))
                                  .on_click([this](const ClickEvent&, EventContext& cx) {
                                      log.push_back("button-click");
                                      if (button_stops) cx.stop_propagation();
                                  }))
                       .child(div().id("field").w(100).h(50).track_focus(field_focus)
                                  .on_mouse_down(MouseButton::Left, rec("field-down"))
                                  .on_mouse_up(MouseButton::Left, rec("field-up"))
                                  .on_mouse_up_out(MouseButton::Left, rec("field-up-out"))))
            .child(div().id("overlay").absolute().left(0).top(150).w(400).h(150)
                       .on_click(rec("overlay-click"))
                       .child(div().id("panel").w(100).h(100).on_click([this](const ClickEvent&, EventContext& cx) {
                           log.push_back("panel-click");
                           if (panel_stops) cx.stop_propagation();
                       })));
    }
};

TEST(Dispatch, BubblesFromTheTopmostElementAndStops) {
    struct Case {
        const char* name;
        bool button_stops;
        std::vector<std::string> expected;
    };
    std::vector<Case> cases = {
        // The field's release-outside listener runs first, in the capture phase.
        {"propagates", false,
         {"button-down", "row-down", "root-down", "field-up-out", "root-up", "button-click", "row-click"}},
        {"stopped", true, {"button-down", "row-down", "root-down", "field-up-out", "root-up", "button-click"}},
    };
    for (auto& c : cases) {
        // A fresh tree and harness per case keep the log, the focus and the click count from
        // carrying over.
        Tree t;
        t.button_stops = c.button_stops;
        Harness h({400, 300});
        h.set_root([&](Window&) { return t.render(); });
        h.click("button");
        EXPECT_EQ(t.log, c.expected) << c.name;
    }
}

TEST(Dispatch, LaterChildrenAreOnTopAndReceiveThePointerFirst) {
    Tree t;
    t.panel_stops = true;
    Harness h({400, 300});
    h.set_root([&](Window&) { return t.render(); });
    h.click("panel");
    // The overlay and the row are siblings, so the row logs nothing. The press is logged by the
    // root alone because neither the panel nor the overlay listens for it.
    EXPECT_EQ(t.log, (std::vector<std::string>{"root-down", "field-up-out", "root-up", "panel-click"}));
    t.log.clear();
    t.panel_stops = false;
    h.set_root([&](Window&) { return t.render(); });
    h.click("panel");
    EXPECT_EQ(t.log,
              (std::vector<std::string>{"root-down", "field-up-out", "root-up", "panel-click", "overlay-click"}));
}

TEST(Dispatch, PointerTransparentElementsLetClicksAndTheWheelThrough) {
    // A scrolling list with a cue laid over its lower half; the cue has a click of its own that
    // must never run.
    int row_clicks = 0, cue_clicks = 0;
    // Lives outside the render callback so that the offset can be read after the wheel event.
    ScrollHandle scroll;
    Harness h({200, 200});
    h.set_root([&](Window&) {
        std::vector<Element> rows;
        // Ten rows of 40 make 400 of content in a list 200 high, so a scroll of 50 is well within
        // range and isn't clamped.
        for (int i = 0; i < 10; ++i)
            rows.push_back(div().id("row-" + std::to_string(i)).h(40).flex_shrink_0().on_click(
                [&](const ClickEvent&, EventContext&) { ++row_clicks; }));
        return div().size_full().relative()
            .child(div().id("list").flex_col().w(200).h(200).overflow_y_scroll().track_scroll(scroll).children(std::move(rows)))
            .child(div().id("cue").absolute().left(0).right(0).bottom(0).h(100).pointer_transparent()
                       .on_click([&](const ClickEvent&, EventContext&) { ++cue_clicks; })
                       .child(div().id("cue-label").size_full()));
    });
    h.click("row-3"); // 120..160, under the cue and its label
    EXPECT_EQ(row_clicks, 1);
    EXPECT_EQ(cue_clicks, 0);
    // Aims at the label, a child of the cue: transparency has to extend to descendants that don't
    // set it themselves.
    h.wheel("cue-label", 50);
    EXPECT_EQ(scroll.offset().y, 50) << "the wheel over the cue scrolls the list beneath";
}

TEST(Dispatch, ClickNeedsPressAndReleaseOnTheSameElement) {
    Tree t;
    Harness h({400, 300});
    h.set_root([&](Window&) { return t.render(); });
    h.press("button");
    // The nearest element holding both the press and the release is the root, which has no click
    // listener, so the log ends with the release.
    h.release("overlay");
    EXPECT_EQ(t.log, (std::vector<std::string>{"button-down", "row-down", "root-down", "field-up-out", "root-up"}));
    t.log.clear();
    // Pressing the button and releasing elsewhere on its row clicks the row only.
    h.press("button");
    // This point is inside the row (400x100) but outside the button (50x50) and the field (100
    // wide), so the row is the nearest element shared with the press.
    h.release_at({300, 75});
    EXPECT_EQ(t.log.back(), "row-click");
    EXPECT_EQ(std::count(t.log.begin(), t.log.end(), "button-click"), 0);
}

TEST(Dispatch, FocusableElementClaimsThePressAndTakesFocus) {
    Tree t;
    Harness h({400, 300});
    h.set_root([&](Window&) { return t.render(); });
    h.press("field");
    // The field's own entry has no suffix: the claim is made after its listener runs and is seen
    // from the row upwards. The root also tracks focus, and the claim is what keeps it from taking
    // focus away from the field.
    EXPECT_EQ(t.log, (std::vector<std::string>{"field-down", "row-down(claimed)", "root-down(claimed)"}));
    EXPECT_TRUE(t.field_focus.is_focused(h.window()));
    t.log.clear();
    h.release("field");
    h.press("button");
    // The button tracks no focus, so the press reaches the root unclaimed and the root takes
    // focus.
    EXPECT_EQ(t.log.back(), "root-down");
    EXPECT_TRUE(t.root_focus.is_focused(h.window()));
}

TEST(Dispatch, ReleaseOutsideReachesCaptureListenerAndTheRoot) {
    Tree t;
    Harness h({400, 300});
    h.set_root([&](Window&) { return t.render(); });
    h.press("field");
    t.log.clear();
    h.release_at({-50, 900}); // outside the window: a drag that ends there
    // No element lies under this point, yet the root still hears the release, so a drag can be
    // ended there.
    EXPECT_EQ(t.log, (std::vector<std::string>{"field-up-out", "root-up"}));
    t.log.clear();
    h.press("field");
    t.log.clear();
    h.release("field");
    // Releasing inside gives "field-up" in place of "field-up-out". The row is clicked because
    // both halves of the gesture were within it; the field has no click listener of its own.
    EXPECT_EQ(t.log, (std::vector<std::string>{"field-up", "root-up", "row-click"}));
}

TEST(Dispatch, ButtonsAreSeparateAndClickCountsUp) {
    Tree t;
    Harness h({400, 300});
    int last_count = 0;
    h.set_root([&](Window&) {
        // The counter is added after the tree's own children, so it lies over the right part of
        // the row and gets the press first.
        return t.render().child(div().id("counter").absolute().left(300).top(0).w(50).h(50)
                                    .on_mouse_down(MouseButton::Left, [&](const MouseDownEvent& e, EventContext&) {
                                        last_count = e.click_count;
                                    }));
    });
    h.right_click("button");
    // The row and the root listen for the left button alone, so the right press leaves a single
    // entry.
    EXPECT_EQ(t.log, (std::vector<std::string>{"button-right"}));
    h.click("counter");
    h.click("counter");
    // The clock stands still between these clicks, so they count as one run. The 800 ms step
    // further down ends the run and the count restarts at 1.
    EXPECT_EQ(last_count, 2);
    h.click("counter");
    EXPECT_EQ(last_count, 3);
    h.advance(std::chrono::milliseconds(800));
    h.click("counter");
    EXPECT_EQ(last_count, 1);
}

TEST(Dispatch, HoverStylesGroupHoverAndCursor) {
    Harness h({400, 300});
    h.set_root([](Window&) {
        return div().size_full()
            .child(div().id("row").group("row").w(200).h(40).cursor_pointer()
                       .hover([](Style& s) { s.bg(rgb(0x222222)); })
                       .child(div().id("chip").w(20).h(20).bg(rgb(0x000000))
                                  .group_hover("row", [](Style& s) { s.bg(rgb(0xffffff)); })))
            .child(div().id("other").w(200).h(40));
    });
    // An empty value, not a colour: the row has no background until its hover style sets one.
    EXPECT_FALSE(h.background("row").has_value());
    auto frames = h.frames();
    h.hover("row");
    EXPECT_EQ(h.background("row"), rgb(0x222222));
    // The chip has no hover style of its own, so white can come only from the row's group.
    EXPECT_EQ(h.background("chip"), rgb(0xffffff));
    EXPECT_EQ(h.window().cursor(), CursorStyle::Pointer);
    EXPECT_GT(h.frames(), frames);
    h.hover("other");
    EXPECT_FALSE(h.background("row").has_value());
    EXPECT_EQ(h.background("chip"), rgb(0x000000));
    EXPECT_EQ(h.window().cursor(), CursorStyle::Default);
}

TEST(Dispatch, NoFrameUnlessSomethingAsks) {
    Harness h({400, 300});
    int renders = 0;
    h.set_root([&](Window&) {
        ++renders;
        return div().size_full().child(div().id("a").w(10).h(10));
    });
    EXPECT_EQ(renders, 1);
    h.move_to({5, 5});
    h.move_to({50, 50});
    h.advance(std::chrono::milliseconds(1000));
    EXPECT_EQ(renders, 1); // no hover styles, nothing asked: no frame
    // Two requests before the loop settles lead to one render, which takes the count from 1 to 2.
    h.window().refresh();
    h.window().refresh();
    h.settle();
    EXPECT_EQ(renders, 2);
}

TEST(Dispatch, ClickableTextRanges) {
    Harness h({400, 300});
    std::vector<std::size_t> hits;
    h.set_root([&](Window&) {
        // Half-open ranges again: 5 to 9 is "1:05" and 13 to 17 is "2:10". The listener gets the
        // index of the range, not the text offset.
        return div().size_full().child(text("play 1:05 or 2:10").id("notes").on_range_click(
            {{5, 9}, {13, 17}}, [&](std::size_t i, const ClickEvent&, EventContext&) { hits.push_back(i); }));
    });
    Rect b = h.bounds("notes");
    // The arithmetic takes a character as 8 wide. Character 14 is in the second range and gives 1,
    // character 6 is in the first and gives 0, and character 1 is in neither and adds nothing.
    h.press_at({b.x + 8 * 14 + 2, b.y + 5});
    h.release_at({b.x + 8 * 14 + 2, b.y + 5});
    h.press_at({b.x + 8 * 6, b.y + 5});
    h.release_at({b.x + 8 * 6, b.y + 5});
    h.press_at({b.x + 8 * 1, b.y + 5});
    h.release_at({b.x + 8 * 1, b.y + 5});
    EXPECT_EQ(hits, (std::vector<std::size_t>{1, 0}));
}

struct Counter {
    int value = 0;
};
struct Changed {
    int value;
};
struct Owner {
    std::vector<int> seen;
    // Set from the test's inside_update flag at the moment an event arrives.
    bool counter_borrowed_during_delivery = false;
};

TEST(Views, EventsArriveAfterTheEmittingUpdateReturns) {
    Harness h({100, 100});
    auto counter = new_view<Counter>(h.app());
    auto owner = new_view<Owner>(h.app());
    bool inside_update = false;
    owner.update([&](Owner&, ViewContext<Owner>& cx) {
        // Subscribing goes through the owner's context, so the callback is handed the Owner and
        // can change it directly.
        cx.subscribe<Counter, Changed>(counter, [&](Owner& o, const Changed& e, ViewContext<Owner>&) {
            o.seen.push_back(e.value);
            o.counter_borrowed_during_delivery = inside_update;
        });
    });
    counter.update([&](Counter& c, ViewContext<Counter>& cx) {
        // True just while the counter's update body runs. A delivery made from within emit would
        // copy true into the owner and fail the last check.
        inside_update = true;
        c.value = 1;
        cx.emit(Changed{1});
        cx.emit(Changed{2});
        EXPECT_TRUE(owner.read().seen.empty()); // not yet
        inside_update = false;
    });
    // Both events have arrived in the order they were emitted, with no settle in between: delivery
    // is finished by the time update returns.
    EXPECT_EQ(owner.read().seen, (std::vector<int>{1, 2}));
    EXPECT_FALSE(owner.read().counter_borrowed_during_delivery);
}

TEST(Views, WeakHandlesAndReleaseHooks) {
    Harness h({100, 100});
    bool released = false;
    // Declared outside the block so that it outlives v, the one strong handle the test holds.
    WeakView<Counter> weak;
    {
        auto v = new_view<Counter>(h.app());
        // The hook has to run when v goes out of scope, and it writes to a flag declared outside
        // the block.
        v.update([&](Counter&, ViewContext<Counter>& cx) { cx.on_release([&] { released = true; }); });
        weak = v.downgrade();
        // The result tells whether the view was still alive; after the release the same call
        // returns false.
        EXPECT_TRUE(weak.update([](Counter& c, ViewContext<Counter>& cx) {
            c.value = 5;
            cx.notify();
        }));
        EXPECT_EQ(v.read().value, 5);
    }
    EXPECT_TRUE(released);
    EXPECT_FALSE(weak.upgrade());
    EXPECT_FALSE(weak.update([](Counter&, ViewContext<Counter>&) {}));
}

TEST(Executor, TimersPostsAndCancel) {
    Harness h({100, 100});
    std::vector<std::string> log;
    auto& ex = h.app().executor();
    ex.post([&] { log.push_back("posted"); });
    auto every = ex.every(std::chrono::milliseconds(200), [&] { log.push_back("tick"); });
    auto once = ex.after(std::chrono::milliseconds(300), [&] { log.push_back("once"); });
    auto cancelled = ex.after(std::chrono::milliseconds(100), [&] { log.push_back("cancelled"); });
    // Cancelled before any time has passed, so its 100 ms deadline goes by without an entry.
    ex.cancel(cancelled);
    // Settling runs the posted work but doesn't move the clock, so no timer has fired yet.
    h.settle();
    EXPECT_EQ(log, (std::vector<std::string>{"posted"}));
    // The steps stop at 200, 300 and 400 ms, so each timer that falls due gets its own step: tick,
    // once, tick.
    h.advance(std::chrono::milliseconds(200));
    h.advance(std::chrono::milliseconds(100));
    h.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(log, (std::vector<std::string>{"posted", "tick", "once", "tick"}));
    ex.cancel(every);
    (void)once;
    // A live 200 ms timer would add five more ticks here, so the unchanged size shows that the
    // repeat was cancelled.
    h.advance(std::chrono::milliseconds(1000));
    EXPECT_EQ(log.size(), 4u);
}

TEST(Executor, PostFromAnotherThreadWakesTheLoop) {
    Harness h({100, 100});
    // Atomic because the waker may run on the thread that posts.
    std::atomic<int> wakes{0};
    h.app().executor().set_waker([&] { ++wakes; });
    bool ran = false;
    // Joining first makes sure the post has been made before the checks. The posted function
    // itself is run by settle on this thread.
    std::thread([&] { h.app().executor().post([&] { ran = true; }); }).join();
    // At least one wake is needed; extra ones are allowed.
    EXPECT_GE(wakes.load(), 1);
    h.settle();
    EXPECT_TRUE(ran);
}

} // namespace

namespace {

TEST(Dispatch, OverlayPaintsLastEscapesClipsAndTakesThePointerFirst) {
    Harness h({300, 200});
    std::vector<std::string> log;
    // The popup spans 20 to 170 across and 30 to 130 down, well past its 100x50 clipping parent.
    // The later sibling covers the whole window, so without the overlay setting it would take both
    // clicks.
    h.set_root([&](Window&) {
        return div().size_full()
            .child(div().id("clipper").w(100).h(50).overflow_hidden()
                       .child(div().id("popup").overlay().absolute().left(20).top(30).w(150).h(100).bg(rgb(0x00ff00))
                                  .on_click([&](const ClickEvent&, EventContext&) { log.push_back("popup"); })))
            .child(div().id("later").absolute().left(0).top(0).w(300).h(200).bg(rgb(0xff0000))
                       .on_click([&](const ClickEvent&, EventContext&) { log.push_back("later"); }));
    });
    // Outside the clipping box and under a later sibling, the overlay still gets the click...
    h.press_at({150, 100});
    h.release_at({150, 100});
    // ...while elsewhere the later sibling does.
    h.press_at({250, 180});
    h.release_at({250, 180});
    EXPECT_EQ(log, (std::vector<std::string>{"popup", "later"}));
    const auto& cmds = h.window().display_list().commands;
    // std::get throws if the last command isn't a quad, so this also requires that nothing, not
    // even a closing clip command, follows the popup's background.
    EXPECT_EQ(std::get<QuadCmd>(cmds.back()).background, rgb(0x00ff00)); // painted last
}

} // namespace
