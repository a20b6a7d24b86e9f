#pragma once
// For the drivers that run the program as main does: a user's answer to the Dump's save dialog.

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QString>
#include <QTimer>

namespace test {

// Accepts the save dialog with name once it shows; a user who chose a file that exists says yes to
// replacing it.
inline void accept_save_dialog(const QString& name) {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog) {
        QTimer::singleShot(1, [name] { accept_save_dialog(name); });
        return;
    }
    dialog->setOption(QFileDialog::DontConfirmOverwrite);
    dialog->selectFile(name);
    static_cast<QDialog*>(dialog)->accept();
}

}  // namespace test
