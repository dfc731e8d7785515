// The extended scroll-back window ("Extended Scroll Back Buffer"): an editable
// copy of the scroll-back text taken when it opens, with import, save, print,
// search, clipboard, clear, undo, font and colour commands.
#pragma once
#include <QMainWindow>
#include <QPlainTextEdit>
#include <string>

namespace kv {

enum : int {
    CMD_SB_IMPORT = 10560, CMD_SB_SAVE_AS = 10540, CMD_SB_PRINT_SELECTED = 10570, CMD_SB_PRINT_ALL = 10580,
    CMD_SB_EXIT = 10550, CMD_SB_SEARCH = 10460, CMD_SB_FIND_NEXT = 10470, CMD_SB_COPY = 10048,
    CMD_SB_PASTE = 10610, CMD_SB_CUT = 10500, CMD_SB_CLEAR_SELECTED = 10510, CMD_SB_CLEAR_ALL = 10520,
    CMD_SB_UNDO = 10530, CMD_SB_FONT = 10480, CMD_SB_COLOR = 10054, CMD_SB_PRODUCT_INFO = 10002,
};

class ScrollBackWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit ScrollBackWindow(QWidget* parent = nullptr);
    ~ScrollBackWindow() override;

    QPlainTextEdit* editor() const { return edit_; }
    // Runs a command of the window's menu by id.
    void command(int id);
    // The pieces of the commands, also used by tests.
    bool importFile(const std::string& path);
    bool saveTo(const std::string& path);     // asks overwrite / append / cancel for an existing file
    bool printText(bool selectedOnly);
    bool search(bool next);                   // false when nothing was found (after the box)
    void applyColours();
    void applyFontFromSetup();

    // The text of the editor as bytes (line ends LF).
    std::string text() const;

protected:
    void closeEvent(QCloseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void buildMenu();
    void chooseFont();
    void chooseColours();
    void loadBuffer();
    QPlainTextEdit* edit_;
};

// Stores a font in the setup's font record of the window.
void storeScrollBackFont(const QFont& f);

// Opens the window (the "~Extended scroll buffer..." command): 10072 stays
// disabled while it exists. A second call brings the existing window to the front.
void OpenScrollBackWindow();
// The open window, or nullptr.
ScrollBackWindow* scrollBackWindow();
void ActivateScrollBackWindow();
void CloseScrollBackWindow();

}  // namespace kv
