/*
 * Builds a top-level window around a QTextBrowser that keeps the page history itself. The buttons
 * and shortcuts are wired straight to the browser's slots, and the browser's signals decide when
 * Back and Forward can be used. Callers open a page through showPage, which also sets the page the
 * Index button goes to and chooses the window's modality before it is shown.
 */
#include "ui/qt/HelpWindow.h"

#include <QApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QPushButton>
#include <QShortcut>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace kv {

HelpWindow::HelpWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName("kavrixhelp");
    setWindowTitle("Kavrix Help Window");
    browser_ = new QTextBrowser(this);
    browser_->setOpenExternalLinks(false);
    back_ = new QPushButton("&Back", this);
    forward_ = new QPushButton("&Forward", this);
    auto* index = new QPushButton("&Index", this);
    auto* close = new QPushButton("&Close", this);
    back_->setObjectName("helpback");
    forward_->setObjectName("helpforward");
    index->setObjectName("helpindex");
    auto* bar = new QHBoxLayout;
    for (QPushButton* b : {back_, forward_, index}) bar->addWidget(b);
    bar->addStretch();
    bar->addWidget(close);
    auto* top = new QVBoxLayout(this);
    top->addLayout(bar);
    top->addWidget(browser_);
    // Both start disabled because there is no history yet; from then on the browser's two
    // availability signals switch them.
    back_->setEnabled(false);
    forward_->setEnabled(false);
    connect(back_, &QPushButton::clicked, browser_, &QTextBrowser::backward);
    connect(forward_, &QPushButton::clicked, browser_, &QTextBrowser::forward);
    connect(browser_, &QTextBrowser::backwardAvailable, back_, &QPushButton::setEnabled);
    connect(browser_, &QTextBrowser::forwardAvailable, forward_, &QPushButton::setEnabled);
    connect(index, &QPushButton::clicked, this, [this] {
        // index_ is empty until the first showPage, so Index does nothing before that.
        if (!index_.isEmpty()) browser_->setSource(QUrl::fromLocalFile(index_));
    });
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(esc, &QShortcut::activated, this, &QWidget::close);
    // Alt+Left / Alt+Right as in other help viewers.
    auto* left = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Left), this);
    connect(left, &QShortcut::activated, browser_, &QTextBrowser::backward);
    auto* right = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Right), this);
    connect(right, &QShortcut::activated, browser_, &QTextBrowser::forward);
    resize(680, 520);
}

void HelpWindow::showPage(const QString& path) {
    // The index is taken from the page's own folder: /a/help/keys.html gives /a/help/index.html.
    index_ = QFileInfo(path).absolutePath() + "/index.html";
    browser_->setSource(QUrl::fromLocalFile(path));
    // A modal dialog blocks every other window: opened from one (its Help
    // button), the help window is modal too, until it is closed.
    Qt::WindowModality modality = QApplication::activeModalWidget() && QApplication::activeModalWidget() != this
                                      ? Qt::ApplicationModal
                                      : Qt::NonModal;
    // Qt ignores a modality change on a visible window, so the window is hidden first and the show
    // below applies it. With the modality unchanged, the hide and its flicker are avoided.
    if (windowModality() != modality) {
        hide();
        setWindowModality(modality);
    }
    show();
    raise();
    activateWindow();
}

}  // namespace kv
