/*
 * Holds the six console rows in button order. Row numbers run 0 to 5, matching the array index,
 * and each code is taken from code_value of its ConsoleCode.
 */
#include "app/consoles.h"

#include "device/console_code.h"

const ConsoleEntry consoles[kConsoleCount] = {
    {0, code_value(ConsoleCode::Md), ":/images/md.png", "MD/GEN"},
    {1, code_value(ConsoleCode::Sms), ":/images/sms.png", "SMS"},
    {2, code_value(ConsoleCode::Msx), ":/images/msx.png", "MSX/MSX2"},
    {3, code_value(ConsoleCode::Sfc), ":/images/sfc.png", "SFC/SNES"},
    {4, code_value(ConsoleCode::Gb), ":/images/gb.png", "GB/GBC"},
    {5, code_value(ConsoleCode::Gba), ":/images/gba.png", "GBA"},
};
