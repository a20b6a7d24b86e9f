#pragma once

#include "readers/reader_thread.h"

class msxThreadDump : public MappedDumpReader {
    Q_OBJECT

protected:
    void dump() override;
};
