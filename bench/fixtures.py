#!/usr/bin/env python3
"""Disk-image fixtures for the benchmark.

Every fixture is a raw disk-image file of 512-byte sectors. Physical sector 0 holds the
partition table packed one data byte per 16-bit word (data byte i at sector byte 2i);
image-info sectors, single- and double-density sectors and the Image Manager data are
packed the same way. Plain QD partition sectors use all 512 bytes.

Every region that the program writes back is generated in the form the program writes it
(packed data with zero odd bytes, zero bytes 256-511 in 128-byte sectors), so that a
backup written back leaves the image byte for byte as it was.

Used as a module by bench.py; `fixtures.py DIR` creates the fixtures of bench.py's
default run in DIR.
"""

import os
import random
import struct
import sys

SECTOR = 512

# CHS table (data-byte offsets in sector 0)
CHS_CYLINDERS = 0  # 2 bytes: cylinders - 1
CHS_HEADS = 2  # heads - 1
CHS_SECTORS_PER_TRACK = 3
CHS_PARTITIONS = 4
CHS_DRIVE_BITS = 5
CHS_IMAGE_START = 6  # first image cylinder / 256
CHS_CYLINDERS_PER_IMAGE = 7

# LBA table
LBA_TOTAL = 0  # 4 bytes
LBA_MARKER = 4  # 0xCC 0xC2 0xC1
LBA_VERSION = 7
LBA_ENTRY_SECTORS = 8
LBA_PARTITIONS = 9
LBA_BOOT = 10
LBA_ENTRY_SIZE = 16
LBA_PLAIN_QD = 0x03
LBA_PACKED_QD = 0x83
LBA_FLAGS_ACTIVE_W = 0x03

# Image info (data bytes of a slot's last physical sector)
INFO_NAME_LENGTH = 29
INFO_DENSITY = 30
MARK_SD, MARK_DD, MARK_ED = 0xB3, 0xA4, 0xAD

# Image Manager (image sectors of the last slot)
IM_CONFIG_SECTOR = 1
IM_FIRST_TABLE_SECTOR = 4
IM_ENTRIES_PER_SECTOR = 64
IM_MAX_ENTRIES = 45887
IM_CATEGORIES = [b"game", b"demo", b"util", b"dos", b"misc", b"gfx", b"musx", b"prog", b"dev"]
IM_FLAGS = {MARK_SD: 0x00, MARK_ED: 0x20, MARK_DD: 0x40}


def pack(data):
    """One data byte per 16-bit word: data byte i at byte 2i, zeros elsewhere."""
    assert len(data) <= 256
    sector = bytearray(SECTOR)
    sector[0 : 2 * len(data) : 2] = data
    return bytes(sector)


def screen_code_name(name):
    """An ATASCII image name in the internal screen code of the image-info sector."""
    out = bytearray()
    for c in name.encode("ascii")[:INFO_NAME_LENGTH]:
        out.append(c - 0x20 if 0x20 <= c <= 0x5F else c)
    return bytes(out)


def info_sector(name, marker):
    data = bytearray(256)
    code = screen_code_name(name)
    data[0 : len(code)] = code
    data[INFO_DENSITY] = marker
    return pack(data)


def pattern(seed, size):
    """Deterministic bytes that do not repeat within `size`."""
    return random.Random(seed).randbytes(size)


def packed_tile(seed, sectors, data_bytes):
    """`sectors` physical sectors holding `data_bytes` packed random bytes each."""
    raw = pattern(seed, sectors * data_bytes)
    tile = bytearray(sectors * SECTOR)
    for s in range(sectors):
        base = s * SECTOR
        tile[base : base + 2 * data_bytes : 2] = raw[s * data_bytes : (s + 1) * data_bytes]
    return bytes(tile)


def write_repeated(f, offset, tile, length):
    """Fills `length` bytes from `offset` with copies of `tile`."""
    f.seek(offset)
    while length > 0:
        chunk = tile[:length]
        f.write(chunk)
        length -= len(chunk)


def write_sparse_file(path, size):
    with open(path, "wb") as f:
        f.truncate(size)


# ---------------------------------------------------------------------------------------
# LBA disk of QD partitions (workload 1)


class LbaQdDisk:
    """LBA disk with `pairs` pairs of partitions, each pair a plain and a packed QD
    partition of 65535 usable 512-byte sectors. Partition 2k-1 is plain, 2k packed."""

    PLAIN_PHYSICAL = 65536  # position 0 plus 65535 sectors
    PACKED_PHYSICAL = 2 * 65536

    def __init__(self, path, pairs=1, fill=True):
        self.path = path
        self.partitions = []  # (number, start, physical count, packed)
        start = 1
        for k in range(pairs):
            self.partitions.append((2 * k + 1, start, self.PLAIN_PHYSICAL, False))
            start += self.PLAIN_PHYSICAL
            self.partitions.append((2 * k + 2, start, self.PACKED_PHYSICAL, True))
            start += self.PACKED_PHYSICAL
        self.total_sectors = start
        assert len(self.partitions) <= 15
        self.fill = fill

    def data_sectors(self, number):
        """(first physical sector, count) of what a backup of the partition reads."""
        _, start, physical, packed = self.partitions[number - 1]
        return (start + 2, physical - 2) if packed else (start + 1, physical - 1)

    def create(self):
        table = bytearray(256)
        struct.pack_into("<I", table, LBA_TOTAL, self.total_sectors)
        table[LBA_MARKER : LBA_MARKER + 3] = b"\xcc\xc2\xc1"
        table[LBA_VERSION] = 0x10
        table[LBA_ENTRY_SECTORS] = 0
        table[LBA_PARTITIONS] = len(self.partitions)
        table[LBA_BOOT] = 1
        for number, start, physical, packed in self.partitions:
            e = LBA_ENTRY_SIZE * number
            struct.pack_into("<II", table, e, start, physical)
            table[e + 8] = LBA_PACKED_QD if packed else LBA_PLAIN_QD
            table[e + 9] = LBA_FLAGS_ACTIVE_W
            table[e + 10] = number
        write_sparse_file(self.path, self.total_sectors * SECTOR)
        with open(self.path, "r+b") as f:
            f.write(pack(table))
            if self.fill:
                plain = pattern(1, 2048 * SECTOR)
                packed = packed_tile(2, 2048, 256)
                for number, start, physical, is_packed in self.partitions:
                    write_repeated(
                        f, start * SECTOR, packed if is_packed else plain, physical * SECTOR
                    )


# ---------------------------------------------------------------------------------------
# CHS disks with an image space (workloads 2 and 3)


class ChsImageDisk:
    """CHS disk whose image space starts at cylinder 256, one cylinder per slot."""

    IMAGE_START_CYLINDER = 256

    def __init__(self, path, slots, heads, sectors_per_track):
        self.path = path
        self.slots = slots
        self.heads = heads
        self.spt = sectors_per_track
        self.spc = heads * sectors_per_track
        self.cylinders = self.IMAGE_START_CYLINDER + slots
        assert self.cylinders <= 65536 and heads <= 256 and sectors_per_track <= 255

    def slot_first_sector(self, slot):
        return (self.IMAGE_START_CYLINDER + slot - 1) * self.spc

    def info_sector_number(self, slot):
        return (self.IMAGE_START_CYLINDER + slot) * self.spc - 1

    def slot_bytes(self, slot):
        """(offset, length) of the whole slot, image-info sector included."""
        return self.slot_first_sector(slot) * SECTOR, self.spc * SECTOR

    def create_table(self, f):
        table = bytearray(256)
        struct.pack_into("<H", table, CHS_CYLINDERS, self.cylinders - 1)
        table[CHS_HEADS] = self.heads - 1
        table[CHS_SECTORS_PER_TRACK] = self.spt
        table[CHS_PARTITIONS] = 0
        table[CHS_DRIVE_BITS] = 0
        table[CHS_IMAGE_START] = self.IMAGE_START_CYLINDER // 256
        table[CHS_CYLINDERS_PER_IMAGE] = 1
        f.seek(0)
        f.write(pack(table))

    def write_info(self, f, slot, name, marker):
        f.seek(self.info_sector_number(slot) * SECTOR)
        f.write(info_sector(name, marker))

    def write_image_manager(self, f, entries):
        """Config block and table in the last slot; entries are (slot, flags, category)
        in table order, slot and category counted from 1."""
        config = bytearray(128)
        config[0] = 1
        struct.pack_into("<H", config, 1, len(entries))
        config[3] = 0x81
        for k, name in enumerate(IM_CATEGORIES):
            config[4 + 5 * k : 4 + 5 * k + len(name)] = name
        base = self.slot_first_sector(self.slots)
        f.seek((base + IM_CONFIG_SECTOR - 1) * SECTOR)
        f.write(pack(config))
        for first in range(0, len(entries), IM_ENTRIES_PER_SECTOR):
            table = bytearray(256)
            for i, (slot, flags, category) in enumerate(
                entries[first : first + IM_ENTRIES_PER_SECTOR]
            ):
                struct.pack_into("<HBB", table, 4 * i, slot - 1, flags, category - 1)
            sector = IM_FIRST_TABLE_SECTOR + first // IM_ENTRIES_PER_SECTOR
            f.seek((base + sector - 1) * SECTOR)
            f.write(pack(table))


def image_space_disk(path, slots, fill=True):
    """Workload 2: slots of 1055 image sectors (16 heads x 66 sectors); slots 1 to
    slots-1 hold 1040-sector ED images named img0001..., the last slot an empty Image
    Manager table and no image info."""
    disk = ChsImageDisk(path, slots, heads=16, sectors_per_track=66)
    write_sparse_file(path, disk.cylinders * disk.spc * SECTOR)
    tile = packed_tile(3, 1040, 128) if fill else None
    with open(path, "r+b") as f:
        disk.create_table(f)
        for slot in range(1, slots):
            if tile:
                write_repeated(f, disk.slot_first_sector(slot) * SECTOR, tile, len(tile))
            disk.write_info(f, slot, image_name(slot), MARK_ED)
        disk.write_image_manager(f, [])
    return disk


def image_name(slot):
    return "img%04d" % slot


def image_manager_disk(path, heads, seed=7):
    """Workload 3: 45888 slots of one cylinder (heads x 63 sectors); slots 1 to 45887
    hold image infos with random names and densities (no image data), the last slot an
    Image Manager table of all 45887 in a random order with random categories."""
    slots = IM_MAX_ENTRIES + 1
    disk = ChsImageDisk(path, slots, heads=heads, sectors_per_track=63)
    write_sparse_file(path, disk.cylinders * disk.spc * SECTOR)
    rng = random.Random(seed)
    letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 _-"
    markers = [MARK_SD, MARK_DD, MARK_ED]
    entries = []
    with open(path, "r+b") as f:
        disk.create_table(f)
        for slot in range(1, slots):
            name = "".join(rng.choice(letters) for _ in range(rng.randint(4, 24))).strip()
            name = name or "X"
            marker = rng.choice(markers)
            disk.write_info(f, slot, name, marker)
            flags = IM_FLAGS[marker] | (0x10 if rng.random() < 0.3 else 0)
            entries.append((slot, flags, rng.randint(1, 20)))
        rng.shuffle(entries)
        disk.write_image_manager(f, entries)
        disk.write_info(f, slots, "Velzo Image Manager Config", MARK_DD)
    return disk


def main():
    if len(sys.argv) != 2:
        print("usage: fixtures.py DIR", file=sys.stderr)
        return 2
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    LbaQdDisk(os.path.join(out, "lba-qd.img")).create()
    image_space_disk(os.path.join(out, "image-space.img"), 256)
    image_manager_disk(os.path.join(out, "image-manager.img"), heads=16)
    return 0


if __name__ == "__main__":
    sys.exit(main())
