#include "app/tab_gui.h"

#include <QDeadlineTimer>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <vector>

#include "app/console.h"
#include "app/consoles.h"
#include "app/settings.h"
#include "readers/readers.h"

namespace {

// The readers are never deleted; the program's end stops those that run and waits for them.
std::vector<ReaderThread*>& living_readers() {
    static auto* readers = new std::vector<ReaderThread*>;
    return *readers;
}

template <class Reader>
Reader* new_reader(TabGui* page) {
    auto* reader = new Reader;
    living_readers().push_back(reader);
    QObject::connect(reader, SIGNAL(set_progress(int, int)), page, SLOT(setProgress(int, int)));
    QObject::connect(reader, SIGNAL(error(int)), page, SLOT(print_error(int)));
    QObject::connect(reader, SIGNAL(log(QString)), page, SLOT(info(QString)));
    QObject::connect(page->cancelButton, SIGNAL(clicked()), reader, SLOT(canceled()));
    return reader;
}

const char* const kRule = "<hr><br>";

}  // namespace

TabGui::TabGui(QWidget* parent) : QWidget(parent) {
    settings = new Settings(this);

    buttonLayout = new QVBoxLayout;
    topLayout = new QHBoxLayout;
    progressLayout = new QHBoxLayout;
    mainLayout = new QVBoxLayout;

    infoButton = new QPushButton(tr("Info"), this);
    dumpButton = new QPushButton(tr("Dump"), this);
    flashButton = new QPushButton(tr("Flash"), this);
    readSramButton = new QPushButton(tr("Read SRAM"), this);
    writeSramButton = new QPushButton(tr("Write SRAM"), this);

    console = new Console(this);
    progress = new QProgressBar;
    cancelButton = new QPushButton(tr("Cancel"), this);

    buttonLayout->addSpacing(20);
    for (QPushButton* button : {infoButton, dumpButton, flashButton, readSramButton, writeSramButton})
        buttonLayout->addWidget(button);
    topLayout->addWidget(settings);
    topLayout->addLayout(buttonLayout);
    progressLayout->addWidget(progress);
    progressLayout->addWidget(cancelButton);
    mainLayout->addLayout(topLayout);
    mainLayout->addWidget(console);
    mainLayout->addLayout(progressLayout);
    mainLayout->addStretch(0);
    setLayout(mainLayout);

    progress->setMinimum(0);
    progress->setMaximum(1);
    progress->setValue(0);
    enable_buttons(true);
    consoleCode = 19;

    sfcInfo = new_reader<sfcThreadInfo>(this);
    sfcDump = new_reader<sfcThreadDump>(this);
    gbcInfo = new_reader<gbcThreadInfo>(this);
    gbcDump = new_reader<gbcThreadDump>(this);
    gbaInfo = new_reader<gbaThreadInfo>(this);
    gbaDump = new_reader<gbaThreadDump>(this);
    smsInfo = new_reader<smsThreadInfo>(this);
    smsDump = new_reader<smsThreadDump>(this);
    msxInfo = new_reader<msxThreadInfo>(this);
    msxDump = new_reader<msxThreadDump>(this);
    mdInfo = new_reader<mdThreadInfo>(this);
    mdDump = new_reader<mdThreadDump>(this);

    families_ = {{
        {19, mdInfo, mdDump, nullptr, QT_TR_NOOP("MD Rom (*.md)")},
        {18, smsInfo, smsDump, nullptr, QT_TR_NOOP("SMS Rom (*.sms)")},
        {21, msxInfo, msxDump, msxDump, QT_TR_NOOP("MSX Rom (*.rom)")},
        {15, sfcInfo, sfcDump, sfcDump, QT_TR_NOOP("SFC Rom (*.sfc)")},
        {2, gbcInfo, gbcDump, gbcDump, QT_TR_NOOP("GB Rom (*.gb);;GBC Rom (*.gbc)")},
        {3, gbaInfo, gbaDump, gbaDump, QT_TR_NOOP("GBA Rom (*.gba)")},
    }};

    connect(infoButton, SIGNAL(clicked(bool)), this, SLOT(push_info()));
    connect(dumpButton, SIGNAL(clicked(bool)), this, SLOT(push_read_rom()));
    connect(readSramButton, SIGNAL(clicked(bool)), this, SLOT(push_read_ram()));
    connect(flashButton, SIGNAL(clicked(bool)), this, SLOT(push_write_flash()));
    connect(writeSramButton, SIGNAL(clicked(bool)), this, SLOT(push_write_ram()));

    console->output(tr("Please select a console"));
    console->output(tr("Default is MD\r\n"));
}

const TabGui::Family* TabGui::family(int code) const {
    for (const Family& f : families_) {
        if (f.code == code)
            return &f;
    }
    return nullptr;
}

void TabGui::set_console(int code) {
    for (const ConsoleEntry& row : consoles) {
        if (row.code == code) {
            info(QStringLiteral("Select : ") + QString::fromLatin1(row.label));
            break;
        }
    }
    settings->set_console(code);
    consoleCode = code;
}

void TabGui::enable_buttons(bool enable) {
    for (QPushButton* button : {infoButton, dumpButton, flashButton, readSramButton, writeSramButton})
        button->setEnabled(enable);
    cancelButton->setEnabled(!enable);
}

void TabGui::setProgress(int ile, int max) {
    progress->setMinimum(0);
    progress->setMaximum(max);
    progress->setValue(ile);
}

void TabGui::info(QString text) {
    console->output(text);
}

void TabGui::print_error(int err) {
    if (err == 0)
        info(tr(">Operation failure."));
    else if (err == 1)
        info(tr(">Success!"));
    info(QString::fromLatin1(kRule));
    progress->setMinimum(0);
    progress->setMaximum(1);
    progress->setValue(0);
    enable_buttons(true);
}

void TabGui::push_info() {
    const Family* f = family(consoleCode);
    // A run of this Info still going on keeps it; pressing again starts nothing.
    if (!f || f->info->isRunning())
        return;
    f->info->gui = this;
    f->info->clear_cancel();
    f->info->start(QThread::NormalPriority);
}

void TabGui::push_read_rom() {
    const Family* f = family(consoleCode);
    if (!f)
        return;
    const QString name =
        QFileDialog::getSaveFileName(this, tr("Read ROM to..."), QStringLiteral("."), tr(f->filter));
    if (name.isEmpty())
        return;

    // The buttons come back with the last Dump's error signal, while its thread may still be in its last
    // lines; a start then would be lost.
    f->dump->wait();
    f->dump->fileName = name;
    f->dump->romSize = settings->romSize;
    if (f->mapped)
        f->mapped->mmcType = settings->mmcType;
    enable_buttons(false);
    // Logged before the start, so it comes before anything the reader reports.
    info(tr("Reading data from ROM to file:") + QStringLiteral("\n") + name);
    f->dump->clear_cancel();
    f->dump->start(QThread::NormalPriority);
}

void TabGui::push_read_ram() {}

void TabGui::push_write_flash() {}

void TabGui::push_write_ram() {}

bool stop_readers(std::chrono::milliseconds bound) {
    for (ReaderThread* reader : living_readers()) {
        if (reader->isRunning())
            reader->request_stop();
    }
    const QDeadlineTimer deadline(static_cast<qint64>(bound.count()));
    for (ReaderThread* reader : living_readers()) {
        if (!reader->wait(deadline))
            return false;
    }
    return true;
}
