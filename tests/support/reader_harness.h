#pragma once
// Runs a reader thread to its end and keeps every signal it emitted, in order.

#include <QString>
#include <QStringList>

#include <mutex>
#include <utility>
#include <vector>

#include "readers/reader_thread.h"

namespace test {

struct ReaderRecord {
    // Every signal as one line: "log:<text>", "progress:<ile>,<max>", "error:<err>".
    QStringList signals_;
    QStringList lines() const;                          // the log texts only
    std::vector<std::pair<int, int>> progress() const;  // the set_progress values only
    std::vector<int> results() const;                   // the error values only
};

// Starts the reader, waits for its thread to end, then delivers what it posted to the GUI thread (the
// settings selections) before returning.
ReaderRecord run_reader(ReaderThread& reader);

// The log lines after the Info prologue (the device lines and the blank line), or all of them when the run
// has no prologue.
QStringList after_prologue(const QStringList& lines);

}  // namespace test
