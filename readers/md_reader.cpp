#include "readers/md_reader.h"

#include <QTextCodec>

#include <array>

#include "readers/command.h"

namespace {

constexpr int kKeyBlock = 8192;

constexpr uint8_t kMdMode = mode_byte(ConsoleCode::Md);
enum class MdOperation : uint8_t { Select = 0x01 };

// Only whole chunks are read; every MD ROM size is a multiple of one.
constexpr ChunkPlan kMdChunks = {131072, ChunkProgress::Start, false};

CommandSector md_select() {
    return command_sector(kMdMode, MdOperation::Select);
}

// The table's texts are GBK whatever the system's code page is.
QString from_gbk(const char* bytes) {
    static QTextCodec* const gbk = QTextCodec::codecForName("GBK");
    return gbk ? gbk->toUnicode(bytes) : QString::fromLatin1(bytes);
}

bool read_md_chunk(int offset, void* dst, int len) {
    return read_ok(offset, dst, static_cast<unsigned>(len));
}

}  // namespace

void mdThreadInfo::identify() {
    CommandSector select = md_select();
    if (!command(select, 0))
        return;

    std::array<uint8_t, kKeyBlock> block{};
    if (!read(0, block.data(), block.size()))
        return;
    const mdGameEntry* game = find_by_key(mdGameTable, mdGameTableSize, crc32_calc(block.data(), kKeyBlock));
    if (!game) {
        not_recognised();
        return;
    }
    emit log(tr("--MD/GENS Cartridge information--"));
    log_literal(tr("Title: ") + from_gbk(game->title));
    log_literal(tr("Year: ") + from_gbk(game->year));
    log_literal(tr("Publisher: ") + from_gbk(game->publisher));
    log_literal(tr("Alt Title: ") + from_gbk(game->altTitle));
    emit log(tr("Size: ") + QString::number(game->romSize / 1024) + tr("KB"));
    select_rom_size(static_cast<int>(game->romSize));
    if (game->romSize == 0)
        not_recognised();
}

void mdThreadDump::dump() {
    const int size = romSize > 0 ? romSize : 0;
    // The device may be in any mode: another program, a replug or another reader may have changed it.
    CommandSector select = md_select();
    if (!command(select, 0))
        return;
    DumpBuffer buffer(static_cast<size_t>(size), kMdChunks.chunk);
    dump_chunks(kMdChunks, read_md_chunk, buffer, size);
}
