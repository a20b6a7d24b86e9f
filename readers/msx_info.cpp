/*
 * Identifies an MSX cartridge from CRC-32 keys of 8 KB blocks. After selecting MSX mode it hashes
 * the block at bus 0x4000, and hashes the one at 0x8000 when the first is blank. It then looks the
 * key up in the game table; when both blocks are blank it instead compares the block at 0x6000
 * with the one built-in record. A hit is logged, and its ROM size and mapper are sent to the
 * settings page.
 */
#include "readers/msx_info.h"

#include <array>

#include "readers/command.h"

int g_msx_mode = 0;

namespace {

constexpr int kKeyBlock = 8192;
constexpr int kFirstWindow = 0x4000;
constexpr int kSecondWindow = 0x8000;
constexpr int kBuiltInWindow = 0x6000;

QString table_text(const char16_t* text) {
    return QString::fromUtf16(text);
}

}  // namespace

CommandSector msx_select_sector() {
    const bool msx_device = g_device_id[0] == 'M' && g_device_id[1] == 'S' && g_device_id[2] == 'X';
    // Chosen anew on each select, so the MSX Dump's register writes follow the device found last.
    g_msx_mode = msx_device ? kMsxDeviceMode : kMsxMode;
    return command_sector(static_cast<uint8_t>(g_msx_mode), MsxOperation::Select);
}

QStringList msxThreadInfo::game_lines(const msxGameEntry& game) {
    return {tr("Name: ") + table_text(game.name), tr("Company: ") + table_text(game.company),
            tr("Year: ") + table_text(game.year), tr("Mapper: ") + QString::number(game.mapper)};
}

void msxThreadInfo::identify() {
    CommandSector select = msx_select_sector();
    if (!command(select, kFirstWindow))
        return;

    std::array<uint8_t, kKeyBlock> block{};
    // Each call overwrites the one shared block buffer and sets key only after a successful read.
    auto key_at = [&](int window, uint32_t& key) {
        if (!read(window, block.data(), block.size()))
            return false;
        key = crc32_calc(block.data(), kKeyBlock);
        return true;
    };

    uint32_t key = 0;
    if (!key_at(kFirstWindow, key))
        return;
    if (key == kMsxBlankCrc && !key_at(kSecondWindow, key))
        return;

    const msxGameEntry* game = nullptr;
    if (key == kMsxBlankCrc) {
        // Both windows blank: only one cartridge is known by its block at 0x6000, and that block is never
        // looked up in the table.
        uint32_t built_in = 0;
        if (!key_at(kBuiltInWindow, built_in))
            return;
        if (built_in == kMsxBuiltInKey)
            game = &msxBuiltInGame;
    } else {
        game = find_by_key(msxGameTable, msxGameTableSize, key);
    }
    if (!game || game->romSize == 0) {
        not_recognised();
        return;
    }
    for (const QString& line : game_lines(*game))
        log_literal(line);
    select_rom_size(game->romSize);
    select_mmc_type(game->mapper);
}
