#pragma once

#include "readers/reader_thread.h"

class sfcThreadInfo : public InfoReader {
    Q_OBJECT

protected:
    void identify() override;
};
