// Wiring of the setup dialogs (the Options menu, port, status line and the
// Device Open Error dialog) to the hub.
#include "ui/Hub.h"
#include "ui/Wiring.h"

#if defined(KAVRIX_HAVE_SETUP_DIALOGS) && __has_include("config/dialogs/SetupDialogsWiring.h")
#include "config/dialogs/SetupDialogsWiring.h"

namespace kv {
void wireSetupDialogs() { wireSetupDialogHooks(); }
}  // namespace kv

#elif defined(KAVRIX_HAVE_SETUP_DIALOGS) && __has_include("config/dialogs/SetupDialogs.h")
#include "config/dialogs/SetupDialogs.h"

namespace kv {
void wireSetupDialogs() {
    hubHooks.runSetupDialog = [](int templateId, HWND owner) { return runSetupDialog(templateId, owner); };
}
}  // namespace kv

#else

namespace kv {
void wireSetupDialogs() {}
}  // namespace kv

#endif
