"""Disk-image fixtures for the benchmark.

The fixtures are made by make_fixtures (bench/MakeFixtures.cpp) with the disk builders of
the tests and the fuzz corpus; this module only runs it and reads the geometry it prints.
"""

import subprocess

SECTOR = 512
IMAGE_MANAGER_ENTRIES = 45887


class Fixture:
    """The geometry of a fixture: `partitions` maps a partition number to the first
    physical sector and the number of physical sectors a backup of it reads; image spaces
    give `slots`, `slot_first_sector` (of slot 1), `slot_sectors` (physical sectors per
    slot) and `info_sector` (of slot 1)."""

    def __init__(self, text):
        self.partitions = {}
        for line in text.splitlines():
            name, *numbers = line.split()
            if name == "partition":
                number, first, count = map(int, numbers)
                self.partitions[number] = (first, count)
            else:
                setattr(self, name, int(numbers[0]))

    def data_sectors(self, number):
        return self.partitions[number]

    def slot_start(self, slot):
        return self.slot_first_sector + (slot - 1) * self.slot_sectors

    def info_sector_number(self, slot):
        return self.info_sector + (slot - 1) * self.slot_sectors

    def slot_bytes(self, slot):
        """(offset, length) of the whole slot, image-info sector included."""
        return self.slot_start(slot) * SECTOR, self.slot_sectors * SECTOR


def make(maker, kind, path, n):
    out = subprocess.run([maker, kind, path, str(n)], check=True, capture_output=True, text=True)
    return Fixture(out.stdout)


def lba_qd_disk(maker, path, pairs):
    """Workload 1: `pairs` pairs of a plain and a packed QD partition of 65535 sectors."""
    return make(maker, "lba-qd", path, pairs)


def image_space_disk(maker, path, slots):
    """Workload 2: slots 1 to slots-1 hold 1040-sector ED images named as image_name
    gives, the last slot an empty Image Manager table."""
    return make(maker, "image-space", path, slots)


def image_manager_disk(maker, path, heads):
    """Workload 3: 45888 one-cylinder slots of heads x 63 sectors, image infos in the
    first 45887 and an Image Manager table of them all in the last."""
    return make(maker, "image-manager", path, heads)


def image_name(slot):
    return "img%04d" % slot
