// A QApplication for the desktop tests (offscreen unless a platform is set),
// a temporary directory, and a host whose message boxes answer from a script.
#pragma once
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "config/Setup.h"
#include "ui/qt/QtHost.h"

namespace kvtest {

inline QApplication& app() {
    static int argc = 1;
    static char name[] = "qt_tests";
    static char* argv[] = {name, nullptr};
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

inline std::string tempDir() {
    char tmpl[] = "/tmp/kv_qt_XXXXXX";
    const char* d = mkdtemp(tmpl);
    return d ? std::string(d) + "/" : std::string("/tmp/");
}

struct Box {
    std::string caption, text;
    unsigned style;
};

// Message boxes are recorded and answered from `answers` (then the default).
class ScriptedHost : public kv::QtHost {
public:
    std::vector<Box> boxes;
    std::vector<int> answers;
    int messageBox(const std::string& caption, const std::string& text, unsigned style, int) override {
        boxes.push_back({caption, text, style});
        if (!answers.empty()) {
            int a = answers.front();
            answers.erase(answers.begin());
            return a;
        }
        return kv::defaultBoxAnswer(style);
    }
};

// Runs f on the event loop as soon as a modal widget of type T is up (at most 5 s).
template <class T> void whenModal(std::function<void(T*)> f) {
    auto* poll = new QTimer;
    auto started = new int(0);
    QObject::connect(poll, &QTimer::timeout, [poll, f, started] {
        if (T* w = qobject_cast<T*>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            delete started;
            f(w);
        } else if (++*started > 500) {
            poll->stop();
            poll->deleteLater();
            delete started;
            if (QWidget* m = QApplication::activeModalWidget()) m->close();
        }
    });
    poll->start(10);
}

}  // namespace kvtest
