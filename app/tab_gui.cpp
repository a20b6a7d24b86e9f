/*
 * Builds the dump page and drives its readers. The constructor makes one Info and one Dump reader
 * per family and records each in a process-wide list. It wires each reader's progress, error and
 * log signals to the page, connects the Cancel button to it, and keeps the pair in the page's
 * fields and in families_. The Info and Dump buttons start the selected family's reader on its own
 * thread, and the error signal ends a run. stop_readers uses the list to stop and wait for readers
 * at exit.
 */
#include "app/tab_gui.h"

#include <QDeadlineTimer>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <vector>

#include "app/console.h"
#include "app/families.h"
#include "app/settings.h"
#include "readers/readers.h"

// Allocated once and never deleted, so the list outlives static destruction and stop_readers can
// use it late in exit.
std::vector<ReaderThread*>& living_readers() {
    static auto* readers = new std::vector<ReaderThread*>;
    return *readers;
}

namespace {

// The families whose readers the page makes, in the order it makes them; a Cancel click reaches the readers
// in this order.
constexpr ConsoleCode kReaderCreationOrder[] = {ConsoleCode::Sfc, ConsoleCode::Gb,  ConsoleCode::Gba,
                                                ConsoleCode::Sms, ConsoleCode::Msx, ConsoleCode::Md};
static_assert(sizeof kReaderCreationOrder / sizeof kReaderCreationOrder[0] == kConsoleCount,
              "every family's readers are made once");

// Shows what the reader reports on the page; the signals arrive queued from the reader's thread.
template <class Reader>
Reader* adopt(Reader* reader, TabGui* page) {
    living_readers().push_back(reader);
    QObject::connect(reader, &ReaderThread::set_progress, page, &TabGui::setProgress);
    QObject::connect(reader, &ReaderThread::error, page, &TabGui::print_error);
    QObject::connect(reader, &ReaderThread::log, page, &TabGui::info);
    // Every reader gets every Cancel click, not only the running one.
    QObject::connect(page->cancelButton, &QPushButton::clicked, reader, &ReaderThread::canceled);
    return reader;
}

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
    // Buttons on and Cancel off: no reader runs yet.
    enable_buttons(true);
    consoleCode = code_value(ConsoleCode::Md);

    for (const ConsoleCode code : kReaderCreationOrder) {
        // The family's index in families(), so families_[i] lines up with families()[i] whatever
        // order the readers are made in.
        const size_t i = static_cast<size_t>(find_family(code_value(code)) - families().data());
        const FamilyRow& row = families()[i];
        InfoReader* info = adopt(row.readers.new_info(), this);
        DumpReader* dump = adopt(row.readers.new_dump(), this);
        row.readers.keep(*this, info, dump);
        // mapped is null when the Dump reader is not a MappedDumpReader; push_read_rom passes
        // mmcType only when it is set.
        families_[i] = {&row, info, dump, qobject_cast<MappedDumpReader*>(dump)};
    }

    connect(infoButton, &QPushButton::clicked, this, &TabGui::push_info);
    connect(dumpButton, &QPushButton::clicked, this, &TabGui::push_read_rom);
    connect(readSramButton, &QPushButton::clicked, this, &TabGui::push_read_ram);
    connect(flashButton, &QPushButton::clicked, this, &TabGui::push_write_flash);
    connect(writeSramButton, &QPushButton::clicked, this, &TabGui::push_write_ram);

    console->output(tr("Please select a console"));
    console->output(tr("Default is MD\r\n"));
}

const TabGui::Family* TabGui::family(int code) const {
    for (const Family& f : families_) {
        if (f.row->code_value() == code)
            return &f;
    }
    return nullptr;
}

// Logs the selection only for a known code, but hands any code to the settings box and keeps it as
// the page's console.
void TabGui::set_console(int code) {
    if (const FamilyRow* row = find_family(code))
        info(QStringLiteral("Select : ") + QString::fromLatin1(row->console->label));
    settings->set_console(code);
    consoleCode = code;
}

// Reads the code kept by the settings box, which apply sets, not the page's own consoleCode.
int TabGui::shown_console() const {
    return settings->consoleCode;
}

void TabGui::select_rom_size(int value) {
    settings->select_rom_size(value);
}

void TabGui::select_mmc_type(int value) {
    settings->select_mmc_type(value);
}

void TabGui::select_ram_size(int value) {
    settings->select_ram_size(value);
}

void TabGui::select_ram_type(int value) {
    settings->select_ram_type(value);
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

// Code 0 logs failure and 1 success. Any other code logs neither, but still draws the rule,
// empties the bar and re-enables the buttons.
void TabGui::print_error(int err) {
    if (err == 0)
        info(tr(">Operation failure."));
    else if (err == 1)
        info(tr(">Success!"));
    info(QString::fromLatin1(kLogRule));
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
    // Set before start, so the reader's thread sees the page from its first line.
    f->info->gui = this;
    // A Cancel left from the last run is cleared before the next one starts.
    f->info->clear_cancel();
    f->info->start(QThread::NormalPriority);
}

void TabGui::push_read_rom() {
    const Family* f = family(consoleCode);
    if (!f)
        return;
    // tr in the TabGui context finds the filter marked in the family table. A cancelled dialog
    // gives an empty name, and nothing starts.
    const QString name =
        QFileDialog::getSaveFileName(this, tr("Read ROM to..."), QStringLiteral("."), tr(f->row->saveFilter));
    if (name.isEmpty())
        return;

    // The buttons come back with the last Dump's error signal, while its thread may still be in its last
    // lines; a start then would be lost.
    f->dump->wait();
    f->dump->fileName = name;
    // The values are copied at the press, so later changes in the settings box do not reach a
    // running reader.
    f->dump->romSize = settings->romSize;
    if (f->mapped)
        f->mapped->mmcType = settings->mmcType;
    // They stay off until print_error turns them back on.
    enable_buttons(false);
    // Logged before the start, so it comes before anything the reader reports.
    info(tr("Reading data from ROM to file:") + QStringLiteral("\n") + name);
    f->dump->clear_cancel();
    f->dump->start(QThread::NormalPriority);
}

void TabGui::push_read_ram() {}

void TabGui::push_write_flash() {}

void TabGui::push_write_ram() {}

bool stop_readers(std::chrono::milliseconds bound, const std::function<void()>& finishing) {
    // Every stop is requested first, so all readers wind down at once under one deadline.
    for (ReaderThread* reader : living_readers()) {
        if (reader->isRunning())
            reader->request_stop();
    }
    // One deadline covers all readers: a reader reached after it has passed is only polled, not
    // given time of its own.
    const QDeadlineTimer deadline(static_cast<qint64>(bound.count()));
    bool all_ended = true;
    bool told = false;
    for (ReaderThread* reader : living_readers()) {
        if (reader->wait(deadline))
            continue;
        // Stopped while still reading, it never starts its save: it is held in a device call. Any other
        // reader is saving, or has just ended.
        if (reader->stop_requested()) {
            all_ended = false;
            continue;
        }
        // The finishing note goes out once, however many readers are saving.
        if (!told && finishing)
            finishing();
        told = true;
        // A saving reader is waited for with no bound.
        reader->wait();
    }
    // False when a reader stopped mid-read had not ended by the deadline.
    return all_ended;
}
