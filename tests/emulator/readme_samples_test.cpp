// The README's table of samples: each sample's size and CRC-32 are those of the emulator's own sample image,
// written as karvex logs them after "File CRC: 0x".
#include <gtest/gtest.h>

#include <QString>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "device/crc.h"
#include "emulator/cartridge_factory.h"

namespace emu {
namespace {

// Strips spaces and backticks from both ends, so "` lorom `" becomes "lorom". A cell of only those
// characters becomes empty.
std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" `");
    const size_t last = text.find_last_not_of(" `");
    return first == std::string::npos ? std::string{} : text.substr(first, last - first + 1);
}

// "| a | b |" -> {"a", "b"}, without the backticks of code.
std::vector<std::string> cells_of(const std::string& line) {
    std::vector<std::string> cells;
    // Drops the leading '|'. The trailing '|' ends the last cell, and getline then finds nothing
    // more, so no empty cell is added after it.
    std::istringstream row(line.substr(1));
    for (std::string cell; std::getline(row, cell, '|');)
        cells.push_back(trimmed(cell));
    return cells;
}

struct Figures {
    std::string bytes;
    std::string crc;
};

// The rows of the table whose header names "File CRC", by the family's ./run.sh argument.
std::map<std::string, Figures> readme_figures(std::string& problem) {
    std::ifstream readme(std::string(KARVEX_SOURCE_DIR) + "/README.md");
    if (!readme) {
        problem = "cannot read README.md";
        return {};
    }
    std::map<std::string, Figures> figures;
    std::map<std::string, size_t> column;
    // Uses the first table whose header row names all three columns. Rows before that header are
    // skipped, and the first non-table line after it ends the scan.
    for (std::string line; std::getline(readme, line);) {
        if (line.rfind("|", 0) != 0) {
            if (!column.empty())
                break;
            continue;
        }
        const std::vector<std::string> cells = cells_of(line);
        if (column.empty()) {
            for (size_t i = 0; i < cells.size(); ++i)
                column[cells[i]] = i;
            // If the header lacks a column, the map is cleared and the next table row is tried as
            // a header instead.
            if (!column.count("File CRC") || !column.count("bytes") || !column.count("./run.sh"))
                column.clear();
            continue;
        }
        // Skips the "---" separator row and rows with fewer cells than the header.
        if (cells.size() < column.size() || cells[0].rfind("---", 0) == 0)
            continue;
        // Rows are keyed by the ./run.sh cell. A repeated key keeps the last row, which the
        // row-count check would then catch.
        figures[cells[column["./run.sh"]]] = {cells[column["bytes"]], cells[column["File CRC"]]};
    }
    if (figures.empty())
        problem = "README.md has no table with the columns ./run.sh, bytes and File CRC";
    return figures;
}

TEST(ReadmeSamples, EachSampleHasTheSizeAndCrcOfItsImage) {
    std::string problem;
    const std::map<std::string, Figures> figures = readme_figures(problem);
    ASSERT_FALSE(figures.empty()) << problem;
    // The table must hold exactly one row per console family, no more.
    EXPECT_EQ(figures.size(), console_names().size()) << "one row per family";
    for (const std::string& console : console_names()) {
        std::string error;
        const std::vector<uint8_t> image = sample_rom(console, "", error);
        ASSERT_FALSE(image.empty()) << console << ": " << error;
        const auto row = figures.find(console);
        ASSERT_NE(row, figures.end()) << "README.md has no row for " << console;
        EXPECT_EQ(row->second.bytes, std::to_string(image.size())) << console;
        const uint32_t crc = crc32_calc(image.data(), static_cast<unsigned>(image.size()));
        // The expected CRC text is "0x" followed by lowercase hex without leading zeros.
        EXPECT_EQ(row->second.crc, "0x" + QString::number(crc, 16).toStdString()) << console;
    }
}

}  // namespace
}  // namespace emu
