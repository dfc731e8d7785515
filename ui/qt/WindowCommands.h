// Window-system commands (the values key maps and popup menus store: 0x8000
// size ... 0x8004 close, 0x8011 task manager, 0x8012 keys help, 0x8013 help
// index, 0x8014 extended help, 0x802A hide) carried out on a window.
#pragma once
#include <cstdint>

class QWidget;

namespace kv {

void windowCommand(QWidget* w, std::uint16_t command);

}  // namespace kv
