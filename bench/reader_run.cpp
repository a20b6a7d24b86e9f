#include "bench/reader_run.h"

#include <QEventLoop>
#include <QObject>

void run_to_end(QThread& reader) {
    QEventLoop loop;
    // Queued to this thread, so it comes after every signal the reader emitted before it ended.
    QObject::connect(&reader, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    reader.start();
    loop.exec();
}

DumpOutcome run_dump(DumpReader& reader) {
    DumpOutcome outcome;
    QObject receiver;
    QObject::connect(&reader, &ReaderThread::log, &receiver,
                     [&](const QString& line) { outcome.lines << line; });
    QObject::connect(&reader, &ReaderThread::set_progress, &receiver,
                     [&](int, int) { ++outcome.progress_signals; });
    QObject::connect(&reader, &ReaderThread::error, &receiver, [&](int err) { outcome.result = err; });
    run_to_end(reader);
    return outcome;
}
