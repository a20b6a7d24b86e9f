/*
 * Runs a ReaderThread to completion and records each log, progress and error signal as a text
 * entry, in the order emitted. Each entry starts with its kind, "log:", "progress:" or "error:",
 * and lines, progress and results parse the entries of one kind back out. after_prologue drops a
 * device-information heading up to its blank line.
 */
#include "tests/support/reader_harness.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace test {

namespace {

std::vector<QStringList> split_of(const QStringList& record, const QString& kind) {
    std::vector<QStringList> out;
    for (const QString& entry : record) {
        if (entry.startsWith(kind))
            out.push_back(entry.mid(kind.size()).split(','));
    }
    return out;
}

}  // namespace

QStringList ReaderRecord::lines() const {
    QStringList out;
    for (const QString& entry : signals_) {
        if (entry.startsWith("log:"))
            out << entry.mid(4);
    }
    return out;
}

std::vector<std::pair<int, int>> ReaderRecord::progress() const {
    std::vector<std::pair<int, int>> out;
    for (const QStringList& values : split_of(signals_, "progress:")) {
        // value gives an empty string for a missing field, and toInt turns that into 0.
        out.emplace_back(values.value(0).toInt(), values.value(1).toInt());
    }
    return out;
}

std::vector<int> ReaderRecord::results() const {
    std::vector<int> out;
    for (const QStringList& values : split_of(signals_, "error:"))
        out.push_back(values.value(0).toInt());
    return out;
}

ReaderRecord run_reader(ReaderThread& reader) {
    ReaderRecord record;
    std::mutex mutex;
    auto add = [&](const QString& entry) {
        // Signals arrive on the reader's own thread, so each append to the list is guarded.
        std::lock_guard<std::mutex> hold(mutex);
        record.signals_ << entry;
    };
    QMetaObject::Connection connections[] = {
        QObject::connect(
            &reader, &ReaderThread::log, &reader, [&](const QString& text) { add("log:" + text); },
            Qt::DirectConnection),
        QObject::connect(
            &reader, &ReaderThread::set_progress, &reader,
            [&](int ile, int max) { add(QString("progress:%1,%2").arg(ile).arg(max)); },
            Qt::DirectConnection),
        QObject::connect(
            &reader, &ReaderThread::error, &reader, [&](int err) { add(QString("error:%1").arg(err)); },
            Qt::DirectConnection),
    };
    reader.start();
    reader.wait();
    // The connections are removed before returning because the lambdas capture this function's
    // locals by reference.
    for (auto& connection : connections)
        QObject::disconnect(connection);
    // Delivers any events still queued on this thread before the record is returned.
    QCoreApplication::processEvents();
    return record;
}

QStringList after_prologue(const QStringList& lines) {
    // The "\r\n" entry marks the end of the prologue; without it or without the heading line, the
    // lines come back unchanged.
    const int blank = lines.indexOf("\r\n");
    if (lines.value(0) != "--Device information--" || blank < 0)
        return lines;
    return lines.mid(blank + 1);
}

}  // namespace test
