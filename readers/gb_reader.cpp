#include "readers/gb_reader.h"

// Interim bodies until this family's readers are written.
void gbcThreadInfo::identify() {
    not_recognised();
}

void gbcThreadDump::dump() {
    fail();
}
