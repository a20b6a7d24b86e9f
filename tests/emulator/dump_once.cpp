// One GBA Dump through the native backend, as a program of its own: what a second karvex does to the device.
// Usage: dump_once FILE ROM_SIZE. Logs to standard error; status 0 when the Dump reported success.
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

#include "readers/gba_reader.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: dump_once FILE ROM_SIZE\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    gbaThreadDump dump;
    dump.fileName = QString::fromLocal8Bit(argv[1]);
    dump.romSize = std::atoi(argv[2]);
    int result = -1;
    QObject::connect(
        &dump, &ReaderThread::error, &dump, [&result](int err) { result = err; }, Qt::DirectConnection);
    QObject::connect(
        &dump, &ReaderThread::log, &dump,
        [](const QString& line) { std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData()); },
        Qt::DirectConnection);
    dump.start();
    dump.wait();
    return result == 1 ? 0 : 1;
}
