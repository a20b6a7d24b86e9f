#include "emulator/msx_cartridge.h"

#include <algorithm>

namespace emu {

namespace {

constexpr uint32_t kBus = 0x10000;
constexpr unsigned kMaxPages = 8;
constexpr uint8_t kWriteCommand = 0x03;

// R-Type's register: with bit 4 set it picks among banks 16 to 23, else among 0 to 15.
int rtype_bank(uint8_t value) {
    return (value & 0x10) ? (value & 0x17) : (value & 0x0F);
}
// Harry Fox: one value picks a 32 KB bank, whose halves show at 0x4000 and 0x8000.
int first_half(uint8_t value) {
    return 2 * value;
}
int second_half(uint8_t value) {
    return 2 * value + 1;
}

struct MsxRegister {
    uint16_t from;
    uint16_t to;  // writes to [from, to] set the bank of page
    uint8_t page;
    int (*bank)(uint8_t value);  // nullptr: the value is the bank number
};

}  // namespace

// How one mapper maps its image: the bus is cut into pages of window bytes, each showing one bank of the
// image (bank numbers wrap at the image's end) or nothing; the registers move the banks. A window of 0
// means no mapper: the image lies at linear_base, up to bus address linear_end.
struct MsxMapperModel {
    MsxMapper mapper;
    const char* name;
    uint32_t window;
    int power_on[kMaxPages];
    MsxRegister registers[4];
    uint32_t linear_base;
    uint32_t linear_end;
    uint32_t sample_size;
};

namespace {

constexpr int N = -1;  // a page that nothing answers

// The ASCII and Konami mappers as the chips decode them; the others as far as their dumps rely on them.
const MsxMapperModel kModels[] = {
    {MsxMapper::plain, "plain", 0, {}, {}, 0x4000, kBus, 32u << 10},
    {MsxMapper::plain_8000, "plain-8000", 0, {}, {}, 0x8000, kBus, 16u << 10},
    {MsxMapper::ascii8,
     "ascii8",
     0x2000,
     {N, N, 0, 0, 0, 0, N, N},
     {{0x6000, 0x67FF, 2, nullptr},
      {0x6800, 0x6FFF, 3, nullptr},
      {0x7000, 0x77FF, 4, nullptr},
      {0x7800, 0x7FFF, 5, nullptr}},
     0,
     0,
     128u << 10},
    {MsxMapper::ascii16,
     "ascii16",
     0x4000,
     {N, 0, 0, N},
     {{0x6000, 0x67FF, 1, nullptr}, {0x7000, 0x77FF, 2, nullptr}},
     0,
     0,
     128u << 10},
    // 0x4000-0x5FFF always shows bank 0.
    {MsxMapper::konami,
     "konami",
     0x2000,
     {N, N, 0, 1, 2, 3, N, N},
     {{0x6000, 0x7FFF, 3, nullptr}, {0x8000, 0x9FFF, 4, nullptr}, {0xA000, 0xBFFF, 5, nullptr}},
     0,
     0,
     128u << 10},
    {MsxMapper::konami_scc,
     "konami-scc",
     0x2000,
     {N, N, 0, 1, 2, 3, N, N},
     {{0x5000, 0x57FF, 2, nullptr},
      {0x7000, 0x77FF, 3, nullptr},
      {0x9000, 0x97FF, 4, nullptr},
      {0xB000, 0xB7FF, 5, nullptr}},
     0,
     0,
     128u << 10},
    {MsxMapper::game_master2,
     "game-master2",
     0x2000,
     {N, N, 0, 1, 2, 3, N, N},
     {{0x6000, 0x6FFF, 3, nullptr}, {0x8000, 0x8FFF, 4, nullptr}, {0xA000, 0xAFFF, 5, nullptr}},
     0,
     0,
     128u << 10},
    // 0x4000-0x7FFF always shows bank 23.
    {MsxMapper::rtype, "rtype", 0x4000, {N, 0x17, 0, N}, {{0x7000, 0x7FFF, 2, rtype_bank}}, 0, 0, 384u << 10},
    {MsxMapper::fmpac, "fmpac", 0x4000, {N, 0, N, N}, {{0x7FF7, 0x7FF7, 1, nullptr}}, 0, 0, 64u << 10},
    {MsxMapper::super_load_runner,
     "super-load-runner",
     0x4000,
     {N, N, 0, N},
     {{0x0000, 0x0000, 2, nullptr}},
     0,
     0,
     128u << 10},
    {MsxMapper::cross_blaim,
     "cross-blaim",
     0x4000,
     {N, 0, 0, N},
     {{0x4045, 0x4045, 2, nullptr}},
     0,
     0,
     64u << 10},
    {MsxMapper::korean80,
     "korean80",
     0x2000,
     {N, N, 0, 1, 2, 3, N, N},
     {{0x4000, 0x4000, 2, nullptr},
      {0x4001, 0x4001, 3, nullptr},
      {0x4002, 0x4002, 4, nullptr},
      {0x4003, 0x4003, 5, nullptr}},
     0,
     0,
     512u << 10},
    {MsxMapper::korean126,
     "korean126",
     0x4000,
     {N, 0, 1, N},
     {{0x4000, 0x4000, 1, nullptr}, {0x4001, 0x4001, 2, nullptr}},
     0,
     0,
     1024u << 10},
    {MsxMapper::harry_fox,
     "harry-fox",
     0x4000,
     {N, 0, 1, N},
     {{0x6000, 0x6FFF, 1, first_half}, {0x7000, 0x7FFF, 2, second_half}},
     0,
     0,
     64u << 10},
    // Read linearly from 0x4000 on, past the 64 KB bus where the image is larger.
    {MsxMapper::synthesizer, "synthesizer", 0, {}, {}, 0x4000, kDataFileSize, 32u << 10},
    {MsxMapper::disk_rom, "disk-rom", 0, {}, {}, 0x4000, kDataFileSize, 16u << 10},
};

const MsxMapperModel& model_of(MsxMapper mapper) {
    for (const MsxMapperModel& model : kModels) {
        if (model.mapper == mapper)
            return model;
    }
    return kModels[0];
}

unsigned pages_of(const MsxMapperModel& model) {
    return model.window ? kBus / model.window : 0;
}

void put_le16(std::vector<uint8_t>& image, size_t at, uint32_t value) {
    image[at] = static_cast<uint8_t>(value);
    image[at + 1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

MsxCartridge::MsxCartridge(std::vector<uint8_t> rom, MsxMapper mapper)
    : model_(model_of(mapper)), bus_(std::move(rom)), banks_(pages_of(model_), N) {
    power_on();
}

void MsxCartridge::power_on() {
    bus_.clear();
    if (!model_.window) {
        bus_.map(model_.linear_base, model_.linear_end - model_.linear_base, 0);
        return;
    }
    for (unsigned page = 0; page < banks_.size(); ++page) {
        banks_[page] = model_.power_on[page];
        show(page);
    }
}

void MsxCartridge::show(unsigned page) {
    const uint32_t at = page * model_.window;
    if (banks_[page] < 0) {
        bus_.unmap(at);
        return;
    }
    const uint64_t size = bus_.rom().size();
    const uint64_t count = std::max<uint64_t>(1, (size + model_.window - 1) / model_.window);
    bus_.map(at, model_.window, (static_cast<uint64_t>(banks_[page]) % count) * model_.window);
}

void MsxCartridge::write(uint32_t address, uint8_t value) {
    for (const MsxRegister& reg : model_.registers) {
        if (!model_.window || address < reg.from || address > reg.to || reg.page >= banks_.size())
            continue;
        banks_[reg.page] = reg.bank ? reg.bank(value) : value;
        show(reg.page);
        return;
    }
}

void MsxCartridge::command(const uint8_t* sector) {
    if (modes_.feed(sector)) {
        if (modes_.mode() == Mode::msx)
            power_on();
        return;
    }
    if (modes_.mode() == Mode::msx && sector[1] == modes_.mode_byte() && sector[2] == kWriteCommand)
        write(le16(sector + 4), sector[12]);
}

void MsxCartridge::read(uint32_t offset, uint8_t* out, size_t len) {
    if (modes_.mode() == Mode::msx)
        bus_.read(offset, out, len);
}

std::string MsxCartridge::name(MsxMapper mapper) {
    return model_of(mapper).name;
}

bool MsxCartridge::from_name(const std::string& name, MsxMapper& mapper) {
    if (name.empty()) {
        mapper = MsxMapper::plain;
        return true;
    }
    for (const MsxMapperModel& model : kModels) {
        if (name == model.name) {
            mapper = model.mapper;
            return true;
        }
    }
    return false;
}

std::vector<std::string> MsxCartridge::mapper_names() {
    std::vector<std::string> names;
    for (const MsxMapperModel& model : kModels)
        names.emplace_back(model.name);
    return names;
}

std::vector<uint8_t> MsxCartridge::sample(MsxMapper mapper) {
    const MsxMapperModel& model = model_of(mapper);
    std::vector<uint8_t> image = random_image(model.sample_size, 0x4D5358);

    // The header at the image's start: "AB", the entry point where bank 0 shows at power-on, no BASIC
    // statement, device or text handler, reserved bytes zero; the entry point loops on itself.
    uint32_t start = model.linear_base;
    for (unsigned page = 0; page < pages_of(model); ++page) {
        if (model.power_on[page] == 0) {
            start = page * model.window;
            break;
        }
    }
    image[0] = 'A';
    image[1] = 'B';
    put_le16(image, 2, start + 0x10);
    std::fill(image.begin() + 4, image.begin() + 0x10, 0);
    image[0x10] = 0x18;  // JR to itself
    image[0x11] = 0xFE;
    return image;
}

}  // namespace emu
