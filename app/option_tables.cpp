/*
 * Defines the constant option tables that the settings box loads into its combo boxes: one per
 * setting of each family, plus a shared notUsed table. Each row pairs a combo position with the
 * value Settings stores and a Latin-1 label. A row whose comboIndex is -1 ends the table and is
 * never shown. In every table the comboIndex equals the row's position, so a combo index can be
 * used directly as a row index.
 */
#include "app/option_tables.h"

// clang-format off

const OptionEntry notUsed[] = {
    {0, 0, "NOT USED"},
    {-1, 0, "END"},
};

// Values are not unique here: both homebrew rows carry 0, so a search by value 0 stops at
// HomebrewSimple, the first of them.
const OptionEntry sfcMmc[] = {
    {0, 1, "LOROM"},
    {1, 2, "HIROM"},
    {2, 3, "EX-HIROM"},
    {3, 4, "96M ROM"},
    {4, 0, "HomebrewSimple"},
    {5, 0, "HomebrewMulti"},
    {-1, 0, "END"},
};

// Values are byte counts: 1 Mbit is 1048576 bits, which is 131072 bytes, and 96 Mbit is 12582912
// bytes.
const OptionEntry sfcRomSize[] = {
    {0, 131072, "1 Mbit"},
    {1, 262144, "2 Mbit"},
    {2, 524288, "4 Mbit"},
    {3, 1048576, "8 Mbit"},
    {4, 1572864, "12 Mbit"},
    {5, 2097152, "16 Mbit"},
    {6, 2621440, "20 Mbit"},
    {7, 3145728, "24 Mbit"},
    {8, 4194304, "32 Mbit"},
    {9, 5242880, "40 Mbit"},
    {10, 6291456, "48 Mbit"},
    {11, 12582912, "96 Mbit"},
    {-1, 0, "END"},
};

// Row 0, NONE, has value 0; every other value is a byte count.
const OptionEntry sfcRamSize[] = {
    {0, 0, "NONE"},
    {1, 2048, "2 Kbytes"},
    {2, 4096, "4 Kbytes"},
    {3, 8192, "8 Kbytes"},
    {4, 16384, "16 Kbytes"},
    {5, 32768, "32 Kbytes"},
    {6, 65536, "64 Kbytes"},
    {7, 131072, "128 Kbytes"},
    {-1, 0, "END"},
};

// Values are type codes, not sizes, and they need not match the label: value 4 is labelled MBC5.
const OptionEntry gbMbc[] = {
    {0, 0, "NONE"},
    {1, 1, "MBC1"},
    {2, 2, "MBC2"},
    {3, 3, "MBC3"},
    {4, 4, "MBC5"},
    {-1, 0, "END"},
};

// Starts at 32768 bytes and doubles with each row, up to 8388608 bytes for 8192KB.
const OptionEntry gbRomSize[] = {
    {0, 32768, "32KB"},
    {1, 65536, "64KB"},
    {2, 131072, "128KB"},
    {3, 262144, "256KB"},
    {4, 524288, "512KB"},
    {5, 1048576, "1024KB"},
    {6, 2097152, "2048KB"},
    {7, 4194304, "4096KB"},
    {8, 8388608, "8192KB"},
    {-1, 0, "END"},
};

const OptionEntry gbRamSize[] = {
    {0, 0, "NONE"},
    {1, 512, "512 Bytes"},
    {2, 8192, "8 Kbytes"},
    {3, 32768, "32 Kbytes"},
    {4, 65536, "64 Kbytes"},
    {5, 131072, "128 Kbytes"},
    {-1, 0, "END"},
};

// 8 Mbit is 1048576 bytes, and each row doubles the one before, up to 67108864 bytes for 512 Mbit.
const OptionEntry gbaRomSize[] = {
    {0, 1048576, "8Mbit"},
    {1, 2097152, "16Mbit"},
    {2, 4194304, "32Mbit"},
    {3, 8388608, "64Mbit"},
    {4, 16777216, "128Mbit"},
    {5, 33554432, "256Mbit"},
    {6, 67108864, "512Mbit"},
    {-1, 0, "END"},
};

const OptionEntry gbaRamType[] = {
    {0, 0, "NONE"},
    {1, 1, "SRAM"},
    {2, 2, "FLASH"},
    {3, 3, "EEP"},
    {-1, 0, "END"},
};

const OptionEntry gbaRamSize[] = {
    {0, 0, "NONE"},
    {1, 512, "512 bytes"},
    {2, 8192, "8 Kbytes"},
    {3, 32768, "32 Kbytes"},
    {4, 65536, "64 Kbytes"},
    {5, 131072, "128 Kbytes"},
    {-1, 0, "END"},
};

// Not in order of size.
const OptionEntry smsRomSize[] = {
    {0, 262144, "256 Kbytes"},
    {1, 131072, "128 Kbytes"},
    {2, 1048576, "1024 Kbytes"},
    {3, 524288, "512 Kbytes"},
    {4, 32768, "32 Kbytes"},
    {5, 442368, "432 Kbytes"},
    {6, 65536, "64 Kbytes"},
    {7, 49152, "48 Kbytes"},
    {8, 819200, "800 Kbytes"},
    {9, 8192, "8 Kbytes"},
    {10, 16384, "16 Kbytes"},
    {-1, 0, "END"},
};

// Not all sizes are powers of two: 384 Kbytes is 384 × 1024 = 393216 bytes.
const OptionEntry msxRomSize[] = {
    {0, 8192, "8 Kbytes"},
    {1, 16384, "16 Kbytes"},
    {2, 32768, "32 Kbytes"},
    {3, 65536, "64 Kbytes"},
    {4, 131072, "128 Kbytes"},
    {5, 262144, "256 Kbytes"},
    {6, 393216, "384 Kbytes"},
    {7, 524288, "512 Kbytes"},
    {8, 1048576, "1024 Kbytes"},
    {9, 2097152, "2048 Kbytes"},
    {-1, 0, "END"},
};

// The value follows the row from 0 to 17, except the last row, whose value is 128. Choosing row 18
// therefore gives mmcType 128.
const OptionEntry msxMmc[] = {
    {0, 0, "standard (no mapper)"},
    {1, 1, "msx-dos 2"},
    {2, 2, "konami5 with SCC"},
    {3, 3, "konami4 without SCC"},
    {4, 4, "Ascii/8kb"},
    {5, 5, "Ascii/16kb"},
    {6, 6, "Game Master 2 with SRAM"},
    {7, 7, "Ascii/8kb with 8kb SRAM "},
    {8, 8, "Ascii/16kb with 2kb SRAM"},
    {9, 9, "R-type"},
    {10, 10, "Konami mah-jong 2"},
    {11, 11, "Panasonic fm-pac"},
    {12, 12, "Super Load Runner"},
    {13, 13, "Konami Synthesizer"},
    {14, 14, "Cross Blaim"},
    {15, 15, "Disk ROM (Philips/Sony)M"},
    {16, 16, "Korean 80-in-1"},
    {17, 17, "Korean 126-in-1"},
    {18, 128, "MicroCabin Harry Fox"},
    {-1, 0, "END"},
};

const OptionEntry mdMmc[] = {
    {0, 0, "Normal"},
    {1, 1, "Supter Street Fighter"},
    {2, 2, "Homebrew"},
    {-1, 0, "END"},
};

const OptionEntry mdRomSize[] = {
    {0, 131072, "128 Kbytes"},
    {1, 262144, "256 Kbytes"},
    {2, 393216, "384 Kbytes"},
    {3, 524288, "512 Kbytes"},
    {4, 655360, "640 Kbytes"},
    {5, 786432, "768 Kbytes"},
    {6, 1048576, "1024 Kbytes"},
    {7, 1310720, "1280 Kbytes"},
    {8, 1572864, "1536 Kbytes"},
    {9, 2097152, "2048 Kbytes"},
    {10, 2621440, "2560 Kbytes"},
    {11, 3145728, "3072 Kbytes"},
    {12, 4194304, "4096 Kbytes"},
    {13, 5242880, "5120 Kbytes"},
    {-1, 0, "END"},
};

const OptionEntry mdRamType[] = {
    {0, 0, "SRAM"},
    {1, 1, "EEP"},
    {-1, 0, "END"},
};

// There is no NONE row, so a fresh selection of this family starts the RAM size at 16384, the
// value of row 0.
const OptionEntry mdRamSize[] = {
    {0, 16384, "16 K"},
    {1, 32768, "32 K"},
    {2, 65536, "64 K"},
    {3, 131072, "128 K"},
    {-1, 0, "END"},
};
// clang-format on
