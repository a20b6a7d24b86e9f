// Removable volumes of a Linux system: the mount table, sysfs and udev's database.

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "device/platform_posix.h"

namespace platform {
namespace posix {

namespace fs = std::filesystem;

namespace {

// Letters handed out by assign_letters start here, so A to C are never assigned by it.
constexpr char kFirstLetter = 'D';

// An unopenable file gives an empty string, so callers cannot tell a missing file from an empty
// one.
std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return {};
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// With no newline, find gives npos and substr(0, npos) keeps the whole text.
std::string first_line(const fs::path& file) {
    const std::string text = read_text(file);
    return text.substr(0, text.find('\n'));
}

bool is_octal(char c) {
    return c >= '0' && c <= '7';
}

// -1 marks a character that is not a hex digit, which decode_udev_value tests for.
int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// udev writes bytes outside its safe set as \xHH.
std::string decode_udev_value(const std::string& value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        // i + 3 < size requires all four characters of \xHH to lie inside the value; a cut-off
        // "\x4" or a non-hex "\xZZ" is copied unchanged. For example, "a\x20b" becomes "a b".
        if (value[i] == '\\' && i + 3 < value.size() && value[i + 1] == 'x' && hex_value(value[i + 2]) >= 0 &&
            hex_value(value[i + 3]) >= 0) {
            out += static_cast<char>(hex_value(value[i + 2]) * 16 + hex_value(value[i + 3]));
            // Skips the three consumed characters; the loop's ++i steps past the fourth.
            i += 3;
        } else {
            out += value[i];
        }
    }
    return out;
}

// True only for paths strictly below top: with top "/sys", "/sys/a" passes, but "/sys" itself and
// "/sysfs" fail, because the character after the prefix must be '/'.
bool lies_within(const fs::path& path, const fs::path& top) {
    const std::string p = path.native();
    const std::string t = top.native();
    return p.size() > t.size() && p.compare(0, t.size(), t) == 0 && p[t.size()] == '/';
}

}  // namespace

// Reads comma-separated "X=path" entries. An entry shorter than three characters, without '=' at
// index 1, or whose uppercased letter is outside A to Z is skipped. emplace keeps the first path
// for a repeated letter: "e=/a,E=/b" gives {E: "/a"}. Null text gives an empty map.
std::map<char, std::string> parse_drive_list(const char* text) {
    std::map<char, std::string> drives;
    if (text == nullptr)
        return drives;
    std::istringstream in(text);
    std::string entry;
    while (std::getline(in, entry, ',')) {
        if (entry.size() < 3 || entry[1] != '=')
            continue;
        const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(entry[0])));
        if (letter < 'A' || letter > 'Z')
            continue;
        drives.emplace(letter, entry.substr(2));
    }
    return drives;
}

// Trailing slashes are ignored: "/media/usb/" gives "usb". "/" stays "/" because end never drops
// below 1, and a name without a slash comes back whole.
std::string base_name(const std::string& path) {
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/')
        --end;
    const size_t slash = path.rfind('/', end - 1);
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    return end > start ? path.substr(start, end - start) : path.substr(0, end);
}

// Turns three-octal-digit escapes into one byte, for example "My\040Disk" into "My Disk" (0*64 +
// 4*8 + 0 = 32). Any other backslash is kept as it is.
std::string decode_mount_field(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && is_octal(field[i + 1]) && is_octal(field[i + 2]) &&
            is_octal(field[i + 3])) {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                     (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// Splitting on whitespace is sound only because the mount point is escaped. A later line with the
// same mount point overwrites the earlier entry in its original position, so each point appears
// once with the last-listed device. Lines with fewer than five fields are skipped.
std::vector<MountEntry> visible_mounts(const std::string& mountinfo) {
    // Fields: mount id, parent id, major:minor, root, mount point, options, ...
    std::vector<MountEntry> mounts;
    std::istringstream lines(mountinfo);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, mount_point;
        if (!(fields >> id >> parent >> device >> root >> mount_point))
            continue;
        MountEntry entry{device, decode_mount_field(mount_point)};
        bool replaced = false;
        for (MountEntry& earlier : mounts) {
            if (earlier.mount_point == entry.mount_point) {
                earlier = entry;
                replaced = true;
            }
        }
        if (!replaced)
            mounts.push_back(std::move(entry));
    }
    return mounts;
}

// Resolves dev/block/<major:minor> to its canonical sysfs directory, which must stay below the
// canonical root. Any resolve failure gives false.
bool is_removable_disk(const std::string& sys_root, const std::string& device) {
    std::error_code error;
    const fs::path top = fs::canonical(sys_root, error);
    if (error)
        return false;
    fs::path disk = fs::canonical(top / "dev" / "block" / device, error);
    if (error || !lies_within(disk, top))
        return false;
    // A partition directory has a "partition" file; its disk, which holds the "removable" flag, is
    // the parent.
    if (fs::exists(disk / "partition", error))
        disk = disk.parent_path();
    if (first_line(disk / "removable") == "1")
        return true;
    // If the flag is not "1", each ancestor below the root is checked for a subsystem link named
    // "usb", so a USB disk that reports non-removable still counts.
    for (fs::path at = disk; lies_within(at, top); at = at.parent_path()) {
        const fs::path subsystem = fs::read_symlink(at / "subsystem", error);
        if (!error && subsystem.filename() == "usb")
            return true;
    }
    return false;
}

// An encoded label is decoded and returned as soon as it is seen. A plain label is kept, the last
// one winning, and used only when no encoded line appears. An empty record gives "".
std::string udev_label(const std::string& record) {
    static const std::string kEncoded = "E:ID_FS_LABEL_ENC=";
    static const std::string kPlain = "E:ID_FS_LABEL=";
    std::string plain;
    std::istringstream lines(record);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.compare(0, kEncoded.size(), kEncoded) == 0)
            return decode_udev_value(line.substr(kEncoded.size()));
        if (line.compare(0, kPlain.size(), kPlain) == 0)
            plain = line.substr(kPlain.size());
    }
    return plain;
}

std::string mount_label(const std::string& udev_root, const MountEntry& mount) {
    // The udev record file is "b" followed by the major:minor string. With no label, the mount
    // point's last component is used instead.
    const std::string label = udev_label(read_text(fs::path(udev_root) / ("b" + mount.device)));
    return label.empty() ? base_name(mount.mount_point) : label;
}

// Results keep the order of visible_mounts, and only mounts on removable disks are included.
std::vector<RemovableMount> removable_mounts(const std::string& mountinfo, const std::string& sys_root,
                                             const std::string& udev_root) {
    std::vector<RemovableMount> found;
    for (const MountEntry& mount : visible_mounts(mountinfo)) {
        if (!is_removable_disk(sys_root, mount.device))
            continue;
        found.push_back({mount.mount_point, mount.device, mount_label(udev_root, mount)});
    }
    return found;
}

void assign_letters(std::map<std::string, char>& kept, const std::vector<std::string>& mount_points,
                    uint32_t taken) {
    // Bit 0 stands for A. Letters already in kept are marked taken first, so existing assignments
    // are never reused, and kept entries absent from mount_points stay.
    for (const auto& entry : kept)
        taken |= 1u << (entry.second - 'A');
    for (const std::string& mount_point : mount_points) {
        if (kept.count(mount_point))
            continue;
        // Each new mount point gets the lowest free letter from D on. For example, with kept
        // {"/a": 'D'} and E taken, "/b" gets F. When D to Z are all taken, the point gets no
        // letter.
        for (char letter = kFirstLetter; letter <= 'Z'; ++letter) {
            const uint32_t bit = 1u << (letter - 'A');
            if (taken & bit)
                continue;
            kept[mount_point] = letter;
            taken |= bit;
            break;
        }
    }
}

}  // namespace posix
}  // namespace platform
