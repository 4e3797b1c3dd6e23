// The demo page in Debian's chromium, against a real korvexd on the simulated scanners: choose
// the "dudiv" scanner, scan to JPEG and to one PDF, see a paper jam and a second tab refused.
//
// Run by CTest through run-e2e.sh, which provides the environment below:
//   KORVEXD             the korvexd binary
//   KORVEX_SIM_LIBDIR   folder of the simulated SANE backends
//   KORVEX_E2E_MODULES  folder whose node_modules holds playwright-core
//   KORVEX_ARTIFACTS    folder for the screenshots
//   CHROMIUM            the browser (default /usr/bin/chromium)
import {after, before, test} from 'node:test';
import assert from 'node:assert/strict';
import {createRequire} from 'node:module';
import {fileURLToPath} from 'node:url';
import {mkdtempSync, mkdirSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {KorvexProcesses} from './processes.mjs';

const env = process.env;
const {chromium} = createRequire(join(env.KORVEX_E2E_MODULES, 'package.json'))('playwright-core');
const webDir = fileURLToPath(new URL('../../../web/', import.meta.url));
const artifacts = env.KORVEX_ARTIFACTS;

// The simulated scanners deliver at once; a job's end waits longer for the conversions of a
// slow sanitizer build.
const WAIT = {timeout: 15000};
const JOB_WAIT = {timeout: 45000};

let work;
let service;
let context;
let page;

before(async () => {
    work = mkdtempSync(join(tmpdir(), 'korvex-e2e-'));
    service = new KorvexProcesses({
        work,
        korvexd: env.KORVEXD,
        simLibDir: env.KORVEX_SIM_LIBDIR,
        webDir,
    });
    await service.start();
    mkdirSync(artifacts, {recursive: true});
    context = await chromium.launchPersistentContext(join(work, 'chromium'), {
        executablePath: env.CHROMIUM || '/usr/bin/chromium',
        headless: true,
        args: [
            '--headless',
            '--no-sandbox',
            '--disable-gpu',
            '--disable-quic',
            '--no-first-run',
            '--disable-background-networking',
            '--disable-component-update',
            '--disable-sync',
        ],
        viewport: {width: 1100, height: 900},
    });
    page = context.pages()[0] ?? (await context.newPage());
    page.on('pageerror', (e) => console.error('page error:', e.message));
    await openDemo(page);
});

after(async () => {
    await context?.close();
    await service?.stop();
    if (work) rmSync(work, {recursive: true, force: true});
});

/** Opens the demo page and waits until it holds the connection to the service. */
async function openDemo(tab) {
    await tab.goto(service.pageUrl);
    await tab.locator('#status[data-state="ready"]').waitFor(WAIT);
}

/** Chooses the first "dudiv" scanner and waits for its options form. */
async function chooseDudiv() {
    const scanner = page.locator('#scanner');
    await page.waitForFunction(
        () =>
            [...document.querySelectorAll('#scanner option')].some((o) =>
                o.value.startsWith('dudiv'),
            ),
        null,
        {timeout: 5000},
    );
    const name = await scanner.evaluate(
        (s) => [...s.options].find((o) => o.value.startsWith('dudiv')).value,
    );
    if ((await scanner.inputValue()) !== name) await scanner.selectOption(name);
    await page.locator(`#options[data-scanner="${name}"]`).waitFor({state: 'attached', ...WAIT});
    await page.locator('#scan:enabled').waitFor(WAIT);
    // Small pages keep the replies short.
    const resolution = page.locator('#options [data-option="resolution"]');
    if (await resolution.count()) await resolution.fill('50');
    return name;
}

/** Starts a scan to `format` and waits until the page reports the end of the job. */
async function scanTo(format) {
    await page.locator('#format').selectOption(format);
    await page.locator('#scan').click();
    const ended = '#status[data-state="done"], #status[data-state="error"]';
    await page.locator(ended).waitFor(JOB_WAIT);
}

test('a second tab is refused while the first one holds the service', async () => {
    const second = await context.newPage();
    try {
        await second.goto(service.pageUrl);
        await second.locator('#status[data-state="refused"]').waitFor(WAIT);
        const error = second.locator('#error');
        assert.equal(await error.getAttribute('data-code'), '1012');
        assert.match(await error.textContent(), /服务端只允许一个客户端进行连接/);
        assert.equal(await second.locator('#scan').isDisabled(), true);
        await second.screenshot({path: join(artifacts, 'demo-second-tab-refused.png')});
    } finally {
        await second.close();
    }
    // The first tab keeps its connection.
    assert.equal(await page.locator('#status').getAttribute('data-state'), 'ready');
});

test('three sheets scanned to JPEG arrive as three thumbnails', async () => {
    service.setDudiv({sheets: 3});
    await chooseDudiv();
    await scanTo('jpg');
    assert.equal(await page.locator('#status').getAttribute('data-state'), 'done',
                 await page.locator('#error').textContent());
    await page.locator('#pages[data-count="3"]').waitFor({state: 'attached', ...WAIT});
    const figures = page.locator('#pages .page');
    assert.equal(await figures.count(), 3);
    for (let i = 0; i < 3; i++) {
        const figure = figures.nth(i);
        assert.equal(await figure.getAttribute('data-format'), 'jpg');
        assert.match(await figure.getAttribute('data-path'), /\.jpg$/);
        await figure.locator('img').waitFor(WAIT);
        // The image was decoded by the browser, not merely attached.
        await page.waitForFunction(
            (index) => {
                const img = document.querySelector(`#pages .page[data-index="${index}"] img`);
                return img && img.complete && img.naturalWidth > 0;
            },
            i,
            WAIT,
        );
        assert.equal(await figure.getAttribute('data-thumb'), 'image');
    }
    await page.screenshot({path: join(artifacts, 'demo-after-jpeg-scan.png'), fullPage: true});
});

test('a scan to one PDF links the document', async () => {
    service.setDudiv({sheets: 2});
    await chooseDudiv();
    await scanTo('mulpdf');
    assert.equal(await page.locator('#status').getAttribute('data-state'), 'done',
                 await page.locator('#error').textContent());
    const link = page.locator('#doc-link[data-ready="true"]');
    await link.waitFor(JOB_WAIT);
    assert.match(await link.getAttribute('data-path'), /\.pdf$/);
    // The link carries the document's bytes.
    const head = await link.evaluate(async (a) => {
        const bytes = new Uint8Array(await (await fetch(a.href)).arrayBuffer());
        return String.fromCharCode(...bytes.subarray(0, 5));
    });
    assert.equal(head, '%PDF-');
    await page.screenshot({path: join(artifacts, 'demo-after-pdf-scan.png'), fullPage: true});
});

test('a paper jam is shown with the service message', async () => {
    service.setDudiv({sheets: 3, 'jam-after': 0});
    await chooseDudiv();
    await scanTo('jpg');
    assert.equal(await page.locator('#status').getAttribute('data-state'), 'error');
    const error = page.locator('#error');
    assert.equal(await error.getAttribute('data-code'), '6');
    assert.match(await error.textContent(), /文档获取器阻塞/);
    await page.screenshot({path: join(artifacts, 'demo-after-jam.png'), fullPage: true});
});
