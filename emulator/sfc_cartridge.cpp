/*
 * Maps a Super Famicom ROM into a 24-bit bus through the bank ranges of the chosen layout,
 * wrapping each ROM offset to the ROM size. The 48mbit layout adds a 1 MB window at 0xC00000 that
 * a write to 0x004804 moves. In SFC mode, command 04 sets address bit 23, which read ORs into
 * every offset, and command 03 carries that write. The free functions turn a mapper name into a
 * layout, and sample builds an image with a valid internal header.
 */
#include "emulator/sfc_cartridge.h"

#include <algorithm>
#include <cstring>

namespace emu {

namespace {

constexpr uint8_t kSfcMode = 0x0F;
constexpr uint8_t kWriteByte = 0x03;
constexpr uint8_t kAddressBit23 = 0x04;

constexpr uint32_t kMegabyteRegister = 0x004804;
constexpr uint32_t kMegabyteWindow = 0xC00000;
constexpr uint32_t kMegabyte = 0x100000;

// A run of banks that show one window of the ROM each: bank b shows size bytes at bus b:from, taken from ROM
// offset (b & bank_mask) << bank_shift, plus rom_from, plus low_banks_base for banks $00-$7F.
struct BankRange {
    SfcMap map;
    uint8_t first;
    uint8_t last;
    uint32_t from;
    uint32_t size;
    uint8_t bank_mask;
    uint8_t bank_shift;
    uint32_t rom_from;
    uint32_t low_banks_base;
};

// Traced examples: LoROM bank 0x81 shows ROM (0x81 & 0x7F) << 15 = 0x8000 at 0x81:8000. HiROM bank
// 0x00 shows ROM from 0x8000, the upper half of ROM bank 0. ExHiROM bank 0x40 adds 0x400000.
// 48mbit covers only the first 2 MB, in 32 KB steps.
constexpr BankRange kBankRanges[] = {
    {SfcMap::lorom, 0x00, 0xFF, 0x8000, 0x8000, 0x7F, 15, 0, 0},

    {SfcMap::hirom, 0x00, 0x3F, 0x8000, 0x8000, 0x3F, 16, 0x8000, 0},
    {SfcMap::hirom, 0x40, 0x7F, 0x0000, 0x10000, 0x3F, 16, 0, 0},
    {SfcMap::hirom, 0x80, 0xBF, 0x8000, 0x8000, 0x3F, 16, 0x8000, 0},
    {SfcMap::hirom, 0xC0, 0xFF, 0x0000, 0x10000, 0x3F, 16, 0, 0},

    {SfcMap::exhirom, 0x00, 0x3F, 0x8000, 0x8000, 0x3F, 16, 0x8000, 0x400000},
    {SfcMap::exhirom, 0x40, 0x7F, 0x0000, 0x10000, 0x3F, 16, 0, 0x400000},
    {SfcMap::exhirom, 0x80, 0xBF, 0x8000, 0x8000, 0x3F, 16, 0x8000, 0},
    {SfcMap::exhirom, 0xC0, 0xFF, 0x0000, 0x10000, 0x3F, 16, 0, 0},

    {SfcMap::mbit48, 0x00, 0x3F, 0x8000, 0x8000, 0x3F, 15, 0, 0},
    {SfcMap::mbit48, 0x80, 0xBF, 0x8000, 0x8000, 0x3F, 15, 0, 0},
};

struct MapFacts {
    SfcMap map;
    const char* name;
    uint32_t header;  // ROM offset of the internal header
    uint32_t sample_size;
    uint8_t map_mode;
    uint8_t chip_type;
};

// facts() falls back to the LoROM row for an unlisted map.
constexpr MapFacts kMaps[] = {
    {SfcMap::lorom, "lorom", 0x7FC0, 0x20000, 0x20, 0x00},
    {SfcMap::hirom, "hirom", 0xFFC0, 0x80000, 0x21, 0x00},
    {SfcMap::exhirom, "exhirom", 0x40FFC0, 0x600000, 0x25, 0x00},
    {SfcMap::mbit48, "48mbit", 0x7FC0, 0x600000, 0x32, 0x43},
};

const MapFacts& facts(SfcMap map) {
    for (const MapFacts& f : kMaps) {
        if (f.map == map)
            return f;
    }
    return kMaps[0];
}

// Internal header fields, from $00:FFC0.
constexpr uint32_t kTitle = 0x00;
constexpr uint32_t kTitleLength = 21;
constexpr uint32_t kMapMode = 0x15;
constexpr uint32_t kChipType = 0x16;
constexpr uint32_t kRomSize = 0x17;
constexpr uint32_t kRamSize = 0x18;
constexpr uint32_t kDestination = 0x19;
constexpr uint32_t kDeveloper = 0x1A;
constexpr uint32_t kVersion = 0x1B;
constexpr uint32_t kComplement = 0x1C;
constexpr uint32_t kChecksum = 0x1E;
constexpr uint32_t kResetVector = 0x3C;

// The 16-bit sum of the image as the console's checksum counts it: the largest power-of-two part once, and
// the rest repeated until it is as long again.
uint16_t checksum(const std::vector<uint8_t>& image) {
    // Example with a 6 MB image: whole becomes 4 MB and rest 2 MB, so the second loop adds the
    // last 2 MB twice. For a power-of-two size rest is 0 and the second loop adds nothing.
    size_t whole = 1;
    while (whole * 2 <= image.size())
        whole *= 2;
    uint32_t sum = 0;
    for (size_t at = 0; at < whole; ++at)
        sum += image[at];
    const size_t rest = image.size() - whole;
    for (size_t n = 0; rest && n < whole; ++n)
        sum += image[whole + n % rest];
    return static_cast<uint16_t>(sum);
}

// Finds the smallest e for which 1 KB << e is at least size: 128 KB gives 7, and 6 MB gives 13.
uint8_t size_exponent(size_t size) {
    uint8_t exponent = 0;
    while ((size_t{1024} << exponent) < size)
        ++exponent;
    return exponent;
}

// An empty name means lorom. On failure, map is left alone and error quotes the name as given.
bool map_named(const std::string& mapper, SfcMap& map, std::string& error) {
    const std::string name = mapper.empty() ? "lorom" : mapper;
    for (const MapFacts& f : kMaps) {
        if (name == f.name) {
            map = f.map;
            return true;
        }
    }
    error = "the sfc console has no mapper " + mapper;
    return false;
}

}  // namespace

// Returns null, with error set, for an unknown mapper.
std::unique_ptr<Cartridge> make_sfc_cartridge(const std::string& mapper, std::vector<uint8_t> rom,
                                              std::string& error) {
    SfcMap map = SfcMap::lorom;
    if (!map_named(mapper, map, error))
        return nullptr;
    return std::make_unique<SfcCartridge>(std::move(rom), map);
}

std::vector<uint8_t> sample_sfc_cartridge(const std::string& mapper, std::string& error) {
    SfcMap map = SfcMap::lorom;
    if (!map_named(mapper, map, error))
        return {};
    return SfcCartridge::sample(map);
}

std::vector<std::string> sfc_mapper_names() {
    std::vector<std::string> names;
    for (const MapFacts& f : kMaps)
        names.emplace_back(f.name);
    return names;
}

SfcCartridge::SfcCartridge(std::vector<uint8_t> rom, SfcMap map) : map_(map), bus_(std::move(rom)) {
    map_rom();
}

// Wraps ROM offsets so that banks past the end mirror the start; with a 1 MB ROM, offset 0x100000
// maps to 0. An empty ROM is left unwrapped, which avoids a modulo by zero.
uint64_t SfcCartridge::mirrored(uint64_t rom_offset) const {
    return bus_.rom().empty() ? rom_offset : rom_offset % bus_.rom().size();
}

void SfcCartridge::map_rom() {
    for (const BankRange& range : kBankRanges) {
        if (range.map != map_)
            continue;
        for (uint32_t bank = range.first; bank <= range.last; ++bank) {
            // low_banks_base shifts only the banks below 0x80.
            const uint64_t rom = (bank < 0x80 ? range.low_banks_base : 0) +
                                 (uint64_t{bank & range.bank_mask} << range.bank_shift) + range.rom_from;
            bus_.map(bank << 16 | range.from, range.size, mirrored(rom));
        }
    }
    if (map_ == SfcMap::mbit48)
        map_megabyte();
}

// Shows ROM from megabyte_ * 1 MB at 0xC00000; megabyte_ 3 shows ROM 0x300000.
void SfcCartridge::map_megabyte() {
    bus_.map(kMegabyteWindow, kMegabyte, mirrored(uint64_t{megabyte_} * kMegabyte));
}

// A write takes its address from bytes 3-5, low byte first, and its value from byte 7. It has an
// effect only on the 48mbit register.
void SfcCartridge::command(const uint8_t* sector) {
    if (modes_.feed(sector) || modes_.mode() != Mode::sfc || sector[1] != kSfcMode)
        return;
    switch (sector[2]) {
        case kAddressBit23:
            a23_ = sector[3] ? 1 : 0;
            break;
        case kWriteByte:
            if (map_ == SfcMap::mbit48 &&
                (sector[3] | sector[4] << 8 | sector[5] << 16) == kMegabyteRegister) {
                megabyte_ = sector[7];
                map_megabyte();
            }
            break;
        default:
            break;
    }
}

// With a23_ set, offset 0x8000 reads bus address 0x808000.
void SfcCartridge::read(uint32_t offset, uint8_t* out, size_t len) {
    if (modes_.mode() == Mode::sfc)
        bus_.read(a23_ << 23 | offset, out, len);
}

uint32_t SfcCartridge::header_offset(SfcMap map) {
    return facts(map).header;
}

std::vector<uint8_t> SfcCartridge::sample(SfcMap map) {
    const MapFacts& f = facts(map);
    std::vector<uint8_t> image = random_image(f.sample_size, 0x5346);

    uint8_t* header = image.data() + f.header;
    const char title[] = "ORVANE SAMPLE";
    std::memset(header + kTitle, ' ', kTitleLength);
    std::memcpy(header + kTitle, title, sizeof title - 1);
    header[kMapMode] = f.map_mode;
    header[kChipType] = f.chip_type;
    header[kRomSize] = size_exponent(image.size());
    header[kRamSize] = 0;
    header[kDestination] = 0x01;
    header[kDeveloper] = 0x00;
    header[kVersion] = 0x00;
    // The entry point at $00:8000 loops on itself (BRA -2).
    header[kResetVector] = 0x00;
    header[kResetVector + 1] = 0x80;
    // This is the ROM offset shown at $00:8000: 0 for LoROM and 48mbit, 0x8000 for HiROM, and
    // 0x408000 for ExHiROM through its low_banks_base.
    const uint32_t entry = f.header - 0x7FC0;
    image[entry] = 0x80;
    image[entry + 1] = 0xFE;

    // Complement and checksum bytes always add up to 0x1FE, so the sum can be taken with them in place.
    header[kComplement] = header[kComplement + 1] = 0xFF;
    header[kChecksum] = header[kChecksum + 1] = 0x00;
    const uint16_t sum = checksum(image);
    // The complement and the sum are both stored low byte first.
    const uint16_t complement = static_cast<uint16_t>(~sum);
    header[kComplement] = static_cast<uint8_t>(complement);
    header[kComplement + 1] = static_cast<uint8_t>(complement >> 8);
    header[kChecksum] = static_cast<uint8_t>(sum);
    header[kChecksum + 1] = static_cast<uint8_t>(sum >> 8);
    return image;
}

}  // namespace emu
