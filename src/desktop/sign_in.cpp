#include "desktop/sign_in.hpp"

namespace desktop {

// Filled in later: the sign-in job.
void sign_in_with_code(Desktop&, DesktopCx&) {}

} // namespace desktop
