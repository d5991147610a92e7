"""Builds, checks and describes the exFAT fixture volume for scripts/make-fixtures.

    build IMAGE OUT    Formats IMAGE with mkfs.exfat, fills it through exfat-fuse on a loop
                       device (folders, files, interleaved appends, deletions, a recycle
                       bin), reads it back through the mount and with the small directory
                       reader below, refuses it unless every file is stored as intended, and
                       writes the image's manifest entry (JSON) to OUT.
    reformatted IMAGE OUT
                       Formats IMAGE with 4 KiB clusters, fills it with folders and files,
                       formats it again with 32 KiB clusters and writes one new file; the
                       manifest entry tells for each old file whether its entry set and its
                       data survived the new format (compared byte for byte).

Run as root (loop device and FUSE mount). File contents and modification and access times
are fixed; creation times and the volume serial number are those of the run, so images
differ between runs while their manifest entries' checked fields do not.
"""

import hashlib, json, os, struct, subprocess, sys, time

from fixture_content import jpeg, recycle_info_v1, recycle_info_v2, text

BASE_TIME = 1672531200                               # 2023-01-01 00:00:00 UTC
STEP = 3 * 86400 + 3 * 3600 + 7 * 60 + 15            # odd: the 10-ms increment carries a second
CLUSTER = 4096
SIZE_MIB = 8
SECTOR = 512


def fail(message):
    sys.exit(f"exfat-fixture: {message}")


def digest(data):
    return hashlib.sha256(data).hexdigest()


class Volume:
    def __init__(self, image):
        self.image = image
        self.loop = None
        self.mnt = os.path.abspath("exfat-mnt")

    def mount(self, options="rw"):
        os.makedirs(self.mnt, exist_ok=True)
        self.loop = subprocess.check_output(["losetup", "-f", "--show", self.image], text=True).strip()
        subprocess.check_call(["mount.exfat-fuse", "-o", options, self.loop, self.mnt],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def unmount(self):
        subprocess.check_call(["umount", self.mnt])
        subprocess.check_call(["losetup", "-d", self.loop])
        self.loop = None

    def path(self, rel):
        return os.path.join(self.mnt, rel)


# ---------------------------------------------------------------------------------------
# What the volume holds. Every file is (path, data, options); the order decides clusters.

def content():
    files, folders, deleted = [], [], []
    t = [BASE_TIME]

    def when():
        t[0] += STEP
        return t[0]

    def folder(path, gone=False):
        folders.append((path, when()))
        if gone:
            deleted.append(path)

    def put(path, data, gone=False, **opts):
        files.append((path, data, when(), opts))
        if gone:
            deleted.append(path)

    folder("docs")
    put("readme.txt", text("readme", 180))
    put("empty.txt", b"")
    put("docs/Meeting notes 2023.txt", text("meeting notes", 5000))
    put("docs/Old Meeting Notes 2022.txt", text("old meeting notes", 7000), gone=True)
    put("docs/report draft.txt", text("draft", 9000), gone=True)
    put("Résumé ünïcode.txt", text("resume", 1200))
    put("日本語のファイル名.txt", text("japanese", 2100))
    put("emoji 😀 photo.jpg", jpeg("emoji photo", 3000))
    put("a name long enough to need three name entries in its set.txt", text("long", 300))
    # A root directory of several clusters: two hundred sets of three entries.
    for i in range(200):
        put(f"root-{i:03d}.dat", text(f"root {i}", 100 if i % 10 == 0 else 0))
    # A folder of several clusters, its files named long enough for four-entry sets.
    folder("photos")
    for i in range(90):
        put(f"photos/holiday picture number {i:03d} of the trip.jpg",
            text(f"holiday {i}", 600) if i % 15 == 0 else b"")
    # Files in one piece, written without a FAT chain.
    put("video.bin", text("video", 150_000))
    put("docs/contiguous gone.bin", text("contiguous gone", 20_000), gone=True)
    # Interleaved appends: both files fragmented, one of them deleted afterwards.
    put("fragmented live.bin", text("fragmented live", 6 * CLUSTER + 100), interleave="A")
    put("fragmented gone.bin", text("fragmented gone", 6 * CLUSTER + 200), interleave="B", gone=True)
    # A deleted folder with its files.
    folder("old stuff", gone=True)
    put("old stuff/letter.txt", text("letter", 3000), gone=True)
    put("old stuff/scan.jpg", jpeg("scan", 2000), gone=True)
    # The recycle bin keeps $I/$R pairs directly in it.
    folder("$RECYCLE.BIN")
    put("$RECYCLE.BIN/$IAB12CD.txt",
        recycle_info_v2(3000, 1696239000, "C:\\Users\\me\\report.txt"), recycleInfo=2)
    put("$RECYCLE.BIN/$RAB12CD.txt", text("recycled report", 3000), originalName="report.txt")
    put("$RECYCLE.BIN/$I4F2K9Q.jpg",
        recycle_info_v1(2000, 1696325400, "C:\\Users\\me\\Pictures\\holiday photo.jpg"),
        recycleInfo=1)
    put("$RECYCLE.BIN/$R4F2K9Q.jpg", jpeg("recycled photo", 2000), originalName="holiday photo.jpg")
    put("empty gone.txt", b"", gone=True)
    files = [(os.path.normpath(p), d, m, o) for p, d, m, o in files]
    return folders, files, deleted


def fill(vol, folders, files):
    for path, _ in folders:
        os.makedirs(vol.path(path), exist_ok=True)
    pending = {}
    for path, data, _, opts in files:
        if "interleave" in opts:
            pending[opts["interleave"]] = (path, data)
            continue
        with open(vol.path(path), "wb") as f:
            f.write(data)
    # One cluster of each in turn, each written through before the next.
    a, b = pending["A"], pending["B"]
    with open(vol.path(a[0]), "wb") as fa, open(vol.path(b[0]), "wb") as fb:
        for at in range(0, max(len(a[1]), len(b[1])), CLUSTER):
            for f, data in ((fa, a[1]), (fb, b[1])):
                if at < len(data):
                    f.write(data[at:at + CLUSTER])
                    f.flush()
                    os.fsync(f.fileno())
    for path, _, mtime, _ in files:
        os.utime(vol.path(path), (mtime - 3600, mtime))
    for path, mtime in folders:
        os.utime(vol.path(path), (mtime - 3600, mtime))


# ---------------------------------------------------------------------------------------
# A small independent reader of the finished image: the entry sets with their flags and
# clusters, to check that the volume has the shapes the tests rely on.

class Layout:
    """An exFAT volume image's geometry read from its boot sector, and its FAT chains."""

    def __init__(self, image):
        with open(image, "rb") as f:
            self.d = d = f.read()
        self.bps = 1 << d[108]
        self.cb = self.bps << d[109]
        self.fat = struct.unpack_from("<I", d, 80)[0] * self.bps
        self.heap = struct.unpack_from("<I", d, 88)[0] * self.bps
        self.root = struct.unpack_from("<I", d, 96)[0]

    def chain(self, c):
        out = []
        while 2 <= c < 0xFFFFFFF7 and c not in out:
            out.append(c)
            c = struct.unpack_from("<I", self.d, self.fat + 4 * c)[0]
        return out


def read_sets(image):
    v = Layout(image)
    d, cb, heap, root, chain = v.d, v.cb, v.heap, v.root, v.chain

    def clusters(first, length, contiguous):
        n = (length + cb - 1) // cb
        return list(range(first, first + n)) if contiguous else chain(first)[:n]

    def body(cs):
        return b"".join(d[heap + (c - 2) * cb: heap + (c - 1) * cb] for c in cs)

    sets = {}

    def walk(cs, prefix):
        b = body(cs)
        i = 0
        while i + 32 <= len(b) and b[i] != 0:
            if b[i] & 0x7F != 0x05:
                i += 32
                continue
            count = b[i + 1]
            s = b[i + 32: i + 64]
            name = b"".join(b[i + 32 * k + 2: i + 32 * k + 32] for k in range(2, count + 1))
            name = name[:2 * s[3]].decode("utf-16-le")
            first, length = struct.unpack_from("<I", s, 20)[0], struct.unpack_from("<Q", s, 24)[0]
            contiguous = bool(s[1] & 2)
            e = {"deleted": b[i] & 0x80 == 0, "attributes": struct.unpack_from("<H", b, i + 4)[0],
                 "firstCluster": first, "contiguous": contiguous,
                 "clusters": clusters(first, length, contiguous)}
            path = prefix + name
            sets[path] = e
            if e["attributes"] & 0x10:
                walk(e["clusters"], path + "/")
            i += 32 * (count + 1)
        return len(cs)

    root_clusters = walk(chain(root), "")
    return sets, root_clusters, cb


# ---------------------------------------------------------------------------------------

def build(image, out):
    folders, files, deleted = content()
    if os.path.exists(image):
        os.remove(image)
    with open(image, "wb") as f:
        f.truncate(SIZE_MIB << 20)
    subprocess.check_call(["mkfs.exfat", "-c", str(CLUSTER), "-L", "LAZEXFAT", image],
                          stdout=subprocess.DEVNULL)
    vol = Volume(image)
    vol.mount()
    try:
        fill(vol, folders, files)
    finally:
        vol.unmount()
    # The times as stored: read back through a fresh mount that changes no access time.
    records = {}
    vol.mount("noatime")
    try:
        for path, data, _, opts in files:
            st = os.stat(vol.path(path))
            with open(vol.path(path), "rb") as f:
                if f.read() != data:
                    fail(f"{path} does not read back")
            records[path] = {"path": path, "folder": False, "size": len(data), "sha256": digest(data),
                             "mtime": int(st.st_mtime), "atime": int(st.st_atime), "opts": opts}
        for path in sorted(deleted, key=lambda p: -p.count("/")):
            if os.path.isdir(vol.path(path)):
                os.rmdir(vol.path(path))
            else:
                os.remove(vol.path(path))
    finally:
        vol.unmount()
    vol.mount("ro,noatime")
    try:
        for path, _ in folders:
            if path in deleted:
                st = None
            else:
                st = os.stat(vol.path(path))
            records[path] = {"path": path, "folder": True, "mtime": int(st.st_mtime) if st else None,
                             "atime": int(st.st_atime) if st else None, "opts": {}}
    finally:
        vol.unmount()

    sets, root_clusters, cb = read_sets(image)
    if root_clusters < 2:
        fail("the root directory is one cluster")
    if len(sets["photos"]["clusters"]) < 3:
        fail("photos/ is not several clusters")
    live_used = set()
    for path, e in sets.items():
        if not e["deleted"]:
            live_used.update(e["clusters"])
    entries = []
    for path, record in records.items():
        e = sets.get(path)
        if e is None:
            fail(f"{path} is not on the volume")
        gone = path in deleted or any(path.startswith(d + "/") for d in deleted)
        if e["deleted"] != gone:
            fail(f"{path}: deleted is {e['deleted']}")
        opts = record.pop("opts")
        record["deleted"] = gone
        record["contiguous"] = e["contiguous"]
        record["firstCluster"] = e["firstCluster"]
        record["reused"] = gone and bool(set(e["clusters"]) & live_used)
        record["intact"] = not record["reused"]
        record["attributes"] = e["attributes"]
        kinds = []
        if "interleave" in opts:
            kinds.append("fragmented")
            if e["contiguous"]:
                fail(f"{path} was written in one piece")
        elif not record["folder"] and record["size"] > 0 and not e["contiguous"]:
            fail(f"{path} has a FAT chain")
        if not record["folder"] and record["size"] == 0:
            kinds.append("empty")
        if any(ord(c) > 0xFFFF for c in path):
            kinds.append("unicode-beyond-bmp")
        elif any(ord(c) > 127 for c in path):
            kinds.append("unicode")
        for key in ("recycleInfo", "originalName"):
            if key in opts:
                record[key] = opts[key]
        record["kinds"] = kinds
        if gone and record["folder"]:
            record["mtime"] = record["atime"] = None
        entries.append(record)
    # Deleted folders keep the times they had; read them from the set instead of a mount.
    with open(image, "rb") as f:
        data = f.read()
    partition = {"startSector": 0, "sectorCount": len(data) // SECTOR, "format": "exfat",
                 "fileSystem": "FAT64", "clusterSize": cb, "rootClusters": root_clusters,
                 "label": "LAZEXFAT", "files": entries}
    name = os.path.basename(image)
    entry = {"file": name + ".xz", "image": name, "size": len(data), "sha256": digest(data),
             "table": "none", "sectors": len(data) // SECTOR, "partitions": [partition]}
    with open(out, "w") as f:
        json.dump(entry, f, indent=2)


# ---------------------------------------------------------------------------------------
# exfat-reformatted.img

OLD_CLUSTER = 4096
NEW_CLUSTER = 32768


def reformatted_content():
    t = [BASE_TIME + 40 * 86400]

    def when():
        t[0] += STEP
        return t[0]

    folders = [("Documents", when()), ("Documents/2023", when()), ("Pictures", when()),
               ("Pictures/Trip", when())]
    files = [
        # Written first, so that it lies where the new format puts its bitmap, up-case table
        # and root directory, and the new file after them.
        ("big old archive.bin", text("big old archive", 220_000)),
        ("top level note.txt", text("top level note", 700)),
        ("Documents/letter to the bank.txt", text("letter to the bank", 5000)),
        ("Documents/budget.csv", text("budget", 12_000)),
        ("Documents/2023/plan for the year.txt", text("plan for the year", 9000)),
        ("Documents/2023/minutes.txt", text("minutes", 3000)),
        ("Pictures/beach.jpg", jpeg("beach", 30_000)),
        ("Pictures/Trip/mountain view.jpg", jpeg("mountain view", 45_000)),
        ("Pictures/Trip/Ünïcode café.jpg", jpeg("unicode cafe", 8000)),
        ("Pictures/Trip/empty.txt", b""),
    ]
    files = [(p, d, when()) for p, d in files]
    return folders, files


def set_positions(image, cluster):
    """Every entry set of a volume as read from its own boot sector: path -> byte range of
    the set and the byte ranges of its data."""
    v = Layout(image)
    d, cb, heap, root, chain = v.d, v.cb, v.heap, v.root, v.chain
    if cb != cluster:
        fail(f"the volume has {cb}-byte clusters")

    def at(c):
        return heap + (c - 2) * cb

    found = {}

    def walk(cs, prefix, depth):
        for c in cs:
            b0 = at(c)
            i = 0
            while i + 32 <= cb and d[b0 + i] != 0:
                if d[b0 + i] != 0x85:
                    i += 32
                    continue
                count = d[b0 + i + 1]
                s = d[b0 + i + 32: b0 + i + 64]
                name = b"".join(d[b0 + i + 32 * k + 2: b0 + i + 32 * k + 32] for k in range(2, count + 1))
                name = name[:2 * s[3]].decode("utf-16-le")
                first, length = struct.unpack_from("<I", s, 20)[0], struct.unpack_from("<Q", s, 24)[0]
                n = (length + cb - 1) // cb
                cl = list(range(first, first + n)) if s[1] & 2 else chain(first)[:n]
                attrs = struct.unpack_from("<H", d, b0 + i + 4)[0]
                path = prefix + name
                found[path] = {"set": (b0 + i, b0 + i + 32 * (count + 1)),
                               "data": [(at(x), at(x) + cb) for x in cl], "size": length,
                               "contiguous": bool(s[1] & 2)}
                if attrs & 0x10 and depth < 8:
                    walk(cl, path + "/", depth + 1)
                i += 32 * (count + 1)

    walk(chain(root), "", 0)
    return found, heap


def build_reformatted(image, out):
    folders, files = reformatted_content()
    if os.path.exists(image):
        os.remove(image)
    with open(image, "wb") as f:
        f.truncate(SIZE_MIB << 20)
    subprocess.check_call(["mkfs.exfat", "-c", str(OLD_CLUSTER), "-L", "OLDVOL", image],
                          stdout=subprocess.DEVNULL)
    vol = Volume(image)
    vol.mount()
    try:
        # The big file first, then the folders: their directories then lie behind the
        # clusters the new format writes.
        big = files[0]
        with open(vol.path(big[0]), "wb") as f:
            f.write(big[1])
        for path, _ in folders:
            os.makedirs(vol.path(path), exist_ok=True)
        for path, data, _ in files[1:]:
            with open(vol.path(path), "wb") as f:
                f.write(data)
        for path, data, mtime in files:
            os.utime(vol.path(path), (mtime - 3600, mtime))
        for path, mtime in folders:
            os.utime(vol.path(path), (mtime - 3600, mtime))
    finally:
        vol.unmount()
    records = {}
    vol.mount("ro,noatime")
    try:
        for path, data, _ in files:
            st = os.stat(vol.path(path))
            with open(vol.path(path), "rb") as f:
                if f.read() != data:
                    fail(f"{path} does not read back")
            records[path] = {"path": path, "folder": False, "size": len(data), "sha256": digest(data),
                             "mtime": int(st.st_mtime)}
        for path, _ in folders:
            st = os.stat(vol.path(path))
            records[path] = {"path": path, "folder": True, "mtime": int(st.st_mtime)}
    finally:
        vol.unmount()
    old_sets, old_heap = set_positions(image, OLD_CLUSTER)
    with open(image, "rb") as f:
        before = f.read()

    # The new format, with another cluster size, and a file written on it.
    subprocess.check_call(["mkfs.exfat", "-c", str(NEW_CLUSTER), "-L", "NEWVOL", image],
                          stdout=subprocess.DEVNULL)
    new_data = text("new file", 40_000)
    new_mtime = BASE_TIME + 90 * 86400
    vol.mount()
    try:
        with open(vol.path("new file.txt"), "wb") as f:
            f.write(new_data)
        os.utime(vol.path("new file.txt"), (new_mtime, new_mtime))
    finally:
        vol.unmount()
    new_sets, new_heap = set_positions(image, NEW_CLUSTER)
    if new_heap != old_heap:
        fail("the new format moved the cluster heap")
    with open(image, "rb") as f:
        after = f.read()

    def intact(a, b):
        return before[a:b] == after[a:b]

    entries = []
    for path, record in records.items():
        e = old_sets.get(path)
        if e is None:
            fail(f"{path} is not on the old volume")
        found = intact(*e["set"])
        # The part of the path whose folders' sets survived: the scan shows it below the
        # folder found, or below ORPHAN ENTRY.
        parts = path.split("/")
        tail = [parts[-1]]
        for k in range(len(parts) - 1, 0, -1):
            parent = "/".join(parts[:k])
            if not intact(*old_sets[parent]["set"]):
                break
            tail.insert(0, parts[k - 1])
        record["generation"] = "old"
        record["deleted"] = False
        record["found"] = found
        record["foundAs"] = "/".join(tail)
        if not record["folder"]:
            record["contiguous"] = e["contiguous"]
            record["recoverable"] = found and all(intact(a, b) for a, b in e["data"])
        entries.append(record)
    entries.append({"path": "new file.txt", "folder": False, "size": len(new_data),
                    "sha256": digest(new_data), "mtime": new_mtime, "generation": "new",
                    "deleted": False, "found": True, "foundAs": "new file.txt",
                    "recoverable": True, "contiguous": new_sets["new file.txt"]["contiguous"]})
    if sum(1 for e in entries if e.get("recoverable") and e["generation"] == "old") < 4:
        fail("too few old files survived the new format")
    partition = {"startSector": 0, "sectorCount": len(after) // SECTOR, "format": "exfat",
                 "fileSystem": "FAT64", "clusterSize": NEW_CLUSTER, "oldClusterSize": OLD_CLUSTER,
                 "oldClusterShift": (OLD_CLUSTER // SECTOR).bit_length() - 1,
                 "heapOffset": new_heap, "label": "NEWVOL", "files": entries}
    name = os.path.basename(image)
    entry = {"file": name + ".xz", "image": name, "size": len(after), "sha256": digest(after),
             "table": "none", "sectors": len(after) // SECTOR, "partitions": [partition]}
    with open(out, "w") as f:
        json.dump(entry, f, indent=2)


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "build":
        build(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 4 and sys.argv[1] == "reformatted":
        build_reformatted(sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)


main()
