#pragma once
// The six console families, one row each: what the main dialog, the settings box, the dump page, the
// benchmark and the tests know of a family. Its commands, chunk readers and game table stay in its reader
// files; a seventh family is its reader files and one row here.

#include <array>

#include "app/consoles.h"
#include "app/option_tables.h"
#include "device/console_code.h"

class DumpReader;
class InfoReader;
class TabGui;

// The rows of the settings box from the top: MMC TYPE, ROM SIZE, RAM TYPE, RAM SIZE.
constexpr int kSettingRows = 4;

// A family's two readers: new ones, owned by the caller, and the dump page's own.
struct FamilyReaders {
    InfoReader* (*new_info)();
    DumpReader* (*new_dump)();
    // Keeps a pair made by new_info and new_dump as the page's readers of the family.
    void (*keep)(TabGui& page, InfoReader* info, DumpReader* dump);
    InfoReader* (*page_info)(const TabGui& page);
    DumpReader* (*page_dump)(const TabGui& page);
};

struct FamilyRow {
    ConsoleCode code;
    const ConsoleEntry* console;       // its row of `consoles`: label and icon
    const char* saveFilter;            // the Dump's save dialog filter, translated in the context of TabGui
    const char* labels[kSettingRows];  // translated in the context of Settings
    bool enabled[kSettingRows];
    const OptionEntry* tables[kSettingRows];
    FamilyReaders readers;

    int code_value() const { return ::code_value(code); }
};

// In the order of the rows of `consoles`.
const std::array<FamilyRow, kConsoleCount>& families();
// Null when no family has that code.
const FamilyRow* find_family(int code);
