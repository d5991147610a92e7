#!/usr/bin/env python3
"""Builds carving-card.img: a FAT32 card filled with files made by real encoders
(ImageMagick for JPEG, PNG, GIF, BMP and TIFF; tiffcp for big-endian and tiled TIFF;
sox for WAV; lame for MP3; ghostscript for PDF; zip and Python's zipfile for ZIP and
Office files), written one after another, then formatted
again over them, as a camera card is. The data of every file survives the format; the
manifest entry records where each file begins, its size and hash, and where `carve`
saves it.

Usage: carving-fixture.py build IMAGE ENTRY_JSON
"""

import hashlib
import json
import os
import struct
import subprocess
import sys
import tempfile
import zipfile

SECTORS = 73728  # 36 MiB: FAT32 with 512-byte clusters needs at least 65525 of them
CONVERT = "/usr/bin/convert" if os.path.exists("/usr/bin/convert") else "convert"
# Encoders write their version and the time into some formats; these keep files stable.
STRIP = ["-strip", "-define", "png:exclude-chunks=date,time"]


def run(*args, **kw):
    subprocess.run(list(args), check=True, stdout=subprocess.DEVNULL, **kw)


def image(work, name, *spec, prefix=""):
    path = os.path.join(work, name)
    run(CONVERT, *spec, *STRIP, prefix + path)
    return path


def jpeg_with_thumbnail(work, name, main, thumb):
    """An Exif APP1 segment holding a whole JPEG thumbnail (with its own FF D9), put after
    the SOI of `main`, as cameras write it."""
    with open(main, "rb") as f:
        data = f.read()
    with open(thumb, "rb") as f:
        small = f.read()
    # TIFF header, an IFD1 with JPEGInterchangeFormat / Length, then the thumbnail.
    tiff = b"II*\x00" + struct.pack("<I", 8)
    ifd0 = struct.pack("<H", 0) + struct.pack("<I", 14)
    ifd1 = struct.pack("<H", 2)
    thumb_at = 14 + 2 + 2 * 12 + 4
    ifd1 += struct.pack("<HHII", 0x0201, 4, 1, thumb_at)
    ifd1 += struct.pack("<HHII", 0x0202, 4, 1, len(small))
    ifd1 += struct.pack("<I", 0)
    body = b"Exif\x00\x00" + tiff + ifd0 + ifd1 + small
    app1 = b"\xff\xe1" + struct.pack(">H", len(body) + 2) + body
    path = os.path.join(work, name)
    with open(path, "wb") as f:
        f.write(data[:2] + app1 + data[2:])
    return path


def pdf(work, name, text, pages=1):
    ps = os.path.join(work, name + ".ps")
    with open(ps, "w") as f:
        for p in range(pages):
            f.write(f"%!PS\n/Helvetica findfont 18 scalefont setfont\n72 720 moveto ({text} page {p + 1}) show\nshowpage\n")
    path = os.path.join(work, name)
    run("gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=pdfwrite",
        "-dCompatibilityLevel=1.4", f"-sOutputFile={path}", ps,
        env={**os.environ, "SOURCE_DATE_EPOCH": "1700000000"})
    return path


def pdf_updated(work, name, base):
    """An incremental update: a changed object, its cross-reference section and a second
    %%EOF appended to a finished PDF."""
    with open(base, "rb") as f:
        data = f.read()
    start = data.rindex(b"startxref")
    prev = int(data[start + 9:].split()[0])
    obj_at = len(data)
    update = b"99 0 obj\n(an appended object)\nendobj\n"
    xref_at = obj_at + len(update)
    update += b"xref\n99 1\n%010d 00000 n \ntrailer\n<< /Size 100 /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (
        obj_at, prev, xref_at)
    path = os.path.join(work, name)
    with open(path, "wb") as f:
        f.write(data + update)
    return path


def zip_cli(work, name, comment, members):
    folder = os.path.join(work, name + ".d")
    os.makedirs(folder, exist_ok=True)
    names = []
    for member, content in members:
        with open(os.path.join(folder, member), "w") as f:
            f.write(content)
        os.utime(os.path.join(folder, member), (1700000000, 1700000000))
        names.append(member)
    path = os.path.join(work, name)
    subprocess.run(["zip", "-q", "-X", "-z", path, *names], cwd=folder, check=True,
                   input=comment.encode())
    return path


def office(work, name, kind):
    path = os.path.join(work, name)
    stamp = (2023, 11, 14, 22, 13, 20)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        def add(member, text, method=zipfile.ZIP_DEFLATED):
            info = zipfile.ZipInfo(member, stamp)
            info.compress_type = method
            z.writestr(info, text)
        if kind == "odt":
            add("mimetype", "application/vnd.oasis.opendocument.text", zipfile.ZIP_STORED)
            add("content.xml", "<office:document-content>" + "Carved text. " * 200 + "</office:document-content>")
            add("META-INF/manifest.xml", "<manifest:manifest/>")
        else:
            add("[Content_Types].xml", '<?xml version="1.0"?><Types/>')
            add("_rels/.rels", '<?xml version="1.0"?><Relationships/>')
            add("word/document.xml", "<w:document><w:body>" + "Carved words. " * 300 + "</w:body></w:document>")
    return path


def wav(work, name, seconds, freq):
    path = os.path.join(work, name)
    run("sox", "-n", "-r", "8000", "-c", "1", "-b", "16", path, "synth", str(seconds), "sine", str(freq))
    return path


def mp3(work, name, seconds, freq, rate, *lame_args):
    source = os.path.join(work, name + ".wav")
    run("sox", "-n", "-r", str(rate), "-c", "1", "-b", "16", source, "synth", str(seconds), "sine", str(freq))
    path = os.path.join(work, name)
    run("lame", "--quiet", *lame_args, source, path)
    return path


def tiffcp(work, name, source, *args):
    path = os.path.join(work, name)
    run("tiffcp", *args, source, path)
    return path


def make_files(work):
    """(path, extension carve gives it, category) in the order they go on the card."""
    thumb = image(work, "thumb.jpg", "-seed", "7", "-size", "32x24", "plasma:", "-quality", "70")
    files = []
    add = lambda path, ext, cat: files.append((path, ext, cat))
    add(image(work, "a.jpg", "-seed", "1", "-size", "120x80", "plasma:", "-quality", "85"), "jpg", "Images")
    add(image(work, "b.png", "-seed", "2", "-size", "48x32", "plasma:"), "png", "Images")
    add(pdf(work, "c.pdf", "Carving fixture"), "pdf", "Documents")
    add(image(work, "d.gif", "-seed", "3", "-size", "40x30", "plasma:", "-colors", "32"), "gif", "Images")
    add(jpeg_with_thumbnail(work, "e.jpg",
                            image(work, "e0.jpg", "-seed", "4", "-size", "100x70", "plasma:", "-quality", "80"),
                            thumb), "jpg", "Images")
    add(image(work, "f.bmp", "-seed", "5", "-size", "30x20", "plasma:", "-type", "TrueColor"), "bmp", "Images")
    add(zip_cli(work, "g.zip", "a zip comment, which an end pattern cannot size",
                [("notes.txt", "carved notes\n" * 200), ("list.txt", "one\ntwo\n")]), "zip", "Archives")
    add(wav(work, "h.wav", 0.2, 440), "wav", "Audio")
    add(image(work, "i.jpg", "-seed", "6", "-size", "90x90", "plasma:", "-interlace", "Plane", "-quality", "75"), "jpg", "Images")
    add(office(work, "j.docx", "docx"), "docx", "Documents")  # named and filed by its content
    add(image(work, "k.png", "-seed", "8", "-size", "40x40", "plasma:", "-alpha", "set",
              "-channel", "A", "-evaluate", "set", "50%"), "png", "Images")
    add(pdf_updated(work, "l.pdf", pdf(work, "l0.pdf", "Updated document", 2)), "pdf", "Documents")
    add(image(work, "m.gif", "-delay", "10", "-size", "24x24", "xc:red", "xc:blue", "xc:green"), "gif", "Images")
    add(office(work, "n.odt", "odt"), "odt", "Documents")
    add(image(work, "o.bmp", "-seed", "9", "-size", "17x13", "plasma:", prefix="BMP3:"), "bmp", "Images")
    add(wav(work, "p.wav", 0.1, 1000), "wav", "Audio")
    add(image(work, "q.jpg", "-seed", "10", "-size", "64x64", "gradient:blue-yellow", "-quality", "90"), "jpg", "Images")
    add(image(work, "r.png", "-size", "64x8", "gradient:black-white", "-depth", "16"), "png", "Images")
    add(pdf(work, "s.pdf", "Third document", 3), "pdf", "Documents")
    add(image(work, "t.jpg", "-seed", "11", "-size", "200x150", "plasma:", "-quality", "60"), "jpg", "Images")
    # MP3: ID3v2 in front and an ID3v1 trailer; bare frames (MPEG-1); MPEG-2 frames.
    add(mp3(work, "u.mp3", 1.5, 440, 44100, "-b", "96", "--tt", "Carved tune", "--ta", "Fixture",
            "--add-id3v2"), "mp3", "Audio")
    add(mp3(work, "v.mp3", 1.0, 660, 44100, "-b", "128"), "mp3", "Audio")
    # TIFF: ImageMagick's little-endian strips (directory after the data), a two-page
    # file, and tiffcp's big-endian tiles.
    w = image(work, "w.tif", "-seed", "12", "-size", "60x40", "plasma:", "-compress", "none")
    add(w, "tif", "Images")
    add(mp3(work, "x.mp3", 1.0, 300, 16000, "-b", "32"), "mp3", "Audio")
    add(image(work, "y.tif", "-size", "20x20", "xc:red", "xc:blue", "-compress", "lzw"), "tif", "Images")
    add(tiffcp(work, "z.tif", w, "-B", "-t", "-w", "16", "-l", "16"), "tif", "Images")
    return files


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def build(image_path, entry_path):
    with tempfile.TemporaryDirectory() as work:
        files = make_files(work)
        if os.path.exists(image_path):
            os.remove(image_path)
        with open(image_path, "wb") as f:
            f.truncate(SECTORS * 512)
        fat = ["mkfs.fat", "--invariant", "-F", "32", "-s", "1", "-h", "0"]
        run(*fat, "-i", "4C415A20", "-n", "CAMERA", image_path)
        # A fresh volume hands out clusters in order: each file lands right after the last.
        for i, (path, _, _) in enumerate(files):
            run("mcopy", "-m", "-i", image_path, path, f"::/file{i:02d}.{path.rsplit('.', 1)[1]}")
        with open(image_path, "rb") as f:
            card = f.read()
        entries = []
        searched = 0
        for path, ext, category in files:
            with open(path, "rb") as f:
                data = f.read()
            at = card.find(data, searched)
            if at < 0 or at % 512:
                sys.exit(f"carving-fixture: {path} is not where a contiguous write puts it")
            searched = at + len(data)
            entries.append({"path": os.path.basename(path), "offset": at, "size": len(data),
                            "sha256": sha256(data), "extension": ext, "category": category,
                            "carvedAs": f"{category}/{at}.{ext}"})
        # Formatted again, as a camera does: new boot sector, FATs and root folder.
        run(*fat, "-i", "4C415A21", "-n", "EMPTY", image_path)
        with open(image_path, "rb") as f:
            card = f.read()
        for e in entries:
            if sha256(card[e["offset"]:e["offset"] + e["size"]]) != e["sha256"]:
                sys.exit(f"carving-fixture: the format overwrote {e['path']}")
        entry = {
            "file": os.path.basename(image_path) + ".xz",
            "image": os.path.basename(image_path),
            "size": len(card),
            "sha256": sha256(card),
            "table": "none",
            "sectors": SECTORS,
            "partitions": [{"startSector": 0, "sectorCount": SECTORS, "format": "fat32",
                            "fileSystem": "FAT32", "files": entries}],
        }
        with open(entry_path, "w") as f:
            json.dump(entry, f, indent=2)


if __name__ == "__main__":
    if len(sys.argv) != 4 or sys.argv[1] != "build":
        sys.exit(__doc__)
    build(sys.argv[2], sys.argv[3])
