#include "readers/sfc_dump.h"

#include <algorithm>

#include "readers/sfc_info.h"

ChunkReader g_sfc_reader = nullptr;

namespace {

constexpr ChunkPlan kSfcChunks = {0x8000, ChunkProgress::CappedEnd, true};
constexpr int kAnySize = -1;

// LoROM cartridges above 2 MB get two writes at $00:7F52 before the chunk at 2 MB.
constexpr int kLoRomSwitchOffset = 0x200000;
constexpr int kLoRomSwitchAddress = 0x007F52;
// The 48-Mbit map: the value at $00:4804 picks the megabyte shown at $C0:0000-$CF:FFFF.
constexpr int kMegabyteRegister = 0x004804;
constexpr uint32_t kMegabyteWindow = 0xC00000;
constexpr uint32_t kMegabyteMask = 0xFFFFF;

struct MapChoice {
    int mmcType;
    int romSize;  // kAnySize for every size
    ChunkReader reader;
};

// The first row that fits wins. MMC TYPE 4 ("96M ROM") has no map: reading nothing would save a file of
// zeros and call it a success.
constexpr MapChoice kMaps[] = {
    {1, 0x600000, sfc_read_lorom_6m},
    {1, kAnySize, sfc_read_lorom},
    {2, kAnySize, sfc_read_hirom},
    {3, kAnySize, sfc_read_exhirom},
};

}  // namespace

ChunkReader sfc_map_for(int mmcType, int romSize) {
    for (const MapChoice& choice : kMaps) {
        if (choice.mmcType == mmcType && (choice.romSize == kAnySize || choice.romSize == romSize))
            return choice.reader;
    }
    return nullptr;
}

bool sfc_read_lorom(int offset, void* dst, int len) {
    if (offset == kLoRomSwitchOffset &&
        !(sfc_write_byte(kLoRomSwitchAddress, 0) && sfc_write_byte(kLoRomSwitchAddress, 1))) {
        return false;
    }
    // Bank offset / 32 KB, upper half; the low 15 bits of offset are not used.
    const uint32_t bus = (((static_cast<uint32_t>(offset) >> 15) << 16) | 0x8000u) & 0xFFFFFFu;
    return sfc_read_a23(static_cast<int>(bus), dst, len);
}

bool sfc_read_lorom_6m(int offset, void* dst, int len) {
    const uint32_t rom = static_cast<uint32_t>(offset);
    if ((rom & kMegabyteMask) == 0 && !sfc_write_byte(kMegabyteRegister, static_cast<int>(rom >> 20)))
        return false;
    return sfc_read_a23(static_cast<int>(kMegabyteWindow | (rom & kMegabyteMask)), dst, len);
}

bool sfc_read_hirom(int offset, void* dst, int len) {
    const uint32_t rom = static_cast<uint32_t>(offset);
    // The first 4 MB at banks $C0-$FF, the rest at banks $80-$BF.
    const uint32_t bus = rom < 0x400000u ? rom + 0xC00000u : (rom & 0x3FFFFFu) | 0x800000u;
    return sfc_read_a23(static_cast<int>(bus), dst, len);
}

bool sfc_read_exhirom(int offset, void* dst, int len) {
    const uint32_t rom = static_cast<uint32_t>(offset);
    if (rom < 0x400000u)
        return sfc_read_hirom(offset, dst, len);
    // The upper ROM sits at banks $40-$7F, where bit 23 is clear.
    return sfc_read_a23(static_cast<int>(0x400000u | (rom & 0x3FFFFFu)), dst, len);
}

void sfcThreadDump::dump() {
    CommandSector mode = sfc_mode_sector();
    if (!command(mode, 0))
        return;
    const ChunkReader reader = sfc_map_for(mmcType, romSize);
    if (!reader) {
        emit log(tr("Unknow mapper:") + QString::number(mmcType));
        fail();
        return;
    }
    g_sfc_reader = reader;

    const int size = std::max(romSize, 0);
    DumpBuffer buffer(static_cast<size_t>(size), kSfcChunks.chunk);
    dump_chunks(kSfcChunks, g_sfc_reader, buffer, size);
}
