/*
 * Creates one offscreen Qt application and one page on first use, shared by all fuzz runs.
 */
#include "tests/fuzz/fuzz_app.h"

#include <QApplication>

#include <cstdlib>

#include "app/tab_gui.h"

namespace fuzz {

TabGui& page() {
    // These are static because QApplication keeps argc and argv for its whole lifetime.
    static int argc = 1;
    static char name[] = "fuzzer";
    static char* argv[] = {name, nullptr};
    static QApplication* const app = [] {
        // The zero overwrite flag keeps a platform already set in the environment.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QApplication(argc, argv);
    }();
    static TabGui* const gui = new TabGui;
    (void)app;
    return *gui;
}

void deliver_posted() {
    QCoreApplication::sendPostedEvents();
}

}  // namespace fuzz
