#pragma once
// Runs a reader as the dump page does: started on its own thread while the GUI thread's event loop runs and
// receives its signals.

#include <QStringList>
#include <QThread>

#include "readers/reader_thread.h"

// Returns once the reader's thread has ended and every signal it emitted has been delivered.
void run_to_end(QThread& reader);

struct DumpOutcome {
    int result = -1;  // the value of the last error signal, -1 when none came
    int progress_signals = 0;
    QStringList lines;
    // From the start to the thread's first step, and from its last step to the page's notice of the end:
    // what the reader's own thread costs a run.
    double thread_seconds = 0;
};

// With deliver_progress false the set_progress signals reach no one, which costs the reader next to
// nothing: the difference is what their delivery to the GUI thread costs.
DumpOutcome run_dump(DumpReader& reader, bool deliver_progress = true);
