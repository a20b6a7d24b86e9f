#pragma once
// The dump page: settings box, action buttons, log console and progress bar; starts the Info and Dump
// readers of the selected console family and shows what they report.
//
// Threads: GUI thread only. The readers' signals arrive queued, in the order each reader emitted them.

#include <QWidget>

#include <array>
#include <chrono>
#include <functional>
#include <vector>

#include "app/consoles.h"
#include "app/settings.h"
#include "readers/selection_host.h"

class Console;
struct FamilyRow;
class DumpReader;
class InfoReader;
class MappedDumpReader;
class ReaderThread;
class QHBoxLayout;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class gbaThreadDump;
class gbaThreadInfo;
class gbcThreadDump;
class gbcThreadInfo;
class mdThreadDump;
class mdThreadInfo;
class msxThreadDump;
class msxThreadInfo;
class sfcThreadDump;
class sfcThreadInfo;
class smsThreadDump;
class smsThreadInfo;

class TabGui : public QWidget, public SelectionHost {
    Q_OBJECT

public:
    explicit TabGui(QWidget* parent = nullptr);

    // Selects a console family: logs it and switches the settings box.
    void set_console(int code);

    // The Info readers' choices, handed on to the settings box.
    int shown_console() const override;
    void select_rom_size(int value) override;
    void select_mmc_type(int value) override;
    void select_ram_size(int value) override;
    void select_ram_type(int value) override;

    Settings* settings;
    QVBoxLayout* buttonLayout;
    QHBoxLayout* topLayout;
    QHBoxLayout* progressLayout;
    QVBoxLayout* mainLayout;
    QPushButton* infoButton;
    QPushButton* dumpButton;
    QPushButton* flashButton;
    QPushButton* readSramButton;
    QPushButton* writeSramButton;
    Console* console;
    QProgressBar* progress;
    QPushButton* cancelButton;
    // Created once, never deleted: a run may outlast the page.
    smsThreadInfo* smsInfo;
    smsThreadDump* smsDump;
    msxThreadInfo* msxInfo;
    msxThreadDump* msxDump;
    mdThreadInfo* mdInfo;
    mdThreadDump* mdDump;
    sfcThreadInfo* sfcInfo;
    sfcThreadDump* sfcDump;
    gbcThreadInfo* gbcInfo;
    gbcThreadDump* gbcDump;
    gbaThreadInfo* gbaInfo;
    gbaThreadDump* gbaDump;
    int consoleCode;

public slots:
    void setProgress(int ile, int max);
    void info(QString text);
    void print_error(int err);
    void push_info();
    void push_read_rom();
    void push_read_ram();
    void push_write_flash();
    void push_write_ram();

private:
    // The page's readers of one console family.
    struct Family {
        const FamilyRow* row;
        InfoReader* info;
        DumpReader* dump;
        MappedDumpReader* mapped;  // the Dump again when it takes a mapper, else null
    };

    void enable_buttons(bool enable);
    const Family* family(int code) const;

    std::array<Family, kConsoleCount> families_;
};

// Every reader that a page made, in the order it made them; they are never deleted. Called on the GUI thread
// only.
std::vector<ReaderThread*>& living_readers();

// At the program's end, on the GUI thread: asks every reader that still runs to stop and waits for each, at
// most `bound` in all, except for a Dump whose save has begun: that one is waited for until it ends, and
// `finishing` called once before when the bound has passed. false when a reader still runs then (a device
// call that does not return).
bool stop_readers(std::chrono::milliseconds bound, const std::function<void()>& finishing = {});
