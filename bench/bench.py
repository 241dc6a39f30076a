#!/usr/bin/env python3
"""Times vuverorov on page-cached disk-image files against dd floors.

Usage: bench.py PROGRAM SECTOR_FLOOR MAKE_FIXTURES [WORKDIR]

For every workload the program is run REPS times (environment BENCH_REPS, default 5) and
the median wall time is reported with the CPU time (user + system) of that run; the peak
resident memory is what /usr/bin/time reports for it (%M; the kernel's own figure for a
child of this Python process would include the Python process it was forked from).
The floors are measured the same way in the same run, taking turns with the program:
- dd512: one 512-byte call per physical sector on the disk side, over the same sectors
  the program moves;
- dd1M: the same bytes in 1 MiB calls: what the machine can copy at best, and the floor
  the program's targets are set against;
- w1 (writes only): one 512-byte write call per sector, the sectors read in 1 MiB calls
  (dd bs=512 reads and writes each sector, two calls): the floor of a design that asks
  the device for one sector per call.
Backup floors write the bytes to a new file (dd512 in 64 KiB writes: ibs=512 obs=64K),
since the program has to create its ATR files; the reads alone (of=/dev/null) are shown
under the table. Write floors copy the target sectors onto themselves (dd if=IMG of=IMG
conv=notrunc), so the image keeps its content, with conv=fsync, since the program
flushes the device at the end of every run that wrote to it. Every run starts with the
dirty pages of earlier steps written out (sync), so a flush pays only for its own run.
"""

import hashlib
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fixtures  # noqa: E402

SECTOR = fixtures.SECTOR
REPS = int(os.environ.get("BENCH_REPS", "5"))
RSS_LIMIT_KIB = 4 * 1024
TIME = "/usr/bin/time"


class Result:
    def __init__(self, wall, cpu, rss_kib, status):
        self.wall, self.cpu, self.rss_kib, self.status = wall, cpu, rss_kib, status


def run_once(argv, cwd, log):
    rss_file = log + ".rss"
    with open(log, "wb") as out:
        start = time.perf_counter()
        proc = subprocess.Popen(
            [TIME, "-f", "%M", "-o", rss_file, *argv],
            cwd=cwd,
            stdout=out,
            stderr=subprocess.STDOUT,
        )
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    with open(rss_file) as f:
        lines = f.read().split()
    rss = int(lines[-1]) if lines and lines[-1].isdigit() else 0
    return Result(wall, usage.ru_utime + usage.ru_stime, rss, proc.returncode)


def measure_together(jobs, cwd, log, reps=REPS):
    """The run of median wall time of `reps` runs of each (argv, setup) job, or its first
    failing run. The jobs take turns, so that the load of the machine changes them alike;
    `setup` runs before each run, untimed."""
    runs = [[] for _ in jobs]
    for _ in range(reps):
        for k, (argv, setup) in enumerate(jobs):
            if runs[k] and runs[k][-1].status != 0:
                continue
            if setup:
                setup()
            os.sync()
            runs[k].append(run_once(argv, cwd, log))
    chosen = []
    for results in runs:
        if results[-1].status != 0:
            chosen.append(results[-1])
        else:
            chosen.append(sorted(results, key=lambda r: r.wall)[(len(results) - 1) // 2])
    return chosen


def measure(argv, cwd, log, setup=None, reps=REPS):
    return measure_together([(argv, setup)], cwd, log, reps)[0]


def dd(*args):
    return ["dd", *args, "status=none"]


def dd_read_null(image, first, count):
    return dd(f"if={image}", "of=/dev/null", "bs=512", f"skip={first}", f"count={count}")


def dd_read_512(image, first, count, out):
    return dd(f"if={image}", f"of={out}", "ibs=512", "obs=64K", f"skip={first}", f"count={count}")


def dd_read_1m(image, first, count, out):
    return dd(
        f"if={image}",
        f"of={out}",
        "bs=1M",
        "iflag=skip_bytes,count_bytes",
        f"skip={first * SECTOR}",
        f"count={count * SECTOR}",
    )


def dd_read_1m_null(image, first, count):
    return dd_read_1m(image, first, count, "/dev/null")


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


def write_floor(tool, image, first, count):
    return [tool, "write", image, str(first), str(count)]


def warm(path, ranges=None):
    """Reads the file, or the given (offset, length) byte ranges of it, into the cache."""
    with open(path, "rb", buffering=0) as f:
        if ranges is None:
            while f.read(1 << 20):
                pass
        else:
            for offset, length in ranges:
                os.pread(f.fileno(), length, offset)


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
    changes them, so that every run starts from the same disk."""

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


def remove(path):
    def setup():
        if os.path.exists(path):
            os.remove(path)

    return setup


# ---------------------------------------------------------------------------------------
# Report


class Report:
    def __init__(self):
        self.rows = []
        self.reads = []  # backups: the disk-side reads alone
        self.notes = []
        self.failures = []
        self.program_runs = []
        self.load = (os.getloadavg()[0], 0.0)

    def add(self, name, result, floor512=None, floor1m=None, log=None, floor_w1=None):
        self.rows.append((name, result, floor512, floor1m, floor_w1, log))
        self.program_runs.append(result)

    def add_reads(self, name, result, floor):
        self.reads.append((name, result, floor))

    def check(self, ok, text):
        self.notes.append(("met    " if ok else "MISSED ") + text)
        if not ok:
            self.failures.append(text)

    def check_ratio(self, name, result, floor, limit, floor_name="dd1M"):
        if result.status != 0 or floor is None or floor.status != 0:
            self.check(False, f"{name}: run failed")
            return
        ratio = result.wall / floor.wall
        self.check(ratio <= limit, f"{name}: {ratio:.2f}x of {floor_name} (target {limit}x)")

    def check_growth(self, what, small, large):
        """Memory must not grow with the disk: 4x the disk within 10% (+64 KiB)."""
        if small.status != 0 or large.status != 0:
            self.check(False, f"{what}: run failed")
            return
        ok = large.rss_kib <= small.rss_kib * 1.1 + 64
        self.check(
            ok,
            f"{what}: resident memory {small.rss_kib / 1024:.2f} MiB (1x disk),"
            f" {large.rss_kib / 1024:.2f} MiB (4x disk)",
        )

    def print(self):
        self.load = (self.load[0], os.getloadavg()[0])
        header = (
            f"{'workload':<46} {'wall s':>7} {'cpu s':>7} {'RSS MiB':>7}"
            f" {'dd512 s':>8} {'x512':>5} {'dd1M s':>7} {'x1M':>5} {'w1 s':>7} {'xw1':>5}"
        )
        print()
        print(header)
        print("-" * len(header))
        for name, r, f512, f1m, fw1, log in self.rows:
            if r.status != 0:
                print(f"{name:<46} FAILED with status {r.status}; see {log}")
                continue
            line = f"{name:<46} {r.wall:7.3f} {r.cpu:7.3f} {r.rss_kib / 1024:7.2f}"
            for floor, width, digits in ((f512, 8, 2), (f1m, 7, 2), (fw1, 7, 2)):
                if floor and floor.status == 0:
                    line += f" {floor.wall:{width}.3f} {r.wall / floor.wall:5.{digits}f}"
                elif floor:
                    line += f" {'failed':>{width}} {'':>5}"
                else:
                    line += f" {'':>{width}} {'':>5}"
            print(line.rstrip())
        print()
        print("x512, x1M, xw1: the program's wall time divided by the floor's; median of", REPS,
              "runs;")
        print("load average of the machine at the start and the end: %.1f, %.1f" % self.load)
        print("Backups: the floors write the same bytes to a new file (dd512: ibs=512 obs=64K).")
        print("Writes: the floors copy the same sectors onto themselves with conv=notrunc,fsync;")
        print("    w1 does it with one write call per sector (reading them in 1 MiB calls).")
        print("(*) Replacing an existing ATR file: the floors use conv=fsync, since the program")
        print("    syncs the new file before it takes the name of the old one.")
        print("Workload 5: the dd1M and x1M columns hold the floor of each row, named in the")
        print("    notes below (the dry run and the VHD rows: the same run on the raw image).")
        print("Name sort: dd512 reads 45887 consecutive sectors; 'strided' below reads the")
        print("45887 image-info sectors themselves (one per slot), one pread call each.")
        if self.reads:
            print()
            print("Disk-side reads alone (dd bs=512 of=/dev/null), for the backups above:")
            for name, r, floor in self.reads:
                if r.status == 0 and floor.status == 0:
                    print(f"  {name:<44} {floor.wall:7.3f} s, program {r.wall / floor.wall:.2f}x")
        print()
        for note in self.notes:
            print(note)


# ---------------------------------------------------------------------------------------
# Workloads


def workload_partitions(report, program, floor_tool, maker, work):
    img = os.path.join(work, "lba-qd.img")
    out = os.path.join(work, "w1")
    clean_dir(out)
    disk = fixtures.lba_qd_disk(maker, img, pairs=1)
    warm(img)
    before = digest(img, 0, disk.total_sectors * SECTOR)
    log = os.path.join(work, "w1.log")
    floor_file = os.path.join(out, "floor.out")

    for number, kind in ((1, "plain"), (2, "packed")):
        first, count = disk.data_sectors(number)
        atr = f"{kind}.atr"
        name = f"1 -p {number} -b: {kind} QD 65535 sectors to ATR"
        r, f512, f1m, reads = measure_together(
            [
                ([program, img, "-p", str(number), "-b", atr], remove(os.path.join(out, atr))),
                (dd_read_512(img, first, count, floor_file), remove(floor_file)),
                (dd_read_1m(img, first, count, floor_file), remove(floor_file)),
                (dd_read_null(img, first, count), None),
            ],
            out,
            log,
        )
        report.add(name, r, f512, f1m, log)
        report.add_reads(name, r, reads)
        report.check_ratio(name, r, f1m, 1.5)

    # Replacing an existing ATR file: the file system's share (on ext4, replacing a file
    # by a rename or by truncating it starts the writeback of the new data).
    # The program syncs a new ATR file before it replaces an existing one, so that a crash
    # cannot leave an empty file under the name; the floors here sync too.
    first, count = disk.data_sectors(1)
    name = "1 -p 1 -b: over an existing ATR file (*)"
    shutil.copyfile(os.path.join(out, "plain.atr"), floor_file)
    r, f512, f1m = measure_together(
        [
            ([program, img, "-p", "1", "-b", "plain.atr"], None),
            (dd_read_512(img, first, count, floor_file) + ["conv=fsync"], None),
            (dd_read_1m(img, first, count, floor_file) + ["conv=fsync"], None),
        ],
        out,
        log,
    )
    report.add(name, r, f512, f1m, log)

    for number, kind in ((1, "plain"), (2, "packed")):
        first, count = disk.data_sectors(number)
        name = f"1 -p {number} -w: ATR to {kind} QD 65535 sectors"
        r, f512, f1m, fw1 = measure_together(
            [
                ([program, img, "-p", str(number), "-w", f"{kind}.atr"], None),
                (dd_write_512(img, first, count), None),
                (dd_write_1m(img, first, count), None),
                (write_floor(floor_tool, img, first, count), None),
            ],
            out,
            log,
        )
        report.add(name, r, f512, f1m, log, fw1)
        report.check_ratio(name, r, f1m, 1.5)

    after = digest(img, 0, disk.total_sectors * SECTOR)
    report.check(before == after, "1: the backups written back leave the disk as it was")

    # Memory against the size of the disk: every partition of a disk with 2 and with 8.
    small = measure([program, img, "-p", "1", "-B"], out, log, reps=1)
    report.add("1 -p 1 -B: all 2 QD partitions (1x disk)", small, log=log)
    os.remove(img)
    img4 = os.path.join(work, "lba-qd-4x.img")
    fixtures.lba_qd_disk(maker, img4, pairs=4)
    warm(img4)
    large = measure([program, img4, "-p", "1", "-B"], out, log, reps=1)
    report.add("1 -p 1 -B: all 8 QD partitions (4x disk)", large, log=log)
    report.check_growth("1 -p 1 -B", small, large)
    os.remove(img4)
    shutil.rmtree(out, ignore_errors=True)


def workload_image_space(report, program, floor_tool, maker, work, slots, label, floors):
    img = os.path.join(work, f"image-space-{label}.img")
    out = os.path.join(work, f"w2-{label}")
    clean_dir(out)
    disk = fixtures.image_space_disk(maker, img, slots)
    images = slots - 1
    warm(img)
    log = os.path.join(work, f"w2-{label}.log")
    first = disk.slot_start(1)
    sectors = images * 1040  # dd covers as many sectors, consecutive from slot 1 on
    data_before = digest(img, first * SECTOR, images * disk.slot_sectors * SECTOR)
    floor_file = os.path.join(work, "floor.out")

    name = f"2 -i 1 -B: {images} ED images ({label} image space)"
    results = []
    jobs = [([program, img, "-i", "1", "-B"], lambda: clean_dir(out))]
    if floors:
        jobs += [
            (dd_read_512(img, first, sectors, floor_file), remove(floor_file)),
            (dd_read_1m(img, first, sectors, floor_file), remove(floor_file)),
            (dd_read_null(img, first, sectors), None),
        ]
    r, f512, f1m, reads = (measure_together(jobs, out, log) + [None] * 3)[:4]
    if floors:
        report.add_reads(name, r, reads)
    report.add(name, r, f512, f1m, log)
    results.append(r)
    if floors:
        report.check_ratio(name, r, f1m, 1.5)
    made = [f for f in os.listdir(out) if f.endswith(".atr")]
    report.check(len(made) == images, f"2 ({label}): -B made {len(made)} of {images} ATR files")

    # Write them all back in Image Manager mode; the parameter file names one per line.
    params = os.path.join(work, f"w2-{label}.list")
    with open(params, "w") as f:
        for slot in range(1, slots):
            f.write(os.path.join(out, fixtures.image_name(slot) + ".atr") + "\n")
    offset, length = disk.slot_bytes(slots)
    # The catalogue lists the images first (-Ii, untimed): an image it does not list is
    # not written over in Image Manager mode.
    status = run_once([program, img, "-Ii"], work, log).status
    report.check(status == 0, f"2 ({label}): -Ii lists the {images} images in the catalogue")
    im_slot = Snapshot(img, offset, length)
    name = f"2 -I -i 1 -w @list: {images} ED images ({label} image space)"
    jobs = [([program, img, "-I", "-i", "1", "-w", "@" + params], im_slot.restore)]
    if floors:
        jobs += [
            (dd_write_512(img, first, sectors), None),
            (dd_write_1m(img, first, sectors), None),
            (write_floor(floor_tool, img, first, sectors), None),
        ]
    r, f512, f1m, fw1 = (measure_together(jobs, work, log) + [None] * 3)[:4]
    report.add(name, r, f512, f1m, log, fw1)
    results.append(r)
    if floors:
        report.check_ratio(name, r, f1m, 1.5)
    data_after = digest(img, first * SECTOR, images * disk.slot_sectors * SECTOR)
    report.check(
        data_before == data_after,
        f"2 ({label}): the images written back leave their slots as they were",
    )
    listing = os.path.join(work, f"w2-{label}.listing")
    status = run_once([program, img, "-IL"], work, listing).status
    with open(listing, errors="replace") as f:
        listed = sum(1 for line in f if line.startswith("[game] [E  ]"))
    report.check(
        status == 0 and listed == images,
        f"2 ({label}): the Image Manager lists {listed} of {images} written images",
    )
    os.remove(img)
    shutil.rmtree(out, ignore_errors=True)
    return results


def workload_image_manager(report, program, floor_tool, maker, work, heads, label, full):
    img = os.path.join(work, f"image-manager-{label}.img")
    disk = fixtures.image_manager_disk(maker, img, heads=heads)
    entries = fixtures.IMAGE_MANAGER_ENTRIES
    log = os.path.join(work, f"w3-{label}.log")
    offset, length = disk.slot_bytes(disk.slots)
    im_slot = Snapshot(img, offset, length)
    # What the runs read: the image-info sectors and the Image Manager slot.
    warm(img, [(disk.info_sector_number(s) * SECTOR, SECTOR) for s in range(1, disk.slots)])
    warm(img, [(offset, length)])
    first = disk.slot_start(1)

    def run(name, args, setup=None):
        r = measure([program, img, *args], work, log, setup=setup)
        report.add(name, r, log=log)
        return r

    if full:
        run(f"3 -I: load {entries} entries", ["-I"])
        run(f"3 -IL: load, list {entries} entries", ["-IL"])
    name = f"3 -Isn: load, name sort, store ({label} disk)"
    jobs = [([program, img, "-Isn"], im_slot.restore)]
    if full:
        strided_reads = [
            floor_tool,
            "read",
            img,
            str(disk.info_sector_number(1)),
            str(disk.slot_sectors),
            str(entries),
        ]
        jobs += [
            (dd_read_null(img, first, entries), None),
            (dd_read_1m_null(img, first, entries), None),
            (strided_reads, None),
        ]
    r, f512, f1m, strided = (measure_together(jobs, work, log) + [None] * 3)[:4]
    report.add(name, r, f512, f1m, log)
    if full:
        report.add("3   strided floor: the 45887 image-info sectors", strided, log=log)
        report.program_runs.pop()  # not the program's
        report.check_ratio(name, r, strided, 1.5, "the strided floor")
        run("3 -Isc: load, category sort, store", ["-Isc"], setup=im_slot.restore)
    os.remove(img)
    return r


# The file systems of workload 4: (kind for --format, density, sectors). Each volume is an
# ATR file of 65535 sectors, the largest an Atari file system numbers.
FILE_SYSTEMS = [("mydos", "DD", 65535), ("sparta", "DD", 65535), ("sparta", "QD", 65535)]
ADD_TARGET_SECONDS = 0.1


def workload_file_systems(report, program, work):
    out = os.path.join(work, "w4")
    clean_dir(out)
    log = os.path.join(work, "w4.log")
    with open(os.path.join(out, "big.bin"), "wb") as f:
        f.write(os.urandom(100 * 1024))
    for kind, density, sectors in FILE_SYSTEMS:
        fresh = os.path.join(out, f"{kind}-{density}-fresh.atr")
        volume = os.path.join(out, f"{kind}-{density}.atr")
        made = subprocess.run(
            [program, "--create-atr", fresh, density, str(sectors), "--format", kind],
            capture_output=True,
        )
        if made.returncode != 0:
            report.check(False, f"4: --create-atr {density} {sectors} --format {kind}")
            continue
        warm(fresh)

        def setup(fresh=fresh, volume=volume):
            shutil.copyfile(fresh, volume)

        name = f"4 --add: 100 KiB onto {kind} {density} {sectors} sectors"
        r = measure([program, volume, "--add", "big.bin"], out, log, setup=setup)
        report.add(name, r, log=log)
        report.check(
            r.status == 0 and r.wall <= ADD_TARGET_SECONDS,
            f"{name}: {r.wall * 1000:.1f} ms (target {ADD_TARGET_SECONDS * 1000:.0f} ms)",
        )
    shutil.rmtree(out, ignore_errors=True)


def direct_read(path, first, count):
    """Reads the sectors past the page cache (O_DIRECT), over the 4 KiB-aligned range that
    holds them."""
    start = first * SECTOR // 4096 * 4096
    end = ((first + count) * SECTOR + 4095) // 4096 * 4096
    return dd(
        f"if={path}",
        "of=/dev/null",
        "bs=1M",
        "iflag=direct,skip_bytes,count_bytes",
        f"skip={start}",
        f"count={end - start}",
    )


def then(*commands):
    """One job of several commands, one after the other."""
    return ["sh", "-c", " && ".join(" ".join(shlex.quote(a) for a in c) for c in commands)]


def workload_safety_net(report, program, maker, work):
    """-V, --undo-file, --dry-run, VHD images, -x and a loop device, each against the floor
    of the work it protects."""
    img = os.path.join(work, "safety.img")
    out = os.path.join(work, "w5")
    clean_dir(out)
    disk = fixtures.lba_qd_disk(maker, img, pairs=1)
    first, count = disk.data_sectors(1)
    warm(img)
    log = os.path.join(work, "w5.log")
    atr = os.path.join(out, "plain.atr")
    floor_file = os.path.join(out, "floor.out")
    backup = os.path.join(out, "b.atr")
    status = run_once([program, img, "-p", "1", "-b", atr], out, log).status
    report.check(status == 0, "5: the ATR file of partition 1 is made")
    write = [program, img, "-p", "1", "-w", atr]

    name = "5 -V -p 1 -w: image file"
    r, floor = measure_together(
        [
            ([program, img, "-V", "-p", "1", "-w", atr], None),
            (then(dd_write_1m(img, first, count), direct_read(img, first, count)), None),
        ],
        out,
        log,
    )
    report.add(name, r, floor1m=floor, log=log)
    report.check_ratio(name, r, floor, 2.5, "write + fsync + direct read")

    name = "5 -V -p 1 -b: image file"
    r, floor = measure_together(
        [
            ([program, img, "-V", "-p", "1", "-b", backup], remove(backup)),
            (
                then(dd_read_1m(img, first, count, floor_file), direct_read(img, first, count)),
                remove(floor_file),
            ),
        ],
        out,
        log,
    )
    report.add(name, r, floor1m=floor, log=log)
    report.check_ratio(name, r, floor, 2.5, "read + write + direct read")

    undo = os.path.join(out, "run.undo")
    name = "5 --undo-file -p 1 -w: image file"
    r, floor = measure_together(
        [
            ([program, "--undo-file", undo, img, "-p", "1", "-w", atr], remove(undo)),
            (
                then(
                    dd_read_1m(img, first, count, floor_file) + ["conv=fsync"],
                    dd_write_1m(img, first, count),
                ),
                remove(floor_file),
            ),
        ],
        out,
        log,
    )
    report.add(name, r, floor1m=floor, log=log)
    report.check_ratio(name, r, floor, 2.0, "save + fsync + write")

    name = "5 --dry-run -p 1 -w: image file"
    r, real = measure_together([([program, "--dry-run", img, "-p", "1", "-w", atr], None),
                                (write, None)], out, log)
    report.add(name, r, floor1m=real, log=log)
    report.program_runs.pop()  # its memory is the sectors it keeps
    report.check_ratio(name, r, real, 1.5, "the real write")
    kept_kib = count * 520 / 1024
    report.check(
        r.status == 0 and real.status == 0 and r.rss_kib <= real.rss_kib + kept_kib * 1.05,
        f"5 --dry-run: resident memory {r.rss_kib / 1024:.1f} MiB for {count} sectors written"
        f" (the real write {real.rss_kib / 1024:.1f} MiB + 520 bytes a sector"
        f" = {(real.rss_kib + kept_kib) / 1024:.1f} MiB)",
    )

    if shutil.which("qemu-img"):
        for kind in ("fixed", "dynamic"):
            vhd = os.path.join(work, f"safety-{kind}.vhd")
            subprocess.run(
                ["qemu-img", "convert", "-f", "raw", "-O", "vpc", "-o",
                 f"subformat={kind},force_size=on", img, vhd],
                check=True,
            )
            warm(vhd)
            name = f"5 -p 1 -w: {kind} VHD"
            r, raw = measure_together(
                [([program, vhd, "-p", "1", "-w", atr], None), (write, None)], out, log
            )
            report.add(name, r, floor1m=raw, log=log)
            report.check_ratio(name, r, raw, 1.3, "the raw image")
            name = f"5 -p 1 -b: {kind} VHD"
            r, raw = measure_together(
                [
                    ([program, vhd, "-p", "1", "-b", backup], remove(backup)),
                    ([program, img, "-p", "1", "-b", backup], remove(backup)),
                ],
                out,
                log,
            )
            report.add(name, r, floor1m=raw, log=log)
            report.check_ratio(name, r, raw, 1.3, "the raw image")
            os.remove(vhd)
    else:
        report.notes.append("skipped 5 VHD: qemu-img is missing (Debian package qemu-utils)")

    loop = None
    if os.geteuid() == 0 and shutil.which("losetup"):
        made = subprocess.run(["losetup", "-f", "--show", img], capture_output=True, text=True)
        loop = made.stdout.strip() if made.returncode == 0 else None
    if loop:
        try:
            name = "5 -p 1 -w: loop device"
            direct_write = dd(
                f"if={img}",
                f"of={loop}",
                "bs=1M",
                "iflag=skip_bytes,count_bytes",
                "oflag=direct,seek_bytes",
                f"skip={first * SECTOR}",
                f"seek={first * SECTOR}",
                f"count={count * SECTOR}",
                "conv=notrunc",
            )
            r, floor = measure_together(
                [([program, loop, "-p", "1", "-w", atr], None), (direct_write, None)], out, log
            )
            report.add(name, r, floor1m=floor, log=log)
            report.check_ratio(name, r, floor, 1.3, "dd oflag=direct bs=1M")
            name = "5 -V -p 1 -w: loop device"
            r, floor = measure_together(
                [
                    ([program, loop, "-V", "-p", "1", "-w", atr], None),
                    (then(direct_write, direct_read(loop, first, count)), None),
                ],
                out,
                log,
            )
            report.add(name, r, floor1m=floor, log=log)
            report.check_ratio(name, r, floor, 2.5, "direct write + direct read")
        finally:
            subprocess.run(["losetup", "-d", loop], check=False)
    else:
        report.notes.append("skipped 5 loop device: needs root and a free loop device")

    # Extraction: 1120 files of 20000 bytes in a SpartaDOS volume over partition 1.
    files = os.path.join(work, "w5-files")
    clean_dir(files)
    for i in range(1120):
        with open(os.path.join(files, "f%04d.dat" % i), "wb") as f:
            f.write(os.urandom(20000))
    names = sorted(os.path.join(files, n) for n in os.listdir(files))
    made = run_once([program, img, "-p", "1", "--format", "sparta", "--force", "--add", *names],
                    out, log)
    report.check(made.status == 0, "5: a SpartaDOS volume of 1120 files is made")
    warm(img)
    extracted = os.path.join(out, "x")
    copied = os.path.join(out, "cp")
    name = "5 -p 1 -x: 1120 files of a SpartaDOS volume"
    r, floor = measure_together(
        [
            ([program, img, "-p", "1", "-x", extracted], lambda: shutil.rmtree(extracted, True)),
            (["cp", "-r", files, copied], lambda: shutil.rmtree(copied, True)),
        ],
        out,
        log,
    )
    report.add(name, r, floor1m=floor, log=log)
    report.check_ratio(name, r, floor, 1.5, "cp -r of the files")
    os.remove(img)
    shutil.rmtree(out, ignore_errors=True)
    shutil.rmtree(files, ignore_errors=True)


def main():
    if len(sys.argv) not in (4, 5):
        print(__doc__)
        return 2
    program = os.path.abspath(sys.argv[1])
    floor_tool = os.path.abspath(sys.argv[2])
    maker = os.path.abspath(sys.argv[3])
    base = sys.argv[4] if len(sys.argv) == 5 else None
    work = tempfile.mkdtemp(prefix="vuverorov-bench-", dir=base)
    print(f"fixtures and outputs in {work} (removed at the end)")
    report = Report()
    # BENCH_WORKLOADS=5 runs workload 5 alone, for instance (the default: all of them).
    chosen = os.environ.get("BENCH_WORKLOADS", "12345")
    try:
        if "1" in chosen:
            print("workload 1: QD partitions of an LBA disk", flush=True)
            workload_partitions(report, program, floor_tool, maker, work)
        if "2" in chosen:
            print("workload 2: image space of 256 slots", flush=True)
            small = workload_image_space(
                report, program, floor_tool, maker, work, 256, "1x", floors=True
            )
            print("workload 2: image space of 1024 slots (4x)", flush=True)
            large = workload_image_space(
                report, program, floor_tool, maker, work, 1024, "4x", floors=False
            )
            report.check_growth("2 -i 1 -B", small[0], large[0])
            report.check_growth("2 -I -i 1 -w", small[1], large[1])
        if "3" in chosen:
            print("workload 3: Image Manager of 45887 entries", flush=True)
            small = workload_image_manager(
                report, program, floor_tool, maker, work, 16, "1x", full=True
            )
            print("workload 3: the same on a disk of 4x the size", flush=True)
            large = workload_image_manager(
                report, program, floor_tool, maker, work, 64, "4x", full=False
            )
            report.check_growth("3 -Isn", small, large)
        if "4" in chosen:
            print("workload 4: a file added to file systems of 65535 sectors", flush=True)
            workload_file_systems(report, program, work)
        if "5" in chosen:
            print("workload 5: the safety net, VHD images, extraction, a loop device", flush=True)
            workload_safety_net(report, program, maker, work)
        runs = report.program_runs
        ran = [r for r in runs if r.status == 0]
        peak = max((r.rss_kib for r in ran), default=0)
        report.check(
            len(ran) == len(runs) and peak < RSS_LIMIT_KIB,
            f"peak resident memory of all program runs, 1x and 4x disks: {peak / 1024:.2f} MiB"
            " (target < 4 MiB)",
        )
        report.print()
    finally:
        if os.environ.get("BENCH_KEEP"):
            print(f"kept {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)
    if report.failures:
        print(f"\n{len(report.failures)} target(s) or check(s) missed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
