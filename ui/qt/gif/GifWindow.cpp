/*
 * Connects a GIF decoder on its own thread with a top-level window on the GUI thread. openWindow
 * stores the picture's format and colours and creates the window, showRows turns the decoder's
 * buffer into a QImage and queues it for painting, and waitWindowClosed blocks until closeEvent
 * posts closedEvent. The stored format and colours are shared under shownMutex, while the hooks
 * use the window pointer in code that runs on the GUI thread.
 */
#include "ui/qt/gif/GifWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QThread>

#include <cstring>
#include <mutex>

#include "platform/Event.h"
#include "transfer/GifViewer.h"

namespace kv {

namespace {

QPointer<GifWindow> window;
Event closedEvent;
// What the decoder thread needs to turn buffers into pictures.
GifImage shownImage;
std::uint8_t shownEntries[4 * 256];
std::uint32_t shownBackground = 0, shownForeground = 0;
std::mutex shownMutex;

// Runs f on the GUI thread and waits for it.
template <typename F>
void onGuiThread(F f) {
    if (!qApp) return;
    // A blocking queued call from the GUI thread to itself would deadlock, so there f runs
    // directly. Waiting for f also lets it capture the caller's locals by reference.
    if (QThread::currentThread() == qApp->thread()) f();
    else QMetaObject::invokeMethod(qApp, f, Qt::BlockingQueuedConnection);
}

bool openWindow(const std::string& title, const GifImage& image, const std::uint8_t* entries, std::uint32_t bg,
                std::uint32_t fg) {
    if (!qApp) return false;
    {
        std::lock_guard<std::mutex> g(shownMutex);
        shownImage = image;
        // Four bytes a colour: 8 bits a pixel copy 4 << 8 = 1024 bytes, the whole of shownEntries,
        // and 1 bit copies 8. bitsPerPixel must not exceed 8.
        std::memcpy(shownEntries, entries, 4u << image.bitsPerPixel);
        shownBackground = bg;
        shownForeground = fg;
    }
    // Reset before the window exists: a reset after it is shown could wipe out an early close and
    // leave the waiter blocked.
    closedEvent.reset();
    bool made = false;
    onGuiThread([&] {
        window = new GifWindow(QString::fromStdString(title), image.width, image.height);
        made = true;
    });
    return made;
}

void showRows(const std::uint8_t* buffer, std::size_t) {
    QImage picture;
    {
        std::lock_guard<std::mutex> g(shownMutex);
        picture = GifBufferToImage(shownImage, buffer, shownEntries, shownBackground, shownForeground);
    }
    if (!qApp) return;
    // The picture is captured by value, so the decoder can go on filling its buffer while the GUI
    // thread paints.
    QMetaObject::invokeMethod(qApp, [picture] {
        if (window) window->setPicture(picture);
    }, Qt::QueuedConnection);
}

// Must not be called on the GUI thread, which has to stay free to deliver the closeEvent that ends
// the wait.
void waitWindowClosed() { closedEvent.wait(); }

void closeWindow() {
    if (!qApp) return;
    QMetaObject::invokeMethod(qApp, [] {
        if (window) window->close();
    }, Qt::QueuedConnection);
}

}  // namespace

GifWindow::GifWindow(const QString& title, int width, int height) : QWidget(nullptr) {
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);
    auto* f3 = new QShortcut(QKeySequence(Qt::Key_F3), this);
    connect(f3, &QShortcut::activated, this, &QWidget::close);
    // The frame around a client of the picture's size, kept within the screen
    // less 10 pixels, centred.
    QScreen* screen = QGuiApplication::primaryScreen();
    QRect area = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
    int border = style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
    int titleBar = style()->pixelMetric(QStyle::PM_TitleBarHeight);
    int frameW = width + 2 * border;
    int frameH = height + 2 * border + titleBar;
    // A 6000 pixel wide picture on a 1024 pixel wide screen gets frameW 1014 and is moved to x =
    // 5. The client area is what borders and title bar leave, at least 1 pixel each way.
    if (frameW > area.width()) frameW = area.width() - 10;
    if (frameH > area.height()) frameH = area.height() - 10;
    int clientW = std::max(1, frameW - 2 * border);
    int clientH = std::max(1, frameH - 2 * border - titleBar);
    resize(clientW, clientH);
    move(area.x() + (area.width() - frameW) / 2, area.y() + (area.height() - frameH) / 2);
    show();
    raise();
    activateWindow();
}

void GifWindow::setPicture(const QImage& image) {
    picture_ = image;
    update();
}

void GifWindow::paintEvent(QPaintEvent*) {
    if (picture_.isNull()) return;
    QPainter p(this);
    p.drawImage(rect(), picture_);
}

void GifWindow::closeEvent(QCloseEvent* e) {
    e->accept();
    closedEvent.post();
}

QImage GifBufferToImage(const GifImage& image, const std::uint8_t* buffer, const std::uint8_t* entries,
                        std::uint32_t background, std::uint32_t foreground) {
    std::size_t stride = GifStride(image);
    if (!buffer || stride == 0) return {};
    QImage out(image.width, image.height, QImage::Format_Indexed8);
    QList<QRgb> table;
    if (image.bitsPerPixel == 1) {
        table = {qRgb(int(background >> 16), int(background >> 8 & 255), int(background & 255)),
                 qRgb(int(foreground >> 16), int(foreground >> 8 & 255), int(foreground & 255))};
    } else {
        // An entry holds blue, green and red in that order, then a fourth byte that is not used
        // here.
        for (int i = 0; i < (1 << image.bitsPerPixel); ++i)
            table.push_back(qRgb(entries[4 * i + 2], entries[4 * i + 1], entries[4 * i]));
    }
    out.setColorTable(table);
    for (int y = 0; y < image.height; ++y) {
        // The buffer holds the bottom row first: with height 5, y = 0 reads row 4.
        const std::uint8_t* row = buffer + static_cast<std::size_t>(image.height - 1 - y) * stride;
        uchar* line = out.scanLine(y);
        for (int x = 0; x < image.width; ++x) {
            // The leftmost pixel sits in the high bits. With 4 bits, byte 0x5A gives 5, then 10;
            // with 1 bit, x = 10 reads byte 1 shifted right by 5.
            switch (image.bitsPerPixel) {
            case 8: line[x] = row[x]; break;
            case 4: line[x] = x & 1 ? row[x >> 1] & 0x0F : row[x >> 1] >> 4; break;
            default: line[x] = (row[x >> 3] >> (7 - (x & 7))) & 1; break;
            }
        }
    }
    return out;
}

GifWindow* currentGifWindow() { return window.data(); }

void InstallGifWindow() {
    gifViewerHooks.openWindow = openWindow;
    gifViewerHooks.showRows = showRows;
    gifViewerHooks.waitWindowClosed = waitWindowClosed;
    gifViewerHooks.closeWindow = closeWindow;
    RegisterGifViewer();
}

}  // namespace kv
