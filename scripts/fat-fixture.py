"""Builds, checks and describes the FAT fixture volumes for scripts/make-fixtures.

    build KIND IMAGE OUT    KIND is fat12, fat16, fat32 or fat16-reformatted. Formats IMAGE
                            with mkfs.fat, fills it with mtools (folders, files, deletions),
                            reads it back with mtools (mcopy, mattrib, mshowfat, minfo) and
                            refuses it unless every file is stored as intended, then writes
                            the image's manifest entry (JSON) to OUT.

Only the real tools write the volumes, with one exception: on FAT32 the FSInfo sector's
next-free hint is set to "unknown" once, as a volume last written by another system can
have it, so that the next file fills a freed hole instead of going behind the last
allocation (that is how the fragmented file is made).

Everything is derived from fixed seeds and times (SOURCE_DATE_EPOCH per command, TZ=UTC,
fixed serial numbers), so the images are byte-identical on every run.
"""

import hashlib, json, os, re, shutil, struct, subprocess, sys, tempfile, time

from fixture_content import jpeg, noise, recycle_info_v1, recycle_info_v2, text

BASE_TIME = 1672531200                               # 2023-01-01 00:00:00 UTC
STEP = 3 * 86400 + 3 * 3600 + 7 * 60 + 14            # even: FAT keeps 2-second times
SECTOR = 512

# ---------------------------------------------------------------------------------------
# The tables. A step is (operation, path, data, options), run in order; the order decides
# the clusters, so the comments say what each step is for.


def mkdir(path, **opts):
    return ("mkdir", path, None, opts)


def put(path, data, **opts):
    return ("put", path, data, opts)


def delete(path, **opts):
    return ("delete", path, None, opts)


def deltree(path):
    return ("deltree", path, None, {})


def move(path, to):
    return ("move", path, None, {"to": to})


def standard_steps(kind, cluster):
    fat32 = kind == "fat32"
    steps = [
        mkdir("docs"),
        put("readme.txt", text("readme", 180)),                       # lower-case 8.3
        put("LICENSE", text("license", 1500)),                        # no extension
        put("empty.txt", b""),
        put("secret.txt", text("secret", 400), attrib="+h"),
        put("READONLY.TXT", text("read-only", 650), attrib="+r"),
        put("docs/Meeting notes 2023.txt", text("meeting notes", 5000)),
        put("docs/report-2023-final-version.txt", text("final report", 3 * cluster + 100)),
        put("docs/Grüße résumé.txt", text("greetings", 700)),
        put("docs/日本語 ファイル.txt", text("japanese", 300)),
        put("docs/private.txt", text("private", 900), attrib="+h +r"),
        mkdir("docs/2023"),
        mkdir("docs/2023/q1"),
        put("docs/2023/q1/summary.txt", text("q1 summary", 2 * cluster + 7)),
        put("docs/2023/budget.xls", noise("budget", 9000)),
        mkdir("photos"),
        put("photos/IMG_0001.JPG", jpeg("photo 1", 12000)),
        mkdir("data"),
        put("data/part-a.bin", noise("part a", 3 * cluster)),
        put("data/part-b.bin", noise("part b", 3 * cluster)),
        put("data/part-c.bin", noise("part c", 3 * cluster)),
        # Freed and then taken by fragmented.bin, which fills the hole and continues
        # behind part-c.bin.
        delete("data/part-b.bin"),
        ("reset-hint", None, None, {}) if fat32 else None,
        put("data/fragmented.bin", noise("fragmented", 8 * cluster - 100), fragmented=True),
    ]
    if fat32:
        # Root entries written between the files make the root directory several
        # clusters long, its chain interleaved with the files' clusters.
        steps += [put(f"Root note {i:02d} with a long name.txt", text(f"root note {i}", 100 + 37 * i))
                  for i in range(1, 9)]
        steps += [mkdir("big"), mkdir("big/many")]
        steps += [("put-many", "big/many", [(f"entry number {i:03d}.txt",
                                            text(f"entry {i}", 60 + i)) for i in range(1, 121)], {})]
        steps += [
            mkdir("$RECYCLE.BIN", attrib="+h +s"),
            put("$RECYCLE.BIN/$IAB12CD.txt",
                recycle_info_v2(3000, 1696239000, "C:\\Users\\me\\report.txt"), recycleInfo=2),
            put("$RECYCLE.BIN/$RAB12CD.txt", text("recycled report", 3000),
                originalName="report.txt"),
            put("$RECYCLE.BIN/$I4F2K9Q.jpg",
                recycle_info_v1(6000, 1696325400, "C:\\Users\\me\\Pictures\\holiday photo.jpg"),
                recycleInfo=1),
            put("$RECYCLE.BIN/$R4F2K9Q.jpg", jpeg("recycled photo", 6000),
                originalName="holiday photo.jpg"),
        ]
    steps += [
        # One-cluster files in turn, every other one deleted: interleaved.bin fills the
        # three holes and continues behind keep-3.bin, so that once it is deleted its
        # pieces lie between live files' clusters. Its folder is made first (a new folder
        # takes a cluster) and is another one than the gaps' (a new entry takes the first
        # free slot of its directory, which would be a deleted gap's).
        mkdir("mixed"),
        mkdir("later"),
        put("mixed/gap-1.bin", noise("gap 1", cluster)),
        put("mixed/keep-1.bin", noise("keep 1", cluster)),
        put("mixed/gap-2.bin", noise("gap 2", cluster)),
        put("mixed/keep-2.bin", noise("keep 2", cluster)),
        put("mixed/gap-3.bin", noise("gap 3", cluster)),
        put("mixed/keep-3.bin", noise("keep 3", cluster)),
        delete("mixed/gap-1.bin"),
        delete("mixed/gap-2.bin"),
        delete("mixed/gap-3.bin"),
        ("reset-hint", None, None, {}) if fat32 else None,
        put("later/interleaved.bin", noise("interleaved", 4 * cluster - 50), interleaved=True),
    ]
    steps += [
        # Deleted last, so that nothing overwrites them: the main recovery case.
        put("photos/IMG_0002.JPG", jpeg("photo 2", 7000)),
        put("docs/old.txt", text("old", 500)),
        put("docs/Old Meeting Notes 2022.txt", text("old meeting notes", 4 * cluster + 300)),
        put("docs/empty-old.txt", b""),
        mkdir("Old Projects"),
        put("Old Projects/plan.txt", text("plan", 800)),
        put("Old Projects/Budget Forecast 2022.txt", text("budget forecast", 2 * cluster + 50)),
        mkdir("Old Projects/specs"),
        put("Old Projects/specs/design.txt", text("design", 3 * cluster)),
        delete("photos/IMG_0002.JPG"),
        delete("docs/old.txt"),
        delete("docs/Old Meeting Notes 2022.txt"),
        delete("docs/empty-old.txt"),
        deltree("Old Projects"),
        delete("later/interleaved.bin"),
    ]
    return [s for s in steps if s]


def old_volume_steps(cluster):
    """The volume that fat16-reformatted.img held before it was formatted again."""
    return [
        # Made in the root, then moved into Archive: its clusters lie at the start of the
        # data area, where the files written after the new format land.
        put("draft.txt", text("old draft", 3 * cluster)),
        put("old-root.txt", text("old root file", 1500)),
        mkdir("Archive"),
        move("draft.txt", "Archive/draft.txt"),
        put("Archive/contract.txt", text("contract", 2000)),
        put("Archive/Annual Report 2021.txt", text("annual report", 9000)),
        mkdir("Archive/Scans 2021"),
        put("Archive/Scans 2021/scan-0001.jpg", jpeg("scan 1", 6000)),
        put("Archive/Scans 2021/scan-0002.jpg", jpeg("scan 2", 5000)),
        mkdir("Archive/Scans 2021/Receipts"),
        put("Archive/Scans 2021/Receipts/receipt.txt", text("receipt", 700)),
        mkdir("Music"),
        put("Music/playlist.m3u", text("playlist", 300)),
        put("Music/Live Recording 1999.wav", noise("live recording", 10 * cluster + 11)),
        mkdir("Music/Demos"),
        put("Music/Demos/demo1.wav", noise("demo 1", 4 * cluster)),
    ]


def new_volume_steps(cluster):
    """Written after the new format; they take the first clusters of the data area."""
    return [
        put("new-readme.txt", text("new readme", 300)),
        put("new photo.jpg", jpeg("new photo", 2 * cluster)),
    ]


# Geometry: image size in sectors, mkfs.fat options, serial number, label.
VOLUMES = {
    "fat12": (8192, ["-F", "12", "-s", "4"], "4c415a12", "LAZFAT12"),
    "fat16": (16384, ["-F", "16", "-s", "2"], "4c415a16", "LAZFAT16"),
    "fat32": (67584, ["-F", "32", "-s", "1"], "4c415a32", "LAZFAT32"),
    "fat16-reformatted": (32768, ["-F", "16", "-s", "4"], "4c415a0f", "NEWVOL"),
    "fat16-fragments": (16384, ["-F", "16", "-s", "2"], "4c415a1d", "LAZFRAGS"),
}
OLD_FORMAT = ("4c415a0e", "OLDVOL")      # serial and label before the new format

# ---------------------------------------------------------------------------------------
# mtools


def fail(message):
    sys.exit(f"fat-fixture: {message}")


class Volume:
    def __init__(self, image, scratch):
        self.image = image
        self.scratch = scratch
        self.serial = 0

    def env(self, at):
        env = dict(os.environ, TZ="UTC", LC_ALL="C.UTF-8", MTOOLS_SKIP_CHECK="1",
                   MTOOLSRC="/dev/null", SOURCE_DATE_EPOCH=str(at))
        return env

    def run(self, at, *args, check=True):
        r = subprocess.run(list(args), env=self.env(at), capture_output=True, text=True)
        if check and r.returncode != 0:
            fail(f"{' '.join(args)} failed: {r.stderr.strip()}")
        return r.stdout

    def mt(self, tool, *args, at=BASE_TIME):
        return self.run(at, tool, "-i", self.image, *args)

    def format(self, sectors, options, serial, label, at):
        if not os.path.exists(self.image):
            with open(self.image, "wb") as f:
                f.truncate(sectors * SECTOR)
        # --invariant fixes the remaining time- and random-based fields; -i after it wins.
        # No -c, no zeroing: a new format leaves the data area as it was.
        self.run(at, "mkfs.fat", "--invariant", *options, "-i", serial, "-n", label, self.image)

    def source(self, name, data, mtime):
        """A source file for mcopy -m, which keeps its modification time."""
        self.serial += 1
        folder = os.path.join(self.scratch, f"src{self.serial}")
        os.makedirs(folder)
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (mtime, mtime))
        return path

    def chain(self, path):
        """The clusters of a file or folder as mshowfat reports them: [[first, last], ...]."""
        out = self.mt("mshowfat", "::/" + path)
        return [[int(a), int(b or a)] for a, b in re.findall(r"<(\d+)(?:-(\d+))?>", out)]

    def info(self):
        out = self.mt("minfo", "::")
        def field(pattern, cast=int, default=None):
            m = re.search(pattern, out, re.M)
            return cast(m.group(1)) if m else default
        g = {
            "oemName": field(r'^banner:"(.*)"$', str),
            "bytesPerSector": field(r"^sector size: (\d+) bytes"),
            "sectorsPerCluster": field(r"^cluster size: (\d+) sectors"),
            "reservedSectors": field(r"^reserved \(boot\) sectors: (\d+)"),
            "fatCount": field(r"^fats: (\d+)"),
            "rootEntries": field(r"^max available root directory slots: (\d+)", default=0),
            "sectorsPerFat": field(r"^sectors per fat: (\d+)"),
            "bigFatSectors": field(r"^Big fatlen=(\d+)", default=0),
            "smallSectors": field(r"^small size: (\d+) sectors", default=0),
            "bigSectors": field(r"^big size: (\d+) sectors", default=0),
            "serialNumber": field(r"^serial number: ([0-9A-F]+)", str),
            "label": field(r'^disk label="(.*)"$', str),
            "fatKind": field(r'^disk type="(.*)"$', str),
            "rootCluster": field(r"^rootCluster=(\d+)"),
        }
        return g

    def copy_out(self, target):
        """Every live file and folder, copied out with their times."""
        os.makedirs(target)
        self.mt("mcopy", "-s", "-m", "-n", "::/*", target)

    def attributes(self):
        """Path -> attribute letters, from mattrib's recursive listing."""
        out = self.mt("mattrib", "-/", "::/")
        found = {}
        for line in out.splitlines():
            flags, sep, path = line.partition("::/")
            if sep and path:
                found[path] = set(flags.replace(" ", ""))
        return found


# ---------------------------------------------------------------------------------------
# Filling


class Entry:
    def __init__(self, path, data, opts, mtime):
        self.path = path
        self.data = data
        self.opts = opts
        self.mtime = mtime
        self.deleted = False
        self.clusters = []
        self.attributes = 0x10 if data is None else 0x20

    @property
    def folder(self):
        return self.data is None


ATTRIBUTE_BITS = {"r": 0x01, "h": 0x02, "s": 0x04}


def apply_attrib(vol, entry, flags, at):
    vol.mt("mattrib", *flags.split(), "::/" + entry.path, at=at)
    for flag in flags.split():
        entry.attributes |= ATTRIBUTE_BITS[flag[1]]


def fill(vol, steps, entries, first_step):
    """Runs the steps; entries (path -> Entry) receives every file and folder made."""
    n = first_step
    for op, path, data, opts in steps:
        n += 1
        at = BASE_TIME + n * STEP
        if op == "mkdir":
            entries[path] = Entry(path, None, opts, at)
            vol.mt("mmd", "::/" + path, at=at)
        elif op == "put":
            entries[path] = Entry(path, data, opts, at)
            src = vol.source(os.path.basename(path), data, at)
            vol.mt("mcopy", "-m", src, "::/" + path, at=at)
        elif op == "put-many":
            sources = []
            for i, (name, content) in enumerate(data):
                full = path + "/" + name
                entries[full] = Entry(full, content, {}, at + 2 * i)
                sources.append(vol.source(name, content, at + 2 * i))
            vol.mt("mcopy", "-m", *sources, "::/" + path + "/", at=at)
        elif op == "delete":
            entries[path].clusters = vol.chain(path)
            vol.mt("mdel", "::/" + path, at=at)
            entries[path].deleted = True
        elif op == "deltree":
            for p, e in entries.items():
                if p == path or p.startswith(path + "/"):
                    e.clusters = vol.chain(p)
                    e.deleted = True
            vol.mt("mdeltree", "::/" + path, at=at)
        elif op == "move":
            vol.mt("mmove", "::/" + path, "::/" + opts["to"], at=at)
            e = entries.pop(path)
            e.path = opts["to"]
            entries[e.path] = e
        elif op == "overwrite":
            # The file written again whole: mcopy frees its clusters and takes the first
            # free ones, the old first cluster and then those after the files made since.
            first_made = entries[path].mtime
            entries[path] = Entry(path, data, opts, at)
            src = vol.source(os.path.basename(path), data, at)
            vol.mt("mcopy", "-o", "-m", src, "::/" + path, at=at)
            info = vol.info()
            set_created(vol, info, short_name_of(path), first_made)
            entries[path].created = first_made
        elif op == "reset-hint":
            reset_next_free_hint(vol.image)
        if op in ("mkdir", "put") and "attrib" in opts:
            apply_attrib(vol, entries[path], opts["attrib"], at)
    for e in entries.values():
        if not e.deleted:
            e.clusters = vol.chain(e.path)
    return n


def reset_next_free_hint(image):
    """Marks the FAT32 FSInfo sector's next-free cluster hint as unknown (0xFFFFFFFF)."""
    with open(image, "r+b") as f:
        boot = f.read(SECTOR)
        fsinfo, = struct.unpack_from("<H", boot, 48)
        f.seek(fsinfo * SECTOR)
        sector = f.read(SECTOR)
        if sector[:4] != b"RRaA" or sector[484:488] != b"rrAa":
            fail("no FSInfo sector where the boot sector says")
        f.seek(fsinfo * SECTOR + 492)
        f.write(b"\xff\xff\xff\xff")


# ---------------------------------------------------------------------------------------
# Reading back


class Geometry:
    """Where cluster n lies, from the values minfo reports."""

    def __init__(self, info):
        bps = info["bytesPerSector"]
        fat = info["sectorsPerFat"] or info["bigFatSectors"]
        self.cluster = bps * info["sectorsPerCluster"]
        root_sectors = (info["rootEntries"] * 32 + bps - 1) // bps
        self.data = (info["reservedSectors"] + info["fatCount"] * fat + root_sectors) * bps

    def read(self, image, first, size):
        with open(image, "rb") as f:
            f.seek(self.data + (first - 2) * self.cluster)
            return f.read(size)


def digest(data):
    return hashlib.sha256(data).hexdigest()


def file_digest(path):
    with open(path, "rb") as f:
        return digest(f.read())


def runs_text(clusters):
    """Cluster runs as the manifest writes them: ["38-40", "44-48"]."""
    return [f"{a}-{b}" if a != b else str(a) for a, b in clusters]


def contiguous(clusters):
    return len(clusters) <= 1


def in_clusters(clusters):
    return {c for a, b in clusters for c in range(a, b + 1)}


def has_long_name(name):
    """True when the name needs long-name entries: mtools stores a valid 8.3 name whose
    base and extension are each all upper or all lower case as a short entry alone (with
    the case flags)."""
    if name.count(".") > 1:
        return True
    base, _, ext = name.partition(".")
    if not re.fullmatch(r"[A-Za-z0-9$%'\-_@~`!(){}^#&]*", base + ext):
        return True
    if not 1 <= len(base) <= 8 or len(ext) > 3:
        return True
    same_case = lambda s: s == s.upper() or s == s.lower()
    return not (same_case(base) and same_case(ext))


def long_names(vol, folder):
    """The long names mdir shows in one folder."""
    out = vol.mt("mdir", "-a", "::/" + folder)
    return set(re.findall(r"^.*\d{4}-\d\d-\d\d +\d+:\d\d  (.+)$", out, re.M))


def check_live(vol, entries, label):
    """Compares the live files and folders, as mtools reads them back, with the table."""
    out = os.path.join(vol.scratch, f"out-{label}")
    vol.copy_out(out)
    seen = {}
    for directory, dirs, names in os.walk(out):
        for name in dirs + names:
            full = os.path.join(directory, name)
            seen[os.path.relpath(full, out)] = full
    live = {p: e for p, e in entries.items() if not e.deleted}
    if set(seen) != set(live):
        fail(f"mtools reads back {sorted(set(seen) ^ set(live))} differently from the table")
    for path, e in live.items():
        full = seen[path]
        if int(os.stat(full).st_mtime) != e.mtime:
            fail(f"{path}: mtools reads the time {os.stat(full).st_mtime}, expected {e.mtime}")
        if not e.folder and file_digest(full) != digest(e.data):
            fail(f"{path}: mtools reads other bytes than were written")
    letters = vol.attributes()
    for path, e in live.items():
        want = {k.upper() for k, bit in ATTRIBUTE_BITS.items() if e.attributes & bit}
        if not e.folder:
            want.add("A")
        if letters.get(path, set()) != want:
            fail(f"{path}: mattrib shows {letters.get(path)}, expected {want}")
    for folder in [""] + [p for p, e in live.items() if e.folder]:
        shown = long_names(vol, folder)
        for path in live:
            parent, _, name = path.rpartition("/")
            if parent == folder and (name in shown) != has_long_name(name):
                fail(f"{path}: mdir {'shows' if name in shown else 'shows no'} long name")


def undelete_read(vol, geo, first, size, used):
    """A deleted file's bytes as undeleting reads them: its first cluster, then the clusters
    that follow on disk and are free, passing over those in use."""
    count = (size + geo.cluster - 1) // geo.cluster
    clusters, c = [first], first
    while len(clusters) < count and c < first + 4 * count + 65536:
        c += 1
        if c not in used:
            clusters.append(c)
    return b"".join(geo.read(vol.image, c, geo.cluster) for c in clusters)[:size]


def file_record(vol, geo, e, live_clusters, used=None):
    kinds = []
    name = os.path.basename(e.path)
    record = {"path": e.path, "folder": e.folder}
    if not e.folder:
        record.update(size=len(e.data), sha256=digest(e.data))
    first = e.clusters[0][0] if e.clusters else 0
    reused_by = sorted(p for p, c in live_clusters.items()
                       if p != e.path and c & in_clusters(e.clusters)) if e.deleted else []
    # A file is intact when reading its size from its first cluster on, cluster after
    # cluster, gives its bytes back: what recovering it without its chain needs. A folder
    # is intact while no live file took its clusters.
    # With `used` (the clusters in use at the end), a deleted file is read as undeleting
    # reads it: on through the free clusters, passing over those of live files.
    if e.folder:
        intact = not reused_by
    elif e.deleted and used is not None and first >= 2 and not reused_by:
        intact = len(e.data) == 0 or undelete_read(vol, geo, first, len(e.data), used) == e.data
    else:
        intact = len(e.data) == 0 or (
            first >= 2 and geo.read(vol.image, first, len(e.data)) == e.data)
    record.update(deleted=e.deleted, contiguous=contiguous(e.clusters), intact=intact,
                  reused=bool(reused_by))
    if reused_by:
        record["reusedBy"] = reused_by[0]
    record.update(mtime=e.mtime, atime=e.mtime - e.mtime % 86400, crtime=getattr(e, "created", e.mtime),
                  attributes=e.attributes, firstCluster=first, clusters=runs_text(e.clusters))
    long_name = has_long_name(name)
    record["longName"] = long_name
    if not e.folder and len(e.data) == 0:
        kinds.append("empty")
    if long_name:
        kinds.append("long-name")
    if any(ord(c) > 127 for c in name):
        kinds.append("unicode")
    if not long_name and name != name.upper():
        kinds.append("lower-case-short")
    if not e.folder and "." not in name:
        kinds.append("no-extension")
    if e.opts.get("fragmented"):
        kinds.append("fragmented")
    if e.opts.get("interleaved"):
        kinds.append("interleaved")
    if e.attributes & 0x02:
        kinds.append("hidden")
    if e.attributes & 0x01:
        kinds.append("read-only")
    if "recycleInfo" in e.opts:
        kinds.append("recycle-info")
        record["recycleInfoVersion"] = e.opts["recycleInfo"]
    if "originalName" in e.opts:
        kinds.append("recycled")
        record["originalName"] = e.opts["originalName"]
    # A deleted entry without long-name entries has lost its first character to the
    # deletion mark.
    record["nameFirstCharLost"] = e.deleted and not long_name
    record["kinds"] = kinds
    return record


def volume_fields(vol, info, kind):
    fat = info["sectorsPerFat"] or info["bigFatSectors"]
    bits = {"FAT12": 12, "FAT16": 16, "FAT32": 32}[info["fatKind"].strip()]
    if f"fat{bits}" != kind.split("-")[0]:
        fail(f"mkfs.fat made FAT{bits}, not {kind}")
    sectors = os.path.getsize(vol.image) // SECTOR
    fields = {
        "startSector": 0, "sectorCount": sectors, "format": f"fat{bits}",
        "fileSystem": f"FAT{bits}",
        "volumeSectors": (info["smallSectors"] or info["bigSectors"]) * info["bytesPerSector"] // SECTOR,
        "fatBits": bits, "bytesPerSector": info["bytesPerSector"],
        "sectorsPerCluster": info["sectorsPerCluster"],
        "clusterSize": info["bytesPerSector"] * info["sectorsPerCluster"],
        "reservedSectors": info["reservedSectors"], "fatCount": info["fatCount"],
        "sectorsPerFat": fat, "rootEntries": info["rootEntries"],
        "rootCluster": info["rootCluster"] if bits == 32 else None,
        "dataOffset": Geometry(info).data,
        "oemName": info["oemName"], "label": info["label"].rstrip(),
        "serialNumber": info["serialNumber"],
    }
    return fields


def image_entry(image, partition):
    with open(image, "rb") as f:
        data = f.read()
    name = os.path.basename(image)
    return {"file": name + ".xz", "image": name, "size": len(data), "sha256": digest(data),
            "table": "none", "sectors": len(data) // SECTOR, "partitions": [partition]}


# ---------------------------------------------------------------------------------------
# The volumes


def build_standard(kind, image, scratch):
    sectors, options, serial, label = VOLUMES[kind]
    vol = Volume(image, scratch)
    vol.format(sectors, options, serial, label, BASE_TIME)
    geo = Geometry(vol.info())
    entries = {}
    fill(vol, standard_steps(kind, geo.cluster), entries, 0)
    check_live(vol, entries, "final")

    # The table's intentions, checked against what the tools made.
    frag = entries["data/fragmented.bin"]
    hole = entries["data/part-b.bin"].clusters
    if contiguous(frag.clusters) or frag.clusters[0][0] != hole[0][0]:
        fail(f"fragmented.bin was not put into part-b.bin's hole: {frag.clusters} {hole}")
    info = vol.info()
    fields = volume_fields(vol, info, kind)
    if kind == "fat32":
        root = vol.chain("")
        if contiguous(root):
            fail(f"the FAT32 root directory is not in several pieces: {root}")
        many = vol.chain("big/many")
        if len(in_clusters(many)) <= 20:
            fail(f"big/many holds only {len(in_clusters(many))} clusters")
        fields["rootClusters"] = runs_text(root)
    live_clusters = {p: in_clusters(e.clusters) for p, e in entries.items() if not e.deleted}
    used = set().union(*live_clusters.values())
    if kind == "fat32":
        used |= in_clusters(vol.chain(""))
    gone = entries["later/interleaved.bin"]
    hole = [entries[f"mixed/gap-{i}.bin"].clusters[0][0] for i in (1, 2, 3)]
    if [c for c in sorted(in_clusters(gone.clusters))][:3] != hole or contiguous(gone.clusters):
        fail(f"interleaved.bin was not put into the gaps: {gone.clusters} {hole}")
    files = [file_record(vol, geo, e, live_clusters, used) for e in entries.values()]
    # A deleted file whose clusters a file written after it took is reused too, even when
    # that file was deleted in turn (the gaps that interleaved.bin filled).
    order = list(entries.values())
    for i, (e, f) in enumerate(zip(order, files)):
        if not e.deleted or f["reused"]:
            continue
        later = [o.path for o in order[i + 1:] if in_clusters(o.clusters) & in_clusters(e.clusters)]
        if later:
            f.update(reused=True, reusedBy=later[0])
    for f in files:
        if f["deleted"] and not f["folder"] and f["intact"] == f["reused"]:
            fail(f"{f['path']}: intact {f['intact']} but reused {f['reused']}")
    fields["files"] = files
    return image_entry(image, fields)


def short_name_of(path):
    """The 11 stored bytes of an upper-case 8.3 name: "PARTS.BIN" is b"PARTS   BIN"."""
    base, _, ext = os.path.basename(path).partition(".")
    return (base.ljust(8) + ext.ljust(3)).encode("ascii")


def set_created(vol, info, short_name, at):
    """Gives the root entry `short_name` (11 bytes) the creation time `at`: what a writer
    that appends to a file keeps, where mtools's overwrite takes the new time."""
    bps = info["bytesPerSector"]
    fat = info["sectorsPerFat"] or info["bigFatSectors"]
    root = (info["reservedSectors"] + info["fatCount"] * fat) * bps
    t = time.gmtime(at)
    dos_time = (t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec // 2)
    dos_date = ((t.tm_year - 1980) << 9) | (t.tm_mon << 5) | t.tm_mday
    with open(vol.image, "r+b") as f:
        for i in range(info["rootEntries"]):
            f.seek(root + 32 * i)
            slot = f.read(32)
            if slot[:11] == short_name:
                f.seek(root + 32 * i + 13)
                f.write(bytes([0]) + dos_time.to_bytes(2, "little") + dos_date.to_bytes(2, "little"))
                return
    fail(f"no root entry {short_name!r}")


def build_fragments(image, scratch):
    """A file written in two parts around two others, one of which is deleted, after which
    the first file is deleted too: its second part lies behind the other deleted file's
    clusters, which reading on through free clusters must pass over."""
    sectors, options, serial, label = VOLUMES["fat16-fragments"]
    vol = Volume(image, scratch)
    vol.format(sectors, options, serial, label, BASE_TIME)
    geo = Geometry(vol.info())
    c = geo.cluster
    whole = noise("written in two parts", 3 * c + 700)
    steps = [
        put("PARTS.BIN", whole[:c]),                  # the first part
        put("BETWEEN.BIN", noise("between", 2 * c - 40)),
        put("KEEP.BIN", noise("keep", 2 * c)),
        ("overwrite", "PARTS.BIN", whole, {}),        # the rest, behind KEEP.BIN
        put("AFTER.TXT", text("written after", 900)),
        delete("BETWEEN.BIN"),
        delete("PARTS.BIN"),
    ]
    entries = {}
    fill(vol, steps, entries, 0)
    check_live(vol, entries, "final")
    info = vol.info()
    parts = entries["PARTS.BIN"]
    between = entries["BETWEEN.BIN"]
    if contiguous(parts.clusters) or in_clusters(parts.clusters) & in_clusters(between.clusters):
        fail(f"PARTS.BIN is not in two parts around BETWEEN.BIN: {parts.clusters} {between.clusters}")
    live_clusters = {p: in_clusters(e.clusters) for p, e in entries.items() if not e.deleted}
    files = []
    for e in entries.values():
        r = file_record(vol, geo, e, live_clusters)
        # Intact: the clusters it held still hold its bytes (nothing was written there).
        r["intact"] = b"".join(geo.read(image, n, c) for n in sorted(in_clusters(e.clusters)))[:len(e.data)] == e.data
        files.append(r)
    by_path = {f["path"]: f for f in files}
    if not (by_path["PARTS.BIN"]["intact"] and by_path["BETWEEN.BIN"]["intact"]):
        fail("the deleted files were overwritten")
    fields = volume_fields(vol, info, "fat16")
    fields["files"] = files
    return image_entry(image, fields)


def build_reformatted(image, scratch):
    sectors, options, serial, label = VOLUMES["fat16-reformatted"]
    vol = Volume(image, scratch)
    old_serial, old_label = OLD_FORMAT
    vol.format(sectors, options, old_serial, old_label, BASE_TIME)
    geo = Geometry(vol.info())
    old = {}
    n = fill(vol, old_volume_steps(geo.cluster), old, 0)
    check_live(vol, old, "old")
    # What each old folder's clusters held before the new format.
    before = {p: [geo.read(image, c, geo.cluster) for c in sorted(in_clusters(e.clusters))]
              for p, e in old.items() if e.folder}

    n += 1
    vol.format(sectors, options, serial, label, BASE_TIME + n * STEP)
    info = vol.info()
    if Geometry(info).__dict__ != geo.__dict__:
        fail("the new format has another geometry than the old one")
    new = {}
    fill(vol, new_volume_steps(geo.cluster), new, n)
    check_live(vol, new, "new")

    survives = {p: [geo.read(image, c, geo.cluster) for c in sorted(in_clusters(old[p].clusters))]
                == held for p, held in before.items()}
    live_clusters = {p: in_clusters(e.clusters) for p, e in new.items()}
    files = []
    for e in old.values():
        r = file_record(vol, geo, e, live_clusters)
        # An entry is found when the folder holding it still holds it: the root directory
        # was wiped by the new format. foundAs is the path below the nearest ancestor
        # whose own entry is lost.
        parts = e.path.split("/")
        kept = 0
        for i in range(len(parts) - 1, -1, -1):
            parent = "/".join(parts[:i])
            if not parent or not survives[parent]:
                break
            kept += 1
        overwritten = sorted(p for p, c in live_clusters.items() if c & in_clusters(e.clusters))
        r.update(generation="old", found=kept > 0,
                 foundAs="/".join(parts[len(parts) - kept:]) if kept else None,
                 overwrittenBy=overwritten[0] if overwritten else None)
        r["recoverable"] = r["found"] and (e.folder or (r["contiguous"] and r["intact"]))
        files.append(r)
    for e in new.values():
        r = file_record(vol, geo, e, {})
        r.update(generation="new")
        files.append(r)

    by_path = {f["path"]: f for f in files}
    expect = {"Archive/draft.txt": (True, False), "old-root.txt": (False, False),
              "Archive/Scans 2021/Receipts/receipt.txt": (True, True), "Archive": (False, False)}
    for path, (found, recoverable) in expect.items():
        if (by_path[path]["found"], by_path[path]["recoverable"]) != (found, recoverable):
            fail(f"{path}: found {by_path[path]['found']}, recoverable "
                 f"{by_path[path]['recoverable']}, the table wants {found}, {recoverable}")

    fields = volume_fields(vol, info, "fat16")
    fields["previousFormat"] = {"serialNumber": old_serial.upper(), "label": old_label}
    fields["files"] = files
    return image_entry(image, fields)


def main():
    if len(sys.argv) != 5 or sys.argv[1] != "build":
        fail("usage: fat-fixture.py build KIND IMAGE OUT")
    kind, image, out = sys.argv[2:5]
    if kind not in VOLUMES:
        fail(f"unknown kind {kind}")
    if os.path.exists(image):
        os.remove(image)
    scratch = tempfile.mkdtemp(prefix="fat-fixture-")
    try:
        if kind == "fat16-reformatted":
            entry = build_reformatted(image, scratch)
        elif kind == "fat16-fragments":
            entry = build_fragments(image, scratch)
        else:
            entry = build_standard(kind, image, scratch)
    finally:
        shutil.rmtree(scratch)
    with open(out, "w") as f:
        json.dump(entry, f, indent=2, ensure_ascii=False)
        f.write("\n")


main()
