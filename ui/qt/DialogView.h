// Renders a plain Dialog model as a Qt dialog: one widget per control (placed
// by its dialog-unit position when every control has one, else in a form),
// values written back into the model before the model's handlers run, and the
// model's changes shown again after every handler.
#pragma once
#include <QDialog>
#include <map>
#include <set>

#include "platform/Dialog.h"

class QWidget;
class QButtonGroup;
class QSplitter;

namespace kv {

class DialogView : public QDialog {
    Q_OBJECT
public:
    DialogView(Dialog& model, QWidget* parent);
    ~DialogView() override;

    Dialog& model() { return model_; }
    // Copies widget values into the model's controls.
    void writeBack();
    // Shows the model's current controls and title; closes when dismissed.
    void refresh();
    // The widget of a control id (nullptr when none).
    QWidget* widgetFor(int id) const;
    // Runs one model handler with values written back before and shown after.
    template <class F> void handle(F&& f) {
        if (inHandler_) return;
        inHandler_ = true;
        writeBack();
        f();
        inHandler_ = false;
        refresh();
    }

    void reject() override;        // Escape and the close button: DID_CANCEL

protected:
    void closeEvent(QCloseEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    void build();
    // Places the window where the model's openAt says, and reports where it
    // is into shownAt.
    void placeFromModel();
    void reportPlacement();
    QWidget* makeWidget(Control& c);
    void connectControl(const Control& c, QWidget* w);
    // What a static control shows: its text, or caption and value.
    QString staticText(const Control& c) const;
    // A table with the fields beside it puts them below it instead when the
    // screen is too narrow for both side by side.
    void arrangeTable();

    Dialog& model_;
    std::map<int, QWidget*> widgets_;
    std::map<int, QWidget*> labels_;   // form labels of entry-like controls
    std::map<int, QButtonGroup*> radioGroups_;
    std::set<int> captioned_;          // static value fields with a caption
    QSplitter* tableRow_ = nullptr;    // a table and the fields beside it
    bool inHandler_ = false;
    bool closing_ = false;
};

}  // namespace kv
