// Pictures drawn by the program itself: the button-bar images by resource id
// (normal, pressed n + 1, active n + 2, active pressed n + 3) and the named
// pictures other modules put into dialogs ("dial.idle", "dial.dialing").
#pragma once
#include <QPixmap>
#include <QSize>
#include <string>

namespace kv {

// The picture of that name, drawn at the screen's device pixel ratio (size is
// in logical pixels); a null pixmap when the name is unknown.
// Names are compared without regard to case; an image id in decimal also works.
QPixmap pictureFor(const std::string& name, QSize size = QSize());
// A button-bar image (5000 ... 5073) at the given size.
QPixmap buttonImage(int imageId, QSize size);

}  // namespace kv
