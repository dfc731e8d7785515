// The key map on the desktop: while a map's accelerators are in force, key
// presses in the main window that match one of its keys are taken before the
// terminal sees them and carried out (program command, window command, help
// or key string). Drags over the drop targets show their drop-help text as a
// tooltip, since the desktop has no drop-help request.
#pragma once

class QWidget;

namespace kv {

// Installs the filter on the application (nothing without a QApplication).
// `window` is the window whose keys are served; nullptr: the desktop's main
// window, looked up when a key arrives, so the filter may be installed at
// start-up wiring before the windows exist.
void wireQtKeys(QWidget* window = nullptr);
void unwireQtKeys();
// The same for start-up wiring (wireKeys): the desktop's main window.
void wireDesktopKeys();
void unwireDesktopKeys();

}  // namespace kv
