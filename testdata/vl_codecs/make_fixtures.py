#!/usr/bin/env python3
"""Makes the importer fixtures of vl_codecs once, with ImageMagick, libheif's and icoutils' tools
and a few hand-built files (APNG, GIF with a local palette, JPEG EXIF orientation, RLE4 and
top-down BMP), and records each one's expected pixels as ImageMagick decodes them
(`convert FILE -depth 8 rgba:-`) in NAME.rgba, listed in expected.tsv. Run from this folder."""
import os, struct, subprocess, zlib

W, H = 9, 7

def run(*args):
    subprocess.run(args, check=True)

def source(path, alpha_levels):
    px = bytearray()
    for y in range(H):
        for x in range(W):
            r, g, b = (x * 29) % 256, (y * 37) % 256, ((x + y) * 53) % 256
            a = alpha_levels[(x + 2 * y) % len(alpha_levels)]
            px += bytes((r, g, b, a))
    open('/tmp/vlsrc.rgba', 'wb').write(px)
    run('convert', '-size', f'{W}x{H}', '-depth', '8', 'rgba:/tmp/vlsrc.rgba', path)

def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)

def png_chunks(path):
    d = open(path, 'rb').read()[8:]
    out = []
    while d:
        n = struct.unpack('>I', d[:4])[0]
        out.append((d[4:8], d[8:8 + n]))
        d = d[12 + n:]
    return out

def make_apng(default_png, other_png, out):
    # The default image is the IDAT one; a second frame follows in fdAT and must be ignored.
    chunks = png_chunks(default_png)
    other = b''.join(data for kind, data in png_chunks(other_png) if kind == b'IDAT')
    fctl = lambda seq: struct.pack('>IIIIIHHBB', seq, W, H, 0, 0, 1, 10, 0, 0)
    body = b''
    for kind, data in chunks:
        if kind == b'IDAT' and b'acTL' not in body:
            body += chunk(b'acTL', struct.pack('>II', 2, 0)) + chunk(b'fcTL', fctl(0))
            body += chunk(b'IDAT', data)
            body += chunk(b'fcTL', fctl(1)) + chunk(b'fdAT', struct.pack('>I', 2) + other)
        elif kind == b'IDAT':
            body += chunk(b'IDAT', data)
        else:
            body += chunk(kind, data)
    open(out, 'wb').write(b'\x89PNG\r\n\x1a\n' + body)

def lzw_uncompressed(indices, min_size):
    # Valid LZW that never grows its table: a clear code before the table would widen the codes.
    clear, end = 1 << min_size, (1 << min_size) + 1
    width = min_size + 1
    codes, since = [clear], 0
    for i in indices:
        if since == (1 << min_size) - 2:
            codes.append(clear)
            since = 0
        codes.append(i)
        since += 1
    codes.append(end)
    bits, nbits, out = 0, 0, bytearray()
    for c in codes:
        bits |= c << nbits
        nbits += width
        while nbits >= 8:
            out.append(bits & 0xff)
            bits >>= 8
            nbits -= 8
    if nbits:
        out.append(bits & 0xff)
    blocks = bytearray()
    for i in range(0, len(out), 255):
        part = out[i:i + 255]
        blocks += bytes((len(part),)) + part
    return bytes((min_size,)) + bytes(blocks) + b'\x00'

def make_gif(out):
    # Screen 11x9 with the 9x7 frame at (1, 1): a global palette of greys, the frame with its own
    # local palette, index 3 transparent.
    glob = b''.join(bytes((i * 17, i * 17, i * 17)) for i in range(16))
    local = b''.join(bytes(((i * 53) % 256, (i * 97) % 256, (i * 31) % 256)) for i in range(16))
    idx = [((x * 3 + y * 5) % 16) for y in range(H) for x in range(W)]
    d = b'GIF89a' + struct.pack('<HHBBB', W + 2, H + 2, 0xF3, 0, 0) + glob
    d += b'\x21\xF9\x04' + bytes((0x01, 0, 0, 3)) + b'\x00'
    d += b'\x2C' + struct.pack('<HHHHB', 1, 1, W, H, 0x83) + local + lzw_uncompressed(idx, 4) + b'\x3B'
    open(out, 'wb').write(d)

def exif_app1(orientation):
    ifd = struct.pack('<HHHIHH', 1, 0x0112, 3, 1, orientation, 0) + struct.pack('<I', 0)
    tiff = b'II*\x00' + struct.pack('<I', 8) + ifd
    payload = b'Exif\x00\x00' + tiff
    return b'\xFF\xE1' + struct.pack('>H', len(payload) + 2) + payload

def make_jpeg_oriented(src, orientation, out):
    run('convert', src, '-background', 'white', '-flatten', '-quality', '95', '-strip', '/tmp/vlplain.jpg')
    d = open('/tmp/vlplain.jpg', 'rb').read()
    open(out, 'wb').write(d[:2] + exif_app1(orientation) + d[2:])

def bmp_file(width, height, bits, compression, palette, pixels, top_down=False):
    header = struct.pack('<IiiHHIIiiII', 40, width, -height if top_down else height, 1, bits, compression,
                         len(pixels), 2835, 2835, len(palette), 0)
    pal = b''.join(bytes((b, g, r, 0)) for r, g, b in palette)
    offset = 14 + len(header) + len(pal)
    return b'BM' + struct.pack('<IHHI', offset + len(pixels), 0, 0, offset) + header + pal + pixels

def make_rle4(out):
    palette = [((i * 16) % 256, (i * 40) % 256, (255 - i * 16) % 256) for i in range(16)]
    rows = bytearray()
    for y in range(H):  # bottom-up: first row stored is the bottom one
        if y == 2:
            rows += bytes((0, 2, 3, 1))  # delta: 3 right, 1 down -> pixels left unset
            rows += bytes((4, 0x12)) + bytes((0, 0))
            continue
        rows += bytes((5, (y << 4) | (y + 1)))                # encoded run of 5
        rows += bytes((0, 4, 0xAB, 0xCD))                      # absolute run of 4
        rows += bytes((0, 0))                                  # end of line
    rows += bytes((0, 1))
    open(out, 'wb').write(bmp_file(W, H, 4, 2, palette, bytes(rows)))

def make_top_down(out):
    rows = bytearray()
    for y in range(H):
        row = bytearray()
        for x in range(W):
            row += bytes(((x * 20) % 256, (y * 30) % 256, ((x * y) * 7) % 256))
        row += b'\x00' * ((4 - len(row) % 4) % 4)
        rows += row
    open(out, 'wb').write(bmp_file(W, H, 24, 0, [], bytes(rows), top_down=True))

def expect(name, index=None):
    target = name if index is None else f'{name}[{index}]'
    if name.endswith('.gif'):  # the first frame on its logical screen
        run('convert', target, '-coalesce', '/tmp/vlcoalesced.png')
        target = '/tmp/vlcoalesced.png'
    size = subprocess.run(['identify', '-format', '%w %h\n', target], check=True, capture_output=True, text=True).stdout.split('\n')[0]
    pixels = subprocess.run(['convert', target, '-depth', '8', 'rgba:-'], check=True, capture_output=True).stdout
    base = os.path.splitext(name)[0]
    open(base + '.rgba', 'wb').write(pixels)
    return f'{name}\t{size.split()[0]}\t{size.split()[1]}\t{base}.rgba\n'

source('/tmp/vlsrc.png', [255, 200, 128, 60, 0])
source('/tmp/vlbin.png', [255, 255, 0])
source('/tmp/vlopaque.png', [255])

run('convert', '/tmp/vlbin.png', 'PNG8:png_palette_trns.png')
run('convert', '/tmp/vlsrc.png', '-depth', '16', 'PNG64:png_16bit.png')
run('convert', '/tmp/vlsrc.png', '-colorspace', 'Gray', '-define', 'png:color-type=4', 'png_gray_alpha.png')
run('convert', '/tmp/vlsrc.png', '-interlace', 'PNG', 'png_interlaced.png')
run('convert', '/tmp/vlsrc.png', '-negate', '/tmp/vlother.png')
make_apng('png_interlaced.png', '/tmp/vlother.png', 'apng_default_image.png')
run('cp', 'png_palette_trns.png', 'png_named.jpg')
make_gif('gif_local_palette_transparent.gif')
make_jpeg_oriented('/tmp/vlopaque.png', 6, 'jpeg_orientation6.jpg')
make_jpeg_oriented('/tmp/vlopaque.png', 8, 'jpeg_orientation8.jpg')
run('convert', '/tmp/vlopaque.png', '-colorspace', 'CMYK', '-quality', '95', 'jpeg_cmyk.jpg')
run('convert', '/tmp/vlopaque.png', '-colorspace', 'Gray', '-quality', '95', 'jpeg_gray.jpg')
run('heif-enc', '-q', '90', '/tmp/vlsrc.png', '-o', 'heic_alpha.heic')
run('convert', '/tmp/vlsrc.png', '-define', 'tiff:alpha=associated', 'tiff_associated.tif')
run('convert', '/tmp/vlsrc.png', '-define', 'tiff:alpha=unassociated', 'tiff_unassociated.tif')
run('convert', '/tmp/vlopaque.png', '-colors', '2', '-type', 'Palette', 'BMP3:bmp_1bit.bmp')
run('convert', '/tmp/vlopaque.png', '-colors', '16', '-type', 'Palette', 'BMP3:bmp_4bit.bmp')
run('convert', '/tmp/vlopaque.png', '-colors', '40', '-type', 'Palette', '-compress', 'None', 'BMP3:bmp_8bit.bmp')
run('convert', '/tmp/vlopaque.png', '-colors', '40', '-type', 'Palette', '-compress', 'RLE', 'BMP3:bmp_rle8.bmp')
run('convert', '/tmp/vlopaque.png', '-type', 'TrueColor', 'BMP3:bmp_24bit.bmp')
run('convert', '/tmp/vlsrc.png', '-type', 'TrueColorAlpha', 'BMP:bmp_v5_alpha.bmp')
make_rle4('bmp_rle4.bmp')
make_top_down('bmp_top_down.bmp')
# Icons: the largest entry wins; ties prefer more bits; the AND mask makes the 8-bit entry's holes.
run('convert', '/tmp/vlsrc.png', '-filter', 'point', '-resize', '16x16!', '/tmp/ico16.png')
run('convert', '/tmp/vlbin.png', '-filter', 'point', '-resize', '32x32!', '/tmp/ico32.png')
run('convert', '/tmp/vlsrc.png', '-filter', 'point', '-resize', '48x48!', '/tmp/ico48.png')
run('icotool', '-c', '-o', 'ico_png_entry.ico', '-b', '8', '/tmp/ico16.png', '-b', '32', '/tmp/ico32.png', '-r', '/tmp/ico48.png')
run('icotool', '-c', '-o', 'ico_dib_entries.ico', '-b', '32', '/tmp/ico16.png', '-b', '8', '/tmp/ico32.png')

def strip_layers(path, out):
    # The same document with an empty layer and mask section: only the merged image remains.
    d = open(path, 'rb').read()
    o = 26
    o += 4 + struct.unpack('>I', d[o:o + 4])[0]
    o += 4 + struct.unpack('>I', d[o:o + 4])[0]
    n = struct.unpack('>I', d[o:o + 4])[0]
    open(out, 'wb').write(d[:o] + struct.pack('>I', 0) + d[o + 4 + n:])

# Photoshop documents by ImageMagick: three layers with names and offsets, a flat one, and the
# depths and colour modes the reader refuses.
run('convert', '-size', '12x10', 'xc:rgba(40,80,120,1)', '-fill', 'red', '-draw', 'rectangle 1,1,5,5', '/tmp/psdcomp.png')
run('convert', '-size', '12x10', 'xc:#204060', '/tmp/psdl1.png')
run('convert', '-size', '5x4', 'xc:rgba(255,0,0,0.5)', '/tmp/psdl2.png')
run('convert', '-size', '6x3', 'gradient:yellow-green', '/tmp/psdl3.png')
run('convert', '(', '/tmp/psdcomp.png', '-type', 'TrueColorAlpha', ')',
    '(', '/tmp/psdl1.png', '-set', 'label', 'Back', '-type', 'TrueColorAlpha', ')',
    '(', '/tmp/psdl2.png', '-set', 'label', 'Half red', '-repage', '+2+3', '-type', 'TrueColorAlpha', ')',
    '(', '/tmp/psdl3.png', '-set', 'label', 'Strip', '-repage', '+7+6', '-type', 'TrueColorAlpha', ')',
    'psd_three_layers.psd')
run('convert', '/tmp/vlsrc.png', '-type', 'TrueColorAlpha', '/tmp/vlflat.psd')
strip_layers('/tmp/vlflat.psd', 'psd_flat.psd')
run('convert', '/tmp/vlsrc.png', '-depth', '16', 'psd_16bit.psd')
run('convert', '/tmp/vlopaque.png', '-colorspace', 'CMYK', 'psd_cmyk.psd')

with open('expected.tsv', 'w') as manifest:
    manifest.write('# file\twidth\theight\texpected RGBA (ImageMagick)\n')
    for name in ['png_palette_trns.png', 'png_16bit.png', 'png_gray_alpha.png', 'png_interlaced.png', 'png_named.jpg',
                 'gif_local_palette_transparent.gif', 'heic_alpha.heic', 'tiff_associated.tif', 'tiff_unassociated.tif',
                 'bmp_1bit.bmp', 'bmp_4bit.bmp', 'bmp_8bit.bmp', 'bmp_rle8.bmp', 'bmp_24bit.bmp', 'bmp_v5_alpha.bmp',
                 'bmp_rle4.bmp', 'bmp_top_down.bmp']:
        manifest.write(expect(name))
    manifest.write(expect('apng_default_image.png'))
    for name, index in [('ico_png_entry.ico', 2), ('ico_dib_entries.ico', 1)]:
        manifest.write(expect(name, index))
    for name in ['jpeg_cmyk.jpg', 'jpeg_gray.jpg']:
        manifest.write(expect(name))
    for name in ['jpeg_orientation6.jpg', 'jpeg_orientation8.jpg']:
        subprocess.run(['convert', name, '-auto-orient', '/tmp/vloriented.png'], check=True)
        line = expect('/tmp/vloriented.png')
        os.replace('/tmp/vloriented.rgba', os.path.splitext(name)[0] + '.rgba')
        manifest.write(name + line[line.index('\t'):].replace('/tmp/vloriented.rgba', os.path.splitext(name)[0] + '.rgba'))
