// The button bar: eight picture buttons drawn from the program's pictures
// (normal or active image, sunken while pressed) and the macro buttons, placed
// as the bar's layout rule says. Clicks and hints go to ui/ButtonBar.
#pragma once
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <map>

namespace kv {

class PictureButtonView : public QPushButton {
    Q_OBJECT
public:
    PictureButtonView(int index, QWidget* parent);
    int index() const { return index_; }
protected:
    void paintEvent(QPaintEvent*) override;
private:
    int index_;
};

class ButtonBarView : public QWidget {
    Q_OBJECT
public:
    explicit ButtonBarView(QWidget* parent = nullptr);
    ~ButtonBarView() override;
    // Places the buttons again (macro names or texts changed, size changed).
    void relayout();
    // Width of a macro label as the terminal font measures it.
    std::function<int(const QString&)> textWidth;
    QPushButton* button(int id) const;
    int barHeight() const;
protected:
    void resizeEvent(QResizeEvent*) override { relayout(); }
    bool eventFilter(QObject* o, QEvent* e) override;
private:
    std::map<int, QPushButton*> buttons_;
};

}  // namespace kv
