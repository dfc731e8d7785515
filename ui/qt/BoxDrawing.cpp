/*
 * Draws block and line characters as filled rectangles, so that they join from cell to cell
 * whatever the font. drawCellGraphic tries the blocks and shades first, then looks the character
 * up in kArms and draws its four arms from the edges towards the middle. For other characters it
 * paints nothing and returns false.
 */
#include "ui/qt/BoxDrawing.h"

namespace kv {
namespace {

// Line weights towards up, down, left, right: 0 none, 1 single, 2 double.
struct Arms { char16_t u; std::uint8_t up, down, left, right; };
const Arms kArms[] = {
    {0x2500, 0, 0, 1, 1}, {0x2502, 1, 1, 0, 0}, {0x250C, 0, 1, 0, 1}, {0x2510, 0, 1, 1, 0},
    {0x2514, 1, 0, 0, 1}, {0x2518, 1, 0, 1, 0}, {0x251C, 1, 1, 0, 1}, {0x2524, 1, 1, 1, 0},
    {0x252C, 0, 1, 1, 1}, {0x2534, 1, 0, 1, 1}, {0x253C, 1, 1, 1, 1},
    {0x2550, 0, 0, 2, 2}, {0x2551, 2, 2, 0, 0}, {0x2552, 0, 1, 0, 2}, {0x2553, 0, 2, 0, 1},
    {0x2554, 0, 2, 0, 2}, {0x2555, 0, 1, 2, 0}, {0x2556, 0, 2, 1, 0}, {0x2557, 0, 2, 2, 0},
    {0x2558, 1, 0, 0, 2}, {0x2559, 2, 0, 0, 1}, {0x255A, 2, 0, 0, 2}, {0x255B, 1, 0, 2, 0},
    {0x255C, 2, 0, 1, 0}, {0x255D, 2, 0, 2, 0}, {0x255E, 1, 1, 0, 2}, {0x255F, 2, 2, 0, 1},
    {0x2560, 2, 2, 0, 2}, {0x2561, 1, 1, 2, 0}, {0x2562, 2, 2, 1, 0}, {0x2563, 2, 2, 2, 0},
    {0x2564, 0, 1, 2, 2}, {0x2565, 0, 2, 1, 1}, {0x2566, 0, 2, 2, 2}, {0x2567, 1, 0, 2, 2},
    {0x2568, 2, 0, 1, 1}, {0x2569, 2, 0, 2, 2}, {0x256A, 1, 1, 2, 2}, {0x256B, 2, 2, 1, 1},
    {0x256C, 2, 2, 2, 2},
};

// percent is the share of fg, and the division cuts off the fraction: 25 percent of 255 over 0
// gives 63.
QColor blend(const QColor& fg, const QColor& bg, int percent) {
    auto mix = [&](int a, int b) { return (a * percent + b * (100 - percent)) / 100; };
    return QColor(mix(fg.red(), bg.red()), mix(fg.green(), bg.green()), mix(fg.blue(), bg.blue()));
}

}  // namespace

bool drawCellGraphic(QPainter& p, const QRect& cell, char16_t u, const QColor& fg, const QColor& bg) {
    const int x = cell.x(), y = cell.y(), w = cell.width(), h = cell.height();
    switch (u) {
    case 0x2588: p.fillRect(cell, fg); return true;                                   // full block
    case 0x2580: p.fillRect(QRect(x, y, w, h / 2), fg); return true;                  // upper half
    // Takes the odd pixel: in a cell 17 high the upper half is 8 and the lower 9, so the two meet
    // without a gap.
    case 0x2584: p.fillRect(QRect(x, y + h / 2, w, h - h / 2), fg); return true;      // lower half
    case 0x258C: p.fillRect(QRect(x, y, w / 2, h), fg); return true;                  // left half
    case 0x2590: p.fillRect(QRect(x + w / 2, y, w - w / 2, h), fg); return true;      // right half
    case 0x2591: p.fillRect(cell, blend(fg, bg, 25)); return true;                    // shades
    case 0x2592: p.fillRect(cell, blend(fg, bg, 50)); return true;
    case 0x2593: p.fillRect(cell, blend(fg, bg, 75)); return true;
    default: break;
    }
    const Arms* arms = nullptr;
    for (const Arms& a : kArms)
        if (a.u == u) arms = &a;
    if (!arms) return false;
    const int t = std::max(1, h / 16);        // line thickness
    // At least one more than the thickness, so the two strokes of a double line stay apart in a
    // narrow cell.
    const int g = std::max(t + 1, w / 4);     // half the gap of a double line
    const int cx = x + w / 2, cy = y + h / 2;
    bool vDouble = arms->up == 2 || arms->down == 2, hDouble = arms->left == 2 || arms->right == 2;
    // The extra t lets a stroke cover the full thickness of the line it ends on, which closes the
    // corner.
    auto hline = [&](int x0, int x1, int yy) { p.fillRect(QRect(std::min(x0, x1), yy, std::abs(x1 - x0) + t, t), fg); };
    auto vline = [&](int y0, int y1, int xx) { p.fillRect(QRect(xx, std::min(y0, y1), t, std::abs(y1 - y0) + t), fg); };
    // Horizontal arms start where the vertical line(s) are, so corners close.
    int joinL = vDouble ? cx - g : cx, joinR = vDouble ? cx + g : cx;
    int joinU = hDouble ? cy - g : cy, joinD = hDouble ? cy + g : cy;
    // A single arm runs on to the far stroke of a double upright. In 0x2556 both strokes then hang
    // from it.
    if (arms->left == 1) hline(x, joinR, cy);
    if (arms->right == 1) hline(joinL, x + w - 1, cy);
    if (arms->left == 2) {
        // A double stroke stops at the near upright on a side where an arm leaves, and goes on to
        // the far one otherwise. Take 0x255D, arms up and left, in an 8 by 16 cell at 0,0: t = 1,
        // g = 2, cx = 4, cy = 8. The upper stroke at y = 6 ends at x = 2, the lower at y = 10 ends
        // at x = 6, and the uprights below end at the same two points, giving an inner and an
        // outer corner.
        hline(x, arms->up ? joinL : joinR, cy - g);
        hline(x, arms->down ? joinL : joinR, cy + g);
    }
    if (arms->right == 2) {
        hline(arms->up ? joinR : joinL, x + w - 1, cy - g);
        hline(arms->down ? joinR : joinL, x + w - 1, cy + g);
    }
    if (arms->up == 1) vline(y, joinD, cx);
    if (arms->down == 1) vline(joinU, y + h - 1, cx);
    if (arms->up == 2) {
        // The same rule turned by 90 degrees: the left upright looks at the left arm, the right
        // upright at the right arm.
        vline(y, arms->left ? joinU : joinD, cx - g);
        vline(y, arms->right ? joinU : joinD, cx + g);
    }
    if (arms->down == 2) {
        vline(arms->left ? joinD : joinU, y + h - 1, cx - g);
        vline(arms->right ? joinD : joinU, y + h - 1, cx + g);
    }
    return true;
}

}  // namespace kv
