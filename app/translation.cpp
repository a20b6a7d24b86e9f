#include "app/translation.h"

#include <QCoreApplication>
#include <QFile>
#include <QTranslator>

void install_translation(QCoreApplication& app, QTranslator& translator) {
    const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/karvex_jpn.qm");
    if (!QFile::exists(path))
        return;
    // Installed whether it loaded or not: an empty translator leaves the texts as they are.
    static_cast<void>(translator.load(path));
    app.installTranslator(&translator);
}
