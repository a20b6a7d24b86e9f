#pragma once

#include "readers/reader_thread.h"

class smsThreadInfo : public InfoReader {
    Q_OBJECT

protected:
    void identify() override;
};

class smsThreadDump : public DumpReader {
    Q_OBJECT

protected:
    void dump() override;
};
