/*
 * Copies the scroll-back pieces into a plain-text editor and runs each menu command on that copy,
 * so edits there do not reach the buffer itself; only Clear All touches both. OpenScrollBackWindow
 * creates the window and keeps it in theWindow, the constructor fills the editor from the setup
 * and the buffer, and every menu action ends in command(). Text is converted from terminal bytes
 * on the way in and back to bytes for saving, printing and searching. Font and colours live in the
 * shared setup record, the search options in scrollSearch, and the position in window slot 6,
 * written when the window closes.
 */
#include "ui/qt/ScrollBackWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFontDialog>
#include <QGuiApplication>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QTextBlock>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "config/Setup.h"
#include "core/Printer.h"
#include "platform/Ui.h"
#include "ui/ScrollBack.h"
#include "ui/SmallDialogs.h"
#include "ui/qt/QtHost.h"
#include "ui/qt/TerminalView.h"

namespace kv {
namespace {

// A QPointer turns null by itself when the window is destroyed, whether by the user closing it or
// by CloseScrollBackWindow, so a plain test of it tells if the window exists.
QPointer<ScrollBackWindow> theWindow;

constexpr unsigned kSwpMaximize = 0x0800, kSwpRestore = 0x1000;

void errorBox(const char* caption, const char* text) { ui().messageBox(caption, text, MB_OK | MB_CRITICAL, 389); }

// Buffer bytes as editor text: each byte one character; CR LF and lone CRs end lines.
QString bytesToText(const char* p, std::size_t n) {
    std::string lines;
    lines.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // A CR before an LF is dropped and the LF ends the line; any other CR becomes an LF
        // itself. So "a\r\nb\rc" gives "a\nb\nc", and a CR as the very last byte also ends a line,
        // as the bounds test fails before p[i + 1] is read.
        if (p[i] == '\r') {
            if (i + 1 < n && p[i + 1] == '\n') continue;
            lines += '\n';
        } else {
            lines += p[i];
        }
    }
    return terminalTextToQt(lines);
}

// Anything stat can reach counts, a directory as well as a file; a failing stat reads as not
// existing.
bool fileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

ScrollBackWindow* scrollBackWindow() { return theWindow; }

ScrollBackWindow::ScrollBackWindow(QWidget* parent) : QMainWindow(parent) {
    setObjectName("Kavrix MLE");
    setWindowTitle("Extended Scroll Back Buffer");
    // Closing the window also destroys it, which clears theWindow and runs the destructor that
    // enables the menu item again.
    setAttribute(Qt::WA_DeleteOnClose);
    edit_ = new QPlainTextEdit(this);
    edit_->setLineWrapMode(QPlainTextEdit::NoWrap);
    edit_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    edit_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setCentralWidget(edit_);
    buildMenu();
    applyFontFromSetup();
    applyColours();
    loadBuffer();
    WindowSlot slot{};
    if (loadWindowSlot(6, slot)) {
        int screenHeight = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry().height() : 768;
        // A slot stores y as the distance from the bottom of the screen to the window's lower
        // edge, while Qt counts from the top. On a screen 1080 high, y 200 and height 400 give a
        // top of 1080 - 200 - 400 = 480. closeEvent does the reverse, so both must change
        // together.
        setGeometry(slot.x, screenHeight - slot.y - slot.cy, slot.cx, slot.cy);
    } else {
        resize(640, 400);
    }
    edit_->setFocus();
}

ScrollBackWindow::~ScrollBackWindow() {
    // Counterpart of the disabling in OpenScrollBackWindow. It sits in the destructor so that
    // every way of closing the window brings the command back.
    ui().setMenuItemEnabled(10072, true);
}

void ScrollBackWindow::buildMenu() {
    struct Item { int id; const char* text; const char* accel; };
    auto menu = [this](const char* title, std::initializer_list<Item> items) {
        QMenu* m = menuBar()->addMenu(title);
        for (const Item& it : items) {
            // Id 0 stands for a separator line, so no real command may use it.
            if (it.id == 0) {
                m->addSeparator();
                continue;
            }
            // The tables mark the mnemonic letter with a tilde, Qt with an ampersand: "Cu~t"
            // becomes "Cu&t". The menu titles are passed with the ampersand already in place.
            QString t = QString(it.text).replace('~', '&');
            QAction* a = m->addAction(t);
            a->setObjectName(QString("sbmenu%1").arg(it.id));
            if (*it.accel) {
                // What follows the tab is only shown in the shortcut column; the key itself is
                // bound by setShortcut. "Ctrl+Ins" is therefore displayed as written but parsed as
                // "Ctrl+Insert".
                a->setText(t + "\t" + it.accel);
                QString key = QString(it.accel).replace("Del", "Delete").replace("Ins", "Insert");
                a->setShortcut(QKeySequence::fromString(key, QKeySequence::PortableText));
                a->setShortcutContext(Qt::WindowShortcut);
            }
            // The id is copied because the lambda outlives the initializer list that the loop
            // variable refers to.
            int id = it.id;
            connect(a, &QAction::triggered, this, [this, id] { command(id); });
        }
    };
    menu("&File", {{CMD_SB_IMPORT, "Import text file...", ""}, {CMD_SB_SAVE_AS, "Save ~as...", ""},
                   {0, "", ""}, {CMD_SB_PRINT_SELECTED, "Print selected", ""}, {CMD_SB_PRINT_ALL, "Print all", ""},
                   {0, "", ""}, {CMD_SB_EXIT, "E~xit buffer", "Esc"}});
    // Ctrl+F and F3 find as in every other program's text window; Esc leaves.
    menu("&Edit", {{CMD_SB_SEARCH, "~Search...", "Ctrl+F"}, {CMD_SB_FIND_NEXT, "~Find Next", "F3"}, {0, "", ""},
                   {CMD_SB_COPY, "~Copy", "Ctrl+Ins"}, {CMD_SB_PASTE, "~Paste", "Shift+Ins"},
                   {CMD_SB_CUT, "Cu~t", "Shift+Del"}, {CMD_SB_CLEAR_SELECTED, "C~lear Selected", ""},
                   {CMD_SB_CLEAR_ALL, "Clear ~All", ""}, {0, "", ""}, {CMD_SB_UNDO, "~Undo", ""}});
    menu("&Options", {{CMD_SB_FONT, "~Font...", ""}, {CMD_SB_COLOR, "~Color...", ""}});
    menu("&Help", {{CMD_SB_PRODUCT_INFO, "~Product Information", ""}});
}

void ScrollBackWindow::loadBuffer() {
    edit_->setUpdatesEnabled(false);
    ui().showWaitPointer();
    QString all;
    for (auto& [p, n] : ScrollBackPieces()) all += bytesToText(p, n);
    // setPlainText also empties the undo history, so Undo can go back to the loaded text but not
    // past it to an empty editor.
    edit_->setPlainText(all);
    ui().showArrowPointer();
    edit_->setUpdatesEnabled(true);
    // The newest lines are at the end, so the window opens there.
    edit_->moveCursor(QTextCursor::End);
}

std::string ScrollBackWindow::text() const { return terminalTextFromQt(edit_->toPlainText()); }

void ScrollBackWindow::command(int id) {
    // A copy of the editor's cursor, taken before the command runs. Its selection decides whether
    // copy, cut and clear have anything to work on, and edits made through it still change the
    // editor's document.
    QTextCursor cur = edit_->textCursor();
    switch (id) {
    case CMD_SB_IMPORT: {
        FileDialogRequest request;
        request.directory = getText(setup.uploadPath);
        auto files = runFileDialog(request);
        if (!files.empty()) importFile(files.front());
        break;
    }
    case CMD_SB_SAVE_AS: {
        FileDialogRequest request;
        request.title = "Kavrix Save As Dialog";
        request.saveAs = true;
        request.directory = scrollFileDirectory;
        request.pattern = "*";
        auto files = runFileDialog(request);
        if (!files.empty()) saveTo(files.front());
        break;
    }
    case CMD_SB_PRINT_SELECTED: printText(true); break;
    case CMD_SB_PRINT_ALL: printText(false); break;
    case CMD_SB_EXIT: close(); break;
    case CMD_SB_SEARCH: {
        ScrollSearchDialog d;
        // search reads its text and options from scrollSearch, so Find Next can repeat the search
        // later without showing the dialog.
        if (ui().runDialog(d) == DID_OK) search(false);
        break;
    }
    case CMD_SB_FIND_NEXT: search(true); break;
    case CMD_SB_COPY:
        if (!cur.hasSelection()) errorBox("Copy Error!", "Because no text was marked the copy failed.");
        else edit_->copy();
        break;
    case CMD_SB_PASTE:
        if (ui().clipboardText().empty()) errorBox("Paste Error!", "No valid text was found in the clipboard.");
        else edit_->insertPlainText(terminalTextToQt(ui().clipboardText()));
        break;
    case CMD_SB_CUT:
        if (!cur.hasSelection()) errorBox("Cut Error!", "Because no text was marked the cut failed.");
        else edit_->cut();
        break;
    case CMD_SB_CLEAR_SELECTED:
        if (!cur.hasSelection()) errorBox("Clear Error!", "Because no text was marked the clear failed.");
        else cur.removeSelectedText();
        break;
    case CMD_SB_CLEAR_ALL:
        // A new, empty buffer of the same size: the files saved at the last
        // exit are for the next start, and the live screen stays as it is.
        FreeScrollBack();
        CreateScrollBack(setup.extScrollBlocks);
        // Removing the text through a cursor keeps the undo history, unlike setPlainText. Undo can
        // thus bring the text back in the editor, while the scroll-back buffer stays newly
        // created.
        edit_->selectAll();
        edit_->textCursor().removeSelectedText();
        edit_->moveCursor(QTextCursor::Start);
        break;
    case CMD_SB_UNDO:
        if (!edit_->document()->isUndoAvailable()) errorBox("Undo Error!", "No command was available to undo.");
        else edit_->undo();
        break;
    case CMD_SB_FONT: chooseFont(); break;
    case CMD_SB_COLOR: chooseColours(); break;
    case CMD_SB_PRODUCT_INFO: showProductInformation(); break;
    default: break;
    }
}

bool ScrollBackWindow::importFile(const std::string& path) {
    // Binary mode leaves the line ends untouched for bytesToText to convert. The text then goes in
    // at the cursor, in place of a selection if there is one.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::string data;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
    std::fclose(f);
    edit_->insertPlainText(bytesToText(data.data(), data.size()));
    return true;
}

bool ScrollBackWindow::saveTo(const std::string& path) {
    // Yes keeps this mode and truncates the file, No switches to appending, and Cancel leaves
    // before the file is opened.
    const char* mode = "wb";
    if (fileExists(path)) {
        int answer = ui().messageBox("Warning file exists!",
                                     "Overwrite current file? Press Yes to overwrite, No to append, and Cancel to abort.",
                                     MB_YESNOCANCEL | MB_ICONQUESTION, 389);
        if (answer == MBID_CANCEL) return false;
        if (answer == MBID_NO) mode = "ab";
    }
    std::FILE* f = std::fopen(path.c_str(), mode);
    if (!f) return false;
    std::string t = text();
    bool ok = std::fwrite(t.data(), 1, t.size(), f) == t.size();
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // too, since buffered bytes may fail to reach the disk only at this point.
    return std::fclose(f) == 0 && ok;
}

bool ScrollBackWindow::printText(bool selectedOnly) {
    // Qt separates the lines of a selection with U+2029 instead of a newline, so these are
    // replaced before the conversion to bytes; toPlainText, used by text(), already gives
    // newlines.
    std::string t = selectedOnly ? terminalTextFromQt(edit_->textCursor().selectedText().replace(QChar(0x2029), '\n')) : text();
    PrintDevice dev;
    if (!dev.open(getText(setup.printDevice))) return false;
    // A CR after every LF, as the printer expects.
    std::string out;
    // Room for one added CR per 16 characters is only an estimate; text with shorter lines makes
    // the string grow further.
    out.reserve(t.size() + t.size() / 16);
    for (char c : t) {
        out += c;
        if (c == '\n') out += '\r';
    }
    bool ok = dev.write(out.data(), out.size()) == out.size();
    dev.close();
    return ok;
}

bool ScrollBackWindow::search(bool next) {
    // Offsets found in these bytes are used as editor positions below, and the cursor's position
    // as a byte offset. That relies on terminalTextFromQt giving exactly one byte for each
    // character.
    std::string hay = text();
    QTextCursor cur = edit_->textCursor();
    std::size_t from = 0;
    if (next) from = std::size_t(cur.position());  // after the last match (the selection's end)
    else if (scrollSearch.fromCursor) from = std::size_t(cur.selectionStart());
    std::size_t at = FindScrollText(hay, scrollSearch.text, from, scrollSearch.ignoreCase);
    if (at == std::string::npos) {
        ui().messageBox("Search Information!", next ? "No more matches found." : "No matches found.",
                        MB_OK | MB_INFORMATION, 389);
        return false;
    }
    // The anchor goes to the start of the match and the position to its end. A three-letter match
    // at 10 leaves the position at 13, which is where the next search begins.
    cur.setPosition(int(at));
    cur.setPosition(int(at + scrollSearch.text.size()), QTextCursor::KeepAnchor);
    edit_->setTextCursor(cur);
    return true;
}

void ScrollBackWindow::applyColours() {
    QPalette pal = edit_->palette();
    // Fallback colours come from the application's palette, because the editor's own may still
    // hold a colour set by an earlier call.
    QPalette def = QApplication::palette(edit_);
    // Stored are window-system colours; the defaults (-3 text, 0 background) and
    // any colour outside the table keep the system's.
    int fg = IndexOfWindowColour(setup.extScrollTextColor), bg = IndexOfWindowColour(setup.extScrollBackColor);
    pal.setColor(QPalette::Text, fg >= 0 ? windowColour(fg) : def.color(QPalette::Text));
    pal.setColor(QPalette::Base, bg >= 0 ? windowColour(bg) : def.color(QPalette::Base));
    edit_->setPalette(pal);
}

namespace {
// Font attributes inside the font-dialog record: face name, the maximum
// baseline extent (pixel height) and the point size in 16.16 fixed point.
constexpr std::size_t kPointSize = 32;
constexpr std::size_t kMaxBaselineExt = EXT_SCROLL_FATTRS + 8 + 32 + 4;
constexpr std::size_t kAveCharWidth = kMaxBaselineExt + 4;

}  // namespace

// Rewrites the whole font record. The face is cut to 31 bytes so that the zeroed byte after it
// ends the string, and memcpy places the numbers without relying on their alignment in the byte
// array.
void storeScrollBackFont(const QFont& f) {
    std::uint8_t* rec = setup.extScrollFontDialog;
    std::memset(rec, 0, sizeof setup.extScrollFontDialog);
    QByteArray face = f.family().toLatin1().left(31);
    std::memcpy(rec + EXT_SCROLL_FACE_NAME, face.constData(), std::size_t(face.size()));
    std::uint16_t length = 56;
    std::memcpy(rec + EXT_SCROLL_FATTRS, &length, 2);
    // pointSizeF is not positive for a font sized in pixels; the pixels are then converted at 96
    // to the inch, so 16 pixels become 12 points, stored as 12 * 65536 = 786432.
    double points = f.pointSizeF() > 0 ? f.pointSizeF() : f.pixelSize() * 72.0 / 96.0;
    std::int32_t fixed = std::int32_t(points * 65536.0);
    std::memcpy(rec + kPointSize, &fixed, 4);
    QFontMetrics fm(f);
    std::int32_t height = fm.height(), width = fm.averageCharWidth();
    std::memcpy(rec + kMaxBaselineExt, &height, 4);
    std::memcpy(rec + kAveCharWidth, &width, 4);
}

void ScrollBackWindow::applyFontFromSetup() {
    const std::uint8_t* rec = setup.extScrollFontDialog;
    // One byte longer than the name field, so the copy is terminated even when all 32 bytes are in
    // use.
    char face[33] = {};
    std::memcpy(face, rec + EXT_SCROLL_FACE_NAME, 32);
    // Until a font is chosen the text shows in the terminal's face, so that
    // columns line up as they did on the screen. (A record holding the
    // desktop's own face was stored automatically, not chosen.)
    if (face[0] == 0 || QString::fromLatin1(face) == QApplication::font().family()) {
        QFont f = terminalBaseFont();
        f.setPointSizeF(QApplication::font().pointSizeF() > 0 ? QApplication::font().pointSizeF() : 10);
        edit_->setFont(f);
        storeScrollBackFont(f);
        return;
    }
    std::int32_t fixed = 0;
    std::memcpy(&fixed, rec + kPointSize, 4);
    QFont f(QString::fromLatin1(face));
    // A size of zero or less leaves the default size of QFont; 688128 gives 10.5 points.
    if (fixed > 0) f.setPointSizeF(fixed / 65536.0);
    edit_->setFont(f);
}

void ScrollBackWindow::chooseFont() {
    bool ok = false;
    QFont f = QFontDialog::getFont(&ok, edit_->font(), this, "Kavrix Font Dialog");
    if (!ok) return;
    setupModified = true;
    storeScrollBackFont(f);
    edit_->setFont(f);
}

void ScrollBackWindow::chooseColours() {
    ScrollColorDialog d;
    if (ui().runDialog(d) == DID_OK) applyColours();
}

void ScrollBackWindow::resizeEvent(QResizeEvent* e) {
    QMainWindow::resizeEvent(e);
    // Each resize moves the cursor to the end, which keeps the last lines in view and drops a
    // selection.
    edit_->moveCursor(QTextCursor::End);
}

void ScrollBackWindow::closeEvent(QCloseEvent* e) {
    // A minimized window stores nothing, so the slot keeps the place saved before.
    if (!isMinimized()) {
        WindowSlot slot{};
        QRect g = geometry();
        int screenHeight = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry().height() : 768;
        slot.flags = isMaximized() ? kSwpMaximize : kSwpRestore;
        slot.x = g.x();
        slot.y = screenHeight - g.y() - g.height();
        slot.cx = g.width();
        slot.cy = g.height();
        saveWindowSlot(6, slot);
    }
    QMainWindow::closeEvent(e);
}

void OpenScrollBackWindow() {
    if (theWindow) {
        ActivateScrollBackWindow();
        return;
    }
    ui().setMenuItemEnabled(10072, false);
    theWindow = new ScrollBackWindow(nullptr);
    theWindow->show();
}

void ActivateScrollBackWindow() {
    if (!theWindow) return;
    theWindow->showNormal();
    theWindow->raise();
    theWindow->activateWindow();
}

void CloseScrollBackWindow() {
    if (!theWindow) return;
    theWindow->close();     // stores the position
    // Deleting here also cancels the deletion close() has queued, and theWindow is null
    // afterwards.
    delete theWindow.data();  // now, not at a later turn of an event loop that may not come
}

}  // namespace kv
