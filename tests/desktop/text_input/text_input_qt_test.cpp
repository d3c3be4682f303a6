// The text input in a real Qt window on the offscreen platform: input-method events and
// queries reach it through the host, the real shaper's line drives hit testing, and the caret
// and the selection land on the rendered image where the line says.

#include "desktop/text_input/text_element.hpp"
#include "desktop/text_input/text_input_view.hpp"
#include "ui/qt/host.hpp"
#include "ui/qt/offscreen.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>
#include <QWindow>
#include <gtest/gtest.h>

#include <cmath>

using text_input::ByteRange;
using text_input::TextInput;
using text_input::TextInputEvent;

namespace {

class QtTextInput : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::instance() && QGuiApplication::platformName() != "offscreen")
            GTEST_SKIP() << "needs the offscreen platform";
        ASSERT_TRUE(ui::qt::ensure_gui_application("offscreen"));
        application = std::make_unique<ui::qt::Application>();
        window = &application->open_window({"text input", {400, 120}, {100, 100}});
        application->app().bind_keys(text_input::key_bindings());
        theme = theme::parse_theme_text("mode = dark\naccent = #3366ff\n", 3, "Segoe UI", "Consolas");
        plain = text_input::new_input(application->app(), "Podcast RSS feed URL", {});
        secret = text_input::new_input(application->app(), "Sign-in code", {.masked = true});
        window->set_root([this](ui::Window& w) {
            return ui::div()
                .size_full()
                .flex_col()
                .items_start()
                .gap(10)
                .p(10)
                .bg(ui::rgb(0x101010))
                .child(ui::div().id("plain").w(300).child(text_input::render_view(plain, w, theme)))
                .child(ui::div().id("secret").w(300).child(text_input::render_view(secret, w, theme)));
        });
    }

    void focus(const ui::View<TextInput>& input) {
        window->focus(input.read().focus_handle);
        window->draw();
    }
    void send(QEvent& e) { QCoreApplication::sendEvent(application->native_window(), &e); }
    QVariant query(Qt::InputMethodQuery q) {
        QInputMethodQueryEvent e(q);
        send(e);
        return e.value(q);
    }

    std::unique_ptr<ui::qt::Application> application;
    ui::Window* window = nullptr;
    theme::Theme theme;
    ui::View<TextInput> plain;
    ui::View<TextInput> secret;
};

TEST_F(QtTextInput, CompositionThroughTheHostUndoesAsOneStep) {
    focus(plain);
    ASSERT_EQ(window->input_handler() != nullptr, true);
    EXPECT_TRUE(query(Qt::ImEnabled).toBool());
    // A blank ends the typing run, so the composition below starts an undo step of its own.
    text_input::update(plain, [](TextInput& in) { in.replace_text_in_range(std::nullopt, "a "); });
    window->draw();

    QList<QInputMethodEvent::Attribute> attrs{{QInputMethodEvent::Cursor, 1, 1}};
    QInputMethodEvent preedit(QString::fromUtf8("\xE3\x81\xAB"), attrs); // に
    send(preedit);
    EXPECT_EQ(plain.read().content, "a \xE3\x81\xAB");
    EXPECT_EQ(plain.read().marked_range, (ByteRange{2, 5}));
    QInputMethodEvent longer(QString::fromUtf8("\xE3\x81\xAB\xE3\x81\xBB"), attrs); // にほ
    send(longer);
    EXPECT_EQ(plain.read().marked_range, (ByteRange{2, 8}));
    EXPECT_EQ(plain.read().selected_range, (ByteRange{5, 5}));
    QInputMethodEvent commit;
    commit.setCommitString(QString::fromUtf8("\xE6\x97\xA5\xE6\x9C\xAC")); // 日本
    send(commit);
    EXPECT_EQ(plain.read().content, "a \xE6\x97\xA5\xE6\x9C\xAC");
    EXPECT_FALSE(plain.read().marked_range);
    window->draw();
    EXPECT_EQ(query(Qt::ImSurroundingText).toString(), QString::fromUtf8("a \xE6\x97\xA5\xE6\x9C\xAC"));
    EXPECT_EQ(query(Qt::ImCursorPosition).toInt(), 4);

    EXPECT_TRUE(window->dispatch_action(text_input::Undo{}));
    EXPECT_EQ(plain.read().content, "a ") << "the whole composition is one step";

    // A cancelled composition leaves the text as it was.
    window->draw();
    QInputMethodEvent again(QString::fromUtf8("k"), {});
    send(again);
    QInputMethodEvent cancel;
    send(cancel);
    EXPECT_EQ(plain.read().content, "a ");
    EXPECT_FALSE(plain.read().marked_range);
}

TEST_F(QtTextInput, MaskedInputShowsInputMethodsNoText) {
    focus(secret);
    text_input::update(secret, [](TextInput& in) { in.replace_text_in_range(std::nullopt, "s3cr\xC3\xA9t"); });
    window->draw();
    EXPECT_EQ(query(Qt::ImSurroundingText).toString(), QString());
    const auto hints = static_cast<Qt::InputMethodHints>(query(Qt::ImHints).toInt());
    EXPECT_TRUE(hints.testFlag(Qt::ImhSensitiveData) && hints.testFlag(Qt::ImhNoPredictiveText));
    EXPECT_EQ(query(Qt::ImCursorPosition).toInt(), 6) << "the real UTF-16 offset of the caret";
    // The caret rectangle is where the bullets put it, not where the letters would.
    const auto& line = *secret.read().last_layout;
    const auto& bounds = *secret.read().last_bounds;
    EXPECT_EQ(line.length, 18u);
    QRectF caret = query(Qt::ImCursorRectangle).toRectF();
    EXPECT_NEAR(caret.x(), bounds.x + line.width, 0.01);
    EXPECT_NEAR(caret.height(), bounds.height, 0.01);

    // The owner empties the input after use: no step of the secret can be brought back.
    text_input::set_text(secret, "");
    EXPECT_TRUE(secret.read().history.undo.empty());
    EXPECT_FALSE(window->dispatch_action(text_input::Undo{}));
}

TEST_F(QtTextInput, RealLinePlacesCaretAndSelectionOnScreen) {
    focus(plain);
    text_input::set_text(plain, "Hello world");
    window->draw();
    const auto& in = plain.read();
    ASSERT_TRUE(in.last_layout);
    const text_input::Bounds b = *in.last_bounds;
    const text_input::LineLayout line = *in.last_layout;
    ASSERT_EQ(line.glyphs.size(), 11u);
    EXPECT_GT(line.width, 40);

    // A press just right of the start of "w" puts the caret before it.
    const float w_x = line.x_for_index(6);
    window->dispatch_mouse_down({ui::MouseButton::Left, {b.x + w_x + 1, b.y + b.height / 2}, {}, 1});
    window->dispatch_mouse_up({ui::MouseButton::Left, {b.x + w_x + 1, b.y + b.height / 2}, {}, 1});
    EXPECT_EQ(plain.read().selected_range, (ByteRange{6, 6}));

    QImage shot = ui::qt::render_to_image(*window);
    auto blue_at = [&](float x) {
        QColor c = shot.pixelColor(static_cast<int>(std::floor(x)), static_cast<int>(b.y + b.height / 2));
        return c.blue() - c.red();
    };
    EXPECT_GT(blue_at(b.x + w_x + 0.5f), 80) << "the caret is drawn in the accent colour";

    // Double click on "world": the selection's tint covers it, not the caret.
    window->dispatch_mouse_down({ui::MouseButton::Left, {b.x + w_x + 3, b.y + 5}, {}, 2});
    window->dispatch_mouse_up({ui::MouseButton::Left, {b.x + w_x + 3, b.y + 5}, {}, 2});
    EXPECT_EQ(plain.read().selected_range, (ByteRange{6, 11}));
    shot = ui::qt::render_to_image(*window);
    const float sel_mid = b.x + (w_x + line.width) / 2;
    const QColor tint = shot.pixelColor(static_cast<int>(sel_mid), static_cast<int>(b.y + 2));
    const QColor plain_bg = shot.pixelColor(static_cast<int>(b.x + line.width + 20), static_cast<int>(b.y + 2));
    EXPECT_GT(tint.blue() - plain_bg.blue(), 20) << "the selection is tinted with the accent";
}

TEST_F(QtTextInput, RightToLeftTextPlacesCaretSelectionAndClicksInItsOwnOrder) {
    focus(plain);
    // Two Hebrew words: the first stands at the right end of the line, the end of the text at
    // its left end.
    const std::string first = "שלום";  // 8 bytes
    const std::string text = first + " עולם"; // 17 bytes
    text_input::set_text(plain, text);
    window->draw();
    const text_input::Bounds b = *plain.read().last_bounds;
    const text_input::LineLayout line = *plain.read().last_layout;
    const float w = line.width;
    ASSERT_GT(w, 40);
    const float space_x = line.x_for_index(first.size()); // between the words
    EXPECT_NEAR(line.x_for_index(0), w, 0.5) << "the first letter's caret at the right edge";
    EXPECT_NEAR(line.x_for_index(text.size()), 0, 0.5) << "the end of the text at the left edge";
    EXPECT_GT(space_x, w / 3);
    EXPECT_LT(space_x, w - 10);

    const float y = b.y + b.height / 2;
    auto click = [&](float x, int count = 1) {
        window->dispatch_mouse_down({ui::MouseButton::Left, {x, y}, {}, count});
        window->dispatch_mouse_up({ui::MouseButton::Left, {x, y}, {}, count});
        return plain.read().selected_range;
    };
    struct Case {
        const char* name;
        float x;
        ByteRange caret;
    };
    for (const auto& c : std::vector<Case>{{"right edge: the start", b.x + w - 1, {0, 0}},
                                           {"left edge: the end", b.x + 1, {text.size(), text.size()}},
                                           {"between the words", b.x + space_x + 0.5f, {first.size(), first.size()}},
                                           {"right of the text, before its start", b.x + w + 30, {0, 0}}})
        EXPECT_EQ(click(c.x), c.caret) << c.name;

    // The caret is drawn where its place says: at the right end when it stands at the start.
    window->dispatch_action(text_input::Home{});
    QImage shot = ui::qt::render_to_image(*window);
    auto blue_at = [&](float x) {
        QColor c = shot.pixelColor(static_cast<int>(std::floor(x)), static_cast<int>(y));
        return c.blue() - c.red();
    };
    EXPECT_GT(blue_at(b.x + w + 0.5f), 80) << "the caret at the right end";

    // A double click on the first word (at the right) selects it; its tint covers the right
    // part of the line, not the left.
    EXPECT_EQ(click(b.x + w - 6, 2), (ByteRange{0, first.size()}));
    shot = ui::qt::render_to_image(*window);
    const QColor on_first = shot.pixelColor(static_cast<int>(b.x + (space_x + w) / 2), static_cast<int>(b.y + 2));
    const QColor on_second = shot.pixelColor(static_cast<int>(b.x + space_x / 2), static_cast<int>(b.y + 2));
    EXPECT_GT(on_first.blue() - on_second.blue(), 20) << "the selection tints the first word";
}

} // namespace
