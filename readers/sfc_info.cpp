#include "readers/sfc_info.h"

// Interim body until this family's Info is written.
void sfcThreadInfo::identify() {
    not_recognised();
}
