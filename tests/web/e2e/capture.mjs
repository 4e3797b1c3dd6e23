// Records the raw replies of a real korvexd on the simulated scanners into the fixture files of
// the web client's unit tests, one message per line exactly as received.
//
//   node --experimental-websocket tests/web/e2e/capture.mjs <korvexd> <simulated backends folder>
//
// The service runs in the fixed folder /tmp/korvex-capture so that the paths inside the replies
// are the same in every capture; its image folders are emptied when it starts. A case whose
// replies do not look as expected (because the service cannot do it yet) is reported and its
// fixture left as it is.
import {mkdirSync, rmSync, writeFileSync} from 'node:fs';
import {fileURLToPath} from 'node:url';
import {join} from 'node:path';
import {KorvexProcesses} from './processes.mjs';
import {encodeScanSettings} from '../../../web/korvex.js';

const [korvexd, simLibDir] = process.argv.slice(2);
if (!korvexd || !simLibDir || typeof WebSocket === 'undefined') {
    console.error('usage: node --experimental-websocket capture.mjs <korvexd> <sim lib folder>');
    process.exit(2);
}
const fixtures = fileURLToPath(new URL('../fixtures/', import.meta.url));
const work = '/tmp/korvex-capture';
const QUIET_MS = 400;
// Fixtures stay small; a bigger page means the scanner options were not applied.
const MAX_FIXTURE_BYTES = 16384;

/** A WebSocket connection that keeps every text message it receives. */
class Recorder {
    constructor(url) {
        this.messages = [];
        this.waiters = [];
        this.socket = new WebSocket(url);
        this.socket.onmessage = (event) => {
            this.messages.push(event.data);
            this.waiters = this.waiters.filter((w) => !w());
        };
        this.closed = new Promise((resolve) => (this.socket.onclose = resolve));
        this.opened = new Promise((resolve, reject) => {
            this.socket.onopen = resolve;
            this.socket.onerror = reject;
        });
    }

    send(text) {
        this.socket.send(text);
    }

    /** Waits until `count` messages arrived since `from`, then until the line is quiet. */
    async take(count, from = this.messages.length, ms = 20000) {
        await new Promise((resolve, reject) => {
            const timer = setTimeout(() => reject(new Error(`waited for ${count} replies`)), ms);
            const check = () => {
                if (this.messages.length - from < count) return false;
                clearTimeout(timer);
                resolve();
                return true;
            };
            if (!check()) this.waiters.push(check);
        });
        await new Promise((r) => setTimeout(r, QUIET_MS));
        return this.messages.slice(from);
    }

    /** Sends a command and returns the replies up to the one that `isLast` accepts. */
    async request(text, isLast = () => true, ms = 20000) {
        const from = this.messages.length;
        this.send(text);
        const end = Date.now() + ms;
        for (let seen = 1; Date.now() < end; seen++) {
            const got = await this.take(seen, from, end - Date.now());
            if (isLast(JSON.parse(got[got.length - 1]))) return got;
        }
        throw new Error(`no final reply to ${text}`);
    }

    close() {
        this.socket.close();
        return this.closed;
    }
}

const code = (line) => JSON.parse(line).Code;
const captured = [];
const missing = [];

/**
 * Writes a fixture when `ok` holds for its lines (or the promise of them); otherwise notes why it
 * was left.
 */
async function keep(name, replies, ok, why) {
    let lines;
    try {
        lines = await replies;
    } catch (e) {
        missing.push(`${name}: ${why} (${e.message})`);
        return;
    }
    const size = lines.reduce((sum, line) => sum + line.length, 0);
    if (size > MAX_FIXTURE_BYTES) {
        missing.push(`${name}: ${size} bytes, more than ${MAX_FIXTURE_BYTES}`);
    } else if (ok(lines)) {
        writeFileSync(join(fixtures, name), lines.join('\n') + '\n');
        captured.push(name);
    } else {
        missing.push(`${name}: ${why} (got codes ${lines.map(code).join(', ') || 'none'})`);
    }
}

const scanEnd = (r) => r.Cmd === 'SSCANALL' || r.Cmd === 'SSCANMUL' || r.Cmd === '';

async function main() {
    rmSync(work, {recursive: true, force: true});
    mkdirSync(work, {recursive: true});
    // First without any scanner attached, then with one of each family, in the same home.
    for (const [attached, capture] of [[false, withoutScanners], [true, withScanners]]) {
        const service = new KorvexProcesses({work, korvexd, simLibDir, attached});
        await service.start();
        try {
            await capture(service);
        } finally {
            await service.stop();
        }
    }
    console.log(`captured: ${captured.join(' ')}`);
    for (const line of missing) console.log(`not captured: ${line}`);
}

async function withoutScanners(service) {
    const client = new Recorder(service.wsUrl);
    await client.opened;
    await keep('greeting-none.jsonl', client.take(2),
        (l) => code(l[0]) === 2001 && code(l[1]) === 1003, 'HOME then 1003');

    const second = new Recorder(service.wsUrl);
    await keep('refused.jsonl', second.take(1), (l) => code(l[0]) === 1012, 'one-client refusal');
    await second.close();

    await keep('copt-none.jsonl', client.request('COPT'), (l) => code(l[0]) === 1004,
        'no scanner chosen');

    // Two commands in one breath: the second finds the first one running.
    let busy = [];
    for (let i = 0; i < 5 && !busy.some((l) => code(l) === 1010); i++) {
        const from = client.messages.length;
        client.send('CDEV');
        client.send('CDEV');
        busy = await client.take(2, from);
    }
    const refusals = busy.filter((l) => code(l) === 1010).slice(0, 1);
    await keep('busy.jsonl', refusals, (l) => l.length === 1, 'busy refusal');

    // sbase64.jsonl (the image of page.png.b64) is kept by hand: korvexd hands out only files
    // it wrote itself, and no scan writes that image. Its failures are recorded after a scan.

    await client.close();
}

async function withScanners(service) {
    const client = new Recorder(service.wsUrl);
    await client.opened;
    await keep('greeting.jsonl', client.take(2), (l) => code(l[1]) === 2005,
        'HOME then the device list');
    const dudiv = 'dudiv:DV6140-01';
    await keep('sopt.jsonl', client.request(`COPT|${dudiv}`), (l) => code(l[0]) === 2006,
        'options of the dudiv scanner');

    // Tiny pages: 50 dpi over a 20 mm square. The service keeps job flags from one job to the
    // next, so each job names them.
    const tiny = {
        resolution: 50,
        'paper-size': 'Custom',
        'page-width': 20,
        'page-height': 20,
        showbase64: false,
    };
    const scan = (settings) =>
        client.request(`CSCAN|${dudiv}|${encodeScanSettings({...tiny, ...settings})}`, scanEnd);
    service.setDudiv({sheets: 3});
    const jpgPages = await scan({filetype: 'jpg'});
    await keep('scan-jpg.jsonl', jpgPages,
        (l) => l.length === 4 && code(l[3]) === 2004, 'three pages then the end of the job');
    // A preview of the first page, before the next job empties the image folder.
    const firstPage = JSON.parse(jpgPages[0]).Data.split('|')[1];
    await keep('spreview.jsonl', client.request(`CPREVIEW|${firstPage}|24`),
        (l) => l.length === 1 && code(l[0]) === 2007, 'the preview of a page');
    service.setDudiv({sheets: 2});
    const mulpdf = await scan({filetype: 'mulpdf'});
    await keep('scan-mulpdf.jsonl', mulpdf,
        (l) => l.length === 1 && code(l[0]) === 2003, 'one document');
    // The refusals of a preview: a bad size, and a file the service did not write.
    // spreview-none.jsonl (1016) is kept by hand: only a written file damaged since gets it,
    // and the index of written files refuses a file changed on disk.
    const previewFailures = [
        ...(await client.request(`CPREVIEW|${firstPage}|abc`)),
        ...(await client.request('CPREVIEW|/etc/hostname|24')),
    ];
    await keep('spreview-fail.jsonl', previewFailures,
        (l) => code(l[0]) === 1015 && code(l[1]) === 1006, '1015 for a bad size, 1006 for a file not written');
    service.setDudiv({sheets: 1});
    const withImage = await scan({filetype: 'png', showbase64: true, mode: 'Lineart'});
    await keep('scan-base64.jsonl', withImage,
        (l) => l.length === 2 && code(l[0]) === 2002, 'one page with its image');
    // A page the service wrote and that is gone since (1005), and a file it never wrote (1006).
    const page = JSON.parse(Buffer.from(JSON.parse(withImage[0]).Data.split('|')[1], 'base64'));
    rmSync(page.ImagePath, {force: true});
    const failures = [
        ...(await client.request(`CBASE64|${page.ImagePath}`)),
        ...(await client.request('CBASE64|/etc/hostname')),
    ];
    await keep('sbase64-fail.jsonl', failures,
        (l) => code(l[0]) === 1005 && code(l[1]) === 1006, '1005 for a written file gone, 1006 else');
    service.setDudiv({sheets: 3, 'jam-after': 1});
    await keep('scan-jam.jsonl', scan({filetype: 'tiff'}),
        (l) => l.length === 2 && code(l[1]) === 6, 'one page then the jam');
    service.setDudiv({sheets: 0});
    await keep('scan-nodocs.jsonl', scan({filetype: 'tiff'}),
        (l) => l.length === 1 && code(l[0]) === 7, 'no documents');
    await client.close();
}

await main();
