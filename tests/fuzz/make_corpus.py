#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into corpus/<target>/: a few well-formed cartridges per family
(table hits where a key is known, headers of each kind) and the device-link cases. Run it again after
changing the input layout of a target; the fuzzers only read these files."""

import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def crc_table():
    table = []
    for n in range(256):
        c = n
        for _ in range(8):
            c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
        table.append(c)
    return table


TABLE = crc_table()
BY_TOP = {t >> 24: i for i, t in enumerate(TABLE)}


def forge(buf, pos, target):
    """Sets buf[pos:pos+4] so that the CRC-32 of buf is target."""
    state = zlib.crc32(bytes(buf[:pos])) ^ 0xFFFFFFFF
    # Run back from the final register over the bytes after the four.
    reg = target ^ 0xFFFFFFFF
    for b in reversed(buf[pos + 4:]):
        idx = BY_TOP[reg >> 24]
        reg = (((reg ^ TABLE[idx]) << 8) & 0xFFFFFFFF) | (idx ^ b)
    # The four table indexes that lead from any register to reg.
    idxs = []
    for shift in range(4):
        idx = BY_TOP[(reg >> 24) & 0xFF]
        idxs.insert(0, idx)
        reg = ((reg ^ TABLE[idx]) << 8) & 0xFFFFFFFF
    for i, idx in enumerate(idxs):
        buf[pos + i] = (state ^ idx) & 0xFF
        state = (state >> 8) ^ TABLE[idx]
    assert zlib.crc32(bytes(buf)) == target


def pattern(size, seed):
    out = bytearray(size)
    x = seed
    for i in range(size):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out[i] = (x >> 16) & 0xFF
    return out


def info_input(bus, identity=b"GEN_PCB02_FW310", label=b"ORVANE", fault=0, nth=0):
    return bytes([fault, nth]) + identity.ljust(16, b"\0")[:16] + label.ljust(32, b"\0")[:32] + bytes(bus)


def keyed(size, key, at=0x200, seed=1):
    bus = pattern(size, seed)
    forge(bus, at, key)
    return bus


GB_LOGO = bytes.fromhex(
    "CEED6666CC0D000B03730083000C000D0008111F8889000EDCCC6EE6DDDDD999"
    "BBBB67636E0EECCCDDDC999FBBB9333E")
GBA_LOGO = bytes.fromhex(
    "24FFAE51699AA2213D84820A84E409AD11248B98C0817F21A352BE199309CE20"
    "10464A4AF82731EC58C7E83382E3CEBF85F4DF94CE4B09C194568AC01372A7FC"
    "9F844D73A3CA9A615897A327FC039876231DC7610304AE56BF38840040A70EFD"
    "FF52FE036F9530F197FBC08560D68025A963BE03014E38E2F9A234FFBB3E0344"
    "780090CB88113A9465C07C6387F03CAFD625E48B380AAC7221D4F807")


def gb_bus(kind, rom, ram, title=b"FUZZ", logo=GB_LOGO):
    bus = pattern(8192, 7)
    bus[0x104:0x134] = logo
    bus[0x134:0x144] = title.ljust(16, b"\0")
    bus[0x147], bus[0x148], bus[0x149] = kind, rom, ram
    return bus


def gba_bus(code, logo=GBA_LOGO):
    bus = pattern(1024, 9)
    bus[0x04:0xA0] = logo
    bus[0xA0:0xAC] = b"FUZZ TITLE\0\0"
    bus[0xAC:0xB0] = code
    return bus


def sfc_bus(map_mode, chip, rom_exp, ram, title=b"FUZZ CARTRIDGE"):
    # The key block is bus $00:E000-$00:FFFF; the header sits at 0x1FC0 of it. With an 8 KB bus the bytes
    # at 0x7FDA and 0x7FBD (the SuperFX probes) fall at 0x1FDA and 0x1FBD.
    bus = pattern(8192, 5)
    bus[0x1FC0:0x1FD5] = title.ljust(21, b" ")
    bus[0x1FD5], bus[0x1FD6], bus[0x1FD7], bus[0x1FD8] = map_mode, chip, rom_exp, ram
    return bus


SEEDS = {
    "info_md_fuzzer": {
        "16ton": info_input(keyed(8192, 0x5BE684F3)),
        "unknown": info_input(pattern(8192, 3)),
        "nothing_answers": info_input(b""),
        "failed_key_read": info_input(pattern(8192, 3), fault=1, nth=0),
    },
    "info_sms_fuzzer": {
        "fw310": info_input(pattern(8192, 4)),
        "fw309": info_input(pattern(8192, 4), identity=b"GEN_PCB02_FW309"),
        "negative": info_input(pattern(8192, 4), identity=b"GEN_PCB02_FW-12"),
        "other_device": info_input(pattern(8192, 4), identity=b"MSX_PCB01_FW100"),
    },
    "info_msx_fuzzer": {
        # The bus repeats: an 8 KB one shows the same block at 0x4000 and 0x8000, a 16 KB one its second half
        # at 0x6000, and a 24 KB one its last third at 0x4000 and its middle at 0x8000.
        "konami_at_4000": info_input(keyed(8192, 0x42EDA781), identity=b"MSX_PCB01_FW100"),
        "key_at_8000": info_input(pattern(8192, 6) + keyed(8192, 0x42EDA781) + bytes([0xFF]) * 8192),
        "built_in": info_input(bytes([0xFF]) * 8192 + keyed(8192, 0xE2738B0A)),
        "all_blank": info_input(bytes([0xFF]) * 8192),
        "spy_vs_spy": info_input(keyed(8192, 0x729A5BC1)),
    },
    "info_sfc_fuzzer": {
        "baseball": info_input(keyed(8192, 0xD8D5D4B3, at=0x100)),
        "lorom_header": info_input(sfc_bus(0x20, 0x02, 0x0A, 0x03)),
        "hirom_header": info_input(sfc_bus(0x35, 0x00, 0x0C, 0x00)),
        "chip_45": info_input(sfc_bus(0x20, 0x45, 0x0C, 0x05)),
        "chip_f3": info_input(sfc_bus(0x21, 0xF3, 0x0C, 0x01, title=b"FUZZ C3RTRIDGE")),
        "superfx": info_input(sfc_bus(0x20, 0x15, 0x0A, 0x33, title=b"STARFOX2")),
        "all_ff": info_input(bytes([0xFF]) * 8192),
    },
    "info_gb_fuzzer": {
        "mbc1": info_input(gb_bus(0x03, 0x05, 0x03)),
        "mbc5_big": info_input(gb_bus(0x19, 0x08, 0x04, title=b"SIXTEEN LETTERS!")),
        "odd_codes": info_input(gb_bus(0x0D, 0x53, 0x07, title=b"")),
        "bad_logo": info_input(gb_bus(0x00, 0x00, 0x00, logo=bytes(48))),
    },
    "info_gba_fuzzer": {
        "awrp": info_input(gba_bus(b"AWRP")),
        "aaqp": info_input(gba_bus(b"AAQP")),
        "empty_key": info_input(gba_bus(b"\0\0\0\0")),
        "bad_logo": info_input(gba_bus(b"AWRE", logo=bytes(156))),
    },
    "game_lookup_fuzzer": {
        "md_key": struct.pack("<I", 0x5BE684F3),
        "msx_key": struct.pack("<I", 0xB5CD7016),
        "sfc_key": struct.pack("<I", 0xC13FD83D),
        "block": bytes(pattern(64, 2)),
        "gba_size": " +8388608".encode("utf-16-le"),
        "gba_save": "gba_eeprom_64k".encode("utf-16-le"),
    },
    "sms_identity_fuzzer": {
        "fw310": b"GEN_PCB02_FW310",
        "fw309": b"GEN_PCB02_FW309",
        "negative": b"GEN_PCB02_FW -12",
        "other_device": b"MSX_PCB01_FW100",
        "long_number": b"GEN_PCB02_FW+9999999999999",
    },
    # The last 64 bytes of the key block: the header and the vectors after it.
    "sfc_header_fuzzer": {
        "lorom": bytes(sfc_bus(0x20, 0x02, 0x0A, 0x03)[-64:]),
        "hirom": bytes(sfc_bus(0x35, 0x00, 0x0C, 0x00)[-64:]),
        "mode_one_f5": bytes(sfc_bus(0x3A, 0xF5, 0x0C, 0x02)[-64:]),
        "chip_f3_digit": bytes(sfc_bus(0x21, 0xF3, 0x0C, 0x01, title=b"FUZZ C2RTRIDGE")[-64:]),
        "chip_45": bytes(sfc_bus(0x20, 0x45, 0x0C, 0x05)[-64:]),
        "starfox2": bytes(sfc_bus(0x20, 0x15, 0x0A, 0x33, title=b"STARFOX2")[-64:]),
        "short_title": bytes(sfc_bus(0x20, 0x13, 0x16, 0xFF, title=b"FX\0TITLE")[-64:]),
    },
    # The header's first 0x150 bytes.
    "gb_header_fuzzer": {
        "mbc1": bytes(gb_bus(0x03, 0x05, 0x03)[:0x150]),
        "mbc5_big": bytes(gb_bus(0x19, 0x08, 0x04, title=b"SIXTEEN LETTERS!")[:0x150]),
        "odd_codes": bytes(gb_bus(0x0D, 0x53, 0x07, title=b"")[:0x150]),
        "bad_logo": bytes(gb_bus(0x00, 0x00, 0x00, logo=bytes(48))[:0x150]),
    },
    # The header up to the end of its game code.
    "gba_key_fuzzer": {
        "awrp": bytes(gba_bus(b"AWRP")[:0xB0]),
        "aaqp": bytes(gba_bus(b"AAQP")[:0xB0]),
        "short_code": bytes(gba_bus(b"AW\0P")[:0xB0]),
        "empty_key": bytes(gba_bus(b"\0\0\0\0")[:0xB0]),
    },
    "device_link_fuzzer": {
        # Bytes as the target's data provider takes them: the case comes from the input's last byte.
        "search": bytes(pattern(600, 11)) + b"\x00",
        "read": bytes(pattern(2100, 12)) + b"\x01",
        "seal": bytes(pattern(1100, 13)) + b"\x02",
    },
}


def main():
    for target, seeds in SEEDS.items():
        folder = os.path.join(HERE, "corpus", target)
        os.makedirs(folder, exist_ok=True)
        for name in os.listdir(folder):
            os.remove(os.path.join(folder, name))
        for name, data in seeds.items():
            with open(os.path.join(folder, name), "wb") as out:
                out.write(data)


if __name__ == "__main__":
    main()
