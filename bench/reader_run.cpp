#include "bench/reader_run.h"

#include <QEventLoop>
#include <QObject>

#include <chrono>

void run_to_end(QThread& reader) {
    QEventLoop loop;
    // Queued to this thread, so it comes after every signal the reader emitted before it ended.
    QObject::connect(&reader, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    reader.start();
    loop.exec();
}

DumpOutcome run_dump(DumpReader& reader, bool deliver_progress) {
    using Clock = std::chrono::steady_clock;
    DumpOutcome outcome;
    QObject receiver;
    // Written on the reader's thread; read after the queued end has come, so after the writes.
    Clock::time_point entered;
    Clock::time_point left;
    QObject::connect(
        &reader, &QThread::started, &receiver, [&] { entered = Clock::now(); }, Qt::DirectConnection);
    QObject::connect(
        &reader, &QThread::finished, &receiver, [&] { left = Clock::now(); }, Qt::DirectConnection);
    QObject::connect(&reader, &ReaderThread::log, &receiver,
                     [&](const QString& line) { outcome.lines << line; });
    if (deliver_progress) {
        QObject::connect(&reader, &ReaderThread::set_progress, &receiver,
                         [&](int, int) { ++outcome.progress_signals; });
    }
    QObject::connect(&reader, &ReaderThread::error, &receiver, [&](int err) { outcome.result = err; });
    const Clock::time_point start = Clock::now();
    run_to_end(reader);
    const Clock::time_point end = Clock::now();
    outcome.thread_seconds = std::chrono::duration<double>((entered - start) + (end - left)).count();
    return outcome;
}
