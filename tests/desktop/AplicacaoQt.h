#pragma once
// The one QApplication of the desktop test binary, on the offscreen platform unless the environment
// names another.
#include <QApplication>

namespace kestrova::desktop::teste {

inline QApplication& aplicacaoQt() {
    static int argc = 1;
    static char nome[] = "desktop_tests";
    static char* argv[] = {nome, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never destroyed: destroying it among the other statics at exit crashes inside Qt.
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

} // namespace kestrova::desktop::teste
