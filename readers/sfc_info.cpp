/*
 * Identifies an SFC/SNES cartridge for the Info reader and supplies the bus commands that the
 * Dump's address maps also use. identify sends the SFC mode sector, clears address bit 23 and
 * reads the 8 KB key block at bus $00:E000. Its CRC-32 is looked up in the game table, and a row
 * with a ROM size settles the result. Otherwise the internal header at the block's end is decoded
 * through two rule tables, map mode and chip type, and the RAM size byte is read from the bus
 * separately. The findings are logged, then handed to the settings box as ROM size, RAM size and
 * MMC TYPE, in that order.
 */
#include "readers/sfc_info.h"

#include <QTextCodec>

#include <array>
#include <cstring>
#include <iterator>

#include "readers/command.h"

namespace {

constexpr uint8_t kSfcMode = mode_byte(ConsoleCode::Sfc);
enum class SfcOperation : uint8_t { Select = 0x01, WriteByte = 0x03, AddressBit23 = 0x04 };
// The arguments: the bit-23 sector's bit, the write-byte sector's 24-bit bus address and value.
constexpr size_t kBit23At = 3;
constexpr size_t kWriteAddressAt = 3;
constexpr size_t kWriteValueAt = 7;

// This is also the data-file offset of the read: with bit 23 clear, bus $00:E000 is offset 0xE000,
// so each header offset below is its bus address minus 0xE000 (0x1FC0 is $00:FFC0).
constexpr int kKeyBlockOffset = 0xE000;
constexpr int kKeyBlockSize = kSfcKeyBlockSize;

// Key block offsets of the internal header at $00:FFC0.
constexpr int kTitle = 0x1FC0;
constexpr int kTitleLength = 21;
// The title's 10th byte. Only its low 4 bits are used, to tell 0xF3 boards apart.
constexpr int kTitleDigit = 0x1FC9;
constexpr int kMapMode = 0x1FD5;
constexpr int kChipType = 0x1FD6;
constexpr int kRomExponent = 0x1FD7;

constexpr int kRamSizeByte = 0x00FFD8;  // bus address
// SuperFX boards: a mark read straight from the data file, and the bus byte it points to.
constexpr int kSuperFxMark = 0x7FDA;
constexpr uint8_t kSuperFxMarkValue = 0x33;
constexpr int kSuperFxRamByte = 0x007FBD;
constexpr uint8_t kStarFox2Ram = 6;
constexpr uint8_t kSuperFxRam = 5;

// Order matters here. 0x35 also passes the third row (0x35 & 0xE1 = 0x21), but the first row
// catches it as HiROM without mode one. 0x31 gives 0x21 and reaches the third row. 0x20 gives 0x20
// and reaches the last row as LoROM, since its zero mask matches any byte.
constexpr SfcMapModeRule kMapModes[] = {
    {0xFF, 0x35, true, false},
    {0xFF, 0x3A, true, true},
    {0xE1, 0x21, true, true},  // the other odd values in 0x20-0x3F
    {0x00, 0x00, false, false},
};

// The first row that applies wins; a chip type without a row that applies takes kOtherChips.
constexpr SfcChipRule kChipRules[] = {
    {0x45, SfcApplies::Always, 0, false, 0x600000, true, false},
    {0xF3, SfcApplies::TitleDigit, 2, false, 0x180000, false, false},
    {0xF3, SfcApplies::TitleDigit, 3, false, 0x200000, false, false},
    // Other digits name no size this reader knows.
    {0xF3, SfcApplies::Always, 0, false, 0, false, false},
    {0xF5, SfcApplies::ModeOne, 0, false, 0x300000, false, false},
    {0xF9, SfcApplies::ModeOne, 0, false, 0x500000, false, false},
    {0x13, SfcApplies::Always, 0, true, 0, false, true},
    {0x14, SfcApplies::Always, 0, true, 0, false, true},
    {0x15, SfcApplies::Always, 0, true, 0, false, true},
    {0x1A, SfcApplies::Always, 0, true, 0, false, true},
};
// generic means the ROM size comes from the header's exponent; this rule sets no HiROM or SuperFX
// flag of its own.
constexpr SfcChipRule kOtherChips = {0, SfcApplies::Always, 0, true, 0, false, false};

// 1 KB << exponent, or 0 when it does not fit in 32 bits.
uint32_t kilobytes_shifted(unsigned exponent) {
    // 1024 << 21 is 2 GB, the last shift that fits. Exponent 12 gives 4 MB (1024 << 12 = 4194304).
    return exponent < 22 ? 1024u << exponent : 0;
}

}  // namespace

const SfcMapModeRule& sfc_map_mode_rule(uint8_t mapMode) {
    for (const SfcMapModeRule& rule : kMapModes) {
        if ((mapMode & rule.mask) == rule.value)
            return rule;
    }
    return kMapModes[std::size(kMapModes) - 1];
}

// Only rows whose chip matches are tested. For 0xF5 on a map without mode one, no row applies, so
// it takes kOtherChips and its size comes from the exponent. For 0xF3 with digit 5, the Always row
// after the digit rows applies and gives size 0.
const SfcChipRule& sfc_chip_rule(uint8_t chip, bool modeOne, uint8_t digit) {
    for (const SfcChipRule& rule : kChipRules) {
        if (rule.chip != chip)
            continue;
        if (rule.applies == SfcApplies::Always || (rule.applies == SfcApplies::ModeOne && modeOne) ||
            (rule.applies == SfcApplies::TitleDigit && rule.digit == digit)) {
            return rule;
        }
    }
    return kOtherChips;
}

uint32_t sfc_generic_rom_size(uint8_t exponent) {
    // Exponents below 7 (under 128 KB) count as no size; exponent 0x0A gives 1 MB.
    return exponent >= 7 ? kilobytes_shifted(exponent) : 0;
}

uint32_t sfc_ram_size(uint8_t value) {
    // 0 and 0xFF mean no RAM; value 3 gives 8 KB.
    return value == 0 || value == 0xFF ? 0 : kilobytes_shifted(value);
}

// The title field up to its first zero byte. Its text is ASCII and half-width katakana, so it is read as
// Shift_JIS whatever the system's code page.
QString sfc_header_title(const uint8_t* block) {
    const char* field = reinterpret_cast<const char*>(block + kTitle);
    // memchr looks at the 21 title bytes only; when none of them is zero, the whole field is
    // taken.
    const void* zero = std::memchr(field, 0, kTitleLength);
    const int length = zero ? static_cast<int>(static_cast<const char*>(zero) - field) : kTitleLength;
    // The codec is looked up once; when the Qt build has no Shift_JIS codec, the bytes are read as
    // Latin-1.
    static QTextCodec* const shiftJis = QTextCodec::codecForName("Shift_JIS");
    return shiftJis ? shiftJis->toUnicode(field, length) : QString::fromLatin1(field, length);
}

SfcHeader sfc_decode_header(const uint8_t* block) {
    const SfcMapModeRule& mode = sfc_map_mode_rule(block[kMapMode]);
    // romSize comes from the chip rule unless the rule is generic. HiROM is set when either the
    // map mode or the chip rule sets it. The STARFOX2 test compares the first 8 title bytes
    // whatever zero follows them.
    const SfcChipRule& chip = sfc_chip_rule(block[kChipType], mode.modeOne, block[kTitleDigit] & 0x0F);
    return {sfc_header_title(block), chip.generic ? sfc_generic_rom_size(block[kRomExponent]) : chip.romSize,
            mode.hiRom || chip.hiRom, chip.superFx,
            std::memcmp(block + kTitle, "STARFOX2", 8) == 0 ? kStarFox2Ram : kSuperFxRam};
}

CommandSector sfc_mode_sector() {
    return command_sector(kSfcMode, SfcOperation::Select);
}

bool sfc_select_a23(int bit) {
    CommandSector sector =
        command_sector(kSfcMode, SfcOperation::AddressBit23, {{kBit23At, static_cast<uint32_t>(bit & 0xFF)}});
    return command_ok(sector);
}

bool sfc_read_a23(int address, void* dst, int len) {
    if (len < 0)
        return false;
    // Bit 23 of the address chooses the bit-23 command, and the low 23 bits become the data-file
    // offset: bus $C0:8000 sends bit 1, then reads at 0x408000. Each read therefore costs two
    // device calls, and a negative len is refused before either.
    const uint32_t bus = static_cast<uint32_t>(address);
    return sfc_select_a23((bus & 0x800000u) ? 1 : 0) &&
           read_ok(static_cast<int>(bus & 0x7FFFFFu), dst, static_cast<unsigned>(len));
}

bool sfc_write_byte(int address, int value) {
    // The address goes as 3 bytes at argument 3, and the value, masked to 8 bits, at argument 7.
    CommandSector sector = command_sector(kSfcMode, SfcOperation::WriteByte,
                                          {{kWriteAddressAt, static_cast<uint32_t>(address), 3},
                                           {kWriteValueAt, static_cast<uint32_t>(value & 0xFF)}});
    return command_ok(sector);
}

void sfcThreadInfo::identify() {
    CommandSector mode = sfc_mode_sector();
    // command logs a failure at 0xE000, the offset of the read this sector prepares.
    if (!command(mode, kKeyBlockOffset))
        return;
    // The bit-23 command prepares the same read, so its failure is logged at the same offset.
    if (!sfc_select_a23(0)) {
        log_device_error(kKeyBlockOffset);
        return;
    }
    std::array<uint8_t, kKeyBlockSize> block{};
    if (!read(kKeyBlockOffset, block.data(), block.size()))
        return;

    const sfcGameEntry* game =
        find_by_key(sfcGameTable, sfcGameTableSize, crc32_calc(block.data(), kKeyBlockSize));
    // With no row, or a row whose ROM size is 0, the header decides; in the latter case both the
    // row's findings and the header's are logged.
    if (game) {
        report_game(*game);
        // A row without a ROM size leaves the size to the header.
        if (game->romSize != 0)
            return;
    }
    apply_header_rules(block.data());
}

void sfcThreadInfo::report_game(const sfcGameEntry& game) {
    emit log(tr("--SFC/SNES Cartridge information--"));
    log_literal(tr("Title: ") + QString::fromUtf16(game.name));
    log_literal(tr("Company: ") + QString::fromUtf16(game.company));
    log_literal(tr("Year: ") + QString::fromUtf16(game.year));
    log_literal(tr("Alt name: ") + QString::fromUtf16(game.altName));
    log_sizes(game.romSize, game.ramSize);

    select_rom_size(static_cast<int>(game.romSize));
    select_ram_size(static_cast<int>(game.ramSize));
    // Only values 1 to 4 are MMC TYPE choices; any other value leaves the box's mapper as it was.
    const uint32_t mapper = game.mapper & 0xFF;
    if (mapper >= 1 && mapper <= 4)
        select_mmc_type(static_cast<int>(mapper));
}

void sfcThreadInfo::apply_header_rules(const uint8_t* block) {
    const SfcHeader header = sfc_decode_header(block);
    uint8_t ramByte = 0;
    // On failure the device error is already logged, and nothing is shown or selected.
    if (!ram_size_byte(header, ramByte))
        return;
    const uint32_t ramSize = sfc_ram_size(ramByte);

    emit log(tr("--SFC/SNES Cartridge information--"));
    log_literal(tr("Title: ") + header.title);
    log_sizes(header.romSize, ramSize);

    select_rom_size(static_cast<int>(header.romSize));
    select_ram_size(static_cast<int>(ramSize));
    // MMC TYPE 1 is LoROM and 2 is HiROM, the same values the Dump's maps use.
    select_mmc_type(header.hiRom ? 2 : 1);
    // A size of 0 is still selected before the cartridge is reported as not recognised.
    if (header.romSize == 0)
        not_recognised();
}

bool sfcThreadInfo::ram_size_byte(const SfcHeader& header, uint8_t& value) {
    // On boards other than SuperFX, the byte at $00:FFD8 gives the RAM size.
    if (!header.superFx)
        return bus_byte(kRamSizeByte, value);
    // The mark is read straight from the data file, so bit 23 is cleared first; a failure is
    // logged at the mark's offset.
    if (!sfc_select_a23(0)) {
        log_device_error(kSuperFxMark);
        return false;
    }
    uint8_t mark = 0;
    if (!read(kSuperFxMark, &mark, 1))
        return false;
    // With the mark, the byte at $00:7FBD counts. Without it, the header's default applies: 6 for
    // a STARFOX2 title, 5 otherwise.
    if (mark == kSuperFxMarkValue)
        return bus_byte(kSuperFxRamByte, value);
    value = header.superFxRamByte;
    return true;
}

bool sfcThreadInfo::bus_byte(int address, uint8_t& value) {
    // Each bus byte costs a bit-23 command and a 1-byte read; a failure of either is logged at the
    // bus address.
    if (sfc_read_a23(address, &value, 1))
        return true;
    log_device_error(address);
    return false;
}

void sfcThreadInfo::log_sizes(uint32_t romSize, uint32_t ramSize) {
    // There are 2^17 bytes per Mbit, so 0x180000 >> 17 = 12 Mbit, and sizes under 128 KB show as
    // 0. RAM 8192 >> 10 gives 8 KB.
    emit log(tr("ROM SIZE: ") + QString::number(romSize >> 17) + tr("Mbit"));
    emit log(tr("RAM SIZE: ") + QString::number(ramSize >> 10) + tr("Kbytes"));
    emit log(QString::fromLatin1(kLogRule));
}
