"""Builds, checks and describes the exFAT fixture volume for scripts/make-fixtures.

    build IMAGE OUT    Formats IMAGE with mkfs.exfat, fills it through exfat-fuse on a loop
                       device (folders, files, interleaved appends, deletions, a recycle
                       bin), reads it back through the mount and with the small directory
                       reader below, refuses it unless every file is stored as intended, and
                       writes the image's manifest entry (JSON) to OUT.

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

def read_sets(image):
    with open(image, "rb") as f:
        d = f.read()
    bps = 1 << d[108]
    cb = bps << d[109]
    fat = struct.unpack_from("<I", d, 80)[0] * bps
    heap = struct.unpack_from("<I", d, 88)[0] * bps
    root = struct.unpack_from("<I", d, 96)[0]

    def chain(c):
        out = []
        while 2 <= c < 0xFFFFFFF7 and c not in out:
            out.append(c)
            c = struct.unpack_from("<I", d, fat + 4 * c)[0]
        return out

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


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "build":
        build(sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)


main()
