#pragma once
// The main window: a row of console buttons above the tabs of the dump page and the about page.
//
// Threads: GUI thread only.

#include <QDialog>

#include <array>

#include "app/consoles.h"

class QTabWidget;
class QToolButton;

class TabDialog : public QDialog {
    Q_OBJECT

public:
    explicit TabDialog(QWidget* parent = nullptr);

    // In the order of the rows of the console table.
    std::array<QToolButton*, kConsoleCount> buttons;
    QTabWidget* tabs;

public slots:
    // A console button was clicked: while the dump page shows, selects that console.
    void select_zeravi();
};
