#pragma once

// A window's worth of elements using every kind the layer has, for the screenshot tests.

#include "ui/window.hpp"

namespace demo {

struct DemoState {
    ui::UniformListScrollHandle list_scroll;
    ui::ScrollHandle side_scroll;
    ui::FocusHandle root_focus;
    int selected = 2;
    bool overlay = true;
};

ui::Element render_demo(DemoState& state, ui::Window& window);

} // namespace demo
