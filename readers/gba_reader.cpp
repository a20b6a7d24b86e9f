/*
 * Identifies and dumps Game Boy Advance cartridges. Each bus read is a read-at command sector
 * carrying the cartridge address, then a data-file read at offset 0. The Info reads the header,
 * checks the logo and takes the four-character game code. It then reports each table row whose
 * codes contain that code and selects the ROM size, save size and save type from those rows. The
 * Dump reads romSize bytes by address in 32 KB chunks.
 */
#include "readers/gba_reader.h"

#include <climits>
#include <cstring>

#include "readers/command.h"

// Compared by the Info with header bytes 0x04-0x9F.
const std::array<uint8_t, 156> gbaLogo = {
    0x24, 0xFF, 0xAE, 0x51, 0x69, 0x9A, 0xA2, 0x21, 0x3D, 0x84, 0x82, 0x0A, 0x84, 0xE4, 0x09, 0xAD,
    0x11, 0x24, 0x8B, 0x98, 0xC0, 0x81, 0x7F, 0x21, 0xA3, 0x52, 0xBE, 0x19, 0x93, 0x09, 0xCE, 0x20,
    0x10, 0x46, 0x4A, 0x4A, 0xF8, 0x27, 0x31, 0xEC, 0x58, 0xC7, 0xE8, 0x33, 0x82, 0xE3, 0xCE, 0xBF,
    0x85, 0xF4, 0xDF, 0x94, 0xCE, 0x4B, 0x09, 0xC1, 0x94, 0x56, 0x8A, 0xC0, 0x13, 0x72, 0xA7, 0xFC,
    0x9F, 0x84, 0x4D, 0x73, 0xA3, 0xCA, 0x9A, 0x61, 0x58, 0x97, 0xA3, 0x27, 0xFC, 0x03, 0x98, 0x76,
    0x23, 0x1D, 0xC7, 0x61, 0x03, 0x04, 0xAE, 0x56, 0xBF, 0x38, 0x84, 0x00, 0x40, 0xA7, 0x0E, 0xFD,
    0xFF, 0x52, 0xFE, 0x03, 0x6F, 0x95, 0x30, 0xF1, 0x97, 0xFB, 0xC0, 0x85, 0x60, 0xD6, 0x80, 0x25,
    0xA9, 0x63, 0xBE, 0x03, 0x01, 0x4E, 0x38, 0xE2, 0xF9, 0xA2, 0x34, 0xFF, 0xBB, 0x3E, 0x03, 0x44,
    0x78, 0x00, 0x90, 0xCB, 0x88, 0x11, 0x3A, 0x94, 0x65, 0xC0, 0x7C, 0x63, 0x87, 0xF0, 0x3C, 0xAF,
    0xD6, 0x25, 0xE4, 0x8B, 0x38, 0x0A, 0xAC, 0x72, 0x21, 0xD4, 0xF8, 0x07,
};

// Set by each Dump just before dump_chunks.
ChunkReader g_gba_reader = nullptr;

namespace {

constexpr uint8_t kGbaMode = mode_byte(ConsoleCode::Gba);
enum class GbaOperation : uint8_t { ReadAt = 0x06 };
// The read-at sector's argument: the 32-bit cartridge address.
constexpr size_t kReadAddressAt = 4;

constexpr ChunkPlan kGbaChunks = {32768, ChunkProgress::End, true};
constexpr int kLogoAt = 0x04;
constexpr int kGameCodeAt = 0xAC;
constexpr int kGameCodeLength = 4;
constexpr int kBytesPerMbit = 131072;

// The first token that a row's text contains wins, so the longer tokens come before the shorter ones they
// contain.
constexpr GbaSaveRule kSaveRules[] = {
    {u"gba_sram", 1, 32768},  {u"gba_eeprom_4k", 3, 512},   {u"gba_eeprom_64k", 3, 8192},
    {u"gba_eeprom", 3, 512},  {u"gba_flash_512", 2, 65536}, {u"gba_flash_1m", 2, 131072},
    {u"gba_flash", 2, 65536},
};
// Returned for empty or unknown save type text, giving size 0 and type 0.
constexpr GbaSaveRule kNoSave = {u"", 0, 0};

}  // namespace

// Takes the four game-code bytes at 0xAC and cuts them at the first zero byte. A zero first byte
// gives the empty key that gba_find_games rejects.
QString gba_game_key(const std::array<uint8_t, kGbaHeaderSize>& header) {
    const char* code = reinterpret_cast<const char*>(header.data() + kGameCodeAt);
    return QString::fromUtf8(code, static_cast<int>(strnlen(code, kGameCodeLength)));
}

std::vector<const gbaGameEntry*> gba_find_games(const gbaGameEntry* table, size_t rows, const QString& key) {
    std::vector<const gbaGameEntry*> found;
    // An empty code (no cartridge seated, a bad contact) would be part of every row.
    if (key.isEmpty())
        return found;
    for (size_t row = 0; row < rows; ++row) {
        // Substring match, so one key can hit a row that lists several codes.
        if (QString::fromUtf16(table[row].codes).contains(key))
            found.push_back(&table[row]);
    }
    return found;
}

const GbaSaveRule& gba_save_rule(const QString& saveType) {
    for (const GbaSaveRule& rule : kSaveRules) {
        // Tested as containment in rule order. "gba_eeprom_64k" fails the sram and 4k tokens and
        // stops at its own rule (8192 bytes) before reaching the shorter gba_eeprom token.
        if (saveType.contains(QString::fromUtf16(rule.token)))
            return rule;
    }
    return kNoSave;
}

// As the C library reads a decimal int; kept within int.
int gba_rom_size(const char16_t* text) {
    const char16_t* at = text;
    // Skips leading spaces and \t through \r, then takes one sign. Digits stop at the first
    // non-digit, so "" or "abc" gives 0.
    while (*at == u' ' || (*at >= u'\t' && *at <= u'\r'))
        ++at;
    const bool negative = *at == u'-';
    if (*at == u'-' || *at == u'+')
        ++at;
    long long value = 0;
    for (; *at >= u'0' && *at <= u'9'; ++at) {
        // Digits stop adding once the value passes INT_MAX, which keeps it inside long long. The
        // clamp then caps it, and negative text gives -INT_MAX.
        if (value <= INT_MAX)
            value = value * 10 + (*at - u'0');
    }
    if (value > INT_MAX)
        value = INT_MAX;
    return static_cast<int>(negative ? -value : value);
}

bool gba_read_at(uint32_t address, void* dst, unsigned len) {
    CommandSector sector = command_sector(kGbaMode, GbaOperation::ReadAt, {{kReadAddressAt, address, 4}});
    // The command sets the address; the bytes always come from data-file offset 0. The call fails
    // if either step fails.
    return command_ok(sector) && read_ok(0, dst, len);
}

// Adapts gba_read_at to the ChunkReader signature; the chunk offset is used as the cartridge
// address.
bool gba_read(int offset, void* dst, int len) {
    return gba_read_at(static_cast<uint32_t>(offset), dst, static_cast<unsigned>(len));
}

void gbaThreadInfo::identify() {
    std::array<uint8_t, kGbaHeaderSize> header{};
    // A failed mode entry or header read logs one device error and reports nothing.
    if (!enter_handheld_mode(kGbaMode) || !gba_read_at(0, header.data(), kGbaHeaderSize)) {
        log_device_error(0);
        return;
    }

    if (std::memcmp(header.data() + kLogoAt, gbaLogo.data(), gbaLogo.size()) != 0) {
        emit log(tr("Can not detect gameboy advance logo."));
        emit log(tr("Maybe it's not a standard cartridge."));
        emit log(tr("\r\n"));
    }

    // The key is only compared, never shown. Every matching row reports; the last one's selections are the
    // ones that stay.
    int last_rom_size = 0;
    for (const gbaGameEntry* game : gba_find_games(gbaGameTable, gbaGameTableSize, gba_game_key(header)))
        last_rom_size = report(*game);
    // Only the last reported row's size is checked. No match, or a last row whose size text reads
    // as 0, marks the cartridge as not recognised.
    if (last_rom_size == 0)
        not_recognised();
}

int gbaThreadInfo::report(const gbaGameEntry& game) {
    emit log(tr("--GBA Cartridge information--"));
    log_literal(tr("Title: ") + QString::fromUtf16(game.name));
    log_literal(tr("Company: ") + QString::fromUtf16(game.company));
    log_literal(tr("Year: ") + QString::fromUtf16(game.year));

    const int rom_size = gba_rom_size(game.romSize);
    // Integer division, so 4194304 bytes logs as 32Mbit.
    emit log(tr("ROM SIZE: ") + QString::number(rom_size / kBytesPerMbit) + tr("Mbit"));
    select_rom_size(rom_size);

    // Sizes below 1 KB (none and the 4 Kbit EEPROM) are given in bytes.
    const GbaSaveRule& save = gba_save_rule(QString::fromUtf16(game.saveType));
    emit log(tr("RAM SIZE: ") + (save.ramSize < 1024 ? QString::number(save.ramSize) + tr("Bytes")
                                                     : QString::number(save.ramSize / 1024) + tr("Kbytes")));
    emit log(QString::fromLatin1(kLogRule));
    select_ram_size(save.ramSize);
    select_ram_type(save.ramType);
    return rom_size;
}

void gbaThreadDump::dump() {
    if (!delivered(enter_handheld_mode(kGbaMode), 0))
        return;
    // A negative romSize is clamped to 0 before it sizes the buffer.
    const int size = romSize > 0 ? romSize : 0;
    DumpBuffer buffer(static_cast<size_t>(size), kGbaChunks.chunk);
    // Every GBA cartridge is read by address; the mapper choice does not apply.
    g_gba_reader = gba_read;
    dump_chunks(kGbaChunks, g_gba_reader, buffer, size);
}
