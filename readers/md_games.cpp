#include "readers/md_reader.h"

// Rows are searched in order; only the first row of a repeated key is ever reported.
const mdGameEntry mdGameTable[] = {
    {"16 Ton (Jpn, SegaNet)", "1991", "Sega", "", 262144, 0x5BE684F3},
    {"Shi Liu Zhang Ma Jiang (Chi)", "199?", "City Man", "\xCA\xAE\xC1\xF9\x8F\x88\xC2\xE9\x8C\xA2", 1048576,
     0x9F3374B7},
    {"Frog Dude (Prototype)", "1993", "Twilight", "", 99792, 0x0647AFCD},
    {"Sonic & Knuckles (World)", "19??", "????", "????", 2097152, 0x9FD07B6A},
};

const size_t mdGameTableSize = sizeof mdGameTable / sizeof mdGameTable[0];
