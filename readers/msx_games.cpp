#include "readers/msx_info.h"

// Rows are searched in order; only the first row of a repeated key is ever reported.
const msxGameEntry msxGameTable[] = {
    {131072, 0xE0E72736, 0x42EDA781, 0xE777, u"Hai No Majutsushi", u"1989", u"Konami", 3},
    {32768, 0x5C808E73, 0x7D8C7DFF, 0x6995, u"Eagle Fighter", u"Casio", u"1985", 0},
    {49152, 0x8F65C0F9, 0x729A5BC1, 0xA1C0, u"Spy vs. Spy", u"First Star", u"1986", 2},
    {32768, 0x879E6DDB, 0xB5CD7016, 0x29BD, u"10-Yard Fight (hacked)", u"Irem", u"1986", 0},
    {32768, 0x4E20D256, 0xB5CD7016, 0x29BD, u"10-Yard Fight", u"1986", u"Irem", 0},
};

const size_t msxGameTableSize = sizeof msxGameTable / sizeof msxGameTable[0];

const msxGameEntry msxBuiltInGame = {32768, 0, 0, 0, u"Eagle Fighter", u"Casio", u"1985", 0};
