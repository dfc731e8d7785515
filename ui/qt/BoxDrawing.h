// Line and block characters drawn to fill their whole cell, so frames and
// shaded areas join up from cell to cell whatever the font's glyphs look like.
#pragma once
#include <QColor>
#include <QPainter>
#include <QRect>

namespace kv {

// Draws the character when it is a line or block character; false otherwise.
bool drawCellGraphic(QPainter& p, const QRect& cell, char16_t u, const QColor& fg, const QColor& bg);

}  // namespace kv
