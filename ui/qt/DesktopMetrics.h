// System sizes the window layout is computed from (icon size, dialog frame).
#pragma once

namespace kv {

struct DesktopMetrics {
    int cxIcon = 32, cyIcon = 32, cyDlgFrame = 4;
};
// Taken from the style once the application exists.
const DesktopMetrics& desktopMetrics();

}  // namespace kv
