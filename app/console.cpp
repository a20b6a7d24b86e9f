/*
 * Builds the dump page's read-only log view and appends each text as a new paragraph.
 */
#include "app/console.h"

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QTextCursor>

Console::Console(QWidget* parent) : QTextEdit(parent) {
    setMinimumWidth(400);
    setReadOnly(true);
    QPalette palette;
    palette.setBrush(QPalette::Base, QBrush(QColor(112, 146, 190)));
    setPalette(palette);
    setFont(QFont("Courier", 9));
}

void Console::output(const QString& text) {
    append(text);
    QTextCursor cursor = textCursor();
    // Moving the cursor to the end after every append keeps the newest line in view.
    cursor.movePosition(QTextCursor::End);
    setTextCursor(cursor);
}
