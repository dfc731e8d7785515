// The help window: the HTML pages under help/ with Back, Forward and Index
// buttons; links move between pages; Esc closes it.
#pragma once
#include <QWidget>

class QTextBrowser;
class QPushButton;

namespace kv {

class HelpWindow : public QWidget {
    Q_OBJECT
public:
    explicit HelpWindow(QWidget* parent = nullptr);
    // Shows a page file (an absolute path) and brings the window up.
    void showPage(const QString& path);
    QTextBrowser* browser() const { return browser_; }

private:
    QTextBrowser* browser_;
    QPushButton* back_;
    QPushButton* forward_;
    QString index_;
};

}  // namespace kv
