// The commands and user messages the main client window carries out itself.
// Internal to the hub (Hub.cpp dispatches to them); tests call them through
// WM_COMMAND and WM_USER messages.
#pragma once
#include <string>
#include <vector>

#include "platform/Messages.h"

namespace kv {

void hubCreate(HWND hwnd);
void hubDestroy(HWND hwnd);

void startCapture(HWND hwnd);
void cancelCapture();
void startScriptCommand(HWND hwnd);
// Runs a script file as Start Script does after its file dialog.
void startScriptRun(HWND hwnd, const std::string& name);
void runStartupScript(HWND hwnd);
void fileImport(HWND hwnd);
void printVisibleScreen();
void printBuffer();
void printSelected();
void startContinuousPrinting();
void cancelContinuousPrinting();
void copySelection(bool append);
// WM_COMMAND CMD_PASTE with this mp2 pastes the primary selection.
constexpr MPARAM kPastePrimarySelection = 1;
// Pastes the clipboard, or the window system's primary selection (middle button).
void pasteClipboard(bool primary = false);
// What a paste sends: LF and CR LF become CR (Enter), and each line is a piece
// of at most 79 bytes, as an ASCII upload sends a file.
std::vector<std::string> pastePieces(const std::string& text);
void initializeModem();
void hangUp(HWND hwnd);
void portSetup(HWND hwnd);
void statusLineSetup(HWND hwnd);
void chatCommand();
void deviceOpenFailed(HWND hwnd);
void disconnect(HWND hwnd, MPARAM mp2);
void dialTheQueue(HWND hwnd);
void switchEmulation(int code);
void clipboardRead(int fd);
void clipboardSet(int fd, MPARAM text, bool append);
void ftpResult(MPARAM record);

// The selected rows, top to bottom, each followed by LF except the last.
std::string selectionText();
// The 24-character local date of the log lines ("Tue Dec 22 02:22:10 2026").
std::string logDate24();
// Waits (bounded) for the paste thread to end; used at shutdown and by tests.
void joinPasteThread();
// The import thread on a file: false when it cannot be opened.
bool startImport(const std::string& file);
void joinImportThread();

}  // namespace kv
