// The program as main runs it, driven through its window as a user would, for the same runs on Linux and
// under Wine. At the end it prints what the log console shows (UTF-8) and returns the program's status.
//
//   session_driver family <console code> <file> [<ROM size>]
//       the family's button, Info, then Dump into file (ROM SIZE chosen by hand first when given)
//   session_driver cancel <file> <ROM size>
//       GBA, Dump of ROM size into file, Cancel pressed once a quarter is read
//   session_driver close <file> <ROM size>
//       GBA, Dump of ROM size into file, the window closed once a quarter is read
//
// A file that exists is replaced, as by a user who says yes to it. The program's arguments are none: the
// platform comes from the environment (QT_QPA_PLATFORM; WINEQT_QPA_PLATFORM under Wine).
#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "app/console.h"
#include "app/families.h"
#include "app/program.h"
#include "app/settings.h"
#include "app/tab_dialog.h"
#include "app/tab_gui.h"
#include "device/console_code.h"
#include "readers/reader_thread.h"
#include "tests/support/save_dialog.h"

namespace {

void print_console(const TabGui& page) {
#ifdef _WIN32
    // The console's own line ends, "\r\n" in a line included, byte for byte as on Linux.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    const QByteArray text = page.console->toPlainText().toUtf8();
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int usage() {
    std::fputs(
        "usage: session_driver family <console code> <file> [<ROM size>]\n"
        "       session_driver cancel|close <file> <ROM size>\n",
        stderr);
    return 2;
}

// The button of the family with that console code; -1 when there is none.
int button_of(int code) {
    for (size_t i = 0; i < families().size(); ++i)
        if (families()[i].code_value() == code)
            return static_cast<int>(i);
    return -1;
}

// Presses Dump into file and calls ended once the page has shown the Dump's result.
void dump(TabGui& page, const QString& file, const std::function<void()>& ended) {
    DumpReader* reader = find_family(page.consoleCode)->readers.page_dump(page);
    // Queued after the page's own slot for the result, which was connected first.
    QObject::connect(
        reader, &ReaderThread::error, &page, [ended](int) { QTimer::singleShot(0, ended); },
        Qt::QueuedConnection);
    QTimer::singleShot(0, [file] { test::accept_save_dialog(file); });
    page.dumpButton->click();
}

// Calls once the first time the progress bar passes a quarter of its range.
void at_a_quarter(TabGui& page, std::function<void()> once) {
    auto fired = std::make_shared<bool>(false);
    QObject::connect(page.progress, &QProgressBar::valueChanged, &page,
                     [&page, fired, once = std::move(once)](int value) {
                         if (*fired || page.progress->maximum() <= 1 || value < page.progress->maximum() / 4)
                             return;
                         *fired = true;
                         QTimer::singleShot(0, once);
                     });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return usage();
    const std::string how = argv[1];
    const bool family_run = how == "family";
    if (!family_run && how != "cancel" && how != "close")
        return usage();
    if (family_run ? (argc < 4 || argc > 5) : argc != 4)
        return usage();
    const int code = family_run ? std::atoi(argv[2]) : code_value(ConsoleCode::Gba);
    const QString file = QString::fromLocal8Bit(argv[family_run ? 3 : 2]);
    const char* size_arg = family_run ? (argc == 5 ? argv[4] : nullptr) : argv[3];
    const int rom_size = size_arg ? std::atoi(size_arg) : 0;
    const int button = button_of(code);
    if (button < 0)
        return usage();

    int program_argc = 1;
    return run_program(program_argc, argv, [&](TabDialog& dialog) {
        auto* page = qobject_cast<TabGui*>(dialog.tabs->widget(0));
        dialog.buttons[static_cast<size_t>(button)]->click();
        const auto finish = [&dialog, page] {
            print_console(*page);
            dialog.close();
        };
        const auto dump_by_hand = [page, file, rom_size, finish] {
            if (rom_size)
                page->settings->select_rom_size(rom_size);
            dump(*page, file, finish);
        };
        if (family_run) {
            InfoReader* info = find_family(code)->readers.page_info(*page);
            QObject::connect(
                info, &QThread::finished, page, [dump_by_hand] { QTimer::singleShot(0, dump_by_hand); },
                Qt::QueuedConnection);
            QTimer::singleShot(0, [page] { page->infoButton->click(); });
            return;
        }
        if (how == "cancel")
            at_a_quarter(*page, [page] { page->cancelButton->click(); });
        else
            at_a_quarter(*page, finish);
        QTimer::singleShot(0, dump_by_hand);
    });
}
