#include "emulator/cartridge_factory.h"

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

struct Family {
    const char* console;
    Maker make;
    Sampler sample;
};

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

std::vector<uint8_t> sample_md(const std::string& mapper, std::string& error) {
    if (!md_mapper_ok(mapper, error))
        return {};
    return MdCartridge::sample();
}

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
    return GbaCartridge::sample();
}

// The Sega mapper is the SMS family's plain cartridge.
bool sms_mapper_ok(const std::string& mapper, std::string& error) {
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
    return MsxCartridge::sample(mapper);
}

// One row per family; a family without its model yet has a null maker.
const Family kFamilies[] = {
    // clang-format off
    {"md",  make_md,            sample_md},
    {"sms", make_sms,           sample_sms},
    {"msx", make_msx,           sample_msx},
    {"sfc", make_sfc_cartridge, sample_sfc_cartridge},
    {"gb",  make_gb,            sample_gb},
    {"gba", make_gba,           sample_gba},
    // clang-format on
};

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
    return family ? family->make(mapper, std::move(rom), error) : nullptr;
}

std::vector<uint8_t> sample_rom(const std::string& console, const std::string& mapper, std::string& error) {
    const Family* family = find(console, error);
    return family ? family->sample(mapper, error) : std::vector<uint8_t>{};
}

}  // namespace emu
