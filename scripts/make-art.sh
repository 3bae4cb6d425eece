#!/usr/bin/env bash
# Makes the pictures of the pages (web/public/) and the application icons (shell/icons/) from the
# SVG sources in web/art/. The results are committed, so the build never needs this script; run
# it again after changing a source. Needs rsvg-convert (librsvg2-bin), ImageMagick's convert and
# Debian's python3.
#
#   scripts/make-art.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
art="$root/web/art"
public="$root/web/public"
icons="$root/shell/icons"
python=/usr/bin/python3
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

for tool in rsvg-convert convert "$python"; do
  command -v "$tool" >/dev/null || { echo "make-art: $tool is missing" >&2; exit 1; }
done

# png SOURCE OUTPUT WIDTH HEIGHT: one PNG at exactly that size, metadata stripped so that a run
# with unchanged sources writes identical files.
png() {
  mkdir -p "$(dirname "$2")"
  rsvg-convert -w "$3" -h "$4" "$art/$1" -o "$work/out.png"
  convert "$work/out.png" -strip -define png:exclude-chunks=date,time "PNG32:$2"
}

# jpeg SOURCE OUTPUT WIDTH HEIGHT: a JPEG on a white ground.
jpeg() {
  mkdir -p "$(dirname "$2")"
  rsvg-convert -w "$3" -h "$4" -b white "$art/$1" -o "$work/out.png"
  convert "$work/out.png" -strip -background white -alpha remove -quality 88 "JPG:$2"
}

# ---- the application icon: app.ico (nine images), the bundle PNGs and icon.icns -------------
mkdir -p "$icons"
for size in 16 24; do
  rsvg-convert -w $size -h $size "$art/icon/app-small.svg" -o "$work/icon-$size.png"
done
for size in 32 48 64 72 96 128 256 512; do
  rsvg-convert -w $size -h $size "$art/icon/app.svg" -o "$work/icon-$size.png"
done
for size in 16 24 32 48 64 72 96 128 256 512; do
  convert "$work/icon-$size.png" -strip -define png:exclude-chunks=date,time "PNG32:$work/icon-$size.png"
  convert "$work/icon-$size.png" -depth 8 "RGBA:$work/icon-$size.rgba"
done
cp "$work/icon-32.png" "$icons/32x32.png"
cp "$work/icon-128.png" "$icons/128x128.png"
cp "$work/icon-256.png" "$icons/128x128@2x.png"

"$python" - "$work" "$icons" <<'PY'
import struct, sys
work, icons = sys.argv[1], sys.argv[2]

def rgba(size):
    return open(f"{work}/icon-{size}.rgba", "rb").read()

def png(size):
    return open(f"{work}/icon-{size}.png", "rb").read()

def bmp_entry(size):
    # A 32-bit icon bitmap: the header gives twice the height (colour rows, then the AND mask),
    # rows bottom-up in B, G, R, A order; the mask is all zero since alpha carries transparency.
    pixels = rgba(size)
    rows = []
    for y in reversed(range(size)):
        row = bytearray()
        for x in range(size):
            r, g, b, a = pixels[(y * size + x) * 4:(y * size + x) * 4 + 4]
            row += bytes((b, g, r, a))
        rows.append(bytes(row))
    mask_row = ((size + 31) // 32) * 4
    body = b"".join(rows) + bytes(mask_row * size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(body), 0, 0, 0, 0)
    return header + body

images = [(s, bmp_entry(s)) for s in (16, 24, 32, 48, 64, 72, 96, 128)] + [(256, png(256))]
offset = 6 + 16 * len(images)
directory = struct.pack("<HHH", 0, 1, len(images))
data = b""
for size, blob in images:
    side = 0 if size == 256 else size
    directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(blob), offset + len(data))
    data += blob
open(f"{icons}/app.ico", "wb").write(directory + data)

# ICNS: PNG-coded members, each a four-letter type and a big-endian length that counts the
# eight-byte member header too.
members = [(b"icp4", 16), (b"icp5", 32), (b"ic11", 32), (b"ic12", 64), (b"ic07", 128),
           (b"ic08", 256), (b"ic13", 256), (b"ic09", 512), (b"ic14", 512)]
body = b"".join(kind + struct.pack(">I", 8 + len(png(size))) + png(size) for kind, size in members)
open(f"{icons}/icon.icns", "wb").write(b"icns" + struct.pack(">I", 8 + len(body)) + body)
PY
cp "$icons/app.ico" "$public/app.ico"

# ---- the pages' pictures: source (under web/art/), file (under web/public/), width, height ----
while read -r kind source file width height; do
  [ -n "$kind" ] || continue
  "$kind" "$source" "$public/$file" "$width" "$height"
done <<'LIST'
png icons/more.svg icons/more.png 512 512
png icons/others.svg icons/others.png 1299 1299
png icons/pdf.svg icons/pdf.png 200 200
png folder/inbox.svg folder/inbox.png 512 512
png folder/sent.svg folder/sent.png 512 512
png folder/draft.svg folder/draft.png 512 512
png folder/delete.svg folder/delete.png 512 512
png folder/spam.svg folder/spam.png 512 512
png folder/star.svg folder/star.png 512 512
png folder/archive.svg folder/archive.png 512 512
png folder/imp.svg folder/imp.png 128 128
png folder/email.svg folder/email.png 512 512
png navbar/home.svg navbar/home_(1).png 128 128
png navbar/dashboard.svg navbar/dashboard.png 128 128
png navbar/add-user.svg navbar/add-user.png 128 128
png navbar/history.svg navbar/history.png 128 128
png navbar/logs.svg navbar/logs.png 32 32
png navbar/open-folder.svg navbar/open-folder.png 32 32
png navbar/refresh.svg navbar/refresh.png 512 512
png help/home.svg help/home.png 512 512
png help/contact.svg help/contact.png 512 512
png help/about.svg help/about.png 512 512
png filters/calendar.svg filters/calendar_(1).png 32 32
png filters/attachment.svg filters/attachment.png 32 32
png filters/incremental.svg filters/incremental.png 32 32
png filters/pst.svg filters/pst_(2).png 32 32
png batch/add.svg Batch_Mode/add.png 64 64
png batch/import.svg Batch_Mode/import.png 64 64
png batch/export.svg Batch_Mode/export.png 64 64
png batch/downloads.svg Batch_Mode/downloads.png 64 64
png welcome/gmail.svg welcome_icons/gmail.png 32 32
png welcome/yahoo.svg welcome_icons/yahoo.png 32 32
png welcome/aol.svg welcome_icons/aol.png 32 32
png welcome/drovenel.svg welcome_icons/drovenel.png 32 32
png welcome/thunderbird.svg welcome_icons/thunderbird.png 32 32
png welcome/zoho.svg welcome_icons/zoho.png 32 32
png welcome/harvossa.svg welcome_icons/harvossa.png 32 32
png welcome/imap.svg welcome_icons/imap.png 32 32
png welcome/hostgator.svg welcome_icons/hostgator.png 32 32
png welcome/godady.svg welcome_icons/godady.png 32 32
png welcome/office365.svg welcome_icons/office365.png 32 32
png welcome/amazonwebmail.svg welcome_icons/amazonwebmail.png 32 32
png welcome/opera.svg welcome_icons/opera.png 32 32
png welcome/yandex.svg welcome_icons/yandex.png 32 32
jpeg welcome/connected.svg welcome_icons/connected.jpg 48 48
jpeg welcome/help.svg welcome_icons/help.jpg 48 48
png applogo/norlumeblue.svg applogo/norlumeblue.png 480 137
png applogo/favicon.svg applogo/favicon.png 100 100
png applogo/parcelo.svg applogo/parcelo.png 326 628
png applogo/corvella.svg applogo/corvella.png 326 628
png applogo/tandrel.svg applogo/tandrel.png 326 628
jpeg scenes/support_agent.svg support_agent.png 640 640
png scenes/hero_banner.svg hero_banner.png 640 640
png scenes/hero_banner_steps.svg hero_banner_steps.png 641 259
png backgrounds/bg.svg bg.png 1376 768
png backgrounds/bg2.svg bg2.png 1280 720
png backgrounds/bg3.svg bg3.png 1280 720
png backgrounds/bg4.svg bg4.png 1024 572
jpeg backgrounds/bg5.svg bg5.jpg 740 538
LIST
# Two file names hold a blank, which the list above writes as "_".
mv "$public/navbar/home_(1).png" "$public/navbar/home (1).png"
mv "$public/filters/calendar_(1).png" "$public/filters/calendar (1).png"
mv "$public/filters/pst_(2).png" "$public/filters/pst (2).png"

# ---- Batch_Mode/Thumbs.db: a file manager's thumbnail cache, which nothing reads. Written as an
# empty but valid compound file (version 3, 512-byte sectors): header, one FAT sector, one
# directory sector holding the root entry, and five free sectors: 4,096 bytes.
"$python" - "$public/Batch_Mode/Thumbs.db" <<'PY'
import struct, sys
FREE, END, FATSECT, NOSTREAM = 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFD, 0xFFFFFFFF
header = b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + bytes(16)
header += struct.pack("<HHHHH", 0x3E, 3, 0xFFFE, 9, 6) + bytes(6)
header += struct.pack("<IIIIIIIII", 0, 1, 1, 0, 4096, END, 0, END, 0)
header += struct.pack("<109I", 0, *([FREE] * 108))
fat = struct.pack("<128I", FATSECT, END, *([FREE] * 126))
name = "Root Entry".encode("utf-16-le") + b"\0\0"
root = name.ljust(64, b"\0") + struct.pack("<HBBIII", len(name), 5, 1, NOSTREAM, NOSTREAM, NOSTREAM)
root += bytes(16) + struct.pack("<I", 0) + bytes(16) + struct.pack("<IQ", END, 0)
unused = bytes(64) + struct.pack("<HBBIII", 0, 0, 0, NOSTREAM, NOSTREAM, NOSTREAM) + bytes(48)
directory = root + unused * 3
data = header + fat + directory + bytes(512 * 5)
assert len(header) == 512 and len(directory) == 512 and len(data) == 4096
open(sys.argv[1], "wb").write(data)
PY

echo "make-art: pictures written to $public and $icons"
