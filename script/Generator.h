// The script generator: records an interactive session as a script that
// replays it. What the remote side sent before the user started typing
// becomes a wait statement, what the user typed a send statement, and a dial
// from the dialing directory that connected a dial statement. It writes a
// REXX script for the REXX function library or an internal script.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Dialog.h"

namespace kv {

extern std::atomic<std::uint8_t> generatorActive;  // 1 while recording
extern char generatorType;                          // 'R' REXX (the default) or 'I' internal

constexpr int GENERATOR_DIALOG_ID = 2000;
enum : int {
    GD_FILE = 995, GD_DESCRIPTION = 996, GD_REXX = 997, GD_INTERNAL = 998, GD_WAIT_CHARS = 999,
};
constexpr int kGeneratorButtonGroup = 2096;

// Opens `path` (created or truncated) and writes the prologue; type 'I' or 'R'.
// False when the file cannot be opened (nothing is recording then).
bool startScriptGenerator(const std::string& path, const std::string& description, char type);
// Text sent to the remote side on the user's behalf: typed characters, key
// strings, the terminal's answers. Kept only while recording.
void recordTyped(const char* text, std::size_t n);
inline void recordTyped(const std::string& text) { recordTyped(text.data(), text.size()); }
// The entry a dial just connected to; written as a dial statement at the next exchange.
void recordDialName(const std::string& entryName);
// Writes the last exchange and the epilogue, closes the file, and for a REXX
// script writes its companion ".scr" file. Nothing when not recording.
void stopScriptGenerator();
// "Cancel Script Generator" (994): stops and gives the menu items back.
void cancelScriptGenerator();
// The file being written (empty when none).
std::string generatorFileName();

// The two statement forms, exposed for tests and for the REXX writer's users.
// A text as a REXX expression: runs of ordinary characters in double quotes
// (a double quote inside doubled), control parts as variables or hex
// literals, joined with ||. `wait` selects the wait statement's control parts
// (LF CR, CR LF, CR, LF) over the send statement's (CR only).
std::string rexxExpression(const std::string& text, bool wait);
// One exchange as it is written to the script (dial, wait, send statements).
std::string exchangeText(char type, const std::string& dialName, const std::string& received,
                         const std::string& typed);
// The companion name of a REXX script: directory and base name + ".scr".
std::string companionScriptName(const std::string& rexxPath);

// The "Script Generator" dialog (template 2000).
class GeneratorDialog : public Dialog {
public:
    GeneratorDialog();
    void onInit() override;
    void onCommand(int id) override;
};
// Runs the dialog; true when recording started.
bool runGeneratorDialog();

}  // namespace kv
