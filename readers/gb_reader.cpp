#include "readers/gb_reader.h"

#include <cstring>
#include <initializer_list>

#include "readers/command.h"

const std::array<uint8_t, 48> gbLogo = {
    0xCE, 0xED, 0x66, 0x66, 0xCC, 0x0D, 0x00, 0x0B, 0x03, 0x73, 0x00, 0x83, 0x00, 0x0C, 0x00, 0x0D,
    0x00, 0x08, 0x11, 0x1F, 0x88, 0x89, 0x00, 0x0E, 0xDC, 0xCC, 0x6E, 0xE6, 0xDD, 0xDD, 0xD9, 0x99,
    0xBB, 0xBB, 0x67, 0x63, 0x6E, 0x0E, 0xEC, 0xCC, 0xDD, 0xDC, 0x99, 0x9F, 0xBB, 0xB9, 0x33, 0x3E,
};

ChunkReader g_gbc_reader = nullptr;

namespace {

constexpr uint8_t kGbMode = mode_byte(ConsoleCode::Gb);
enum class GbOperation : uint8_t { WriteBus = 0x0D };
// The write sector's arguments: the 16-bit bus address and the value.
constexpr size_t kWriteAddressAt = 3;
constexpr size_t kWriteValueAt = 5;

constexpr int kBankSize = 0x4000;
constexpr ChunkPlan kGbChunks = {kBankSize, ChunkProgress::End, true};

constexpr int kLogoAt = 0x104;
constexpr int kTitleAt = 0x134;
constexpr int kTitleLength = 16;
constexpr int kCartridgeTypeAt = 0x147;
constexpr int kRomSizeAt = 0x148;
constexpr int kRamSizeAt = 0x149;

struct CodeValue {
    uint8_t code;
    int value;
};

// Cartridge type to memory bank controller (0 none, 1 MBC1, 2 MBC2, 3 MBC3); every other type is MBC5.
constexpr CodeValue kControllers[] = {
    {0x00, 0}, {0x08, 0}, {0x09, 0}, {0x01, 1}, {0x02, 1}, {0x03, 1}, {0x0B, 1}, {0x0C, 1}, {0xFF, 1},
    {0x05, 2}, {0x06, 2}, {0x0D, 3}, {0x0F, 3}, {0x10, 3}, {0x11, 3}, {0x12, 3}, {0x13, 3}, {0xFE, 3},
};
constexpr int kOtherController = 4;

// ROM size code to bytes. The 1.1, 1.2 and 1.5 MB codes are dumped as 2 MB, the size that holds them.
constexpr CodeValue kRomSizes[] = {
    {0x00, 32768},   {0x01, 65536},   {0x02, 131072},  {0x03, 262144},  {0x04, 524288},  {0x05, 1048576},
    {0x06, 2097152}, {0x07, 4194304}, {0x08, 8388608}, {0x52, 2097152}, {0x53, 2097152}, {0x54, 2097152},
};
constexpr int kOtherRomSize = 32768;

// RAM size code to bytes, as the published header defines them (0x04 is 128 KB, 0x05 64 KB); 0x07 is the
// 512 bytes built into MBC2.
constexpr CodeValue kRamSizes[] = {
    {0x00, 0},     {0x01, 2048},   {0x02, 8192}, {0x03, 32768},   {0x04, 131072},
    {0x05, 65536}, {0x06, 262144}, {0x07, 512},  {0x08, 1048576}, {0x09, 2097152},
};
constexpr int kOtherRamSize = 0;

template <size_t N>
int look_up(const CodeValue (&rows)[N], uint8_t code, int other) {
    for (const CodeValue& row : rows) {
        if (row.code == code)
            return row.value;
    }
    return other;
}

struct BusWrite {
    uint16_t address;
    uint8_t value;
};

bool write_bus(BusWrite write) {
    CommandSector sector = command_sector(
        kGbMode, GbOperation::WriteBus, {{kWriteAddressAt, write.address, 2}, {kWriteValueAt, write.value}});
    return command_ok(sector);
}

bool write_all(std::initializer_list<BusWrite> writes) {
    for (const BusWrite& write : writes) {
        if (!write_bus(write))
            return false;
    }
    return true;
}

bool read_bus(int address, void* dst, int len) {
    return read_ok(address, dst, static_cast<unsigned>(len));
}

int bank_of(int offset) {
    return offset >> 14;
}

uint8_t byte_of(int value) {
    return static_cast<uint8_t>(value & 0xFF);
}

// Bank 0 is always at 0x0000; any other bank is switched into the window at 0x4000 by writes.
bool read_banked(int offset, void* dst, int len, std::initializer_list<BusWrite> writes) {
    if (offset < kBankSize)
        return read_bus(offset, dst, len);
    return write_all(writes) && read_bus(kBankSize + (offset & (kBankSize - 1)), dst, len);
}

}  // namespace

GbHeader gb_decode_header(const std::array<uint8_t, kGbHeaderSize>& header) {
    const char* title = reinterpret_cast<const char*>(header.data() + kTitleAt);
    return {std::memcmp(header.data() + kLogoAt, gbLogo.data(), gbLogo.size()) == 0,
            QString::fromUtf8(title, static_cast<int>(strnlen(title, kTitleLength))),
            look_up(kControllers, header[kCartridgeTypeAt], kOtherController),
            look_up(kRomSizes, header[kRomSizeAt], kOtherRomSize),
            look_up(kRamSizes, header[kRamSizeAt], kOtherRamSize)};
}

bool gb_read_rom_only(int offset, void* dst, int len) {
    return read_bus(offset & 0xFFFF, dst, len);
}

bool gb_read_mbc1(int offset, void* dst, int len) {
    const int bank = bank_of(offset);
    if (offset >= kBankSize && (bank & 0x1F) == 0) {
        // The 5-bit register reads 0 as 1, so banks 0x20, 0x40 and 0x60 never show in the window; mode 1
        // maps them at 0x0000 instead.
        return write_all({{0x6000, 1}, {0x4000, byte_of((bank >> 5) & 0x03)}}) &&
               read_bus(offset & (kBankSize - 1), dst, len) && write_bus({0x6000, 0});
    }
    return read_banked(offset, dst, len,
                       {{0x6000, 0}, {0x2000, byte_of(bank & 0x1F)}, {0x4000, byte_of((bank >> 5) & 0x03)}});
}

bool gb_read_mbc2(int offset, void* dst, int len) {
    // The ROM bank register answers only where address bit 8 is 1; 0x2000 would reach RAM enable.
    return read_banked(offset, dst, len, {{0x2100, byte_of(bank_of(offset))}});
}

bool gb_read_mbc3(int offset, void* dst, int len) {
    return read_banked(offset, dst, len, {{0x2000, byte_of(bank_of(offset))}});
}

bool gb_read_mbc5(int offset, void* dst, int len) {
    const int bank = bank_of(offset);
    return read_banked(offset, dst, len, {{0x3000, byte_of(bank >> 8)}, {0x2000, byte_of(bank)}});
}

void gbcThreadInfo::identify() {
    if (!enter_handheld_mode(kGbMode)) {
        log_device_error(0);
        return;
    }
    std::array<uint8_t, kGbHeaderSize> bytes{};
    if (!read(0, bytes.data(), bytes.size()))
        return;
    const GbHeader header = gb_decode_header(bytes);

    if (!header.logo) {
        emit log(tr("Can not detect gameboy logo."));
        emit log(tr("Maybe it's not a standard cartridge."));
        emit log(tr("\r\n"));
    }
    emit log(tr("--GB/GBC Cartridge information--"));
    log_literal(tr("Title: ") + header.title);

    select_mmc_type(header.mmcType);

    emit log(tr("ROM SIZE: ") + QString::number(header.romSize / 1024) + tr(" KB"));
    select_rom_size(header.romSize);

    // Sizes below 1 KB (none and MBC2's 512 bytes) are given in bytes.
    emit log(tr("RAM SIZE: ") + (header.ramSize < 1024
                                     ? QString::number(header.ramSize) + tr(" Bytes")
                                     : QString::number(header.ramSize / 1024) + tr(" KBytes")));
    select_ram_size(header.ramSize);
}

void gbcThreadDump::dump() {
    if (!delivered(enter_handheld_mode(kGbMode), 0))
        return;
    const int size = romSize > 0 ? romSize : 0;
    DumpBuffer buffer(static_cast<size_t>(size), kBankSize);

    // By MBC value; any value past the table (the settings box offers 4) is MBC5.
    static const ChunkReader readers[] = {gb_read_rom_only, gb_read_mbc1, gb_read_mbc2, gb_read_mbc3};
    constexpr int known = static_cast<int>(sizeof readers / sizeof readers[0]);
    g_gbc_reader = mmcType >= 0 && mmcType < known ? readers[mmcType] : gb_read_mbc5;

    dump_chunks(kGbChunks, g_gbc_reader, buffer, size);
}
