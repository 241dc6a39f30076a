#!/usr/bin/env python3
"""Times vuverorov on page-cached disk-image files against dd floors.

Usage: bench.py PROGRAM [WORKDIR]

For every workload the program is run REPS times (environment BENCH_REPS, default 3) and
the best wall time is reported with its CPU time (user + system) and the peak resident
memory of that run, taken from the kernel's accounting of the finished child (wait4, the
source /usr/bin/time uses). The floors are measured the same way in the same run:
- dd bs=512: one 512-byte read (or read and write) call per physical sector, over the
  same number of sectors the program moves: the floor of a one-sector-per-call design;
- dd bs=1M: the same bytes in 1 MiB calls: what the machine can copy at best.
Write floors copy the target sectors onto themselves (dd if=IMG of=IMG conv=notrunc),
so the image keeps its content, and use conv=fsync, since the program flushes the device
at the end of every run that wrote to it.
"""

import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fixtures  # noqa: E402

SECTOR = fixtures.SECTOR
REPS = int(os.environ.get("BENCH_REPS", "3"))
RSS_LIMIT_KIB = 8 * 1024


class Result:
    def __init__(self, wall, cpu, rss_kib, status):
        self.wall, self.cpu, self.rss_kib, self.status = wall, cpu, rss_kib, status


def run_once(argv, cwd, stdout_path):
    with open(stdout_path, "wb") as out:
        start = time.perf_counter()
        proc = subprocess.Popen(argv, cwd=cwd, stdout=out, stderr=subprocess.STDOUT)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    return Result(wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss, proc.returncode)


def measure(argv, cwd, log, setup=None, reps=REPS):
    """Best of `reps` runs; `setup` runs before each one, outside the timing. Dirty pages
    are written out before each run, so a run's fsync pays only for its own writes."""
    best = None
    for _ in range(reps):
        if setup:
            setup()
        os.sync()
        result = run_once(argv, cwd, log)
        if result.status != 0:
            return result
        if best is None or result.wall < best.wall:
            best = result
    return best


def dd(*args):
    return ["dd", *args, "status=none"]


def dd_read_512(image, first, count):
    return dd(f"if={image}", "of=/dev/null", "bs=512", f"skip={first}", f"count={count}")


def dd_read_1m(image, first, count):
    return dd(
        f"if={image}",
        "of=/dev/null",
        "bs=1M",
        "iflag=skip_bytes,count_bytes",
        f"skip={first * SECTOR}",
        f"count={count * SECTOR}",
    )


def dd_write_512(image, first, count):
    return dd(
        f"if={image}",
        f"of={image}",
        "bs=512",
        f"skip={first}",
        f"seek={first}",
        f"count={count}",
        "conv=notrunc,fsync",
    )


def dd_write_1m(image, first, count):
    return dd(
        f"if={image}",
        f"of={image}",
        "bs=1M",
        "iflag=skip_bytes,count_bytes",
        "oflag=seek_bytes",
        f"skip={first * SECTOR}",
        f"seek={first * SECTOR}",
        f"count={count * SECTOR}",
        "conv=notrunc,fsync",
    )


def warm(path, ranges=None):
    """Reads the file, or the given (offset, length) byte ranges of it, into the cache."""
    with open(path, "rb") as f:
        if ranges is None:
            while f.read(1 << 20):
                pass
        else:
            for offset, length in ranges:
                f.seek(offset)
                f.read(length)


def digest(path, offset, length):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        f.seek(offset)
        while length > 0:
            chunk = f.read(min(length, 1 << 20))
            if not chunk:
                break
            h.update(chunk)
            length -= len(chunk)
    return h.hexdigest()


class Snapshot:
    """Saved bytes of a file region, written back before each run of a workload that
    changes them, so every run starts from the same disk."""

    def __init__(self, path, offset, length):
        self.path, self.offset = path, offset
        with open(path, "rb") as f:
            f.seek(offset)
            self.data = f.read(length)

    def restore(self):
        with open(self.path, "r+b") as f:
            f.seek(self.offset)
            f.write(self.data)


def clean_dir(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)


# ---------------------------------------------------------------------------------------
# Report


class Table:
    def __init__(self):
        self.rows = []
        self.notes = []
        self.failures = []

    def add(self, name, result, floor512=None, floor1m=None, target=None, log=None):
        self.rows.append((name, result, floor512, floor1m, target, log))

    def verdict(self, name, ok, text):
        self.notes.append(("met   " if ok else "MISSED") + "  " + text)
        if not ok:
            self.failures.append(name)

    def print(self):
        header = (
            f"{'workload':<44} {'wall s':>7} {'cpu s':>7} {'RSS MiB':>8}"
            f" {'dd512 s':>8} {'x512':>6} {'dd1M s':>7} {'x1M':>6}"
        )
        print()
        print(header)
        print("-" * len(header))
        for name, r, f512, f1m, _, log in self.rows:
            if r.status != 0:
                print(f"{name:<44} FAILED with status {r.status}; see {log}")
                continue
            line = f"{name:<44} {r.wall:7.3f} {r.cpu:7.3f} {r.rss_kib / 1024:8.2f}"
            if f512:
                line += f" {f512.wall:8.3f} {r.wall / f512.wall:6.2f}"
            else:
                line += f" {'':>8} {'':>6}"
            if f1m:
                line += f" {f1m.wall:7.3f} {r.wall / f1m.wall:6.1f}"
            print(line)
        print()
        print("x512 and x1M: the program's wall time divided by the floor's. Write floors")
        print("use conv=fsync (the program flushes the device at the end of a run).")
        print(f"Best of {REPS} runs each.")
        print()
        for note in self.notes:
            print(note)


def check_ratio(table, name, result, floor, limit, what):
    if result.status != 0 or floor.status != 0:
        table.verdict(name, False, f"{what}: run failed")
        return
    ratio = result.wall / floor.wall
    table.verdict(name, ratio <= limit, f"{what}: {ratio:.2f}x of dd bs=512 (target {limit}x)")


# ---------------------------------------------------------------------------------------
# Workloads


def workload_partitions(table, program, work):
    img = os.path.join(work, "lba-qd.img")
    img4 = os.path.join(work, "lba-qd-4x.img")
    out = os.path.join(work, "w1")
    clean_dir(out)
    disk = fixtures.LbaQdDisk(img, pairs=1)
    disk.create()
    fixtures.LbaQdDisk(img4, pairs=4, fill=True).create()
    warm(img)
    before = digest(img, 0, disk.total_sectors * SECTOR)
    log = os.path.join(work, "w1.log")
    results = []

    cases = [
        ("1 backup plain QD 65535 sectors (-p 1 -b)", 1, "plain.atr", False),
        ("1 backup packed QD 65535 sectors (-p 2 -b)", 2, "packed.atr", False),
        ("1 write plain QD 65535 sectors (-p 1 -w)", 1, "plain.atr", True),
        ("1 write packed QD 65535 sectors (-p 2 -w)", 2, "packed.atr", True),
    ]
    for name, number, atr, write in cases:
        first, count = disk.data_sectors(number)
        argv = [program, img, "-p", str(number), "-w" if write else "-b", atr]
        r = measure(argv, out, log)
        if write:
            f512 = measure(dd_write_512(img, first, count), out, log)
            f1m = measure(dd_write_1m(img, first, count), out, log)
        else:
            f512 = measure(dd_read_512(img, first, count), out, log)
            f1m = measure(dd_read_1m(img, first, count), out, log)
        table.add(name, r, f512, f1m, log=log)
        results.append(r)
        check_ratio(table, name, r, f512, 1.5, name)

    after = digest(img, 0, disk.total_sectors * SECTOR)
    table.verdict("1 round trip", before == after, "1 backups written back leave the disk unchanged")

    # Memory against the size of the disk: all partitions of a disk with 2 and with 8.
    warm(img4)
    r1 = measure([program, img, "-p", "1", "-B"], out, log, reps=1)
    table.add("1 -B all 2 QD partitions (1x disk)", r1, log=log)
    r4 = measure([program, img4, "-p", "1", "-B"], out, log, reps=1)
    table.add("1 -B all 8 QD partitions (4x disk)", r4, log=log)
    return results + [r1, r4]


def workload_image_space(table, program, work, slots, label, floors):
    img = os.path.join(work, f"image-space-{label}.img")
    out = os.path.join(work, f"w2-{label}")
    clean_dir(out)
    disk = fixtures.image_space_disk(img, slots)
    images = slots - 1
    warm(img)
    log = os.path.join(work, f"w2-{label}.log")
    first = disk.slot_first_sector(1)
    sectors = images * 1040
    data_before = digest(img, first * SECTOR, images * disk.spc * SECTOR)
    results = []

    name = f"2 -B {images} ED images ({label} image space)"
    r = measure([program, img, "-i", "1", "-B"], out, log, setup=lambda: clean_dir(out))
    table.add(
        name,
        r,
        measure(dd_read_512(img, first, sectors), out, log) if floors else None,
        measure(dd_read_1m(img, first, sectors), out, log) if floors else None,
        log=log,
    )
    results.append(r)
    made = sorted(f for f in os.listdir(out) if f.endswith(".atr"))
    table.verdict(name, len(made) == images, f"2 -B ({label}) made {len(made)} of {images} ATR files")
    if floors:
        check_ratio(table, name, r, table.rows[-1][2], 1.5, name)

    # Write them all back in Image Manager mode; the parameter file names one per line.
    params = os.path.join(work, f"w2-{label}.list")
    with open(params, "w") as f:
        for slot in range(1, slots):
            f.write(os.path.join(out, fixtures.image_name(slot) + ".atr") + "\n")
    offset, length = disk.slot_bytes(slots)
    im_slot = Snapshot(img, offset, length)
    name = f"2 -I -w {images} ED images ({label} image space)"
    r = measure([program, img, "-I", "-w", "@" + params], work, log, setup=im_slot.restore)
    table.add(
        name,
        r,
        measure(dd_write_512(img, first, sectors), out, log) if floors else None,
        measure(dd_write_1m(img, first, sectors), out, log) if floors else None,
        log=log,
    )
    results.append(r)
    if floors:
        check_ratio(table, name, r, table.rows[-1][2], 1.5, name)
    data_after = digest(img, first * SECTOR, images * disk.spc * SECTOR)
    table.verdict(
        name,
        data_before == data_after,
        f"2 ({label}) images written back leave their slots unchanged",
    )
    listing = os.path.join(work, f"w2-{label}.listing")
    status = run_once([program, img, "-IL"], work, listing).status
    with open(listing, errors="replace") as f:
        listed = sum(1 for line in f if line.startswith("[game] [E  ]"))
    table.verdict(
        name,
        status == 0 and listed == images,
        f"2 ({label}) the Image Manager lists {listed} of {images} written images",
    )
    im_slot.restore()
    os.remove(img)
    shutil.rmtree(out, ignore_errors=True)
    return results


def workload_image_manager(table, program, work, heads, label, full):
    img = os.path.join(work, f"image-manager-{label}.img")
    disk = fixtures.image_manager_disk(img, heads=heads)
    entries = fixtures.IM_MAX_ENTRIES
    log = os.path.join(work, f"w3-{label}.log")
    offset, length = disk.slot_bytes(disk.slots)
    im_slot = Snapshot(img, offset, length)
    # What the runs read: the image-info sectors and the Image Manager slot.
    warm(img, [(disk.info_sector_number(s) * SECTOR, SECTOR) for s in range(1, disk.slots)])
    warm(img, [(offset, length)])
    first = disk.slot_first_sector(1)
    results = []

    def run(name, args, floors=False, setup=None):
        r = measure([program, img, *args], work, log, setup=setup)
        f512 = measure(dd_read_512(img, first, entries), work, log) if floors else None
        f1m = measure(dd_read_1m(img, first, entries), work, log) if floors else None
        table.add(name, r, f512, f1m, log=log)
        results.append(r)
        return r, f512

    if full:
        run(f"3 -I load {entries} entries ({label} disk)", ["-I"])
        run(f"3 -IL list {entries} entries ({label} disk)", ["-IL"])
    name = f"3 -Isn name sort + store ({label} disk)"
    r, f512 = run(name, ["-Isn"], floors=full, setup=im_slot.restore)
    if full:
        check_ratio(table, name, r, f512, 2.0, name)
        run(f"3 -Isc category sort + store ({label} disk)", ["-Isc"], setup=im_slot.restore)
    im_slot.restore()
    os.remove(img)
    return results


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__)
        return 2
    program = os.path.abspath(sys.argv[1])
    base = sys.argv[2] if len(sys.argv) == 3 else None
    work = tempfile.mkdtemp(prefix="vuverorov-bench-", dir=base)
    print(f"fixtures and outputs in {work} (removed at the end)")
    table = Table()
    rss = []
    try:
        print("workload 1: QD partitions of an LBA disk ...", flush=True)
        rss += workload_partitions(table, program, work)
        for f in os.listdir(work):
            if f.startswith("lba-qd"):
                os.remove(os.path.join(work, f))
        shutil.rmtree(os.path.join(work, "w1"), ignore_errors=True)
        print("workload 2: image space of 256 slots ...", flush=True)
        rss += workload_image_space(table, program, work, 256, "1x", floors=True)
        print("workload 2: image space of 1024 slots (4x) ...", flush=True)
        rss += workload_image_space(table, program, work, 1024, "4x", floors=False)
        print("workload 3: Image Manager of 45887 entries ...", flush=True)
        rss += workload_image_manager(table, program, work, 16, "1x", full=True)
        print("workload 3: the same on a 4x disk ...", flush=True)
        rss += workload_image_manager(table, program, work, 64, "4x", full=False)
        ran = [r for r in rss if r.status == 0]
        peak = max((r.rss_kib for r in ran), default=0)
        table.verdict(
            "rss",
            len(ran) == len(rss) and peak < RSS_LIMIT_KIB,
            f"peak resident memory {peak / 1024:.2f} MiB over all program runs (target < 8 MiB,"
            " 1x and 4x disks alike)",
        )
        table.print()
    finally:
        if os.environ.get("BENCH_KEEP"):
            print(f"kept {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)
    if table.failures:
        print(f"\n{len(table.failures)} target(s) missed or checks failed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
