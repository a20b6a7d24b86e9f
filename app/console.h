#pragma once
// The log of the dump page: a read-only text view that renders markup and always shows its end.

#include <QTextEdit>

class Console : public QTextEdit {
public:
    explicit Console(QWidget* parent = nullptr);

    // Appends text as a new paragraph (as markup when Qt takes it for markup) and scrolls to the end.
    void output(const QString& text);
};
