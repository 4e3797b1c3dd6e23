// The TIFF reader of the thumbnails against files written by an independent writer (Python's
// PIL): every layout the service writes for its pages and the compressions a TIFF page may have
// (none, LZW, Deflate, Group 4 for black and white) at 1, 8 and 16 bits, gray and RGB, in one
// strip and in strips of one row as the service writes them.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import {existsSync, mkdtempSync, readFileSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {TiffError, decodeTiff, lzwDecode} from '../../web/tiff.js';

// Writes <name>.tiff and <name>.rgb (the pixels as 8-bit RGB) for each case.
const WRITER = String.raw`
import random, sys
from PIL import Image
out = sys.argv[1]
random.seed(7)
w, h = 301, 203
noise = bytes(random.randrange(256) for _ in range(w * h))
ramp = bytes((x * 3 + y * 5) & 255 for y in range(h) for x in range(w))
def save(name, image, rgb, **options):
    image.save(f"{out}/{name}.tiff", **options)
    open(f"{out}/{name}.rgb", "wb").write(rgb)
gray = Image.frombytes("L", (w, h), ramp)
rgb_of = lambda img: img.convert("RGB").tobytes()
save("gray-none", gray, rgb_of(gray), compression="raw")
save("gray-lzw-noise", Image.frombytes("L", (w, h), noise), rgb_of(Image.frombytes("L", (w, h), noise)), compression="tiff_lzw")
save("gray-deflate", gray, rgb_of(gray), compression="tiff_adobe_deflate")
colour = Image.merge("RGB", [gray, Image.frombytes("L", (w, h), noise), gray.transpose(Image.FLIP_LEFT_RIGHT)])
save("rgb-lzw", colour, colour.tobytes(), compression="tiff_lzw")
save("rgb-deflate", colour, colour.tobytes(), compression="tiff_adobe_deflate")
save("rgb-rows", colour, colour.tobytes(), compression="tiff_adobe_deflate", tiffinfo={278: 1})
deep = Image.frombytes("I;16", (w, h), bytes(b for v in ramp for b in (v ^ 0x5a, v)))
save("gray16-none", deep, bytes(v for v in ramp for _ in range(3)), compression="raw")
bits = gray.point(lambda v: 255 if v > 127 else 0).convert("1")
save("bilevel-none", bits, rgb_of(bits), compression="raw")
save("bilevel-g4", bits, rgb_of(bits), compression="group4")
dots = Image.frombytes("L", (w, h), noise).point(lambda v: 255 if v > 127 else 0).convert("1")
save("noise-g4-rows", dots, rgb_of(dots), compression="group4", tiffinfo={278: 1})
wide = Image.new("1", (3000, 4), 1)  # runs longer than 2560 pixels, in both colours
wide.paste(0, (5, 1, 2990, 3))
save("wide-runs-g4", wide, rgb_of(wide), compression="group4")
`;

// Debian's Python, which has PIL (python3-pil), even where another python3 comes first.
const PYTHON = existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';
let dir;
function files() {
    if (dir) return dir;
    dir = mkdtempSync(join(tmpdir(), 'korvex-tiff-'));
    process.on('exit', () => rmSync(dir, {recursive: true, force: true}));
    execFileSync(PYTHON, ['-c', WRITER, dir]);
    return dir;
}

function hasPil() {
    try {
        execFileSync(PYTHON, ['-c', 'import PIL'], {stdio: 'ignore'});
        return true;
    } catch {
        return false;
    }
}

test('decodes each layout pixel for pixel', {skip: !hasPil() && 'python3-pil is not installed'}, async (t) => {
    for (const name of ['gray-none', 'gray-lzw-noise', 'gray-deflate', 'rgb-lzw', 'rgb-deflate',
                        'rgb-rows', 'gray16-none', 'bilevel-none', 'bilevel-g4',
                        'noise-g4-rows', 'wide-runs-g4']) {
        await t.test(name, async () => {
            const image = await decodeTiff(readFileSync(join(files(), `${name}.tiff`)));
            const rgb = readFileSync(join(files(), `${name}.rgb`));
            assert.deepEqual([image.width, image.height], name === 'wide-runs-g4' ? [3000, 4] : [301, 203]);
            assert.equal(image.width * image.height * 3, rgb.length);
            for (let i = 0, differ = 0; i < image.width * image.height; i++) {
                for (let c = 0; c < 3; c++) if (image.rgba[4 * i + c] !== rgb[3 * i + c]) differ++;
                if (differ) assert.fail(`${name}: pixel ${i} differs`);
            }
        });
    }
});

test('a thumbnail keeps every n-th pixel', {skip: !hasPil() && 'python3-pil is not installed'}, async () => {
    const image = await decodeTiff(readFileSync(join(files(), 'rgb-rows.tiff')), 101);
    const rgb = readFileSync(join(files(), 'rgb-rows.rgb'));
    assert.deepEqual([image.width, image.height], [101, 68]); // every 3rd of 301 x 203
    const at = (x, y) => [...image.rgba.subarray((y * 101 + x) * 4, (y * 101 + x) * 4 + 3)];
    const source = (x, y) => [...rgb.subarray((y * 301 + x) * 3, (y * 301 + x) * 3 + 3)];
    assert.deepEqual(at(50, 30), source(150, 90));
    assert.deepEqual(at(100, 67), source(300, 201));
});

test('what it cannot show is a TiffError, never a hang or a wrong picture', async (t) => {
    const cases = [
        ['empty', new Uint8Array()],
        ['not a TIFF', new TextEncoder().encode('%PDF-1.4 and more bytes')],
        ['directory outside the file', Uint8Array.from([0x49, 0x49, 42, 0, 0xff, 0xff, 0, 0])],
    ];
    if (hasPil()) {
        // A Group 4 page cut short, and one whose codes are garbage.
        const g4 = readFileSync(join(files(), 'noise-g4-rows.tiff'));
        const cut = Uint8Array.from(g4);
        cut.fill(0, 8 + 400, 8 + 4000);
        cases.push(['Group 4 data damaged', cut]);
    }
    for (const [name, bytes] of cases)
        await t.test(name, () => assert.rejects(decodeTiff(bytes), TiffError));
    await t.test('LZW codes beyond the table', () =>
        assert.throws(() => lzwDecode(Uint8Array.from([0x80, 0x7f, 0xff, 0xff]), 10), TiffError));
});
