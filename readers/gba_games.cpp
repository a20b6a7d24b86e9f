/*
 * Lists known cartridges for the GBA Info: title, year, company, game codes, ROM size as decimal
 * text and save type text. A header key matches every row whose codes contain it, so for a
 * cartridge whose code is AAQP all three rows that list AGB-AAQP report.
 */
#include "readers/gba_reader.h"

const gbaGameEntry gbaGameTable[] = {
    {u"Advance Wars (Euro)", u"2001", u"Nintendo", u"AGB-AWRP-EUR", u"8388608", u"gba_flash"},
    {u"2 Game Pack!: Hot Wheels - Stunt Track Challenge + Hot Wheels - World Race (Euro, USA)", u"200?",
     u"DSI Games", u"AGB-BQJE-USA, AGB-BQJP", u"16777216", u""},
    {u"Animal Snap - Rescue Them 2 by 2 (Euro)", u"2002", u"Ignition Entertainment", u"AGB-AAQP", u"4194304",
     u""},
    {u"Astro Boy - Omega Factor (Euro)", u"2003", u"Sega", u"AGB-AAQP", u"8388608", u"gba_eeprom_64k"},
    {u"ATV - Thunder Ridge Riders (Euro)", u"2006", u"DSI Games", u"AGB-AAQP", u"4194304", u""},
    {u"Play-Yan Micro (Jpn)", u"2005", u"Nintendo", u"AGS-006", u"4194304", u"gba_sram"},
};

const size_t gbaGameTableSize = sizeof gbaGameTable / sizeof gbaGameTable[0];
