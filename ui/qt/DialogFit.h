// Keeps a rendered dialog usable on the screen it opens on: form dialogs
// scroll their fields when they are taller (or wider) than the screen while
// the push buttons stay in view; placed dialogs (keyboard pictures and the
// like) take a smaller font until they fit. Entry fields are made wide enough
// for their text limit, and push-button captions are never cut.
#pragma once
#include <QRect>
#include <QSize>

class QBoxLayout;
class QLayout;
class QPushButton;
class QWidget;

namespace kv {

struct Control;

// The part of the screen a window of `w` may cover (the available geometry
// less an allowance for the window frame), in logical pixels.
QRect screenRoom(const QWidget* w);

// A widget holding `content` that scrolls once the dialog, with `rest` (the
// button row) below it, would not fit the screen.
QWidget* scrollingBody(QLayout* content, QLayout* rest, QWidget* dialog);

// A row of push buttons wider than the screen room becomes several rows.
void wrapButtonRow(QBoxLayout* row, QWidget* dialog);

// Gives a form dialog its whole size hint as far as the screen room allows
// (a window's own first sizing would stop at two thirds of the screen).
void sizeToFit(QWidget* dialog);
// Makes a shown dialog as large as its contents now ask for, never smaller
// than it is, as far as the screen allows.
void growToFit(QWidget* dialog);

// Moves a window back inside the screen room when a stored place (from a
// larger or less scaled screen) put it partly outside.
void keepOnScreen(QWidget* window);

// The font a placed dialog of this size in dialog units is drawn with: the
// dialog's own, or a smaller one when that would make it exceed the screen.
void shrinkPlacedDialog(QWidget* dialog, QSize dialogUnits);

// A smaller font for a push button whose caption does not fit it.
void fitCaption(QPushButton* b);

// Minimum width of an entry or combination box from its text limit.
void fitFieldWidth(QWidget* field, const Control& c);

}  // namespace kv
