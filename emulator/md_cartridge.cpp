/*
 * Shows a Mega Drive ROM linearly across the whole data file and answers reads only in MD mode;
 * command does nothing but track the mode. sample builds an image of at least 1 KB with a vector
 * table, header text, ROM range and checksum.
 */
#include "emulator/md_cartridge.h"

#include <algorithm>
#include <cstring>

namespace emu {

namespace {

void put_be32(std::vector<uint8_t>& image, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        image[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// Fills width with spaces, then copies at most width characters with no terminator; empty text
// leaves only spaces.
void put_text(std::vector<uint8_t>& image, size_t at, size_t width, const char* text) {
    std::memset(image.data() + at, ' ', width);
    std::memcpy(image.data() + at, text, std::min(width, std::strlen(text)));
}

}  // namespace

MdCartridge::MdCartridge(std::vector<uint8_t> rom) : bus_(std::move(rom)) {
    bus_.map(0, kDataFileSize, 0);
}

void MdCartridge::command(const uint8_t* sector) {
    modes_.feed(sector);
}

void MdCartridge::read(uint32_t offset, uint8_t* out, size_t len) {
    if (modes_.mode() == Mode::md)
        bus_.read(offset, out, len);
}

std::vector<uint8_t> MdCartridge::sample(size_t size) {
    // The image is at least 1 KB, so every fixed offset written below fits.
    size = std::max<size_t>(size, 0x400);
    std::vector<uint8_t> image = random_image(size, 0x4D44);

    // 68000 vectors: stack at the top of work RAM, every other vector at the entry point, which loops.
    put_be32(image, 0, 0x00FFFE00);
    for (size_t at = 4; at < 0x100; at += 4)
        put_be32(image, at, 0x200);
    image[0x200] = 0x60;
    image[0x201] = 0xFE;

    put_text(image, 0x100, 16, "SEGA MEGA DRIVE");
    put_text(image, 0x110, 16, "(C)ORVN 2024.JAN");
    put_text(image, 0x120, 48, "ORVANE SAMPLE CARTRIDGE");
    put_text(image, 0x150, 48, "ORVANE SAMPLE CARTRIDGE");
    put_text(image, 0x180, 14, "GM 00000000-00");
    put_text(image, 0x190, 16, "J");
    put_be32(image, 0x1A0, 0);
    put_be32(image, 0x1A4, static_cast<uint32_t>(size - 1));
    put_be32(image, 0x1A8, 0x00FF0000);
    put_be32(image, 0x1AC, 0x00FFFFFF);
    put_text(image, 0x1B0, 12, "");
    put_text(image, 0x1BC, 12, "");
    put_text(image, 0x1C8, 40, "");
    put_text(image, 0x1F0, 16, "JUE");

    // Takes a wrapping 16-bit sum of big-endian words from 0x200; an odd last byte is left out.
    // The header lies below 0x200, so storing the sum does not change it.
    uint16_t checksum = 0;
    for (size_t at = 0x200; at + 1 < size; at += 2) {
        checksum = static_cast<uint16_t>(checksum + ((image[at] << 8) | image[at + 1]));
    }
    image[0x18E] = static_cast<uint8_t>(checksum >> 8);
    image[0x18F] = static_cast<uint8_t>(checksum);
    return image;
}

}  // namespace emu
