// The device search over in-memory volumes.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "device/device_link.h"
#include "device/memory_backend.h"

namespace {

using platform::BytesFile;
using platform::MemoryBackend;
using platform::Volume;
using platform::VolumeFile;

// A file whose every read and write fails, standing for an identity that cannot be read.
class FailingFile : public VolumeFile {
public:
    long read(uint32_t, void*, size_t) override { return -1; }
    long write(const void*, size_t) override { return -1; }
};

// An identity file delivering id (its bytes, no NUL) at 0x8000 and nothing after.
std::shared_ptr<VolumeFile> identity(const std::string& id) {
    // The filler puts id at kIdentityOffset, and the file ends right after it.
    std::vector<uint8_t> bytes(kIdentityOffset, 0x55);
    bytes.insert(bytes.end(), id.begin(), id.end());
    return std::make_shared<BytesFile>(bytes);
}

// A removable volume with no files, so it has no identity to find.
Volume removable(const std::string& label) {
    return Volume{true, label, false, {}};
}
Volume device(const std::string& label, const std::string& id) {
    // Pads id with NULs to 16 bytes, so ids here must be at most 16 characters.
    return Volume{true, label, false, {{"O-DRIVER.DMP", identity(id + std::string(16 - id.size(), '\0'))}}};
}
Volume fixed_device(const std::string& label, const std::string& id) {
    Volume volume = device(label, id);
    // The search passes over a volume that is not removable, even though this one holds an
    // identity.
    volume.removable = false;
    return volume;
}
Volume unlabelled_device(const std::string& id) {
    Volume volume = device("", id);
    // A label the search must never report: with label_fails the label read fails, yet the device
    // is still taken, with an empty label.
    volume.label = "NEVER SHOWN";
    volume.label_fails = true;
    return volume;
}
Volume short_identity_device(const std::string& label, const std::string& delivered) {
    // The identity file is named in lower case and delivered unpadded, so the search must find it
    // under that name and zero what was not delivered.
    return Volume{true, label, false, {{"o-driver.dmp", identity(delivered)}}};
}
Volume unreadable_device(const std::string& label) {
    return Volume{true, label, false, {{"O-DRIVER.DMP", std::make_shared<FailingFile>()}}};
}

// Values no search writes, so a case can tell which globals the search left alone.
const char kStaleId[] = "STALE_STALE_STAL";
const char kStaleLabel[] = "STALE";

void reset_globals() {
    g_drive_letter = 0;
    std::memset(g_device_id, 0, sizeof g_device_id);
    // Exactly 16 bytes of stale id with everything after them zero, as the checks at the end of
    // each case expect.
    std::memcpy(g_device_id, kStaleId, 16);
    std::memset(g_volume_label, 0, sizeof g_volume_label);
    std::strcpy(g_volume_label, kStaleLabel);
}

// Distinct letters in the order the search first asked about them.
std::string examined(const MemoryBackend& backend) {
    std::string letters;
    for (char letter : backend.examined()) {
        if (letters.find(letter) == std::string::npos)
            letters += letter;
    }
    return letters;
}

// Reads g_device_id up to its first NUL.
std::string device_id() {
    return std::string(reinterpret_cast<const char*>(g_device_id));
}

// Letters are examined from D: upward and the search stops at the first match, so F is found
// without H being examined; when none matches, the label is left from the last volume examined,
// and the id stays stale unless an identity was read, as the mismatch case shows. A nonzero start
// examines that letter alone and leaves it in g_drive_letter even on failure.
TEST(DeviceSearch, Cases) {
    const struct {
        const char* name;
        std::vector<std::pair<char, Volume>> volumes;
        char start;            // the letter handed to open_dump_device
        const char* expected;  // identity prefix asked for, or null
        int result;
        char letter;
        const char* label;
        const char* id;
        const char* examined;
    } cases[] = {
        {"E: without identity, G: the device",
         {{'E', removable("EMPTY")}, {'G', device("ORVANE", "GEN_PCB02_FW310")}},
         0,
         nullptr,
         1,
         'G',
         "ORVANE",
         "GEN_PCB02_FW310",
         "EG"},
        {"two devices: the first letter wins",
         {{'H', device("SECOND", "MSX_PCB01_FW100")}, {'F', device("FIRST", "GEN_PCB02_FW310")}},
         0,
         nullptr,
         1,
         'F',
         "FIRST",
         "GEN_PCB02_FW310",
         "F"},
        {"no device", {{'E', removable("EMPTY")}}, 0, nullptr, 0, 0, "EMPTY", kStaleId, "E"},
        {"nothing from D: on", {}, 0, nullptr, 0, 0, kStaleLabel, kStaleId, ""},
        {"A:, B: and C: are never examined",
         {{'A', device("A", "GEN_A")}, {'B', device("B", "GEN_B")}, {'C', device("C", "GEN_C")}},
         0,
         nullptr,
         0,
         0,
         kStaleLabel,
         kStaleId,
         ""},
        {"a fixed drive is passed over",
         {{'D', fixed_device("FIXED", "GEN_FIXED")}, {'E', device("ORVANE", "GEN_PCB02_FW310")}},
         0,
         nullptr,
         1,
         'E',
         "ORVANE",
         "GEN_PCB02_FW310",
         "DE"},
        {"an expected identity skips the mismatch",
         {{'E', device("GEN", "GEN_PCB02_FW310")}, {'G', device("MSX", "MSX2_FW100")}},
         0,
         "MSX",
         1,
         'G',
         "MSX",
         "MSX2_FW100",
         "EG"},
        {"a mismatch alone: its identity stays",
         {{'E', device("GEN", "GEN_PCB02_FW310")}},
         0,
         "MSX",
         0,
         0,
         "GEN",
         "GEN_PCB02_FW310",
         "E"},
        {"an unreadable label passes with an empty one",
         {{'G', unlabelled_device("GEN_PCB02_FW310")}},
         0,
         nullptr,
         1,
         'G',
         "",
         "GEN_PCB02_FW310",
         "G"},
        {"a short identity leaves what it delivered and zeros",
         {{'G', short_identity_device("SHORT", "GEN_P")}},
         0,
         nullptr,
         1,
         'G',
         "SHORT",
         "GEN_P",
         "G"},
        {"an identity file that cannot be read is passed over",
         {{'E', unreadable_device("BROKEN")}, {'G', device("ORVANE", "GEN_PCB02_FW310")}},
         0,
         nullptr,
         1,
         'G',
         "ORVANE",
         "GEN_PCB02_FW310",
         "EG"},
        {"a known letter is tested alone",
         {{'F', device("FIRST", "GEN_PCB02_FW310")}, {'H', removable("EMPTY")}},
         'H',
         nullptr,
         0,
         'H',
         "EMPTY",
         kStaleId,
         "H"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryBackend backend;
        for (const auto& volume : c.volumes)
            backend.add_volume(volume.first, volume.second);
        platform::ScopedBackend installed(backend);
        // Runs after the backend is installed and before each search, so every case starts from
        // the stale values.
        reset_globals();

        // A null expected accepts any identity; otherwise it is matched as a prefix, so "MSX"
        // takes G's "MSX2_FW100" and refuses E's.
        const uint8_t* expected = reinterpret_cast<const uint8_t*>(c.expected);
        EXPECT_EQ(open_dump_device(c.start, expected), c.result);
        EXPECT_EQ(g_drive_letter, c.letter);
        EXPECT_STREQ(g_volume_label, c.label);
        EXPECT_EQ(device_id(), c.id);
        EXPECT_EQ(examined(backend), c.examined);
        // Past the 16 id bytes, g_device_id must stay zero in every case, short identities
        // included.
        for (size_t i = 16; i < sizeof g_device_id; ++i)
            ASSERT_EQ(g_device_id[i], 0) << "byte " << i;
    }
}

// The calling order of every reader: open_dump_device(g_drive_letter, nullptr) before each operation.
TEST(DeviceSearch, FoundLetterIsKeptThroughUnplugging) {
    MemoryBackend backend;
    platform::ScopedBackend installed(backend);
    reset_globals();

    // With no volume at all the search fails and the letter stays 0.
    EXPECT_EQ(open_dump_device(g_drive_letter, nullptr), 0);
    EXPECT_EQ(g_drive_letter, 0);

    backend.add_volume('G', device("ORVANE", "GEN_PCB02_FW310"));
    ASSERT_EQ(open_dump_device(g_drive_letter, nullptr), 1);
    EXPECT_EQ(g_drive_letter, 'G');

    backend.remove_volume('G');
    backend.add_volume('F', device("ORVANE", "GEN_PCB02_FW310"));
    backend.clear_examined();
    // With a nonzero letter only G is tried: the device now at F is not found, and G is kept for
    // the next call.
    EXPECT_EQ(open_dump_device(g_drive_letter, nullptr), 0);
    EXPECT_EQ(g_drive_letter, 'G');
    EXPECT_EQ(examined(backend), "G");

    // Back at its letter, with a new label and firmware: both are read afresh.
    backend.add_volume('G', device("RENAMED", "GEN_PCB02_FW320"));
    EXPECT_EQ(open_dump_device(g_drive_letter, nullptr), 1);
    EXPECT_STREQ(g_volume_label, "RENAMED");
    EXPECT_EQ(device_id(), "GEN_PCB02_FW320");
}

}  // namespace
