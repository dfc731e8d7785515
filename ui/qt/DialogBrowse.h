// The "Browse..." button beside an entry field that names a file or a
// directory: it opens the file dialog at what the field holds and writes the
// choice into the field as if it had been typed.
#pragma once

class QLineEdit;
class QWidget;

namespace kv {

struct Control;

// The field with its button, as one widget for the dialog's form.
QWidget* withBrowseButton(QLineEdit* field, const Control& c, QWidget* parent);

}  // namespace kv
