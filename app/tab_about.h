// The about page: product line, credits, the maker's line and the support links.
#pragma once

#include <QWidget>

class QGroupBox;
class QLabel;
class QVBoxLayout;

// Built and used on the GUI thread only.
class TabAbout : public QWidget {
    Q_OBJECT

public:
    explicit TabAbout(QWidget* parent = nullptr);

private:
    QVBoxLayout* mainLayout;
    QGroupBox* groupBox;
    QLabel* productLabel;
    QLabel* makerLabel;
    QLabel* webLabel;
    QLabel* boardLabel;
    QVBoxLayout* boxLayout;
};
