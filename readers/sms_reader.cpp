#include "readers/sms_reader.h"

// Interim bodies until this family's readers are written.
void smsThreadInfo::identify() {
    not_recognised();
}

void smsThreadDump::dump() {
    fail();
}
