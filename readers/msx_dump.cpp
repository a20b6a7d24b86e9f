#include "readers/msx_dump.h"

// Interim body until this family's Dump is written.
void msxThreadDump::dump() {
    fail();
}
