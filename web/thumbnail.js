// Small images of scanned pages, made in the browser from a page file's Base64 text: JPEG and
// PNG through the browser's own decoder, PNM and the service's TIFF pages through the readers
// of this package. A page keeps the thumbnail (a few KB) instead of the page file (hundreds of
// KB to MB) once it is shown. Pages scanned without their Base64 are better shown through the
// service's own preview (KorvexClient.preview), which never sends the page file at all.
import {decodePnm} from './pnm.js';
import {decodeTiff} from './tiff.js';

/**
 * @typedef {object} ThumbnailOptions
 * @property {number} [maxSize]   longest side in pixels (default 240)
 * @property {string} [type]      image type of the result (default "image/jpeg")
 * @property {number} [quality]   0-1 for lossy types (default 0.85)
 */
/** @typedef {{width: number, height: number, url: string}} Thumbnail */

const MIME = {jpg: 'image/jpeg', jpeg: 'image/jpeg', png: 'image/png'};

/**
 * Bytes of a Base64 text (line breaks allowed).
 * @param {string} base64
 */
export function base64Bytes(base64) {
    const binary = atob(base64.replace(/\s+/g, ''));
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
}

/**
 * Width and height of a JPEG, read from its frame header; zeros when there is none.
 * @param {Uint8Array} bytes
 * @returns {{width: number, height: number}}
 */
export function jpegSize(bytes) {
    let at = 2;
    while (at + 9 <= bytes.length && bytes[at] === 0xff) {
        const marker = bytes[at + 1];
        const length = (bytes[at + 2] << 8) | bytes[at + 3];
        // SOF0-SOF15, except DHT (C4), JPG (C8) and DAC (CC), carry the frame's size.
        if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc)
            return {height: (bytes[at + 5] << 8) | bytes[at + 6], width: (bytes[at + 7] << 8) | bytes[at + 8]};
        at += 2 + length;
    }
    return {width: 0, height: 0};
}

/** A canvas of the given size, in a page or a worker. */
function canvasOf(width, height) {
    if (typeof document !== 'undefined') {
        const canvas = document.createElement('canvas');
        canvas.width = width;
        canvas.height = height;
        return canvas;
    }
    if (typeof OffscreenCanvas !== 'undefined') return new OffscreenCanvas(width, height);
    throw new Error('thumbnails need a browser canvas');
}

/** The canvas as a data: URL. */
async function urlOf(canvas, type, quality) {
    if (typeof canvas.toDataURL === 'function') return canvas.toDataURL(type, quality);
    const blob = await canvas.convertToBlob({type, quality});
    const bytes = new Uint8Array(await blob.arrayBuffer());
    let binary = '';
    for (let i = 0; i < bytes.length; i += 0x8000)
        binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return `data:${blob.type};base64,${btoa(binary)}`;
}

/** Scales a drawable (bitmap or canvas) so that its longest side is at most maxSize. */
function scaled(source, width, height, maxSize) {
    const factor = Math.min(1, maxSize / Math.max(width, height));
    const w = Math.max(1, Math.round(width * factor));
    const h = Math.max(1, Math.round(height * factor));
    const canvas = canvasOf(w, h);
    const context = canvas.getContext('2d');
    context.imageSmoothingQuality = 'high';
    context.fillStyle = '#fff';
    context.fillRect(0, 0, w, h);
    context.drawImage(source, 0, 0, w, h);
    return canvas;
}

/**
 * A thumbnail of a page file.
 * @param {string} format  the page's suffix: jpg, png, pnm, tiff (tif)
 * @param {string} base64  the file as Base64
 * @param {ThumbnailOptions} [options]
 * @returns {Promise<Thumbnail>}
 */
export async function makeThumbnail(format, base64, options = {}) {
    const maxSize = options.maxSize ?? 240;
    const type = options.type ?? 'image/jpeg';
    const quality = options.quality ?? 0.85;
    const kind = format.toLowerCase();
    const bytes = base64Bytes(base64);
    let canvas;
    if (MIME[kind]) {
        const bitmap = await createImageBitmap(new Blob([bytes], {type: MIME[kind]}));
        canvas = scaled(bitmap, bitmap.width, bitmap.height, maxSize);
        bitmap.close?.();
    } else if (kind === 'pnm' || kind === 'tiff' || kind === 'tif') {
        // The readers keep every n-th pixel up to twice the size, then the canvas smooths.
        const image = kind === 'pnm' ? decodePnm(bytes, maxSize * 2) : await decodeTiff(bytes, maxSize * 2);
        const full = canvasOf(image.width, image.height);
        full.getContext('2d').putImageData(new ImageData(image.rgba, image.width, image.height), 0, 0);
        canvas = scaled(full, image.width, image.height, maxSize);
    } else {
        throw new Error(`no thumbnail for ${format} files`);
    }
    return {width: canvas.width, height: canvas.height, url: await urlOf(canvas, type, quality)};
}
