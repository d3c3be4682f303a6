/*
 * Sends Qt events in and checks what the toolkit makes of them. Key translation, file URIs and
 * colour-scheme values are tested as plain functions. The rest open an offscreen window and send
 * input-method, mouse, key, wheel and close events to its native QWindow, as the platform would.
 * Where an element is to receive the input, the tree must be drawn first, because the layout and
 * the input handler come from that draw.
 */
#include "ui/qt/host.hpp"
#include "ui/qt/keys.hpp"
#include "ui/qt/offscreen.hpp"
#include "ui/qt/portal.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>
#include <QWindow>
#include <gtest/gtest.h>

using namespace ui;

namespace {

// Each case checks two separate results: the name used for key bindings and the text the key
// types. They differ often: Return has the text "\r" but types nothing, and a shifted A is named
// shift-a while it types "A".
TEST(QtKeys, KeyNameTypedTextAndModifiersTogether) {
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers mods;
        const char* text;
        std::string expected; // keystroke notation
        std::optional<std::string> typed;
    };
    // Text in the event is not enough to count as typed: ctrl-shift-l brings the control character
    // \x0c and ctrl-/ brings a printable slash, yet both must give no text. Backtab is Qt's own
    // key for a shifted tab and has to come out as shift-tab.
    std::vector<Case> cases = {
        {"letter", Qt::Key_A, Qt::NoModifier, "a", "a", "a"},
        {"shifted letter", Qt::Key_A, Qt::ShiftModifier, "A", "shift-a", "A"},
        {"ctrl letter types nothing", Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier, "\x0c", "ctrl-shift-l", std::nullopt},
        {"function key", Qt::Key_F10, Qt::ShiftModifier, "", "shift-f10", std::nullopt},
        {"menu", Qt::Key_Menu, Qt::NoModifier, "", "menu", std::nullopt},
        {"backspace", Qt::Key_Backspace, Qt::ControlModifier, "\b", "ctrl-backspace", std::nullopt},
        {"enter", Qt::Key_Return, Qt::NoModifier, "\r", "enter", std::nullopt},
        {"question mark", Qt::Key_Question, Qt::ShiftModifier, "?", "shift-?", "?"},
        {"slash", Qt::Key_Slash, Qt::ControlModifier, "/", "ctrl-/", std::nullopt},
        {"backtab", Qt::Key_Backtab, Qt::ShiftModifier, "", "shift-tab", std::nullopt},
        {"accented", Qt::Key_Eacute, Qt::NoModifier, "é", "é", "é"},
    };
    for (const auto& c : cases) {
        QKeyEvent e(QEvent::KeyPress, c.key, c.mods, QString::fromUtf8(c.text));
        auto k = qt::key_down_from(e);
        ASSERT_TRUE(k) << c.name;
        EXPECT_EQ(k->keystroke.to_string(), c.expected) << c.name;
        EXPECT_EQ(k->keystroke.key_char, c.typed) << c.name;
    }
    // A modifier pressed alone is no keystroke, so the conversion gives nothing.
    QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
    EXPECT_FALSE(qt::key_down_from(shift));
    // "?" typed with shift matches a binding written as "?".
    QKeyEvent q(QEvent::KeyPress, Qt::Key_Question, Qt::ShiftModifier, "?");
    // The event's keystroke is shift-? while the binding names no shift, so matches has to look at
    // more than equal notation.
    EXPECT_TRUE(qt::key_down_from(q)->keystroke.matches(*Keystroke::parse("?")));
}

TEST(Portal, FileUrisAndColourScheme) {
    // Percent escapes are decoded, a localhost host is dropped from the path, and a scheme other
    // than file gives no path.
    EXPECT_EQ(qt::path_from_file_uri("file:///home/a%20b/c.opml"), std::filesystem::path("/home/a b/c.opml"));
    EXPECT_EQ(qt::path_from_file_uri("file://localhost/tmp/x"), std::filesystem::path("/tmp/x"));
    EXPECT_FALSE(qt::path_from_file_uri("https://example.org/x"));
    EXPECT_EQ(qt::appearance_from_color_scheme(1), Appearance::Dark);
    EXPECT_EQ(qt::appearance_from_color_scheme(2), Appearance::Light);
    EXPECT_EQ(qt::appearance_from_color_scheme(0), std::nullopt);
}

// A field that records input-method calls.
class ImeField : public InputHandler {
public:
    std::string content;
    // The text still being composed. It runs to the end of content, so both replace methods can
    // drop it by erasing from its start.
    std::optional<Utf16Range> marked;
    // One entry for each call in order: "commit:" with the text, or "mark:" with the text and,
    // after an "@", the start of the selection when there is one.
    std::vector<std::string> calls;
    std::optional<Utf16Selection> selected_text_range() override {
        // The caret is at the end of the content, with nothing selected.
        return Utf16Selection{{content.size(), content.size()}, false};
    }
    std::optional<Utf16Range> marked_text_range() override { return marked; }
    std::optional<std::string> text_for_range(Utf16Range, std::optional<Utf16Range>& adjusted) override {
        // Whatever range is asked for, the whole content is returned, and adjusted tells the
        // caller so.
        adjusted = Utf16Range{0, content.size()};
        return content;
    }
    void replace_text_in_range(std::optional<Utf16Range>, std::string_view t) override {
        calls.push_back("commit:" + std::string(t));
        // A commit replaces the composition: with "に" marked from 0, committing "日" erases from 0
        // and leaves only "日".
        if (marked) content.erase(marked->start);
        content += t;
        marked.reset();
    }
    void replace_and_mark_text_in_range(std::optional<Utf16Range>, std::string_view t, std::optional<Utf16Range> sel) override {
        calls.push_back("mark:" + std::string(t) + (sel ? "@" + std::to_string(sel->start) : ""));
        if (marked) content.erase(marked->start);
        std::size_t start = content.size();
        content += t;
        // Marking empty text ends the composition, so no empty range is left behind.
        marked = t.empty() ? std::nullopt : std::optional<Utf16Range>(Utf16Range{start, content.size()});
    }
    void unmark_text() override { marked.reset(); }
    // A caret without width; the host is expected to widen it to 1 px in its answer to Qt.
    std::optional<Rect> bounds_for_range(Utf16Range) override { return Rect{10, 20, 0, 18}; }
    std::optional<std::size_t> character_index_for_point(Point) override { return std::nullopt; }
    bool secret = false;
    bool sensitive_text() override { return secret; }
};

TEST(QtHost, InputMethodEventsReachTheFocusedField) {
    // A process can have only one QGuiApplication, so a platform chosen by an earlier test cannot
    // be changed here.
    if (QGuiApplication::instance() && QGuiApplication::platformName() != "offscreen")
        GTEST_SKIP() << "needs the offscreen platform";
    ASSERT_TRUE(qt::ensure_gui_application("offscreen"));
    qt::Application application;
    Window& w = application.open_window({"ime", {400, 200}, {100, 100}});
    FocusHandle field_focus;
    auto field = std::make_shared<ImeField>();
    w.focus(field_focus);
    w.set_root([&](Window&) {
        return div().size_full().child(div().track_focus(field_focus).w(100).h(20).child(
            canvas([&](Rect, PaintContext& cx) { cx.handle_input(field_focus, field); })));
    });
    // The canvas hands the field to the window while it is painted, so before this draw the window
    // could not have it as its input handler.
    w.draw();
    ASSERT_EQ(w.input_handler(), field.get());
    QWindow* native = application.native_window();

    QInputMethodQueryEvent query(Qt::ImEnabled | Qt::ImCursorRectangle);
    QCoreApplication::sendEvent(native, &query);
    EXPECT_TRUE(query.value(Qt::ImEnabled).toBool());
    EXPECT_EQ(query.value(Qt::ImCursorRectangle).toRectF(), QRectF(10, 20, 1, 18));
    // A secret field asks input methods to keep nothing of what is typed.
    for (bool secret : {false, true}) {
        // Both values are tried on the same window, which shows that the hints are read from the
        // field at each query and not kept from the first one.
        field->secret = secret;
        QInputMethodQueryEvent hints(Qt::ImHints);
        QCoreApplication::sendEvent(native, &hints);
        auto h = static_cast<Qt::InputMethodHints>(hints.value(Qt::ImHints).toInt());
        EXPECT_EQ(h.testFlag(Qt::ImhSensitiveData), secret);
        EXPECT_EQ(h.testFlag(Qt::ImhNoPredictiveText), secret);
        EXPECT_EQ(h.testFlag(Qt::ImhHiddenText), secret);
    }

    // The cursor attribute places the caret after one UTF-16 unit, which is all of "に" although it
    // takes three bytes in UTF-8. It is recorded as "@1".
    QList<QInputMethodEvent::Attribute> attrs{{QInputMethodEvent::Cursor, 1, 1}};
    QInputMethodEvent preedit(QString::fromUtf8("に"), attrs);
    QCoreApplication::sendEvent(native, &preedit);
    // The commit event has an empty preedit text as well. The field must see just the commit,
    // without a mark call for the empty text.
    QInputMethodEvent commit;
    commit.setCommitString(QString::fromUtf8("日"));
    QCoreApplication::sendEvent(native, &commit);
    EXPECT_EQ(field->calls, (std::vector<std::string>{"mark:に@1", "commit:日"}));
    EXPECT_EQ(field->content, "日");
    EXPECT_FALSE(field->marked);
}

TEST(QtHost, QuitHooksAreAwaitedButBounded) {
    App app(nullptr, nullptr);
    bool quick = false;
    app.on_quit([&] {
        quick = true;
        // A default-constructed future has no shared state and must not be waited on, so
        // run_quit_hooks has to accept a hook that is already done.
        return std::future<void>();
    });
    // Kept alive through the test: destroying the promise would make its future ready with a
    // broken_promise error, and the wait would end early.
    std::promise<void> never;
    app.on_quit([&] { return never.get_future(); });
    QElapsedTimer timer;
    timer.start();
    app.run_quit_hooks(std::chrono::milliseconds(200));
    EXPECT_TRUE(quick);
    // The lower bound shows that the unfinished hook was really waited for, with 10 ms of slack
    // below the 200 ms limit; the upper one shows that the wait ended.
    EXPECT_GE(timer.elapsed(), 190);
    EXPECT_LT(timer.elapsed(), 2000);
}

} // namespace

namespace {

TEST(QtHost, PointerKeysAndWheelArriveThroughTheWindow) {
    if (QGuiApplication::instance() && QGuiApplication::platformName() != "offscreen")
        GTEST_SKIP() << "needs the offscreen platform";
    ASSERT_TRUE(qt::ensure_gui_application("offscreen"));
    qt::Application application;
    Window& w = application.open_window({"input", {400, 300}, {100, 100}});
    std::vector<std::string> log;
    ScrollHandle scroll;
    FocusHandle root_focus;
    w.set_root([&](Window&) {
        std::vector<Element> rows;
        // 20 rows of 40 px make 800 px in a list 200 px high. Without flex_shrink_0 they could be
        // squeezed to fit, and there would be nothing to scroll.
        for (int i = 0; i < 20; ++i) rows.push_back(div().h(40).flex_shrink_0());
        return div().size_full().track_focus(root_focus)
            .on_key_down([&](const KeyDownEvent& e, EventContext&) { log.push_back("key:" + e.keystroke.to_string()); })
            .child(div().id("button").w(100).h(40).cursor_pointer().on_click([&](const ClickEvent& e, EventContext&) {
                log.push_back("click:" + std::to_string(e.click_count()));
            }))
            .child(div().id("list").flex_col().w(200).h(200).overflow_y_scroll().track_scroll(scroll).children(std::move(rows)));
    });
    w.draw();
    QWindow* native = application.native_window();
    auto send_mouse = [&](QEvent::Type type, QPointF at) {
        // Qt passes the button that caused the event and then the buttons still held; at a release
        // none is held any more.
        QMouseEvent e(type, at, at, native->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(native, &e);
    };
    QPointF button(50, 20);
    // The cursor style follows the element under the pointer, so a move has to come before it can
    // be checked.
    send_mouse(QEvent::MouseMove, button);
    EXPECT_EQ(w.cursor(), CursorStyle::Pointer);
    send_mouse(QEvent::MouseButtonPress, button);
    send_mouse(QEvent::MouseButtonRelease, button);
    // A second press at the same point, right after the first, counts as the second click of a
    // pair: the log shows click:2.
    send_mouse(QEvent::MouseButtonPress, button);
    send_mouse(QEvent::MouseButtonRelease, button);
    QKeyEvent key(QEvent::KeyPress, Qt::Key_K, Qt::ControlModifier, "\x0b");
    QCoreApplication::sendEvent(native, &key);
    EXPECT_EQ(log, (std::vector<std::string>{"click:1", "click:2", "key:ctrl-k"}));

    QPointF in_list(100, 140);
    // The pixel delta is empty and the angle delta is -120, which is one wheel notch in Qt. The
    // host must turn the notch into lines, here 3 lines of 16 px, 48 px in all.
    QWheelEvent wheel(in_list, native->mapToGlobal(in_list), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(native, &wheel);
    EXPECT_EQ(scroll.offset().y, 48); // one notch down: three lines
}

} // namespace

namespace {

TEST(QtHost, ClosingTheWindowQuits) {
    if (QGuiApplication::instance() && QGuiApplication::platformName() != "offscreen")
        GTEST_SKIP() << "needs the offscreen platform";
    ASSERT_TRUE(qt::ensure_gui_application("offscreen"));
    qt::Application application;
    application.open_window({"close", {200, 100}, {100, 100}});
    int quits = 0;
    // Closing the window only asks for the quit, so a counter here can record the request without
    // ending the test process.
    application.app().on_quit_requested = [&] { ++quits; };
    application.native_window()->close();
    // Lets anything that close has queued be delivered before the requests are counted; a second
    // request would fail the test too.
    QCoreApplication::processEvents();
    EXPECT_EQ(quits, 1);
}

} // namespace
