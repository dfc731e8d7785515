// The file-choice lists of the setup dialogs: dialing directories (*.fon),
// key maps (*.map) and popup menus (*.men) found in a directory.
#pragma once
#include <string>
#include <vector>

#include "platform/Dialog.h"

namespace kv {

// Names of the normal files in `directory` ("" = the current directory) whose
// extension equals `extension` (".fon"; letter case not significant): no
// directories, no devices, no hidden (dot) files. Sorted ascending without
// regard to letter case.
std::vector<std::string> findFilesByExtension(const std::string& directory, const std::string& extension);

// Index of the name equal to `current` without regard to letter case, else 0;
// -1 for an empty list.
int selectFileIndex(const std::vector<std::string>& names, const std::string& current);

// Each empties the list control, fills it with the matching files and selects
// the current setting's file (or the first one); with no file found the list
// stays empty and nothing is selected.
void fillDirectoryList(Dialog& dialog, int listId = 947, const std::string& directory = "");  // setup.dialDirectoryFile
void fillKeyMapList(Dialog& dialog, int listId = 2119, const std::string& directory = "");    // key map of setup.emulation
void fillMenuList(Dialog& dialog, int listId = 2125, const std::string& directory = "");      // setup.popupMenuFile

}  // namespace kv
