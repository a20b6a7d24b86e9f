/*
 * Builds the one table of family rows that ties each ConsoleCode to its console entry, save
 * filter, settings labels, enabled flags, option tables and reader functions. The reader entries
 * are plain function pointers made by a template per family, so a caller can make, keep and fetch
 * a family's readers without naming their types. families returns the table in console row order,
 * and find_family searches it by code.
 */
#include "app/families.h"

#include <QtGlobal>

#include "app/tab_gui.h"
#include "readers/readers.h"

namespace {

// For one family, binds the Info and Dump reader classes to the two TabGui members that hold them.
// Every function is static, so its address fits a FamilyReaders pointer.
template <class Info, class Dump, Info* TabGui::*info, Dump* TabGui::*dump>
struct PageReaders {
    static InfoReader* new_info() { return new Info; }
    static DumpReader* new_dump() { return new Dump; }
    static void keep(TabGui& page, InfoReader* made_info, DumpReader* made_dump) {
        // Precondition: the pair comes from this family's new_info and new_dump, which is what
        // makes both downcasts valid.
        page.*info = static_cast<Info*>(made_info);
        page.*dump = static_cast<Dump*>(made_dump);
    }
    static InfoReader* page_info(const TabGui& page) { return page.*info; }
    static DumpReader* page_dump(const TabGui& page) { return page.*dump; }
};

// Example: readers<mdThreadInfo, mdThreadDump, &TabGui::mdInfo, &TabGui::mdDump>() gives a
// new_dump that returns a new mdThreadDump and a keep that writes page.mdDump.
template <class Info, class Dump, Info* TabGui::*info, Dump* TabGui::*dump>
constexpr FamilyReaders readers() {
    using Page = PageReaders<Info, Dump, info, dump>;
    return {Page::new_info, Page::new_dump, Page::keep, Page::page_info, Page::page_dump};
}

// These strings are only marked for extraction here. Settings::apply passes them to tr, so they
// must stay in the Settings context to be found.
const char* const kNotUsedLabel = QT_TRANSLATE_NOOP("Settings", "Not Used:");
const char* const kMmcTypeLabel = QT_TRANSLATE_NOOP("Settings", "MMC TYPE:");
const char* const kMbcTypeLabel = QT_TRANSLATE_NOOP("Settings", "MBC TYPE:");
const char* const kRomSizeLabel = QT_TRANSLATE_NOOP("Settings", "ROM SIZE:");
const char* const kRamTypeLabel = QT_TRANSLATE_NOOP("Settings", "RAM TYPE:");
const char* const kRamSizeLabel = QT_TRANSLATE_NOOP("Settings", "RAM SIZE:");

// Row i points at consoles[i], so families() keeps the button order. A combo marked false in
// enabled is given the notUsed table.
const std::array<FamilyRow, kConsoleCount> kFamilies = {{
    {ConsoleCode::Md,
     &consoles[0],
     QT_TRANSLATE_NOOP("TabGui", "MD Rom (*.md)"),
     {kMmcTypeLabel, kRomSizeLabel, kRamTypeLabel, kRamSizeLabel},
     {true, true, true, true},
     {mdMmc, mdRomSize, mdRamType, mdRamSize},
     readers<mdThreadInfo, mdThreadDump, &TabGui::mdInfo, &TabGui::mdDump>()},
    {ConsoleCode::Sms,
     &consoles[1],
     QT_TRANSLATE_NOOP("TabGui", "SMS Rom (*.sms)"),
     {kNotUsedLabel, kRomSizeLabel, kNotUsedLabel, kNotUsedLabel},
     {false, true, false, false},
     {notUsed, smsRomSize, notUsed, notUsed},
     readers<smsThreadInfo, smsThreadDump, &TabGui::smsInfo, &TabGui::smsDump>()},
    {ConsoleCode::Msx,
     &consoles[2],
     QT_TRANSLATE_NOOP("TabGui", "MSX Rom (*.rom)"),
     {kMmcTypeLabel, kRomSizeLabel, kNotUsedLabel, kNotUsedLabel},
     {true, true, false, false},
     {msxMmc, msxRomSize, notUsed, notUsed},
     readers<msxThreadInfo, msxThreadDump, &TabGui::msxInfo, &TabGui::msxDump>()},
    {ConsoleCode::Sfc,
     &consoles[3],
     QT_TRANSLATE_NOOP("TabGui", "SFC Rom (*.sfc)"),
     {kMmcTypeLabel, kRomSizeLabel, kNotUsedLabel, kRamSizeLabel},
     {true, true, false, true},
     {sfcMmc, sfcRomSize, notUsed, sfcRamSize},
     readers<sfcThreadInfo, sfcThreadDump, &TabGui::sfcInfo, &TabGui::sfcDump>()},
    {ConsoleCode::Gb,
     &consoles[4],
     QT_TRANSLATE_NOOP("TabGui", "GB Rom (*.gb);;GBC Rom (*.gbc)"),
     {kMbcTypeLabel, kRomSizeLabel, kNotUsedLabel, kRamSizeLabel},
     {true, true, false, true},
     {gbMbc, gbRomSize, notUsed, gbRamSize},
     readers<gbcThreadInfo, gbcThreadDump, &TabGui::gbcInfo, &TabGui::gbcDump>()},
    {ConsoleCode::Gba,
     &consoles[5],
     QT_TRANSLATE_NOOP("TabGui", "GBA Rom (*.gba)"),
     {kNotUsedLabel, kRomSizeLabel, kRamTypeLabel, kRamSizeLabel},
     {false, true, true, true},
     {notUsed, gbaRomSize, gbaRamType, gbaRamSize},
     readers<gbaThreadInfo, gbaThreadDump, &TabGui::gbaInfo, &TabGui::gbaDump>()},
}};

}  // namespace

const std::array<FamilyRow, kConsoleCount>& families() {
    return kFamilies;
}

// Linear search over the six rows; the first row whose code_value matches is returned.
const FamilyRow* find_family(int code) {
    for (const FamilyRow& family : kFamilies) {
        if (family.code_value() == code)
            return &family;
    }
    return nullptr;
}
