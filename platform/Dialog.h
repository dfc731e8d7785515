// Dialogs described by their controls and behaviour, without a window system.
// The Qt host renders the controls; the headless host runs them with nobody at
// the keyboard; tests drive them by control id.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/Ui.h"

namespace kv {

enum class ControlType {
    Static,      // fixed text
    Entry,       // one-line entry field (textLimit, password)
    MultiLine,   // multi-line entry
    CheckBox,
    RadioButton, // radios with the same group number exclude each other
    PushButton,  // pressing calls onCommand(id)
    ListBox,     // items, selected (or selection for multiple selection)
    ComboBox,    // items + editable text
    SpinButton,  // items (or numeric range) with selected index / value
    GroupBox,
    Slider,      // value 0..100
    Picture,     // drawn by the host from a named picture
    Table,       // rows of cells under column titles, see below
};

// What an entry field names, when it names a file or a directory: the desktop
// offers a Browse button beside it that writes the chosen path into the field.
enum class BrowseFor { None, File, Directory };

struct Control {
    int id = 0;
    ControlType type = ControlType::Static;
    std::string label;            // caption, button text, group title
    std::string text;             // entry/combo text, static text
    int textLimit = 0;            // 0 = no limit
    bool password = false;        // entry hides what is typed
    BrowseFor browse = BrowseFor::None;
    bool readOnly = false;
    bool checked = false;         // check box / radio
    int group = 0;                // radio group
    std::vector<std::string> items;
    int selected = -1;            // list/combo/spin selection index
    std::vector<int> selection;   // multiple-selection list
    bool multipleSelection = false;
    int value = 0;                // slider or numeric spin value
    int minValue = 0, maxValue = 0;
    bool enabled = true;
    bool visible = true;
    bool isDefault = false;       // default push button (Enter)
    // Optional placement in dialog units (0 = let the host lay out). When the
    // host lays out, cy alone is the height of a multi-line field.
    int x = 0, y = 0, cx = 0, cy = 0;
    bool sameRow = false;         // host layout: beside the control before it
    // Table: column titles and rows of cells. Rows are counted in the model's
    // order: `selection` (and `selected`, the highlighted row) name them so
    // whatever order they are shown in. The host shows the rows in
    // tableOrder(); a click on a column title calls sortTableBy and notifies
    // NOTIFY_SORTED; double-click or Enter on a row highlights it and notifies
    // NOTIFY_DOUBLECLICK or NOTIFY_ENTER.
    std::vector<std::string> columns;
    std::vector<bool> numberColumns;  // per column: its cells are numbers
    std::vector<std::vector<std::string>> rows;
    int sortColumn = -1;          // -1: the rows' own order
    bool sortDescending = false;
};

// The rows of a table in the order they are shown: by the sort column's cells
// (as numbers in a number column, else as text without regard to case),
// equal cells keeping the rows' own order.
std::vector<int> tableOrder(const Control& table);
// A number column whose filled cells all are numbers (a stray text makes
// the whole column sort as text).
bool tableColumnIsNumeric(const Control& table, int column);
// A click on a column title: that column ascending, or the other way round
// when it already was the sort column.
void sortTableBy(Control& table, int column);

// Control notifications passed to onControl.
enum : int { NOTIFY_CHANGED = 1, NOTIFY_SELECTED = 2, NOTIFY_ENTER = 3, NOTIFY_DOUBLECLICK = 4,
             NOTIFY_SETFOCUS = 5, NOTIFY_KILLFOCUS = 6, NOTIFY_SORTED = 7 };

class Dialog {
public:
    virtual ~Dialog() = default;
    int dialogId = 0;
    std::string title;
    std::vector<Control> controls;
    // An activity dialog (dialing, transfer statistics, script, retry timer) runs
    // headless as it does on the desktop; any other dialog is cancelled there.
    bool activity = false;

    Control& ctl(int id);                 // the control with that id (added empty if missing)
    const Control* find(int id) const;
    Control& add(Control c) { controls.push_back(std::move(c)); return controls.back(); }

    virtual void onInit() {}
    // A push button or menu command; the default handles DID_OK and DID_CANCEL.
    virtual void onCommand(int id) { if (id == DID_OK || id == DID_CANCEL) dismiss(id); }
    virtual void onControl(int /*id*/, int /*notify*/) {}
    virtual void onTimer(int /*timerId*/) {}
    // A message posted to this dialog's window (hwnd) by a worker thread.
    virtual MRESULT onMessage(const Message&) { return 0; }

    void dismiss(int result) { dismissed = true; this->result = result; }
    bool dismissed = false;
    int result = 0;
    int focusId = 0;                      // control that should have the focus
    HWND hwnd = 0;                        // set by the host while the dialog is shown
    // Title changes made while shown are picked up by the host on its next refresh.
    void setTitle(const std::string& t) { title = t; }
    // Window placement in desktop pixels with the origin at the desktop's
    // bottom left, as window slots store it. When openAt.present the host
    // moves the dialog there as it opens (its size is kept; a minimized
    // placement is only activated); while the dialog is shown the host keeps
    // shownAt up to date, so the dialog can store where the user left it.
    struct Placement {
        bool present = false;
        int x = 0, y = 0, cx = 0, cy = 0;
        bool minimized = false;
    };
    Placement openAt, shownAt;
    // The host calls this after it changes; tests can hook it.
    std::function<void()> changed;
    void notifyChanged() { if (changed) changed(); }
};

}  // namespace kv
