#include "readers/msx_info.h"

// Interim body until this family's Info is written.
void msxThreadInfo::identify() {
    not_recognised();
}
