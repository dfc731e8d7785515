// The GIF viewer's window on the Qt desktop: sized to the picture (the screen
// less 10 pixels at most) and centred, the picture stretched to the window on
// paint, F3 or Close to end it early.
#pragma once
#include <QImage>
#include <QWidget>

#include "transfer/Gif.h"

namespace kv {

class GifWindow : public QWidget {
    Q_OBJECT
public:
    GifWindow(const QString& title, int width, int height);
    void setPicture(const QImage& image);
    const QImage& picture() const { return picture_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void closeEvent(QCloseEvent*) override;

private:
    QImage picture_;
};

// Plugs the window into the viewer's hooks (gifViewerHooks) and the viewer into
// the transfer framework. Needs a QApplication.
void InstallGifWindow();
// The window in use, or nullptr (tests).
GifWindow* currentGifWindow();
// The picture a bitmap buffer holds, for the window: rows turned top-down, the
// colour entries (or for 1 bit the background and foreground colours) as its table.
QImage GifBufferToImage(const GifImage& image, const std::uint8_t* buffer, const std::uint8_t* entries,
                        std::uint32_t background, std::uint32_t foreground);

}  // namespace kv
