#include "ui/qt/WindowCommands.h"

#include <QList>
#include <QMainWindow>
#include <QMenuBar>
#include <QWidget>

#include "ui/Help.h"
#include "ui/Hub.h"
#include "ui/MenuTable.h"

namespace kv {

void windowCommand(QWidget* w, std::uint16_t command) {
    if (!w) return;
    switch (command) {
    case 0x8004: w->close(); break;  // close: the hub asks about exiting
    case 0x8002: case 0x802A: w->showMinimized(); break;  // hide: out of the way, still in the task list
    case 0x8003: w->showMaximized(); break;
    case 0x8008: w->showNormal(); break;
    case 0x8006:
        if (auto* m = qobject_cast<QMainWindow*>(w))
            if (QMenuBar* bar = m->menuBar()) {
                QList<QAction*> actions = bar->actions();
                if (!actions.isEmpty()) bar->setActiveAction(actions.first());
            }
        break;
    case SC_HELPKEYS: if (hubHooks.showHelp) hubHooks.showHelp(HELP_PANEL_KEYS); break;
    case SC_HELPINDEX: if (hubHooks.showHelp) hubHooks.showHelp(HELP_PANEL_INDEX); break;
    case SC_HELPEXTENDED: if (hubHooks.showHelp) hubHooks.showHelp(HELP_PANEL_MAIN); break;
    default: w->activateWindow(); break;  // size, move, next, task manager: nothing beyond focus
    }
}

}  // namespace kv
