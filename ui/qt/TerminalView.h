// The terminal widget: paints the visible part of the cell grid with a
// fixed-pitch font in CGA colours, fills the strip beyond the last whole cell
// with the window background colour, carries both scroll bars, and forwards
// mouse, keyboard, focus and size events to the terminal-window logic.
#pragma once
#include <QAbstractScrollArea>
#include <QColor>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFont>
#include <QRawFont>
#include <QRegion>
#include <QTimer>
#include <functional>
#include <utility>
#include <vector>

namespace kv {

class TerminalWindow;

// Offers a drop of local files to the drop handler for target 0 (terminal),
// 2062 (Dial button) or 2067 (Script button); true when it was accepted.
bool acceptDrop(int target, QDropEvent* e, bool drop);

// The character-cell sizes (width, height in pixels) the terminal font offers,
// smallest first; shown as "%ld X %ld" by the screen setup.
std::vector<std::pair<int, int>> terminalCellSizes();

// The terminal's fixed-pitch face (no size set).
QFont terminalBaseFont();

// CGA colour of an attribute nibble (0..15).
QColor cgaColour(int index);
// Window-system colour of a background colour index (Setup.backgroundColor).
QColor windowColour(int index);

class TerminalView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TerminalView(TerminalWindow& terminal, QWidget* parent = nullptr);
    ~TerminalView() override;

    TerminalWindow& terminal() { return terminal_; }
    const QFont& terminalFont() const { return font_; }
    int cellWidth() const { return cellWidth_; }
    int cellHeight() const { return cellHeight_; }
    // Chooses the font whose cell comes closest to the wanted height (pixels),
    // and of those to the wanted width when one is given.
    void setCellHeight(int pixels, int width = 0);
    // Renders the visible part into an image of the viewport's size (tests, screenshots).
    QImage renderViewport();
    // Scroll bars follow the terminal's view.
    void syncScrollBars();
    // Called after the cell size changed (the window may grow to keep its columns).
    std::function<void()> cellSizeChanged;
    // Mouse button 2: the popup menu at this point of the viewport.
    std::function<void(QPoint global)> popupRequested;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void changeEvent(QEvent* e) override;
    bool focusNextPrevChild(bool) override { return false; }  // Tab goes to the host
    void scrollContentsBy(int, int) override {}

private:
    void paintCells(QPainter& p, const QRect& area);
    void updateRun(int row, int firstColumn, int count);
    // Collects a changed area for the next frame; all of the view and the
    // scroll bars as asked.
    void scheduleUpdate(const QRect& area);
    void scheduleFrame(bool all, bool bars);
    void flushUpdates();
    void invalidateIfMoved();
    void verticalAction(int action);
    void offerSelection();
    void horizontalAction(int action);

    TerminalWindow& terminal_;
    QFont font_;
    QRawFont rawFont_;  // font_ as glyphs, for drawing runs of cells
    int cellWidth_ = 8, cellHeight_ = 16, ascent_ = 12;
    struct Painted { int row = -1, column = -1, rows = 0, columns = 0; bool selection = false; int l = 0, t = 0, r = 0, b = 0; };
    Painted painted_;
    bool syncing_ = false;
    int cursorRow_ = 0, cursorColumn_ = 0;
    int wantedHeight_ = 0, wantedWidth_ = 0;
    bool cursorVisible_ = true;
    int wheelRest_ = 0;  // eighths of a degree not yet scrolled
    static constexpr int kFrameMs = 16;  // about 60 paints a second at most
    QTimer frame_;
    QElapsedTimer sinceFrame_;
    QRegion dirty_;
    bool dirtyAll_ = false;
    bool barsDirty_ = false;
};

}  // namespace kv
