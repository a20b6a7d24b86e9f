/*
 * Builds the about page: a group box holding the credits, the product line, the maker's line and
 * three linked labels, stacked top to bottom with a stretch below.
 */
#include "app/tab_about.h"

#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// The Qt release the program is built and shipped with; a fact, not a text to translate.
const char kQtVersion[] = "5.12.10";

}  // namespace

TabAbout::TabAbout(QWidget* parent) : QWidget(parent) {
    mainLayout = new QVBoxLayout(this);
    setWindowTitle(tr("About"));

    groupBox = new QGroupBox(tr("Orvane Cartridge Driver/Zeravi"), this);
    boxLayout = new QVBoxLayout(groupBox);

    // The version is joined outside tr, so translators see the text around it but not the number.
    auto* credits =
        new QLabel(tr("* Squirrel 3.1 stable Copyright (C) 2003-2016\n  Edda Lorne\n\n") + tr("* Qt ") +
                       QLatin1String(kQtVersion) + tr(" Copyright (C) 2020\n  The Qt Company Ltd."),
                   groupBox);
    boxLayout->addWidget(credits);

    productLabel = new QLabel(tr("Orvane Cartridge Zeravi"), groupBox);
    boxLayout->addWidget(productLabel);

    // Built with QStringLiteral, not tr, so this line is never translated.
    makerLabel = new QLabel(QStringLiteral("(C) 2021 Orvane Devices. All rights reserved."), groupBox);
    boxLayout->addWidget(makerLabel);

    webLabel = new QLabel(
        tr("Web site: <a href=\"https://www.orvane.example/\">https://www.orvane.example/</a>"), groupBox);
    boardLabel = new QLabel(
        tr("Support BBS : <a href=\"https://bbs.orvane.example/\">https://bbs.orvane.example/</a>"),
        groupBox);
    // Without setOpenExternalLinks a click would only emit linkActivated; with it, Qt hands the
    // link to the desktop to open.
    webLabel->setOpenExternalLinks(true);
    boardLabel->setOpenExternalLinks(true);
    boxLayout->addWidget(webLabel);
    boxLayout->addWidget(boardLabel);

    auto* email = new QLabel(
        tr("Email: <a href=\"mailto:support@orvane.example\">support@orvane.example</a>"), groupBox);
    email->setOpenExternalLinks(true);
    boxLayout->addWidget(email);

    // The stretch keeps the labels at the top of the box.
    boxLayout->addStretch(0);
    mainLayout->addWidget(groupBox);
}
