/*
 * Checks the text helpers of the POSIX backend: mountinfo escape decoding, choosing the visible
 * mount at each mount point, parsing the ORVANE_DRIVES list, base names, udev labels and
 * drive-letter assignment. FakeSystem then builds a miniature sysfs of folders and symlinks, plus
 * a udev folder, under a temporary root. is_removable_disk follows a major:minor link to a device
 * and looks at its removable file and the bus above it. The last test builds a full backend from a
 * mountinfo file and rewrites that file between calls, so that mounts come and go while assigned
 * letters persist and listed folders override mounts.
 */
#ifndef _WIN32

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "device/device_link.h"
#include "device/platform.h"
#include "device/platform_posix.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace platform::posix;

// Three-digit octal escapes are decoded: \040 is a space, \011 a tab, \012 a newline and \134 a
// backslash. An escape that is cut short or is not octal is kept literally.
TEST(PosixMounts, DecodesMountinfoEscapes) {
    const struct {
        const char* field;
        const char* decoded;
    } cases[] = {
        {"/media/user/MY\\040DISK", "/media/user/MY DISK"},
        {"/mnt/a\\011b", "/mnt/a\tb"},
        {"/mnt/a\\012b", "/mnt/a\nb"},
        {"/mnt/back\\134slash", "/mnt/back\\slash"},
        {"/mnt/\\040\\040", "/mnt/  "},
        {"/mnt/cut\\04", "/mnt/cut\\04"},  // not a whole escape: kept as it is
        {"/mnt/\\9x9", "/mnt/\\9x9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode_mount_field(c.field), c.decoded) << c.field;
}

// Entry 92 has parent 90 and mounts on the same point, so it hides 90. The top mount takes the
// place of the first one at that point, ahead of /run. The line that does not parse is skipped.
TEST(PosixMounts, VisibleMountsTakeTheTopOfEachMountPoint) {
    const std::string mountinfo =
        "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
        "90 27 8:17 / /media/user/MY\\040DISK rw,nosuid shared:1 - vfat /dev/sdb1 rw\n"
        "garbage\n"
        "91 27 0:45 / /run rw - tmpfs tmpfs rw\n"
        "92 90 8:33 / /media/user/MY\\040DISK rw - vfat /dev/sdc1 rw\n";
    const std::vector<MountEntry> mounts = visible_mounts(mountinfo);
    ASSERT_EQ(mounts.size(), 3u);
    EXPECT_EQ(mounts[0].device, "254:0");
    EXPECT_EQ(mounts[0].mount_point, "/");
    EXPECT_EQ(mounts[1].device, "8:33");
    EXPECT_EQ(mounts[1].mount_point, "/media/user/MY DISK");
    EXPECT_EQ(mounts[2].mount_point, "/run");
}

// Letters are uppercased, and the first entry for a letter wins. An entry with a non-letter, no
// '=', an empty path or ':' in place of '=' is dropped, and the valid entries after it still
// parse.
TEST(PosixMounts, ParsesTheDriveList) {
    const struct {
        const char* text;
        std::map<char, std::string> drives;
    } cases[] = {
        {nullptr, {}},
        {"", {}},
        {"G=/media/stick", {{'G', "/media/stick"}}},
        {"g=/a,H=/b/c", {{'G', "/a"}, {'H', "/b/c"}}},
        {"G=/first,G=/second", {{'G', "/first"}}},
        {"1=/x,G,=/y,H=,J:/z,K=/k", {{'K', "/k"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_drive_list(c.text), c.drives) << (c.text ? c.text : "null");
}

TEST(PosixMounts, BaseNames) {
    EXPECT_EQ(base_name("/media/user/STICK"), "STICK");
    // Trailing slashes are removed before the last path component is taken.
    EXPECT_EQ(base_name("/media/user/STICK//"), "STICK");
    EXPECT_EQ(base_name("STICK"), "STICK");
}

// ID_FS_LABEL_ENC wins over ID_FS_LABEL, and its \xHH escapes are decoded: \x20 is a space and
// \x5c a backslash. The incomplete \x2 is kept literally. A record with no label gives an empty
// string.
TEST(PosixMounts, UdevLabels) {
    const struct {
        const char* record;
        const char* label;
    } cases[] = {
        {"S:disk/by-label/CART\nE:ID_FS_LABEL=CART_READER\nE:ID_FS_LABEL_ENC=CART\\x20READER\n",
         "CART READER"},
        {"E:ID_FS_LABEL=PLAIN\n", "PLAIN"},
        {"E:ID_FS_LABEL_ENC=A\\x5cB\\x2\n", "A\\B\\x2"},
        {"E:ID_FS_TYPE=vfat\n", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(udev_label(c.record), c.label) << c.record;
}

// Letters are given out from D upward, skipping those set in the mask. D is taken, so /m/a gets E
// and /m/b gets F.
TEST(PosixMounts, AssignsFreeLettersFromDInTheOrderFirstSeen) {
    std::map<std::string, char> kept;
    const uint32_t d_listed = 1u << ('D' - 'A');
    assign_letters(kept, {"/m/a", "/m/b"}, d_listed);
    EXPECT_EQ(kept, (std::map<std::string, char>{{"/m/a", 'E'}, {"/m/b", 'F'}}));

    // A later scan keeps the letters; one no longer mounted keeps its letter too, so a newcomer never
    // takes it over.
    assign_letters(kept, {"/m/c", "/m/a"}, d_listed);
    assign_letters(kept, {"/m/d"}, 0);
    EXPECT_EQ(kept,
              (std::map<std::string, char>{{"/m/a", 'E'}, {"/m/b", 'F'}, {"/m/c", 'G'}, {"/m/d", 'D'}}));

    std::map<std::string, char> full;
    // 0x1FFFFFF sets bits 0 to 24, which are A to Y. Only Z is left: /m/last gets it and /m/none
    // gets no entry.
    assign_letters(full, {"/m/last", "/m/none"}, 0x1FFFFFFu);  // A to Y taken
    EXPECT_EQ(full, (std::map<std::string, char>{{"/m/last", 'Z'}}));
}

// A made-up sysfs and udev database: a USB reader that reports removable 0, a card slot that reports 1,
// an internal disk, a loop device and a mount without a block device.
class FakeSystem : public ::testing::Test {
protected:
    // Lays out sys/devices folders holding removable and partition files, subsystem links naming
    // the usb and pci buses, sys/dev/block/<major:minor> links to the device folders, and udev
    // records named b<major:minor>.
    void SetUp() override {
        const std::string pci = "sys/devices/pci0000:00/";
        const std::string usb = pci + "0000:00:14.0/usb2/";
        const std::string sdb = usb + "2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb/";
        const std::string sda = pci + "0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda/";
        const std::string mmc = "sys/devices/platform/mmc0/mmc0:0001/block/mmcblk0/";
        const std::string loop = "sys/devices/virtual/block/loop0/";
        root_.write(sdb + "removable", "0\n");
        root_.write(sdb + "sdb1/partition", "1\n");
        root_.write(sda + "removable", "0\n");
        root_.write(sda + "sda1/partition", "1\n");
        root_.write(mmc + "removable", "1\n");
        root_.write(loop + "removable", "0\n");
        // These bus/usb links above sdb are what make 8:17 removable, even though its removable
        // file holds 0.
        link("../../../bus/usb", usb + "subsystem");
        link("../../../../bus/usb", usb + "2-1/subsystem");
        link("../../../bus/pci", pci + "0000:00:17.0/subsystem");
        link("../../" + sdb.substr(4) + "sdb1", "sys/dev/block/8:17");
        link("../../" + sda.substr(4) + "sda1", "sys/dev/block/8:1");
        link("../../" + mmc.substr(4), "sys/dev/block/179:0");
        link("../../" + loop.substr(4), "sys/dev/block/7:0");
        root_.write("udev/b8:17", "E:ID_FS_TYPE=vfat\nE:ID_FS_LABEL_ENC=CART\\x20READER\n");
        root_.write("udev/b8:1", "E:ID_FS_LABEL=SYSTEM\n");
    }

    // Creates the parent folders and then the directory symlink. Because ASSERT_FALSE sits in a
    // helper, a failure returns from link only and SetUp carries on.
    void link(const std::string& target, const std::string& name) {
        std::error_code error;
        std::filesystem::create_directories(std::filesystem::path(root_ / name).parent_path(), error);
        std::filesystem::create_directory_symlink(target, root_ / name, error);
        ASSERT_FALSE(error) << name;
    }

    std::string sys() const { return root_ / "sys"; }
    std::string udev() const { return root_ / "udev"; }

    TempFolder root_;
};

TEST_F(FakeSystem, RemovableDisks) {
    const struct {
        const char* device;
        bool removable;
    } cases[] = {
        {"8:17", true},    // on the USB bus, removable 0
        {"179:0", true},   // removable 1, a whole disk without partitions
        {"8:1", false},    // internal disk
        {"7:0", false},    // loop device
        {"0:45", false},   // no block device
        {"../..", false},  // not a device number
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_removable_disk(sys(), c.device), c.removable) << c.device;
    // A sysfs root that does not exist reports nothing as removable.
    EXPECT_FALSE(is_removable_disk(root_ / "nothing", "8:17"));
}

TEST_F(FakeSystem, RemovableMountsWithTheirLabels) {
    const std::string mountinfo =
        "27 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n"
        "40 27 7:0 / /snap/core rw - squashfs /dev/loop0 ro\n"
        "41 27 0:45 / /run rw - tmpfs tmpfs rw\n"
        "90 27 8:17 / /media/user/MY\\040DISK rw,nosuid - vfat /dev/sdb1 rw\n"
        "91 27 179:0 / /mnt/card rw - vfat /dev/mmcblk0 rw\n";
    // The internal disk, the loop device and the tmpfs mount are filtered out. The two kept mounts
    // come in mountinfo order.
    const std::vector<RemovableMount> mounts = removable_mounts(mountinfo, sys(), udev());
    ASSERT_EQ(mounts.size(), 2u);
    EXPECT_EQ(mounts[0].mount_point, "/media/user/MY DISK");
    EXPECT_EQ(mounts[0].device, "8:17");
    EXPECT_EQ(mounts[0].label, "CART READER");
    EXPECT_EQ(mounts[1].mount_point, "/mnt/card");
    EXPECT_EQ(mounts[1].label, "card");  // no udev record: the mount point's base name
}

// Escapes spaces as \040, as mountinfo does, so that the space in "MY DISK" decodes back to the
// real path.
std::string escaped(const std::string& path) {
    std::string out;
    for (char c : path)
        out += c == ' ' ? std::string("\\040") : std::string(1, c);
    return out;
}

// Sets ORVANE_DRIVES for a scope and unsets it at the end, without restoring any earlier value.
class DriveListGuard {
public:
    explicit DriveListGuard(const std::string& list) { ::setenv("ORVANE_DRIVES", list.c_str(), 1); }
    ~DriveListGuard() { ::unsetenv("ORVANE_DRIVES"); }
};

// The backend over the made-up system: mounts come and go by rewriting its mountinfo.
TEST_F(FakeSystem, MountedDisksBecomeDrives) {
    const std::string stick = root_ / "media/MY DISK";
    const std::string card = root_ / "media/card";
    const std::string other = root_ / "media/other";
    std::vector<uint8_t> identity(kIdentityOffset + 16, 0);
    std::memcpy(identity.data() + kIdentityOffset, "GEN_PCB02_FW310", 15);
    root_.write("media/MY DISK/O-DRIVER.DMP", identity);
    root_.write("media/card/DUMP.ROM", "card");
    root_.write("media/other/DUMP.ROM", "other");
    root_.write("listed/DUMP.ROM", "listed");
    const std::string internal = "27 1 8:1 / / rw - ext4 /dev/sda1 rw\n";
    const std::string stick_line = "90 27 8:17 / " + escaped(stick) + " rw - vfat /dev/sdb1 rw\n";
    const std::string card_line = "91 27 179:0 / " + card + " rw - vfat /dev/mmcblk0 rw\n";
    const std::string other_line = "92 27 8:17 / " + other + " rw - vfat /dev/sdb1 rw\n";
    const auto mount = [&](const std::string& lines) { root_.write("mountinfo", internal + lines); };
    const auto bit = [](char letter) { return 1u << (letter - 'A'); };
    DriveListGuard listed("D=" + (root_ / "listed"));

    mount(stick_line + card_line);
    // The backend takes the mountinfo path, the sysfs root and the udev folder. D is listed, so
    // mounts are lettered from E in mountinfo order: the stick gets E and the card gets F.
    const auto backend = platform::posix::make_backend({root_ / "mountinfo", sys(), udev()});
    EXPECT_EQ(backend->logical_drives(), bit('D') | bit('E') | bit('F'));
    char label[256];
    ASSERT_TRUE(backend->volume_label('E', label, sizeof label));
    EXPECT_STREQ(label, "CART READER");
    ASSERT_TRUE(backend->volume_label('F', label, sizeof label));
    EXPECT_STREQ(label, "card");
    char text[8] = {};
    // F: maps to the card folder, and the 4 bytes of "card" are read.
    EXPECT_EQ(backend->read_uncached("F:\\DUMP.ROM", 0, text, sizeof text), 4);
    EXPECT_STREQ(text, "card");

    {
        // ScopedBackend makes the device-link search use this backend for the block. The search
        // finds the identity file on E.
        platform::ScopedBackend installed(*backend);
        g_drive_letter = 0;
        EXPECT_EQ(open_dump_device(0, nullptr), 1);
        EXPECT_EQ(g_drive_letter, 'E');
        EXPECT_STREQ(g_volume_label, "CART READER");
        g_drive_letter = 0;
    }

    // Unmounted, the stick's letter no longer exists; a newcomer takes the next free letter.
    mount(card_line + other_line);
    EXPECT_FALSE(backend->is_removable('E'));
    EXPECT_EQ(backend->read_uncached("E:\\O-DRIVER.DMP", 0, text, sizeof text), -1);
    EXPECT_EQ(backend->logical_drives(), bit('D') | bit('F') | bit('G'));

    // When the stick is mounted again, it gets its old letter E back.
    mount(stick_line + card_line + other_line);
    EXPECT_EQ(backend->logical_drives(), bit('D') | bit('E') | bit('F') | bit('G'));
    EXPECT_TRUE(backend->is_removable('E'));

    // A listed folder takes its letter before any mount.
    DriveListGuard relisted("E=" + (root_ / "listed"));
    std::memset(text, 0, sizeof text);
    EXPECT_EQ(backend->read_uncached("E:\\DUMP.ROM", 0, text, sizeof text), 6);
    EXPECT_STREQ(text, "listed");
    EXPECT_EQ(backend->logical_drives(), bit('E') | bit('F') | bit('G'));
}

}  // namespace

#endif  // _WIN32
