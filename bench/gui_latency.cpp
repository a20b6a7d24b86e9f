/*
 * Measures how late a precise GUI-thread timer fires while the real dump page runs a Dump of a
 * family's largest ROM, against the in-process emulator or the mounted device. It builds the page,
 * selects the family's console, ROM size and mapper, and clicks Dump while a poller answers the
 * save dialog. Each tick's delay beyond kGuiTickMs is recorded only between the reader thread's
 * start and finish. If the saved file's CRC matches, the sorted delays give the maximum and the
 * 99th percentile in a GuiReport printed as the last line.
 */
#include "bench/gui_latency.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QMetaObject>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/tab_gui.h"
#include "bench/bench_families.h"
#include "bench/bench_rom.h"
#include "bench/child_protocol.h"
#include "bench/measured_run.h"
#include "bench/process_memory.h"
#include "emulator/rig.h"
#include "readers/readers.h"

namespace {

// Answers the page's save dialog with file as soon as it shows.
void answer_save_dialog(const QString& file) {
    // Polls every 10 ms because the dialog is modal and does not exist yet when this returns; a
    // timer owned by qApp still fires inside the dialog's own event loop.
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, [poll, file] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        dialog->selectFile(file);
        // Queued, so the dialog accepts from its event loop after this timer slot has returned.
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        // The poller deletes itself after answering one dialog; until then it keeps firing every
        // 10 ms.
        poll->deleteLater();
    });
    poll->start(10);
}

}  // namespace

int run_gui_latency(const GuiLatencyRun& run) {
    const BenchFamily* family = find_bench_family(run.family);
    if (!family)
        return report_error("unknown family " + run.family);
    const int code = family->code();

    const uint64_t before = resident_kib();
    std::unique_ptr<emu::Rig> rig;
    if (!run.mounted) {
        std::string error;
        rig = bench_rig(*family, error);
        if (!rig)
            return report_error(error);
    }
    // The emulator's share is the rise in resident memory across building it; on the mounted path
    // it is 0.
    const uint64_t emulator_kib = rig ? resident_kib() - before : 0;
    // Resetting the peak once the cartridge image exists keeps the image's building out of the
    // Dump's peak.
    if (rig)
        reset_peak_resident();

    TabGui page;
    page.show();
    page.set_console(code);
    page.settings->select_rom_size(family->rom_size());
    page.settings->select_mmc_type(family->mmcType);
    DumpReader* dump = family->family->readers.page_dump(page);
    // If the page cannot select the family's size, this reports an error instead of dumping a
    // smaller ROM.
    if (!dump || page.settings->romSize != family->rom_size())
        return report_error("the page does not offer the largest ROM size of " +
                            std::string(family->label()));

    // The timer's lateness counts from the Dump's first step to its end, as the page sees them.
    std::vector<double> lateness;
    bool dumping = false;
    QElapsedTimer clock;
    QElapsedTimer span;
    qint64 last = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        // Each delay is the tick interval minus the nominal 5 ms, floored at zero: ticks 7.2 ms
        // apart give 2.2 ms, and ticks 4.9 ms apart give 0.
        if (dumping)
            lateness.push_back(std::max<double>(0, (now - last) * 1e-6 - kGuiTickMs));
        // last advances on every tick, so the first tick of the Dump is measured from the thread's
        // start.
        last = now;
    });
    // With page as the context, this runs on the GUI thread, where the tick handler reads dumping.
    QObject::connect(dump, &QThread::started, &page, [&] {
        dumping = true;
        span.start();
        last = clock.nsecsElapsed();
    });
    QEventLoop loop;
    QObject::connect(dump, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);

    const QString file = QString::fromStdString(run.work + "/" + run.family + "-gui.bin");
    // Removing an old file first keeps a stale file from passing the CRC check.
    QFile::remove(file);
    // Pending events, such as those from showing the page, run before the base memory and the
    // clock are taken.
    QCoreApplication::processEvents();
    const uint64_t base_kib = resident_kib();
    clock.start();
    tick.start(kGuiTickMs);
    answer_save_dialog(file);
    page.dumpButton->click();
    // The started handler may still be queued, so a running thread also counts as a started Dump.
    if (!dump->isRunning() && !dumping)
        return report_error("the page did not start the Dump");
    loop.exec();
    dumping = false;
    const double seconds = span.nsecsElapsed() * 1e-9;
    const uint64_t peak_kib = peak_resident_kib();

    uint32_t crc = 0;
    const bool saved = file_crc(file.toStdString(), crc);
    QFile::remove(file);
    if (!saved || crc != run.expected_crc)
        return report_error("the page's Dump did not save the expected file");
    if (lateness.empty())
        return report_error("the timer never fired during the Dump");
    std::sort(lateness.begin(), lateness.end());
    // The 99th percentile by rank, rounded up: 250 delays give ceil(247.5) - 1 = 247, and a single
    // delay gives 0; the empty check above keeps this from going below zero.
    const size_t p99 = static_cast<size_t>(std::ceil(0.99 * lateness.size())) - 1;
    GuiReport report;
    report.max_ms = lateness.back();
    report.p99_ms = lateness[p99];
    report.ticks = lateness.size();
    report.seconds = seconds;
    report.peak_kib = peak_kib;
    report.base_kib = base_kib;
    report.emulator_kib = emulator_kib;
    std::puts(report_line(report).c_str());
    return 0;
}
