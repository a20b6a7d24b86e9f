// The device link over volumes whose files come from the fuzzer: the device search and its identity, the
// positioned read at any offset and length, and the command seal at any length.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "device/crc.h"
#include "device/device_link.h"
#include "device/memory_backend.h"

namespace {

// Aborts with a message on a failed check, which libFuzzer reports as a crash together with the
// input that caused it.
void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "device link: %s\n", what);
        std::abort();
    }
}

// Takes a length from 0 to most, then that many bytes; near the end of the input, fewer may come.
std::vector<uint8_t> bytes(FuzzedDataProvider& in, size_t most) {
    return in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, most));
}

// Up to four volumes; the first removable one from D: on with an identity file is the device.
void search(FuzzedDataProvider& in) {
    platform::MemoryBackend backend;
    platform::ScopedBackend installed(backend);
    // Clears what an earlier run left, so a search that finds nothing cannot pass on stale values.
    g_drive_letter = 0;
    std::memset(g_device_id, 0, sizeof g_device_id);

    const int volumes = in.ConsumeIntegralInRange(0, 4);
    for (int i = 0; i < volumes; ++i) {
        const char letter = static_cast<char>('A' + in.ConsumeIntegralInRange(0, 25));
        platform::Volume volume;
        volume.removable = in.ConsumeBool();
        volume.label_fails = in.ConsumeBool();
        volume.label = in.ConsumeRandomLengthString(300);
        if (in.ConsumeBool())
            volume.files["O-DRIVER.DMP"] = std::make_shared<platform::BytesFile>(bytes(in, 0x8000 + 64));
        backend.add_volume(letter, volume);
    }

    // Works out the expected device on its own. Scanning D to Z, it takes the first removable
    // volume whose O-DRIVER.DMP holds more than kIdentityOffset bytes; volumes on A to C never
    // count.
    char expected = 0;
    std::vector<uint8_t> expected_file;
    for (char letter = 'D'; letter <= 'Z' && !expected; ++letter) {
        platform::Volume* volume = backend.volume(letter);
        if (!volume || !volume->removable)
            continue;
        const auto file = volume->files.find("O-DRIVER.DMP");
        if (file == volume->files.end())
            continue;
        // An identity file that holds nothing at the identity's offset marks no device.
        std::vector<uint8_t> held = std::static_pointer_cast<platform::BytesFile>(file->second)->bytes();
        if (held.size() <= kIdentityOffset)
            continue;
        expected = letter;
        expected_file = std::move(held);
    }

    const int found = open_dump_device(0, nullptr);
    check(found == (expected != 0), "the search result");
    check(g_drive_letter == expected, "the letter that the search leaves");
    check(strnlen(reinterpret_cast<const char*>(g_device_id), sizeof g_device_id) <= kIdentityLength,
          "the identity is at most 16 characters");
    check(strnlen(g_volume_label, sizeof g_volume_label) < sizeof g_volume_label, "the label ends");
    if (found) {
        // Identity bytes past the file's end are expected as zeros.
        for (unsigned i = 0; i < kIdentityLength; ++i) {
            const size_t at = kIdentityOffset + i;
            const uint8_t want = at < expected_file.size() ? expected_file[at] : 0;
            check(g_device_id[i] == want, "the identity bytes");
        }
    }
}

// One positioned read into a buffer of exactly the length asked for.
void positioned_read(FuzzedDataProvider& in) {
    platform::MemoryBackend backend;
    platform::ScopedBackend installed(backend);
    const std::vector<uint8_t> file = bytes(in, 12288);
    platform::Volume volume;
    volume.files["DUMP.ROM"] = std::make_shared<platform::BytesFile>(file);
    backend.add_volume('G', volume);

    // Half the time the length falls in 0 to 1100, so both sides of the 1024-byte split between
    // short and long reads come up often.
    const unsigned len =
        in.ConsumeBool() ? in.ConsumeIntegralInRange(0u, 1100u) : in.ConsumeIntegralInRange(0u, 8192u);
    const int offset = in.ConsumeBool() ? in.ConsumeIntegral<int>() : in.ConsumeIntegralInRange(0, 16384);
    std::unique_ptr<uint8_t[]> buf(new uint8_t[len ? len : 1]);
    // The 0xA5 fill marks bytes the read left untouched, since a short read must zero the bytes of
    // its window that did not arrive.
    std::memset(buf.get(), 0xA5, len);

    const int got = read_device_file("G:\\DUMP.ROM", buf.get(), len, offset);
    const uint32_t raw = static_cast<uint32_t>(offset);
    // An offset on a 1 KB boundary is kept whole; any other is rounded down to 1 KB and cut to 24
    // bits. For example, 0x1234 gives position 0x1000 and start 0x234, and -1 gives 0xFFFC00 and
    // start 1023.
    const uint64_t position = raw % 1024 == 0 ? raw : (raw & 0xFFFC00u);
    // A long read delivers from the rounded position up to len bytes or the file's end, whichever
    // comes first.
    if (len >= 1024) {
        const uint64_t left = position < file.size() ? file.size() - position : 0;
        check(got == static_cast<int>(left < len ? left : len), "a long read delivers what the file holds");
        for (int i = 0; i < got; ++i)
            check(buf[i] == file[position + i], "a long read's bytes");
    } else {
        const uint64_t start = raw % 1024;
        // A short read is modelled as a 2048-byte window fetched at position, of which bytes start
        // to start + len are handed back. For a 5000-byte file at offset 0x1234 with len 500,
        // delivered is 904 and counted is 340, so bytes 340 to 499 must be zero.
        const uint64_t delivered =
            position < file.size() ? std::min<uint64_t>(2048, file.size() - position) : 0;
        const uint64_t counted = delivered > start ? std::min<uint64_t>(len, delivered - start) : 0;
        check(got == static_cast<int>(counted), "a short read counts the bytes of its window that arrived");
        for (unsigned i = 0; i < len; ++i) {
            const uint64_t at = position + start + i;
            const uint8_t want = (start + i < 2048 && at < file.size()) ? file[at] : 0;
            check(buf[i] == want, "a short read's bytes");
        }
    }
    check(read_device_file("G:\\DUMP.ROM", nullptr, len, offset) == 0, "a read without a buffer");
}

// Sealing and sending len bytes; every whole sector carries its seal.
void seal(FuzzedDataProvider& in) {
    platform::MemoryBackend backend;
    platform::ScopedBackend installed(backend);
    platform::Volume volume;
    // Kept as a shared pointer so its bytes can be compared after the send.
    auto command_file = std::make_shared<platform::BytesFile>();
    volume.files["CMD.CMD"] = command_file;
    backend.add_volume('G', volume);
    // Set directly, so sending needs no search first.
    g_drive_letter = 'G';

    std::vector<uint8_t> sectors = bytes(in, 3 * kSectorSize);
    const int sent = send_command(sectors.data(), static_cast<unsigned>(sectors.size()));
    check(sent == static_cast<int>(sectors.size()), "every byte is written");
    // Both this check and the seal loop read the caller's own vector, so the seal is expected to
    // be written into it in place as well as into the file.
    check(command_file->bytes() == sectors, "the command file holds the sealed bytes");
    // Only whole sectors are checked. Each must carry 0x5A in byte 0 and the CRC-16 of bytes 0 to
    // 509, high byte first, in bytes 510 and 511.
    for (size_t at = 0; at + kSectorSize <= sectors.size(); at += kSectorSize) {
        const uint8_t* sector = sectors.data() + at;
        const uint16_t crc = crc16_calc(sector, kSectorSize - 2);
        check(sector[0] == 0x5A && sector[510] == (crc >> 8) && sector[511] == (crc & 0xFF), "the seal");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    // Each input picks one of the three checks with its first choice; choice 2 falls to default.
    switch (in.ConsumeIntegralInRange(0, 2)) {
        case 0:
            search(in);
            break;
        case 1:
            positioned_read(in);
            break;
        default:
            seal(in);
            break;
    }
    // Clears the letter so no run starts with a device left from the last.
    g_drive_letter = 0;
    return 0;
}
