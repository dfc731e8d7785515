// Freedesktop entries shared by the installer and the script generator: the
// user's data and configuration homes, the "Script Folder" of links to
// scripts, and the text of a link entry.
#pragma once
#include <string>

namespace kv {

// $XDG_DATA_HOME/ or ~/.local/share/; $XDG_CONFIG_HOME/ or ~/.config/
// (with '/' at the end); empty when neither variable nor HOME is set.
std::string userDataHome();
std::string userConfigHome();
// $XDG_DATA_HOME/kavrix/Script Folder/ (empty without a data home).
std::string scriptFolderPath();

// A value for a string key: backslash and line breaks escaped.
std::string desktopValue(const std::string& s);
// A file:// address of an absolute path, reserved bytes percent-encoded.
std::string fileUrl(const std::string& path);
// A value for an Exec key: quoted, with the characters the format reserves
// escaped ('%' doubled: a field code is never formed by a path).
std::string desktopExecArgument(const std::string& arg);
// A Type=Link entry named `name` that opens `target`.
std::string linkEntry(const std::string& name, const std::string& target);
// An entry named `name` that starts `script` in the program at `program`, so
// that a script link runs in kavrix whatever the desktop associates with
// the script's extension.
std::string scriptLinkEntry(const std::string& name, const std::string& program, const std::string& script);

// The MIME type of kavrix scripts, and the shared-mime-info package that
// declares it (the same text is installed as kavrix-mime.xml).
inline constexpr char KAVRIX_SCRIPT_MIME_TYPE[] = "application/x-kavrix-script";
std::string mimePackageText();

// Puts a link to the script into the Script Folder, creating the folder when
// needed; a link of that name that exists already is left alone. The link
// starts the script in this program. False when nothing could be written (the
// script itself is unaffected).
bool linkIntoScriptFolder(const std::string& scriptPath);

}  // namespace kv
