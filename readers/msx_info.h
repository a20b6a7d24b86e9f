#pragma once

#include "readers/reader_thread.h"

class msxThreadInfo : public InfoReader {
    Q_OBJECT

protected:
    void identify() override;
};
