#include "readers/sfc_dump.h"

// Interim body until this family's Dump is written.
void sfcThreadDump::dump() {
    fail();
}
