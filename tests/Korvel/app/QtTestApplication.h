#pragma once

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <string>

namespace korvel::testing {

// The one application object of a test program, made by the first test that needs one: widgets
// need a QApplication, so every suite makes that kind, on the offscreen platform, with the Fusion
// style and DejaVu fonts so that pictures look the same on every machine.
inline void ensureQtApplication() {
    if (QCoreApplication::instance()) return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "KorvelAppTests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
    QApplication::setStyle("Fusion");
    QApplication::setFont(QFont("DejaVu Sans", 10));
}

// Saves what `widget` shows as <build folder>/screenshots/<name>.png, for a person to look at;
// nothing compares pixels. True when the file was written.
inline bool saveScreenshot(QWidget& widget, const std::string& name) {
    const QString folder = QStringLiteral(KORVEL_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    return widget.grab().save(folder + "/" + QString::fromStdString(name) + ".png");
}

} // namespace korvel::testing
