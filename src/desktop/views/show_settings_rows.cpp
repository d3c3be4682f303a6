#include "desktop/views/show_settings_rows.hpp"

namespace desktop::views {

// Filled in later: the settings rows with their choices.
std::vector<ui::Element> render_show_settings_rows(const Desktop&, const store::SubscriptionSummary&, const RenderCx&) {
    return {};
}

} // namespace desktop::views
