/*
 * Draws the terminal's cell grid in a Qt scroll area and turns mouse, wheel, keyboard, scroll-bar
 * and drop events into calls on the terminal. The constructor hooks the view into the terminal and
 * the screen; their notifications collect dirty areas, which a single-shot timer turns into at
 * most one paint request per frame. TerminalWindow owns the scroll position and the selection, so
 * the scroll bars merely display its state and are set again by syncScrollBars after each action.
 * The cell size links everything: setCellHeight derives it from the font, tells the terminal, and
 * painting and updates compute their pixels from it.
 */
#include "ui/qt/TerminalView.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontDatabase>
#include <QMimeData>
#include <QUrl>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <tuple>

#include "config/Setup.h"
#include "platform/Ui.h"
#include "ui/Hub.h"
#include "ui/HubCommands.h"
#include "ui/MenuTable.h"
#include "term/ScreenBuffer.h"
#include "ui/StatusLine.h"
#include "ui/TerminalWindow.h"
#include "ui/qt/BoxDrawing.h"
#include "ui/qt/DesktopHooks.h"
#include "ui/qt/KeyMapping.h"
#include "ui/qt/ScreenBridge.h"

namespace kv {

// Colour for one half of an attribute byte. The mask wraps any index into the table: attribute
// 0x1E has background 1, dark blue, and foreground 14, yellow.
QColor cgaColour(int index) {
    static const QRgb table[16] = {
        qRgb(0, 0, 0),      qRgb(0, 0, 170),    qRgb(0, 170, 0),    qRgb(0, 170, 170),
        qRgb(170, 0, 0),    qRgb(170, 0, 170),  qRgb(170, 85, 0),   qRgb(170, 170, 170),
        qRgb(85, 85, 85),   qRgb(85, 85, 255),  qRgb(85, 255, 85),  qRgb(85, 255, 255),
        qRgb(255, 85, 85),  qRgb(255, 85, 255), qRgb(255, 255, 85), qRgb(255, 255, 255),
    };
    return QColor(table[index & 15]);
}

QColor windowColour(int index) {
    // Black, dark blue, dark green, dark cyan, dark red, dark pink, brown, pale grey,
    // dark grey, blue, green, cyan, red, pink, yellow, white.
    static const QRgb table[16] = {
        qRgb(0, 0, 0),       qRgb(0, 0, 128),   qRgb(0, 128, 0),   qRgb(0, 128, 128),
        qRgb(128, 0, 0),     qRgb(128, 0, 128), qRgb(128, 128, 0), qRgb(204, 204, 204),
        qRgb(128, 128, 128), qRgb(0, 0, 255),   qRgb(0, 255, 0),   qRgb(0, 255, 255),
        qRgb(255, 0, 0),     qRgb(255, 0, 255), qRgb(255, 255, 0), qRgb(255, 255, 255),
    };
    // An index outside the table gives black here rather than wrapping as in cgaColour, so callers
    // that want another fallback test the index first.
    return index >= 0 && index < 16 ? QColor(table[index]) : QColor(table[0]);
}

QFont terminalBaseFont() {
    QFont f("DejaVu Sans Mono");
    f.setStyleHint(QFont::Monospace);
    f.setFixedPitch(true);
    // Kerning would shift letters against each other, while every letter must stay inside its own
    // cell.
    f.setKerning(false);
    return f;
}

std::vector<std::pair<int, int>> terminalCellSizes() {
    std::vector<std::pair<int, int>> sizes;
    QFont f = terminalBaseFont();
    for (int px = 6; px <= 40; ++px) {
        f.setPixelSize(px);
        QFontMetrics fm(f);
        std::pair<int, int> cell{fm.horizontalAdvance(QChar('M')), fm.height()};
        // A size enters the list only when it is both wider and higher than the last one kept. If
        // one pixel size gives 6 by 12 and the next 7 by 12, the second is left out. The place in
        // this list is what setup.fontIndex holds, so changing the range or this test changes the
        // meaning of stored indexes.
        if (sizes.empty() || (cell.first > sizes.back().first && cell.second > sizes.back().second)) sizes.push_back(cell);
    }
    return sizes;
}

TerminalView::TerminalView(TerminalWindow& terminal, QWidget* parent)
    : QAbstractScrollArea(parent), terminal_(terminal) {
    setObjectName("kavrixclient");
    setFocusPolicy(Qt::StrongFocus);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The horizontal bar only while the line is wider than the window.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Qt no longer clears the viewport before a paint, so paintCells has to cover the whole area
    // it is given, which its first fill does.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // Moves arrive without a pressed button too; mouseMoveEvent needs them to clear the status
    // line's hint.
    viewport()->setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    font_ = terminalBaseFont();
    // A fontIndex of 0xFFFF means that no size was chosen; the view then asks for a height of 16
    // pixels.
    int wanted = setup.fontIndex != 0xFFFF && setup.fontCellHeight ? int(setup.fontCellHeight) : 16;
    setCellHeight(wanted);
    if (setup.fontIndex == 0xFFFF) {
        // No size chosen yet: the default cell becomes the setup's, and its place in the list the index.
        setup.fontCellWidth = std::uint16_t(cellWidth_);
        setup.fontCellHeight = std::uint16_t(cellHeight_);
        // When the cell does not appear in the list, fontIndex stays 0xFFFF and the size still
        // counts as not chosen at the next start.
        auto sizes = terminalCellSizes();
        for (std::size_t i = 0; i < sizes.size(); ++i)
            if (sizes[i] == std::make_pair(cellWidth_, cellHeight_)) setup.fontIndex = std::uint16_t(i);
    }

    // Without tracking, dragging moves only the slider and leaves the bar's value alone. The
    // release handlers below then pass the final slider position to the terminal in one step.
    for (QScrollBar* bar : {verticalScrollBar(), horizontalScrollBar()}) bar->setTracking(false);
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, &TerminalView::verticalAction);
    connect(horizontalScrollBar(), &QScrollBar::actionTriggered, this, &TerminalView::horizontalAction);
    connect(verticalScrollBar(), &QScrollBar::sliderReleased, this, [this] {
        terminal_.scrollVertical(ScrollCommand::SliderPosition, verticalScrollBar()->sliderPosition());
        syncScrollBars();
    });
    connect(horizontalScrollBar(), &QScrollBar::sliderReleased, this, [this] {
        terminal_.scrollHorizontal(ScrollCommand::SliderPosition, horizontalScrollBar()->sliderPosition());
        syncScrollBars();
    });

    frame_.setSingleShot(true);
    frame_.setTimerType(Qt::PreciseTimer);
    connect(&frame_, &QTimer::timeout, this, &TerminalView::flushUpdates);
    // These callbacks capture this view, so the destructor has to take them out again. They only
    // record what changed and start the timer; the painting comes later.
    terminal_.invalidate = [this] { invalidateIfMoved(); };
    ScreenNotifications n;
    n.run = [this](int row, int first, int count) { updateRun(row, first, count); };
    n.view = [this] { scheduleFrame(true, true); };
    n.origin = [this] { invalidateIfMoved(); };
    n.cursor = [this] {
        int row, column;
        bool visible;
        screenCursor(row, column, visible);
        if (row == cursorRow_ && column == cursorColumn_ && visible == cursorVisible_) return;
        // The cursor is painted as part of its cell's area, so both the old and the new cell need
        // a repaint; without the first call a stale bar would stay behind.
        updateRun(cursorRow_, cursorColumn_, 1);  // where it was
        updateRun(row, column, 1);
        cursorRow_ = row;
        cursorColumn_ = column;
        cursorVisible_ = visible;
    };
    installScreenNotifications(n);
}

TerminalView::~TerminalView() {
    // The screen and the terminal can outlive the view, and a later notification would otherwise
    // call into a destroyed object.
    installScreenNotifications({});
    terminal_.invalidate = nullptr;
}

// Tries each pixel size from 4 to 64 and takes the one whose real metrics come nearest, since a
// font's height differs from its pixel size. The request is kept in wantedHeight_ and wantedWidth_
// next to the size reached, so invalidateIfMoved can tell a new request from one already answered.
// A width of 0 means that any width will do.
void TerminalView::setCellHeight(int pixels, int width) {
    pixels = std::clamp(pixels, 6, 64);
    wantedHeight_ = pixels;
    wantedWidth_ = width;
    int best = 0, bestDiff = 1 << 30;
    for (int size = 4; size <= 64; ++size) {
        QFont f = font_;
        f.setPixelSize(size);
        QFontMetrics fm(f);
        // Closest height first; of equal heights the wanted width (two sizes may share a height).
        int diff = std::abs(fm.height() - pixels) * 1000 + (width > 0 ? std::abs(fm.horizontalAdvance(QChar('M')) - width) : 0);
        // The factor 1000 lets height outweigh width. With 16 by 8 wanted, a 16 by 9 cell scores 1
        // and a 17 by 8 cell scores 1000. On equal scores the smaller font size stays, as the test
        // is strict.
        if (diff < bestDiff) {
            bestDiff = diff;
            best = size;
        }
    }
    font_.setPixelSize(best);
    QFontMetrics fm(font_);
    // At least one pixel each way, because painting divides by both values.
    cellWidth_ = std::max(1, fm.horizontalAdvance(QChar('M')));
    cellHeight_ = std::max(1, fm.height());
    ascent_ = fm.ascent();
    // Glyph runs are drawn with the raw font, which has to follow each change of font_ or letters
    // would come out in the old size.
    rawFont_ = QRawFont::fromFont(font_);
    terminal_.resize(viewport()->width(), viewport()->height(), cellWidth_, cellHeight_);
    viewport()->update();
    if (cellSizeChanged) cellSizeChanged();
}

// Turns grid cells into viewport pixels. With the origin at row 10 and column 0 and cells of 8 by
// 16, three cells from row 12, column 5 give a rectangle at 40, 32 that is 24 wide and 16 high.
void TerminalView::updateRun(int row, int firstColumn, int count) {
    int r = row - terminal_.originRow();
    int c = firstColumn - terminal_.originColumn();
    if (r < 0 || r >= terminal_.visibleRows() + 1 || count <= 0) return;
    scheduleUpdate(QRect(c * cellWidth_, r * cellHeight_, count * cellWidth_, cellHeight_));
}

void TerminalView::scheduleUpdate(const QRect& area) {
    // Once the whole viewport is due, single areas add nothing and are not collected.
    if (!dirtyAll_) dirty_ += area;
    scheduleFrame(false, false);
}

void TerminalView::scheduleFrame(bool all, bool bars) {
    // Whatever arrives, the view (and its scroll bars) is painted at most once
    // a frame, and only where cells changed since the last paint.
    if (all) {
        dirtyAll_ = true;
        dirty_ = QRegion();
    }
    if (bars) barsDirty_ = true;
    // The timer already runs, so the flags and areas noted so far go out with that frame.
    if (frame_.isActive()) return;
    // Before the first frame the full interval counts as elapsed, which makes the delay 0. A
    // request 5 ms after the last flush waits kFrameMs - 5, and one that comes later than kFrameMs
    // is served at the next turn of the event loop.
    qint64 since = sinceFrame_.isValid() ? sinceFrame_.elapsed() : kFrameMs;
    frame_.start(int(std::max<qint64>(0, kFrameMs - since)));
}

void TerminalView::flushUpdates() {
    sinceFrame_.start();
    // The bars go first, because a new range may show or hide the horizontal bar and resize the
    // viewport; the areas marked by that are then still part of this frame.
    if (barsDirty_) syncScrollBars();
    barsDirty_ = false;
    if (dirtyAll_) viewport()->update();
    else if (!dirty_.isEmpty()) viewport()->update(dirty_);
    dirtyAll_ = false;
    dirty_ = QRegion();
}

void TerminalView::invalidateIfMoved() {
    // A font change in the screen setup arrives as a new cell height.
    bool asked = setup.fontCellHeight == wantedHeight_ && (!wantedWidth_ || setup.fontCellWidth == wantedWidth_);
    bool shown = setup.fontCellHeight == cellHeight_ && (!setup.fontCellWidth || setup.fontCellWidth == cellWidth_);
    if (setup.fontCellHeight && !asked && !shown) {
        setCellHeight(setup.fontCellHeight, setup.fontCellWidth);
        setup.fontCellWidth = std::uint16_t(cellWidth_);
        setup.fontCellHeight = std::uint16_t(cellHeight_);
    }
    CellRect s = terminal_.selection();
    bool sel = terminal_.hasSelection() || terminal_.selecting();
    Painted now{terminal_.originRow(), terminal_.originColumn(), terminal_.visibleRows(), terminal_.visibleColumns(),
                sel, s.left, s.top, s.right, s.bottom};
    // Compares all nine fields through references, without copies; the references point into now
    // and painted_, which both live through the comparison.
    auto key = [](const Painted& p) { return std::tie(p.row, p.column, p.rows, p.columns, p.selection, p.l, p.t, p.r, p.b); };
    // Cell changes arrive as runs from the grid; only a moved view or a changed
    // selection needs the whole viewport again.
    if (key(now) != key(painted_)) {
        painted_ = now;
        scheduleFrame(true, true);
    } else {
        scheduleFrame(false, true);  // the bars alone
    }
}

void TerminalView::paintCells(QPainter& p, const QRect& area) {
    // Covers also the strip to the right of the last whole column and below the last whole row,
    // which the cell loop does not reach.
    p.fillRect(area, windowColour(setup.backgroundColor));
    p.setFont(font_);
    int rows = terminal_.visibleRows(), columns = terminal_.visibleColumns();
    int originRow = terminal_.originRow(), originColumn = terminal_.originColumn();
    const bool vtScreen = setup.emulation == EMULATION_VT100 || setup.emulation == EMULATION_VT220;
    // Only cells touching the area are visited: with 16-pixel rows, an area from y 20 to 50 covers
    // rows 1 to 3.
    int firstRow = std::max(0, area.top() / cellHeight_), lastRow = std::min(rows - 1, area.bottom() / cellHeight_);
    int firstCol = std::max(0, area.left() / cellWidth_), lastCol = std::min(columns - 1, area.right() / cellWidth_);
    for (int vr = firstRow; vr <= lastRow; ++vr) {
        int row = vr + originRow;
        // The view can reach beyond the grid; such rows keep the plain background.
        if (row < 0 || row >= kGridRows) continue;
        int y = vr * cellHeight_;
        // The loop header has no step: a column outside the grid moves on by one, a painted run
        // moves on to its end. Attributes 07 07 07 1E thus make a run of three cells and a run of
        // one.
        for (int vc = firstCol; vc <= lastCol;) {
            int column = vc + originColumn;
            if (column < 0 || column >= kGridColumns) { ++vc; continue; }
            // A run of cells with one attribute: one background fill.
            std::uint8_t attr = terminal_.displayAttribute(row, column);
            int end = vc + 1;
            while (end <= lastCol && end + originColumn < kGridColumns &&
                   terminal_.displayAttribute(row, end + originColumn) == attr)
                ++end;
            p.fillRect(QRect(vc * cellWidth_, y, (end - vc) * cellWidth_, cellHeight_), cgaColour(attr >> 4));
            QColor fg = cgaColour(attr & 15), bg = cgaColour(attr >> 4);
            p.setPen(fg);
            // The run's letters go out as one glyph run, each at its cell.
            QString letters;
            QList<QPointF> positions;
            for (int k = vc; k < end; ++k) {
                // Underline has no bit in the attribute byte: it lives in the grid's cell flags.
                if (vtScreen && (kv::screen.flags(row, k + originColumn) & kv::CELL_UNDERLINE))
                    p.fillRect(QRect(k * cellWidth_, y + std::min(ascent_ + 1, cellHeight_ - 1), cellWidth_, 1), fg);
                std::uint8_t ch = terminal_.cellChar(row, k + originColumn);
                if (ch == ' ' || ch == 0) continue;
                QChar glyph = glyphFor(ch);
                QRect cell(k * cellWidth_, y, cellWidth_, cellHeight_);
                // Characters drawn as graphics are finished here and must not enter the glyph run
                // as well.
                if (drawCellGraphic(p, cell, glyph.unicode(), fg, bg)) continue;
                quint32 index = 0;
                int one = 1;
                // Index 0 is a font's missing-glyph entry. Such a character goes through drawText,
                // where Qt can look in other fonts, as a glyph run is bound to one raw font.
                if (!rawFont_.isValid() || !rawFont_.glyphIndexesForChars(&glyph, 1, &index, &one) || index == 0) {
                    p.drawText(QPoint(cell.x(), y + ascent_), QString(glyph));  // another face has it
                    continue;
                }
                // Letters and positions must grow together, since the run pairs the glyph at each
                // index with the position at the same index.
                letters += glyph;
                positions << QPointF(cell.x(), y + ascent_);
            }
            if (!letters.isEmpty()) {
                QGlyphRun run;
                run.setRawFont(rawFont_);
                run.setGlyphIndexes(rawFont_.glyphIndexesForString(letters));
                run.setPositions(positions);
                p.drawGlyphRun(QPointF(0, 0), run);
            }
            vc = end;
        }
    }
    int cr, cc;
    bool visible;
    screenCursor(cr, cc, visible);
    int vr = cr - originRow, vc = cc - originColumn;
    // The cursor is drawn after all cells so that no background covers it, as a bar two pixels
    // high at the foot of its cell. It appears only with the keyboard focus and inside both the
    // view and the grid.
    if (visible && hasFocus() && vr >= 0 && vr < rows && vc >= 0 && vc < columns && cr < kGridRows && cc < kGridColumns) {
        QRect cell(vc * cellWidth_, vr * cellHeight_ + cellHeight_ - 2, cellWidth_, 2);
        p.fillRect(cell.intersected(area), cgaColour(terminal_.displayAttribute(cr, cc) & 15));
    }
}

void TerminalView::paintEvent(QPaintEvent* e) {
    QPainter p(viewport());
    // The rectangle encloses the whole dirty region, so cells between two changed areas are drawn
    // too, but Qt clips the painter to the region itself.
    paintCells(p, e->rect());
}

QImage TerminalView::renderViewport() {
    // Uses the same painting code as the screen, so the image also shows the cursor only while the
    // view has the focus.
    QImage img(viewport()->size(), QImage::Format_RGB32);
    QPainter p(&img);
    paintCells(p, img.rect());
    return img;
}

void TerminalView::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    terminal_.resize(viewport()->width(), viewport()->height(), cellWidth_, cellHeight_);
    repaintStatusLine();
    // Forgetting what was painted makes invalidateIfMoved compare against an empty record. The
    // terminal must have its new size before that, because the visible rows and columns come from
    // it.
    painted_ = Painted{};
    invalidateIfMoved();
}

void TerminalView::syncScrollBars() {
    // Setting a range can resize the view and lead back here; the flag ends such a nested call at
    // once.
    if (syncing_) return;
    syncing_ = true;
    auto apply = [](QScrollBar* bar, const ScrollBarState& s) {
        // The range is announced: the area shows or hides a bar as needed.
        bar->setRange(0, std::max(0, s.maximum));
        // Only the value is set silently. Otherwise the scroll area would take it for a scroll by
        // the user and react to valueChanged.
        QSignalBlocker block(bar);
        bar->setPageStep(std::max(1, s.thumb));
        bar->setValue(s.position);
    };
    apply(verticalScrollBar(), terminal_.verticalScrollBar());
    apply(horizontalScrollBar(), terminal_.horizontalScrollBar());
    syncing_ = false;
}

void TerminalView::verticalAction(int action) {
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub: terminal_.scrollVertical(ScrollCommand::LineUp); break;
    case QAbstractSlider::SliderSingleStepAdd: terminal_.scrollVertical(ScrollCommand::LineDown); break;
    case QAbstractSlider::SliderPageStepSub: terminal_.scrollVertical(ScrollCommand::PageUp); break;
    case QAbstractSlider::SliderPageStepAdd: terminal_.scrollVertical(ScrollCommand::PageDown); break;
    default: return;  // dragging: only the release counts
    }
    // The bar applies its own step after this signal; show the view's position instead.
    QTimer::singleShot(0, this, [this] { syncScrollBars(); });
}

void TerminalView::horizontalAction(int action) {
    switch (action) {
    // The terminal uses the same commands in both directions: LineUp is a step to the left here
    // and LineDown a step to the right.
    case QAbstractSlider::SliderSingleStepSub: terminal_.scrollHorizontal(ScrollCommand::LineUp); break;
    case QAbstractSlider::SliderSingleStepAdd: terminal_.scrollHorizontal(ScrollCommand::LineDown); break;
    case QAbstractSlider::SliderPageStepSub: terminal_.scrollHorizontal(ScrollCommand::PageUp); break;
    case QAbstractSlider::SliderPageStepAdd: terminal_.scrollHorizontal(ScrollCommand::PageDown); break;
    default: return;
    }
    QTimer::singleShot(0, this, [this] { syncScrollBars(); });
}

void TerminalView::wheelEvent(QWheelEvent* e) {
    // Three rows a notch, through the page and the rows above it.
    wheelRest_ += e->angleDelta().y();
    // A notch is 120 units, and what is left over is kept for the next event. Three events of 40
    // scroll three rows at the third one; -150 scrolls three rows down and keeps -30, as the
    // division rounds towards zero and the remainder keeps its sign.
    int rows = wheelRest_ / 120 * 3;
    wheelRest_ %= 120;
    for (; rows > 0; --rows) terminal_.scrollVertical(ScrollCommand::LineUp);
    for (; rows < 0; ++rows) terminal_.scrollVertical(ScrollCommand::LineDown);
    syncScrollBars();
    e->accept();
}

void TerminalView::offerSelection() {
    // Select to copy: the window system's primary selection gets the rows.
    if (terminal_.hasSelection()) ui().setPrimarySelectionText(selectionText());
}

void TerminalView::mousePressEvent(QMouseEvent* e) {
    QPoint pos = e->position().toPoint();
    if (e->button() == Qt::LeftButton) {
        setFocus(Qt::MouseFocusReason);
        terminal_.buttonDown(pos.x(), pos.y());
    } else if (e->button() == Qt::MiddleButton) {
        // Pasting is posted as a command to the hub's queue instead of being done here; the second
        // parameter names the primary selection as the source.
        if (hubHwnd) mainQueue().post(hubHwnd, WM_COMMAND, MPARAM(CMD_PASTE), kPastePrimarySelection);
    } else if (e->button() == Qt::RightButton) {
        activateWindow();
        if (popupRequested) popupRequested(e->globalPosition().toPoint());
    }
}

void TerminalView::mouseMoveEvent(QMouseEvent* e) {
    if (statusHint != 0) SetStatusHint(0);
    if (terminal_.selecting()) {
        QPoint pos = e->position().toPoint();
        terminal_.mouseMove(pos.x(), pos.y());
    }
}

void TerminalView::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    QPoint pos = e->position().toPoint();
    terminal_.buttonUp(pos.x(), pos.y());
    offerSelection();
}

// Qt sends a release after the double click as well, so mouseReleaseEvent then ends the selection
// and offers it once more.
void TerminalView::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    QPoint pos = e->position().toPoint();
    terminal_.doubleClick(pos.x(), pos.y());
    offerSelection();
}

bool TerminalView::event(QEvent* e) {
    // Page Up / Page Down reach the key translation even while the menu's own
    // shortcuts are in force: the emulation decides (a VT220 sends them to
    // the host and has Upload / Download on Alt).
    if (e->type() == QEvent::ShortcutOverride) {
        auto* k = static_cast<QKeyEvent*>(e);
        if ((k->key() == Qt::Key_PageUp || k->key() == Qt::Key_PageDown) && !(k->modifiers() & Qt::AltModifier)) {
            // Accepting this event makes Qt deliver the key to keyPressEvent instead of firing a
            // shortcut. With Alt held it is not accepted, so the menu's shortcuts still work.
            e->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(e);
}

void TerminalView::keyPressEvent(QKeyEvent* e) {
    // A keypad key that shows the real Num Lock state puts the keypad in step.
    if (noteNumLockFromKeypad(*e)) terminal_.focusGained(numLockState());
    QtKey k = mapQtKey(*e);
    if (!k.valid) {
        e->ignore();
        return;
    }
    switch (translateKey(k)) {
    case KeyOutcome::Handled: break;
    // An ignored key returns without touching the scroll bars, and Qt offers it to the parent
    // widget.
    case KeyOutcome::Ignored: e->ignore(); return;
    case KeyOutcome::LineUp: terminal_.scrollVertical(ScrollCommand::LineUp); break;
    case KeyOutcome::LineDown: terminal_.scrollVertical(ScrollCommand::LineDown); break;
    case KeyOutcome::PageUp: terminal_.scrollVertical(ScrollCommand::PageUp); break;
    case KeyOutcome::PageDown: terminal_.scrollVertical(ScrollCommand::PageDown); break;
    case KeyOutcome::LineRight: terminal_.scrollHorizontal(ScrollCommand::LineDown); break;
    }
    syncScrollBars();
}

namespace {
// Addresses that are not local files are skipped, and missing data gives an empty list, so an
// empty result means that there is no file to take.
std::vector<std::string> localPaths(const QMimeData* mime) {
    std::vector<std::string> paths;
    if (!mime || !mime->hasUrls()) return paths;
    for (const QUrl& u : mime->urls())
        if (u.isLocalFile()) paths.push_back(u.toLocalFile().toStdString());
    return paths;
}
}  // namespace

// With drop false this only asks whether the data would be taken; true hands it over. Local files
// go before text: once there is a path, the text is not tried even if desktopDrop refuses. Text is
// taken for target 0 alone, the one this view passes. On false the event is left as it is, for the
// caller to ignore.
bool acceptDrop(int target, QDropEvent* e, bool drop) {
    std::vector<std::string> paths = localPaths(e->mimeData());
    bool taken = false;
    if (!paths.empty()) {
        taken = desktopDrop && desktopDrop(target, paths, drop);
    } else if (target == 0 && e->mimeData() && e->mimeData()->hasText()) {
        taken = desktopTextDrop && desktopTextDrop(e->mimeData()->text().toStdString(), drop);
    }
    if (!taken) return false;
    e->acceptProposedAction();
    return true;
}

void TerminalView::dragEnterEvent(QDragEnterEvent* e) { if (!acceptDrop(0, e, false)) e->ignore(); }
void TerminalView::dragMoveEvent(QDragMoveEvent* e) { if (!acceptDrop(0, e, false)) e->ignore(); }
void TerminalView::dropEvent(QDropEvent* e) { if (!acceptDrop(0, e, true)) e->ignore(); }

void TerminalView::showEvent(QShowEvent* e) {
    QAbstractScrollArea::showEvent(e);
    terminal_.keepCursorInView();
}

void TerminalView::changeEvent(QEvent* e) {
    QAbstractScrollArea::changeEvent(e);
    // The event comes on both gaining and losing activation, and the second test keeps only the
    // gain.
    if (e->type() == QEvent::ActivationChange && isActiveWindow()) terminal_.keepCursorInView();
}

void TerminalView::focusInEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusInEvent(e);
    // Num Lock is taken as on: the keypad sends digits until the host asks otherwise.
    setNumLockState(true);
    terminal_.focusGained(true);
    // The cursor bar depends on the focus, so it has to be painted now.
    viewport()->update();
}

}  // namespace kv
