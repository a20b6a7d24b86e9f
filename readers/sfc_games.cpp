#include "readers/sfc_info.h"

// Rows are searched in order; only the first row of a repeated key is ever reported. Cartridges without a
// row are identified from their internal header.
const sfcGameEntry sfcGameTable[] = {
    {u"2020 Super Baseball (Jpn)", u"1993", u"KAC", u"2020年 スーパーベースボール", 0x180000, 0, 2, 0,
     0xD8D5D4B3},
    {u"Star Ocean (Jpn)", u"1996", u"Enix", u"スターオーシャン", 0x600000, 8192, 1, 0, 0x74D8DFAB},
    {u"Game Genie (USA)", u"199?", u">", u"", 0x8000, 0, 1, 0, 0x3EE1660F},
    {u"Super 4WD - The Baja (Jpn)", u"1994", u"Nichibutsu", u"スーパー4WD ザ?バハ", 0x100000, 0, 1, 0,
     0xC13FD83D},
    {u"Super 8 (USA)", u"199?", u">", u"", 0x2000, 0, 1, 0, 0xC13FD83D},
};

const size_t sfcGameTableSize = sizeof sfcGameTable / sizeof sfcGameTable[0];
