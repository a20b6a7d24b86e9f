#pragma once

#include "readers/reader_thread.h"

class sfcThreadDump : public MappedDumpReader {
    Q_OBJECT

protected:
    void dump() override;
};
