#include "readers/gba_reader.h"

// Interim bodies until this family's readers are written.
void gbaThreadInfo::identify() {
    not_recognised();
}

void gbaThreadDump::dump() {
    fail();
}
