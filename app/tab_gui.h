#pragma once
// Interim dump page until the page lands.
#include <QWidget>

#include "app/settings.h"

class TabGui : public QWidget {
    Q_OBJECT

public:
    explicit TabGui(QWidget* parent = nullptr) : QWidget(parent), settings(new Settings(this)) {}
    Settings* settings;
};
