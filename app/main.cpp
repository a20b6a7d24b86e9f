#include <QApplication>
#include <QIcon>
#include <QStyleFactory>
#include <QTranslator>

#include "app/tab_dialog.h"
#include "app/translation.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // After the application object, so that it wins over a style named on the command line.
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
#ifndef Q_OS_WIN
    // Windows takes the icon from the program file's resources.
    app.setWindowIcon(QIcon(QStringLiteral(":/images/karvex.png")));
#endif

    QTranslator translator;
    install_translation(app, translator);

    // Destroyed before the translator and the application; a reader still running is not waited for.
    TabDialog dialog;
    dialog.setWindowFlags(Qt::Window);
    dialog.show();
    return app.exec();
}
