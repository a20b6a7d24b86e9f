#include "app/program.h"

#include <QApplication>
#include <QIcon>
#include <QStyleFactory>
#include <QTranslator>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/tab_dialog.h"
#include "app/tab_gui.h"
#include "app/translation.h"

namespace {
constexpr std::chrono::milliseconds kReaderStopBound{3000};
}  // namespace

int run_program(int& argc, char** argv, const std::function<void(TabDialog&)>& shown) {
    QApplication app(argc, argv);
    // After the application object, so that it wins over a style named on the command line.
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
#ifndef Q_OS_WIN
    // Windows takes the icon from the program file's resources.
    app.setWindowIcon(QIcon(QStringLiteral(":/images/karvex.png")));
#endif

    QTranslator translator;
    install_translation(app, translator);

    TabDialog dialog;
    dialog.setWindowFlags(Qt::Window);
    dialog.show();
    if (shown)
        shown(dialog);
    const int status = app.exec();
    // The readers use the application, the page and the platform backend until they end.
    const auto finishing = [] {
        std::fputs("karvex: finishing the save of the dump before quitting\n", stderr);
        std::fflush(stderr);
    };
    if (!stop_readers(kReaderStopBound, finishing)) {
        std::fputs("karvex: a device operation did not end; quitting without waiting for it\n", stderr);
        std::fflush(stderr);
        std::_Exit(EXIT_FAILURE);
    }
    return status;
}
