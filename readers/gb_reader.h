#pragma once

#include "readers/reader_thread.h"

class gbcThreadInfo : public InfoReader {
    Q_OBJECT

protected:
    void identify() override;
};

class gbcThreadDump : public MappedDumpReader {
    Q_OBJECT

protected:
    void dump() override;
};
