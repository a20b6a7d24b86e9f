/*
 * Builds the main window: one tool button per console above a tab widget, whose first tab is the
 * dump page and second the about page. A console click is matched to its family by the button's
 * tooltip. The match renames the first tab, gives it the console's icon and tells the dump page
 * which console to use.
 */
#include "app/tab_dialog.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/families.h"
#include "app/tab_about.h"
#include "app/tab_gui.h"

namespace {

// The console buttons at rest keep the style's look; hovered and pressed they differ only in the gradient.
QString button_rule(const char* state, const char* middle_stop, const char* end_stop) {
    // %1 is the pseudo-state, and %2 and %3 are the gradient's stops at 0.3 and 1. The stop at 0
    // is the same in both rules.
    return QStringLiteral(
               "QToolButton:%1 {"
               " color: rgb(255, 255, 255);"
               " min-height: 20;"
               " border-style: solid;"
               " border-top-left-radius: 2px;"
               " border-top-right-radius: 2px;"
               " background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1,"
               " stop:0 rgb(226,236,241), stop: 0.3 %2, stop: 1 %3);"
               " border: 1px;"
               " border-radius: 5px;"
               " padding: 2px 4px;"
               " }\n")
        .arg(QLatin1String(state), QLatin1String(middle_stop), QLatin1String(end_stop));
}

}  // namespace

TabDialog::TabDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("Orvane Karvex client build - ") + QStringLiteral(__DATE__));
    setMinimumSize(400, 300);

    tabs = new QTabWidget;
    tabs->addTab(new TabGui(), tr("Dump"));
    tabs->addTab(new TabAbout(), tr("About"));

    auto* mainLayout = new QVBoxLayout;
    auto* buttonRow = new QHBoxLayout;
    // Buttons are made in family order, which is console row order, so buttons[i] belongs to
    // families()[i].
    for (int i = 0; i < kConsoleCount; ++i) {
        const ConsoleEntry& row = *families()[i].console;
        auto* button = new QToolButton;
        button->setIcon(QIcon(QString::fromLatin1(row.icon)));
        button->setIconSize(QSize(36, 36));
        button->setToolTip(QString::fromLatin1(row.label));
        buttons[i] = button;
        buttonRow->addWidget(button, 0);
    }
    buttonRow->setSpacing(2);
    // Set on the dialog, the rules reach every QToolButton inside it, not only the console
    // buttons.
    setStyleSheet(button_rule("hover", "rgb(160,160,160)", "rgb(120,120,120)") +
                  button_rule("pressed", "rgb(190,190,190)", "rgb(160,160,160)"));
    buttonRow->addStretch();
    mainLayout->addLayout(buttonRow);
    mainLayout->addWidget(tabs);
    setLayout(mainLayout);

    for (QToolButton* button : buttons)
        connect(button, &QToolButton::clicked, this, &TabDialog::select_zeravi);

    // The first tab starts with the first family's name and icon, which is the MD family the dump
    // page starts with.
    const ConsoleEntry& first = *families()[0].console;
    tabs->setTabText(0, QString::fromLatin1(first.label));
    tabs->setTabIcon(0, QIcon(QString::fromLatin1(first.icon)));
}

void TabDialog::select_zeravi() {
    // A click while the about tab shows changes nothing.
    if (tabs->currentIndex() != 0)
        return;
    auto* button = qobject_cast<QToolButton*>(sender());
    if (!button)
        return;
    for (const FamilyRow& family : families()) {
        const ConsoleEntry& row = *family.console;
        // The tooltip holds the console label, set from the same row at construction, so it
        // identifies the family.
        if (button->toolTip() != QLatin1String(row.label))
            continue;
        tabs->setTabText(0, QString::fromLatin1(row.label));
        tabs->setTabIcon(0, QIcon(QString::fromLatin1(row.icon)));
        if (auto* page = qobject_cast<TabGui*>(tabs->currentWidget()))
            page->set_console(family.code_value());
        return;
    }
}
