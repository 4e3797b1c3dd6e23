// A small TIFF reader for thumbnails of the pages korvexd writes: the first image of a file, in
// strips, uncompressed, LZW or Deflate (with or without the horizontal predictor), 1, 8 or 16
// bits per sample, gray or RGB, and black-and-white pages in CCITT Group 4. Browsers show no TIFF, and a page's thumbnail needs only every
// n-th row, so only the strips holding those rows are decompressed.
import {FaxError, decodeG4} from './fax.js';

const TAG = {
    width: 256,
    height: 257,
    bitsPerSample: 258,
    compression: 259,
    photometric: 262,
    fillOrder: 266,
    stripOffsets: 273,
    samplesPerPixel: 277,
    rowsPerStrip: 278,
    stripByteCounts: 279,
    planarConfig: 284,
    predictor: 317,
};
const NONE = 1;
const G4 = 4;
const LZW = 5;
const DEFLATE = 8;
const ADOBE_DEFLATE = 32946;
const TYPE_SIZES = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 6: 1, 7: 1, 8: 2, 9: 4, 10: 8, 11: 4, 12: 8, 16: 8};

/** A TIFF this reader cannot show (the caller shows a placeholder instead). */
export class TiffError extends Error {
    /** @param {string} message */
    constructor(message) {
        super(message);
        this.name = 'TiffError';
    }
}

/**
 * The tags of the first image directory: tag number to its values.
 * @param {Uint8Array} bytes
 */
function readDirectory(bytes) {
    if (bytes.length < 8) throw new TiffError('not a TIFF file');
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const order = String.fromCharCode(bytes[0], bytes[1]);
    if (order !== 'II' && order !== 'MM') throw new TiffError('not a TIFF file');
    const little = order === 'II';
    if (view.getUint16(2, little) !== 42) throw new TiffError('not a classic TIFF file');
    const at = view.getUint32(4, little);
    if (at + 2 > bytes.length) throw new TiffError('TIFF directory outside the file');
    const count = view.getUint16(at, little);
    if (at + 2 + count * 12 > bytes.length) throw new TiffError('TIFF directory cut short');
    /** @type {Map<number, number[]>} */
    const tags = new Map();
    for (let i = 0; i < count; i++) {
        const entry = at + 2 + i * 12;
        const tag = view.getUint16(entry, little);
        const type = view.getUint16(entry + 2, little);
        const n = view.getUint32(entry + 4, little);
        const size = TYPE_SIZES[type] || 0;
        if (size === 0 || ![3, 4].includes(type)) continue; // only SHORT and LONG are needed
        const start = size * n <= 4 ? entry + 8 : view.getUint32(entry + 8, little);
        if (start + size * n > bytes.length) throw new TiffError('TIFF tag outside the file');
        const values = [];
        for (let k = 0; k < n; k++)
            values.push(type === 3 ? view.getUint16(start + 2 * k, little) : view.getUint32(start + 4 * k, little));
        tags.set(tag, values);
    }
    return {tags, little};
}

/**
 * Decodes TIFF LZW data (codes of 9 to 12 bits, most significant bit first).
 * @param {Uint8Array} input
 * @param {number} size  bytes expected
 */
export function lzwDecode(input, size) {
    const out = new Uint8Array(size);
    const prefix = new Int16Array(4096);
    const suffix = new Uint8Array(4096);
    const first = new Uint8Array(4096);
    const length = new Uint16Array(4096);
    for (let i = 0; i < 256; i++) {
        prefix[i] = -1;
        suffix[i] = first[i] = i;
        length[i] = 1;
    }
    let next = 258;
    let width = 9;
    let old = -1;
    let bit = 0;
    let pos = 0;
    const read = () => {
        const byte = bit >> 3;
        if (bit + width > input.length * 8) return 257;
        const window = (input[byte] << 16) | ((input[byte + 1] ?? 0) << 8) | (input[byte + 2] ?? 0);
        bit += width;
        return (window >> (24 - ((bit - width) & 7) - width)) & ((1 << width) - 1);
    };
    const write = (code) => {
        const n = length[code];
        for (let i = n - 1, c = code; i >= 0; i--, c = prefix[c])
            if (pos + i < size) out[pos + i] = suffix[c];
        pos += n;
    };
    const add = (from, byte) => {
        if (next >= 4096) return;
        prefix[next] = from;
        suffix[next] = byte;
        first[next] = first[from];
        length[next] = length[from] + 1;
        next++;
        if (next === (1 << width) - 1 && width < 12) width++;
    };
    while (pos < size) {
        const code = read();
        if (code === 257) break;
        if (code === 256) {
            next = 258;
            width = 9;
            old = -1;
            continue;
        }
        if (old === -1) {
            if (code > 255) throw new TiffError('bad LZW data');
            write(code);
        } else if (code < next) {
            write(code);
            add(old, first[code]);
        } else if (code === next) {
            add(old, first[old]);
            write(code);
        } else {
            throw new TiffError('bad LZW data');
        }
        old = code;
    }
    return out;
}

/** A Group 4 strip, its errors as TiffErrors. */
function faxStrip(raw, width, rows) {
    try {
        return decodeG4(raw, width, rows);
    } catch (e) {
        if (e instanceof FaxError) throw new TiffError(e.message);
        throw e;
    }
}

/**
 * Inflates zlib data with the runtime's DecompressionStream.
 * @param {Uint8Array} input
 */
async function inflate(input) {
    if (typeof DecompressionStream === 'undefined')
        throw new TiffError('this runtime cannot decompress Deflate data');
    const stream = new Blob([input]).stream().pipeThrough(new DecompressionStream('deflate'));
    return new Uint8Array(await new Response(stream).arrayBuffer());
}

/** Undoes the horizontal predictor on one row. */
function unpredict(row, samples, bits, little) {
    if (bits === 8) {
        for (let i = samples; i < row.length; i++) row[i] = (row[i] + row[i - samples]) & 0xff;
    } else if (bits === 16) {
        const view = new DataView(row.buffer, row.byteOffset, row.byteLength);
        for (let i = samples; i < row.length / 2; i++) {
            const v = (view.getUint16(2 * i, little) + view.getUint16(2 * (i - samples), little)) & 0xffff;
            view.setUint16(2 * i, v, little);
        }
    }
}

/**
 * Decodes the first image of a TIFF file, keeping every n-th pixel so that no side exceeds
 * `maxSide`.
 * @param {Uint8Array} bytes
 * @param {number} [maxSide]
 * @returns {Promise<{width: number, height: number, rgba: Uint8ClampedArray}>}
 */
export async function decodeTiff(bytes, maxSide = Infinity) {
    const {tags, little} = readDirectory(bytes);
    const one = (tag, fallback) => (tags.has(tag) ? tags.get(tag)[0] : fallback);
    const width = one(TAG.width, 0);
    const height = one(TAG.height, 0);
    const bits = one(TAG.bitsPerSample, 1);
    const samples = one(TAG.samplesPerPixel, 1);
    const compression = one(TAG.compression, NONE);
    const photometric = one(TAG.photometric, 1);
    const predictor = one(TAG.predictor, 1);
    const rowsPerStrip = Math.min(one(TAG.rowsPerStrip, height) || height, height);
    const offsets = tags.get(TAG.stripOffsets) || [];
    const counts = tags.get(TAG.stripByteCounts) || [];
    if (width < 1 || height < 1) throw new TiffError('TIFF image has no size');
    if (![1, 8, 16].includes(bits)) throw new TiffError(`${bits}-bit TIFF images are not shown`);
    if (photometric > 2) throw new TiffError('only gray and RGB TIFF images are shown');
    if (photometric === 2 ? samples < 3 : samples < 1) throw new TiffError('bad samples per pixel');
    if (one(TAG.planarConfig, 1) !== 1) throw new TiffError('planar TIFF images are not shown');
    if (compression === G4 && bits !== 1) throw new TiffError('Group 4 TIFF images must be bilevel');
    if (![NONE, LZW, DEFLATE, ADOBE_DEFLATE, G4].includes(compression))
        throw new TiffError(`TIFF compression ${compression} is not supported`);
    const stripCount = Math.ceil(height / rowsPerStrip);
    if (offsets.length < stripCount || counts.length < stripCount)
        throw new TiffError('TIFF strips missing');
    const rowBytes = Math.ceil((width * samples * bits) / 8);
    const every = Math.max(1, Math.ceil(Math.max(width, height) / maxSide));
    const outWidth = Math.ceil(width / every);
    const outHeight = Math.ceil(height / every);

    /** @type {Map<number, Promise<Uint8Array>>} */
    const strips = new Map();
    const stripOf = (index) => {
        if (!strips.has(index)) {
            const start = offsets[index];
            const raw = bytes.subarray(start, Math.min(bytes.length, start + counts[index]));
            const rows = Math.min(rowsPerStrip, height - index * rowsPerStrip);
            const size = rows * rowBytes;
            let data;
            if (compression === LZW) data = Promise.resolve(lzwDecode(raw, size));
            else if (compression === G4) data = Promise.resolve(faxStrip(raw, width, rows));
            else if (compression === NONE) data = Promise.resolve(raw);
            else data = inflate(raw);
            strips.set(index, data);
        }
        return strips.get(index);
    };
    for (let y = 0; y < height; y += every) stripOf(Math.floor(y / rowsPerStrip));
    const decoded = new Map();
    for (const [index, data] of strips) decoded.set(index, await data);

    const rgba = new Uint8ClampedArray(outWidth * outHeight * 4);
    const invert = photometric === 0;
    for (let y = 0, oy = 0; y < height; y += every, oy++) {
        const data = decoded.get(Math.floor(y / rowsPerStrip));
        const start = (y % rowsPerStrip) * rowBytes;
        if (start + rowBytes > data.length) throw new TiffError('TIFF strip cut short');
        let row = data.subarray(start, start + rowBytes);
        if (predictor === 2) {
            row = row.slice();
            unpredict(row, samples, bits, little);
        }
        const sample = (i) => {
            if (bits === 8) return row[i];
            return little ? row[2 * i + 1] : row[2 * i]; // the high byte of a 16-bit sample
        };
        for (let x = 0, ox = 0; x < width; x += every, ox++) {
            const out = (oy * outWidth + ox) * 4;
            let r;
            let g;
            let b;
            if (bits === 1) {
                const on = (row[x >> 3] >> (7 - (x & 7))) & 1;
                r = g = b = on ^ (invert ? 1 : 0) ? 255 : 0;
            } else if (photometric === 2) {
                r = sample(x * samples);
                g = sample(x * samples + 1);
                b = sample(x * samples + 2);
            } else {
                const v = sample(x * samples);
                r = g = b = invert ? 255 - v : v;
            }
            rgba[out] = r;
            rgba[out + 1] = g;
            rgba[out + 2] = b;
            rgba[out + 3] = 255;
        }
    }
    return {width: outWidth, height: outHeight, rgba};
}
