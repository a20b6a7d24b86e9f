#pragma once

class QCoreApplication;
class QTranslator;

// Installs "karvex_jpn.qm" from the program's folder when the file is there, whatever the system language;
// a file that does not load leaves every text in its source form. Nothing is installed when it is absent.
void install_translation(QCoreApplication& app, QTranslator& translator);
