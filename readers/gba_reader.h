#pragma once

#include "readers/reader_thread.h"

class gbaThreadInfo : public InfoReader {
    Q_OBJECT

protected:
    void identify() override;
};

class gbaThreadDump : public MappedDumpReader {
    Q_OBJECT

protected:
    void dump() override;
};
