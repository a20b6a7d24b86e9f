#include "readers/msx_dump.h"

#include <algorithm>
#include <iterator>

#include "readers/command.h"

ChunkReader g_msx_reader = nullptr;

namespace {

constexpr int kChunk = 16384;
constexpr ChunkPlan kMappedChunks = {kChunk, ChunkProgress::End, true};
// The write-byte sector's arguments: the 16-bit bus address and the value.
constexpr size_t kWriteAddressAt = 4;
constexpr size_t kWriteValueAt = 12;
constexpr int kSmallLimit = 32768;
constexpr int kBlankTest = 8192;
constexpr int kFirstWindow = 0x4000;
constexpr int kSecondWindow = 0x8000;

unsigned bits(int offset) {
    return static_cast<unsigned>(offset);
}

// The values written into the bank registers for a chunk at offset.
int bank8(int offset) {
    return static_cast<int>(bits(offset) >> 13);
}
int next_bank8(int offset) {
    return bank8(offset) + 1;
}
int bank16(int offset) {
    return static_cast<int>(bits(offset) >> 14);
}
int double_bank16(int offset) {
    return 2 * bank16(offset);
}
int next_double_bank16(int offset) {
    return 2 * bank16(offset) + 1;
}
int bank32(int offset) {
    return static_cast<int>(bits(offset) >> 15);
}
// R-Type's register folds the banks whose bit 4 is set onto 16 to 23.
int rtype_bank16(int offset) {
    const int bank = bank16(offset);
    return (bank & 0x10) ? (bank & 0x17) : bank;
}

struct RegisterWrite {
    int address;
    int (*value)(int offset);
};

// How one mapper is read: the registers written when offset starts a bank of `period` bytes, and the bus
// address that shows offset: base + (offset & mask), or offset | base when by_or is set.
struct BankScheme {
    int period;  // 0: no registers
    RegisterWrite writes[2];
    int base;
    unsigned mask;
    bool by_or;
};

constexpr unsigned kLinear = ~0u;

const BankScheme kAscii16 = {kChunk, {{0x6000, bank16}}, 0x4000, 0x3FFF, false};
const BankScheme kAscii8 = {kChunk, {{0x6000, bank8}, {0x6800, next_bank8}}, 0x4000, 0x3FFF, false};
const BankScheme kKonami5 = {kChunk, {{0x5000, bank8}, {0x7000, next_bank8}}, 0x4000, 0x3FFF, false};
// The two banks it maps sit at 0x6000-0x7FFF and 0x8000-0x9FFF.
const BankScheme kKonami4 = {kChunk, {{0x6000, bank8}, {0x8000, next_bank8}}, 0x6000, 0x1FFF, false};
const BankScheme kGameMaster2 = {kChunk, {{0x8000, bank8}, {0xA000, next_bank8}}, 0x8000, 0x3FFF, false};
const BankScheme kRType = {kChunk, {{0x7000, rtype_bank16}}, 0x8000, 0x3FFF, false};
const BankScheme kFmPac = {kChunk, {{0x7FF7, bank16}}, 0x4000, 0x3FFF, false};
const BankScheme kSuperLoadRunner = {kChunk, {{0x0000, bank16}}, 0x8000, 0x3FFF, false};
const BankScheme kCrossBlaim = {kChunk, {{0x4045, bank16}}, 0x8000, 0x3FFF, false};
const BankScheme kKorean80 = {
    kChunk, {{0x4000, double_bank16}, {0x4001, next_double_bank16}}, 0x4000, 0x3FFF, false};
const BankScheme kKorean126 = {kChunk, {{0x4000, bank16}}, 0x4000, 0x3FFF, false};
// One 32 KB bank number in both registers; its two halves show at 0x4000 and 0x8000.
const BankScheme kHarryFox = {2 * kChunk, {{0x6000, bank32}, {0x7000, bank32}}, 0x4000, 0x7FFF, false};
const BankScheme kSynthesizer = {0, {}, 0x4000, kLinear, false};
const BankScheme kDiskRom = {0, {}, 0x4000, 0, true};

bool read_banked(const BankScheme& scheme, int offset, void* dst, int len) {
    if (scheme.period && bits(offset) % static_cast<unsigned>(scheme.period) == 0) {
        for (const RegisterWrite& write : scheme.writes) {
            if (write.value && !msx_write_byte(write.address, write.value(offset)))
                return false;
        }
    }
    const unsigned address = scheme.by_or ? (bits(offset) | static_cast<unsigned>(scheme.base))
                                          : static_cast<unsigned>(scheme.base) + (bits(offset) & scheme.mask);
    return len >= 0 && read_ok(static_cast<int>(address), dst, static_cast<unsigned>(len));
}

struct MapperRow {
    int mmcType;
    ChunkReader reader;
};

// Mapper value 0 has no row: it is read in one piece from bus address 0.
const MapperRow kMappers[] = {
    {1, msx_read_ascii16},      {2, msx_read_konami5},      {3, msx_read_konami4},
    {4, msx_read_ascii8},       {5, msx_read_ascii16},      {6, msx_read_game_master2},
    {7, msx_read_ascii8},       {8, msx_read_ascii16},      {9, msx_read_rtype},
    {10, msx_read_ascii16},     {11, msx_read_fmpac},       {12, msx_read_super_load_runner},
    {13, msx_read_synthesizer}, {14, msx_read_cross_blaim}, {15, msx_read_disk_rom},
    {16, msx_read_korean80},    {17, msx_read_korean126},   {128, msx_read_harry_fox},
};

// The paths that read the ROM in one piece from a fixed bus address.
template <int Base>
bool read_window(int offset, void* dst, int len) {
    return len >= 0 && read_ok(Base + offset, dst, static_cast<unsigned>(len));
}

ChunkReader reader_for(int mmcType) {
    const auto row =
        std::find_if(std::begin(kMappers), std::end(kMappers),
                     [mmcType](const MapperRow& candidate) { return candidate.mmcType == mmcType; });
    return row == std::end(kMappers) ? nullptr : row->reader;
}

}  // namespace

bool msx_write_byte(int address, int value) {
    CommandSector write = command_sector(static_cast<uint8_t>(g_msx_mode & 0xFF), MsxOperation::WriteByte,
                                         {{kWriteAddressAt, static_cast<uint32_t>(address), 2},
                                          {kWriteValueAt, static_cast<uint32_t>(value & 0xFF)}});
    return command_ok(write);
}

bool msx_read_ascii16(int offset, void* dst, int len) {
    return read_banked(kAscii16, offset, dst, len);
}
bool msx_read_ascii8(int offset, void* dst, int len) {
    return read_banked(kAscii8, offset, dst, len);
}
bool msx_read_konami5(int offset, void* dst, int len) {
    return read_banked(kKonami5, offset, dst, len);
}
bool msx_read_konami4(int offset, void* dst, int len) {
    return read_banked(kKonami4, offset, dst, len);
}
bool msx_read_game_master2(int offset, void* dst, int len) {
    return read_banked(kGameMaster2, offset, dst, len);
}
bool msx_read_rtype(int offset, void* dst, int len) {
    return read_banked(kRType, offset, dst, len);
}
bool msx_read_fmpac(int offset, void* dst, int len) {
    return read_banked(kFmPac, offset, dst, len);
}
bool msx_read_super_load_runner(int offset, void* dst, int len) {
    return read_banked(kSuperLoadRunner, offset, dst, len);
}
bool msx_read_cross_blaim(int offset, void* dst, int len) {
    return read_banked(kCrossBlaim, offset, dst, len);
}
bool msx_read_korean80(int offset, void* dst, int len) {
    return read_banked(kKorean80, offset, dst, len);
}
bool msx_read_korean126(int offset, void* dst, int len) {
    return read_banked(kKorean126, offset, dst, len);
}
bool msx_read_harry_fox(int offset, void* dst, int len) {
    return read_banked(kHarryFox, offset, dst, len);
}
bool msx_read_synthesizer(int offset, void* dst, int len) {
    return read_banked(kSynthesizer, offset, dst, len);
}
bool msx_read_disk_rom(int offset, void* dst, int len) {
    return read_banked(kDiskRom, offset, dst, len);
}

// The device may be in any mode (another program, a replug, another reader), and the register writes carry
// the mode byte: select as the MSX Info does.
bool msxThreadDump::in_msx_mode() {
    CommandSector select = msx_select_sector();
    return command(select, 0);
}

void msxThreadDump::dump() {
    const int size = std::max(romSize, 0);
    // At least one key block, so the blank test of a small ROM stays inside the buffer.
    DumpBuffer buffer(static_cast<size_t>(std::max(size, kBlankTest)), kChunk);

    if (size <= kSmallLimit) {
        if (!in_msx_mode())
            return;
        progress(1);
        if (!read_chunk(read_window<kFirstWindow>, buffer, 0, size))
            return;
        // Nothing answers at 0x4000-0x5FFF: the ROM sits in the window at 0x8000.
        if (buffer.capacity() >= kBlankTest && crc32_calc(buffer.data(), kBlankTest) == kMsxBlankCrc &&
            !read_chunk(read_window<kSecondWindow>, buffer, 0, size))
            return;
        progress(size);
        save(buffer);
        return;
    }

    if (mmcType == 0) {
        emit log(tr("Debug dump 64K."));
        if (!in_msx_mode())
            return;
        // In one piece: a single chunk of the whole size.
        dump_chunks({size, ChunkProgress::End, true}, read_window<0>, buffer, size);
        return;
    }

    const ChunkReader reader = reader_for(mmcType);
    if (!reader) {
        emit log(tr("Unknow mapper."));
        fail();
        return;
    }
    if (!in_msx_mode())
        return;
    g_msx_reader = reader;
    dump_chunks(kMappedChunks, g_msx_reader, buffer, size);
}
