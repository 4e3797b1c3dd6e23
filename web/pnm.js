// Decodes binary PNM page files (P4 bitmap, P5 gray, P6 colour, 8 or 16 bits) into RGBA
// pixels, so that the demo page can show thumbnails of them; browsers do not read PNM.

/**
 * Bytes of a Base64 text.
 * @param {string} base64
 */
export function base64Bytes(base64) {
    return Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
}

/** Reads the header fields, skipping white space and "#" comments. */
function headerReader(bytes) {
    let at = 0;
    const space = (b) => b === 0x20 || b === 0x09 || b === 0x0a || b === 0x0d;
    return {
        token() {
            for (;;) {
                while (at < bytes.length && space(bytes[at])) at++;
                if (bytes[at] !== 0x23) break;
                while (at < bytes.length && bytes[at] !== 0x0a) at++;
            }
            const start = at;
            while (at < bytes.length && !space(bytes[at]) && bytes[at] !== 0x23) at++;
            return String.fromCharCode(...bytes.subarray(start, at));
        },
        number() {
            const text = this.token();
            if (!/^\d+$/.test(text)) throw new Error(`bad PNM header field "${text}"`);
            return Number(text);
        },
        /** Offset of the pixel data: one white-space byte after the last field. */
        dataStart() {
            return at + 1;
        },
    };
}

/**
 * Decodes a PNM file, keeping every n-th pixel so that no side exceeds `maxSide`.
 * @param {Uint8Array} bytes
 * @param {number} [maxSide]
 * @returns {{width: number, height: number, rgba: Uint8ClampedArray}}
 */
export function decodePnm(bytes, maxSide = Infinity) {
    const header = headerReader(bytes);
    const magic = header.token();
    if (magic !== 'P4' && magic !== 'P5' && magic !== 'P6')
        throw new Error('not a binary PNM file');
    const width = header.number();
    const height = header.number();
    const maxval = magic === 'P4' ? 1 : header.number();
    if (width < 1 || height < 1 || maxval < 1 || maxval > 65535) throw new Error('bad PNM size');
    const data = bytes.subarray(header.dataStart());
    const channels = magic === 'P6' ? 3 : 1;
    const sampleBytes = maxval > 255 ? 2 : 1;
    const rowBytes = magic === 'P4' ? Math.ceil(width / 8) : width * channels * sampleBytes;
    if (data.length < rowBytes * height) throw new Error('PNM file is cut short');
    const sample = (i) => (sampleBytes === 2 ? (data[2 * i] << 8) | data[2 * i + 1] : data[i]);
    const every = Math.max(1, Math.ceil(Math.max(width, height) / maxSide));
    const outWidth = Math.ceil(width / every);
    const outHeight = Math.ceil(height / every);
    const rgba = new Uint8ClampedArray(outWidth * outHeight * 4);
    for (let y = 0; y < height; y += every) {
        for (let x = 0; x < width; x += every) {
            const out = ((y / every) * outWidth + x / every) * 4;
            let rgb;
            if (magic === 'P4') {
                const bit = (data[y * rowBytes + (x >> 3)] >> (7 - (x & 7))) & 1;
                const v = bit ? 0 : 255;
                rgb = [v, v, v];
            } else {
                const first = (y * width + x) * channels;
                rgb = [0, 1, 2].map(
                    (c) => (sample(first + (channels === 3 ? c : 0)) * 255) / maxval,
                );
            }
            rgba.set([rgb[0], rgb[1], rgb[2], 255], out);
        }
    }
    return {width: outWidth, height: outHeight, rgba};
}
