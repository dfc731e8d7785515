/*
 * Drives the GIF window through the viewer's hooks and through the transfer feed, on one shared
 * QApplication. The test thread is the GUI thread, so it has to pump events with processUntil for
 * queued pictures, closing and deletion to take place. The second test feeds from a thread of its
 * own, since finishing the feed waits for the window.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "config/Setup.h"
#include "transfer/GifViewer.h"
#include "transfer/Transfer.h"
#include "transfer/TransferHooks.h"
#include "ui/qt/gif/GifWindow.h"

using namespace kv;

namespace {

QApplication& app() {
    // Static because QApplication keeps a reference to argc and uses the argv strings for as long
    // as it lives.
    static int argc = 1;
    static char name[] = "qt_gif_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* a = [] {
        qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
        return new QApplication(argc, argv);
    }();
    return *a;
}

// Runs the event loop until done() or about 10 s passed.
template <typename F>
bool processUntil(F done) {
    for (int i = 0; i < 2000 && !done(); ++i) {
        app().processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// 2 x 1 pixels, colour table red and blue, pixels 0 then 1.
const std::string kRedBlue = std::string("GIF89a\x02\x00\x01\x00\x80\x00\x00", 13) + std::string("\xff\0\0\0\0\xff", 6) +
                             std::string(",\0\0\0\0\x02\0\x01\0\0", 10) + std::string("\x02\x02\x44\x0a\x00;", 6);

TEST(GifWindow, LargePictureIsFittedToTheScreenAndCentred) {
    app();
    InstallGifWindow();
    GifImage image;
    image.width = 6000;
    image.height = 5000;
    image.tableBits = 8;
    image.bitsPerPixel = 8;
    // For 8 bits a pixel openWindow copies 4 << 8 = 1024 bytes, so the table must have its full
    // size.
    std::uint8_t entries[1024] = {};
    ASSERT_TRUE(gifViewerHooks.openWindow("big.gif", image, entries, 0, 0));
    GifWindow* w = currentGifWindow();
    ASSERT_NE(w, nullptr);
    QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_LE(w->width(), screen.width() - 10);
    EXPECT_LE(w->height(), screen.height() - 10);
    EXPECT_EQ(w->windowTitle(), "big.gif");
    // On an 800 pixel wide screen the frame is 790 wide and starts at 5, which puts the centre at
    // 5 + 395 = 400.
    int centreX = w->x() + (screen.width() - 10) / 2;
    EXPECT_NEAR(centreX, screen.width() / 2, 12);
    gifViewerHooks.closeWindow();
    EXPECT_TRUE(processUntil([] { return currentGifWindow() == nullptr; }));
}

TEST(GifWindow, DownloadShowsThePictureAndTheWindowClosesItself) {
    app();
    InstallGifWindow();
    setup.viewGifDuringTransfer = 1;
    gifFirstReadWaitMs = 10;
    gifShowCompleteMs = 300;
    std::atomic<bool> finished{false};
    QImage seen;
    std::thread feeder([&] {
        GifFeedStart("/tmp/kv-qt-gif-test/RedBlue.gif");
        // The first 20 bytes end one byte into the third piece of kRedBlue (13 + 6 + 1), so the
        // decoder has to carry on from a block cut in two.
        GifFeedWrite(nullptr, reinterpret_cast<const std::uint8_t*>(kRedBlue.data()), 20, false);
        GifFeedWrite(nullptr, reinterpret_cast<const std::uint8_t*>(kRedBlue.data()) + 20, kRedBlue.size() - 20,
                     false);
        GifFeedFinish();  // waits for the window
        finished = true;
    });
    EXPECT_TRUE(processUntil([&] {
        // Keeps its own copy of the picture, as the window has deleted itself by the time of the
        // checks below.
        if (GifWindow* w = currentGifWindow(); w && !w->picture().isNull()) seen = w->picture();
        return finished.load();
    }));
    feeder.join();
    EXPECT_TRUE(processUntil([] { return !GifViewerRunning(); }));
    ASSERT_FALSE(seen.isNull());
    EXPECT_EQ(seen.size(), QSize(2, 1));
    EXPECT_EQ(seen.pixel(0, 0), qRgb(255, 0, 0));  // 0 bits red
    EXPECT_EQ(seen.pixel(1, 0), qRgb(0, 0, 255));  // 1 bits blue
    EXPECT_EQ(currentGifWindow(), nullptr);
    setup.viewGifDuringTransfer = 0;
}

}  // namespace
