#pragma once
// The constant option tables behind the four combo boxes of the settings box.

#include <cstdint>

// One row of an option table. A comboIndex of -1 ends a table.
struct OptionEntry {
    int32_t comboIndex;
    int32_t value;
    char name[32];
};

// No walk over a table looks at more rows than this.
constexpr int kMaxOptionRows = 256;

extern const OptionEntry notUsed[];

extern const OptionEntry sfcMmc[];
extern const OptionEntry sfcRomSize[];
extern const OptionEntry sfcRamSize[];

extern const OptionEntry gbMbc[];
extern const OptionEntry gbRomSize[];
extern const OptionEntry gbRamSize[];

extern const OptionEntry gbaRomSize[];
extern const OptionEntry gbaRamType[];
extern const OptionEntry gbaRamSize[];

extern const OptionEntry smsRomSize[];

extern const OptionEntry msxRomSize[];
extern const OptionEntry msxMmc[];

extern const OptionEntry mdMmc[];
extern const OptionEntry mdRomSize[];
extern const OptionEntry mdRamType[];
extern const OptionEntry mdRamSize[];
