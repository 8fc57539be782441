#pragma once

#include <QApplication>

namespace korvel::testing {

// The one application object of a test program, made by the first test that needs one: widgets
// need a QApplication, so every suite makes that kind, on the offscreen platform.
inline void ensureQtApplication() {
    if (QCoreApplication::instance()) return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "KorvelAppTests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

} // namespace korvel::testing
