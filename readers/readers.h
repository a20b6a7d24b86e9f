#pragma once
// The twelve reader threads, an Info and a Dump reader per console family.

#include "readers/gb_reader.h"
#include "readers/gba_reader.h"
#include "readers/md_reader.h"
#include "readers/msx_dump.h"
#include "readers/msx_info.h"
#include "readers/sfc_dump.h"
#include "readers/sfc_info.h"
#include "readers/sms_reader.h"
