/*
 * Sends requests by console name to each family's cartridge maker and sample builder. Each Family
 * row pairs a console with its maker, sampler, mapper names, largest ROM and a sample description.
 * find picks the row and gives a reason when the console is unknown or its row lacks a maker or
 * sampler. Each family checks the mapper before both making and sampling, so a bad mapper fails
 * the same way on both paths.
 */
#include "emulator/cartridge_factory.h"

#include "emulator/forge_crc32.h"
#include "emulator/gb_cartridge.h"
#include "emulator/gba_cartridge.h"
#include "emulator/md_cartridge.h"
#include "emulator/msx_cartridge.h"
#include "emulator/sfc_cartridge.h"
#include "emulator/sms_cartridge.h"

namespace emu {

namespace {

using Maker = std::unique_ptr<Cartridge> (*)(const std::string& mapper, std::vector<uint8_t> rom,
                                             std::string& error);
using Sampler = std::vector<uint8_t> (*)(const std::string& mapper, std::string& error);
using Names = std::vector<std::string> (*)();

// find treats a row with a null make or sample as a family not modelled yet.
struct Family {
    const char* console;
    Maker make;
    Sampler sample;
    Names mappers;
    size_t largest_rom;
    const char* sample_text;
};

// Families with a single cartridge type list no mapper names.
std::vector<std::string> no_mappers() {
    return {};
}

std::vector<std::string> sms_mappers() {
    return {"sega"};
}

// Only the empty mapper is accepted; any name sets error and fails.
bool md_mapper_ok(const std::string& mapper, std::string& error) {
    if (mapper.empty())
        return true;
    error = "the md console has no mapper " + mapper;
    return false;
}

std::unique_ptr<Cartridge> make_md(const std::string& mapper, std::vector<uint8_t> rom, std::string& error) {
    if (!md_mapper_ok(mapper, error))
        return nullptr;
    return std::make_unique<MdCartridge>(std::move(rom));
}

// The client's game tables key a cartridge by the CRC-32 of an 8 KB block; a sample whose block carries the
// key of a row of its size and mapper is recognised and preselected whole.
constexpr size_t kKeyBlock = 8192;

std::vector<uint8_t> sample_md(const std::string& mapper, std::string& error) {
    if (!md_mapper_ok(mapper, error))
        return {};
    // "16 Ton (Jpn, SegaNet)", 256 KB. The forged bytes end the key block; the word after it takes back
    // what they changed in the header's checksum of the words from 0x200 on.
    std::vector<uint8_t> image = MdCartridge::sample(256u << 10);
    // Reads the big-endian 16-bit word at a byte offset.
    const auto word = [&](size_t at) { return static_cast<uint16_t>(image[at] << 8 | image[at + 1]); };
    // 16-bit sum of the two words that end the key block, taken before forging.
    const uint16_t before = static_cast<uint16_t>(word(kKeyBlock - 4) + word(kKeyBlock - 2));
    forge_crc32(image.data(), kKeyBlock, kKeyBlock - 4, 0x5BE684F3);
    const uint16_t after = static_cast<uint16_t>(word(kKeyBlock - 4) + word(kKeyBlock - 2));
    // Adding before minus after to the next word keeps the 16-bit total the same: if the forged
    // pair sums 0x0100 more, that word drops by 0x0100.
    const uint16_t balance = static_cast<uint16_t>(word(kKeyBlock) + before - after);
    image[kKeyBlock] = static_cast<uint8_t>(balance >> 8);
    // Stored back big-endian, the same order word() reads.
    image[kKeyBlock + 1] = static_cast<uint8_t>(balance);
    return image;
}

// GbCartridge::mbc_of decides which names are valid and fills mbc.
bool gb_mapper_ok(const std::string& mapper, GbCartridge::Mbc& mbc, std::string& error) {
    if (GbCartridge::mbc_of(mapper, mbc))
        return true;
    error = "the gb console has no mapper " + mapper;
    return false;
}

std::unique_ptr<Cartridge> make_gb(const std::string& mapper, std::vector<uint8_t> rom, std::string& error) {
    GbCartridge::Mbc mbc;
    if (!gb_mapper_ok(mapper, mbc, error))
        return nullptr;
    return std::make_unique<GbCartridge>(std::move(rom), mbc);
}

// 32 KB without a controller, 256 KB (sixteen banks, as many as MBC2 reaches) with one.
std::vector<uint8_t> sample_gb(const std::string& mapper, std::string& error) {
    GbCartridge::Mbc mbc;
    if (!gb_mapper_ok(mapper, mbc, error))
        return {};
    // The none controller gets 32 KB; every other controller gets 256 KB.
    return GbCartridge::sample(mbc, mbc == GbCartridge::Mbc::none ? 32u << 10 : 256u << 10);
}

bool gba_mapper_ok(const std::string& mapper, std::string& error) {
    if (mapper.empty())
        return true;
    error = "the gba console has no mapper " + mapper;
    return false;
}

std::unique_ptr<Cartridge> make_gba(const std::string& mapper, std::vector<uint8_t> rom, std::string& error) {
    if (!gba_mapper_ok(mapper, error))
        return nullptr;
    return std::make_unique<GbaCartridge>(std::move(rom));
}

std::vector<uint8_t> sample_gba(const std::string& mapper, std::string& error) {
    if (!gba_mapper_ok(mapper, error))
        return {};
    // The game code of "Advance Wars (Euro)", 64 Mbit, the only row that carries it.
    return GbaCartridge::sample(8u << 20, "AWRP");
}

// The Sega mapper is the SMS family's plain cartridge.
bool sms_mapper_ok(const std::string& mapper, std::string& error) {
    // The empty name and "sega" both mean the plain cartridge.
    if (mapper.empty() || mapper == "sega")
        return true;
    error = "the sms console has no mapper " + mapper;
    return false;
}

std::unique_ptr<Cartridge> make_sms(const std::string& mapper, std::vector<uint8_t> rom, std::string& error) {
    if (!sms_mapper_ok(mapper, error))
        return nullptr;
    return std::make_unique<SmsCartridge>(std::move(rom));
}

std::vector<uint8_t> sample_sms(const std::string& mapper, std::string& error) {
    if (!sms_mapper_ok(mapper, error))
        return {};
    return SmsCartridge::sample();
}

bool msx_mapper(const std::string& name, MsxMapper& mapper, std::string& error) {
    if (MsxCartridge::from_name(name, mapper))
        return true;
    error = "the msx console has no mapper " + name;
    return false;
}

std::unique_ptr<Cartridge> make_msx(const std::string& name, std::vector<uint8_t> rom, std::string& error) {
    MsxMapper mapper = MsxMapper::plain;
    if (!msx_mapper(name, mapper, error))
        return nullptr;
    // Both plain mappers require exactly 8, 16 or 32 KB; other mappers accept any size here.
    const bool plain = mapper == MsxMapper::plain || mapper == MsxMapper::plain_8000;
    if (plain && rom.size() != (8u << 10) && rom.size() != (16u << 10) && rom.size() != (32u << 10)) {
        error = "a plain msx rom is 8, 16 or 32 KB";
        return nullptr;
    }
    return std::make_unique<MsxCartridge>(std::move(rom), mapper);
}

std::vector<uint8_t> sample_msx(const std::string& name, std::string& error) {
    MsxMapper mapper = MsxMapper::plain;
    if (!msx_mapper(name, mapper, error))
        return {};
    std::vector<uint8_t> image = MsxCartridge::sample(mapper);
    // The plain cartridge's block at 0x4000 (its first 8 KB) carries the key of "Eagle Fighter", 32 KB,
    // no mapper.
    if (mapper == MsxMapper::plain)
        forge_crc32(image.data(), kKeyBlock, kKeyBlock - 4, 0x7D8C7DFF);
    // Only plain is forged; plain_8000 and the banked mappers return their sample as generated.
    return image;
}

// One row per family; a family without its model yet has a null maker. The largest ROM is that of the
// client's largest ROM SIZE row.
const Family kFamilies[] = {
    // clang-format off
    {"md",  make_md,            sample_md,            no_mappers,                 5u << 20,
     "\"16 Ton (Jpn, SegaNet)\" of the game table, 256 KB"},
    {"sms", make_sms,           sample_sms,           sms_mappers,                1u << 20,
     "128 KB; no game table row, so ROM SIZE is set by hand"},
    {"msx", make_msx,           sample_msx,           MsxCartridge::mapper_names, 2u << 20,
     "without --mapper \"Eagle Fighter\" of the game table, 32 KB, no mapper"},
    {"sfc", make_sfc_cartridge, sample_sfc_cartridge, sfc_mapper_names,           12u << 20,
     "its internal header names title, map and size"},
    {"gb",  make_gb,            sample_gb,            GbCartridge::mapper_names,  8u << 20,
     "its header names title, controller and size"},
    {"gba", make_gba,           sample_gba,           no_mappers,                 64u << 20,
     "game code AWRP, \"Advance Wars (Euro)\" of the game table, 8 MB"},
    // clang-format on
};

// A linear search by exact name. A known console with a missing entry point gives a different
// error from an unknown console, and error is written only on failure.
const Family* find(const std::string& console, std::string& error) {
    for (const Family& family : kFamilies) {
        if (console != family.console)
            continue;
        if (family.make && family.sample)
            return &family;
        error = "no cartridge model for the " + console + " console yet";
        return nullptr;
    }
    error = "unknown console " + console;
    return nullptr;
}

}  // namespace

const std::vector<std::string>& console_names() {
    // Built once, on first call, in table order; initialising a function-local static is
    // thread-safe in C++11 and later.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (const Family& family : kFamilies)
            all.emplace_back(family.console);
        return all;
    }();
    return names;
}

std::unique_ptr<Cartridge> make_cartridge(const std::string& console, const std::string& mapper,
                                          std::vector<uint8_t> rom, std::string& error) {
    const Family* family = find(console, error);
    // rom is moved only into a found family's maker; errors come from find or from the family's
    // mapper check.
    return family ? family->make(mapper, std::move(rom), error) : nullptr;
}

std::vector<uint8_t> sample_rom(const std::string& console, const std::string& mapper, std::string& error) {
    const Family* family = find(console, error);
    // Same lookup as make_cartridge; the sampler's mapper check may set error and return empty.
    return family ? family->sample(mapper, error) : std::vector<uint8_t>{};
}

std::vector<std::string> mapper_names(const std::string& console) {
    std::string error;
    const Family* family = find(console, error);
    // The lookups from here on discard find's reason: an unknown console gives an empty list, 0 or
    // "".
    return family ? family->mappers() : std::vector<std::string>{};
}

size_t largest_rom(const std::string& console) {
    std::string error;
    const Family* family = find(console, error);
    return family ? family->largest_rom : 0;
}

std::string sample_text(const std::string& console) {
    std::string error;
    const Family* family = find(console, error);
    return family ? family->sample_text : std::string{};
}

}  // namespace emu
