#include "platform/Dialog.h"

namespace kv {

Control& Dialog::ctl(int id) {
    for (auto& c : controls)
        if (c.id == id) return c;
    Control c;
    c.id = id;
    controls.push_back(c);
    return controls.back();
}

const Control* Dialog::find(int id) const {
    for (const auto& c : controls)
        if (c.id == id) return &c;
    return nullptr;
}

}  // namespace kv
