// The demo page in Debian's chromium, against a real korvexd on the simulated scanners: each
// family's form, a dependent option reaching the scanner, scans with a page counter and
// thumbnails, errors in English and Chinese, settings refused before sending, a second tab
// refused, cancel, screenshots at desktop and phone size and an accessibility audit.
//
// Run by CTest through run-e2e.sh, which provides the environment below:
//   KORVEXD             the korvexd binary
//   KORVEX_SIM_LIBDIR   folder of the simulated SANE backends
//   KORVEX_E2E_MODULES  folder whose node_modules holds playwright-core and axe-core
//   KORVEX_ARTIFACTS    folder for the screenshots
//   CHROMIUM            the browser (default /usr/bin/chromium)
import {after, before, test} from 'node:test';
import assert from 'node:assert/strict';
import {createRequire} from 'node:module';
import {fileURLToPath} from 'node:url';
import {mkdtempSync, mkdirSync, readFileSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {createServer} from 'node:net';
import {once} from 'node:events';
import {join} from 'node:path';
import {KorvexProcesses} from './processes.mjs';

const env = process.env;
const modules = createRequire(join(env.KORVEX_E2E_MODULES, 'package.json'));
const {chromium} = modules('playwright-core');
const axeSource = modules.resolve('axe-core/axe.min.js');
const webDir = fileURLToPath(new URL('../../../web/', import.meta.url));
const artifacts = env.KORVEX_ARTIFACTS;

// The simulated scanners deliver at once; a job's end waits longer for the conversions of a
// slow sanitizer build.
const WAIT = {timeout: 15000};
const JOB_WAIT = {timeout: 45000};
const DESKTOP = {width: 1280, height: 800};
const PHONE = {width: 390, height: 844};

let work;
let service;
let context;
let page;
/** Bytes of each service reply the page received, in order. */
const frames = [];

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
        viewport: DESKTOP,
        locale: 'en-GB',
    });
    page = context.pages()[0] ?? (await context.newPage());
    page.on('pageerror', (e) => console.error('page error:', e.message));
    page.on('websocket', (socket) =>
        socket.on('framereceived', ({payload}) => frames.push(String(payload))));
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

/** Chooses the first scanner of a family and waits for its options form. */
async function choose(family) {
    const scanner = page.locator('#scanner');
    await page.waitForFunction(
        (prefix) => [...document.querySelectorAll('#scanner option')].some((o) => o.value.startsWith(prefix)),
        family,
        {timeout: 5000},
    );
    const name = await scanner.evaluate(
        (s, prefix) => [...s.options].find((o) => o.value.startsWith(prefix)).value,
        family,
    );
    if ((await scanner.inputValue()) !== name) await scanner.selectOption(name);
    await page.locator(`#options[data-scanner="${name}"] [data-option]`).first().waitFor(WAIT);
    await page.locator('#scan:enabled').waitFor(WAIT);
    return name;
}

/** Chooses the "dudiv" scanner at a small resolution, which keeps the replies short. */
async function chooseDudiv() {
    const name = await choose('dudiv');
    await page.locator('#options [data-option="resolution"]').fill('50');
    return name;
}

/** Starts a scan to `format` and waits until the page reports the end of the job. */
async function scanTo(format) {
    await page.locator('#format').selectOption(format);
    await page.locator('#scan').click();
    await page.locator('#status[data-state="done"], #status[data-state="error"]').waitFor(JOB_WAIT);
}

async function state() {
    return page.locator('#status').getAttribute('data-state');
}

/** The serious and critical findings of axe-core on the page as it is now. */
async function audit(tab) {
    if (!(await tab.evaluate(() => 'axe' in window))) await tab.addScriptTag({path: axeSource});
    const violations = await tab.evaluate(async () => {
        const result = await window.axe.run(document, {resultTypes: ['violations']});
        return result.violations.map((v) => ({id: v.id, impact: v.impact, help: v.help,
                                               nodes: v.nodes.map((n) => n.target.join(' '))}));
    });
    return violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
}

test('a second tab is refused while the first one holds the service', async () => {
    const second = await context.newPage();
    try {
        await second.goto(service.pageUrl);
        await second.locator('#status[data-state="refused"]').waitFor(WAIT);
        const error = second.locator('#error');
        assert.equal(await error.getAttribute('data-code'), '1012');
        assert.equal(await error.getAttribute('data-key'), 'one-client');
        assert.equal(await error.textContent(),
                     'Another page is using the scanner service; it accepts one page at a time.');
        assert.equal(await second.locator('#scan').isDisabled(), true);
        await second.screenshot({path: join(artifacts, 'demo-second-tab-refused.png')});
    } finally {
        await second.close();
    }
    // The first tab keeps its connection.
    assert.equal(await state(), 'ready');
});

test("each family's form comes in the order the service passes the options", async (t) => {
    const first = {dudiv: ['source', 'mode', 'resolution', 'page-auto'],
                   vuvud: ['source', 'mode', 'resolution', 'page-auto'],
                   kzmss: ['source', 'mode', 'resolution', 'page-auto']};
    for (const family of Object.keys(first)) {
        await t.test(family, async () => {
            await choose(family);
            const names = await page.locator('#options [data-option]').evaluateAll(
                (inputs) => inputs.map((i) => i.dataset.option));
            // Options the service does not pass on (vuvud's "depth") may stand between them.
            assert.deepEqual(names.slice(0, 3), ['source', 'mode', 'resolution']);
            assert.deepEqual(names.filter((n) => first[family].includes(n)),
                             first[family].filter((n) => names.includes(n)));
            // Titles and units shown, labels tied to the inputs.
            const label = page.locator('label[for="option-resolution"]');
            assert.equal(await label.textContent(), 'Resolution (dpi)');
        });
    }
});

test('a dependent option is editable and reaches the scanner after the one it depends on', async () => {
    service.setDudiv({sheets: 1, record: 'dudiv.record'});
    await chooseDudiv();
    const bwMode = page.locator('#options [data-option="bw-mode"]');
    assert.equal(await bwMode.isDisabled(), false);
    const note = page.locator('#option-bw-mode-note');
    assert.equal(await note.textContent(), 'Used when Colour mode is Lineart.');
    await page.locator('#options details[data-group="bw"] summary').click();
    await page.locator('#options [data-option="mode"]').selectOption('Lineart');
    await bwMode.selectOption('Threshold');
    await page.locator('#options [data-option="threshold"]').fill('200');
    await scanTo('tiff');
    assert.equal(await state(), 'done', await page.locator('#error').textContent());
    // The black-and-white TIFF page (Group 4) shown by the package's own reader.
    await page.locator('#pages .page[data-index="0"][data-thumb="image"]').waitFor(WAIT);
    // The scanner's record: option, value, status, one line per setting, in order.
    const record = readFileSync(join(service.saneDir, 'dudiv.record'), 'utf8').trim().split('\n')
        .map((line) => line.split('\t')).map(([, , option, value, status]) => ({option, value, status}));
    const at = (option) => record.findIndex((r) => r.option === option);
    assert.ok(at('mode') >= 0 && at('mode') < at('bw-mode') && at('bw-mode') < at('threshold'),
              JSON.stringify(record));
    assert.deepEqual(record[at('bw-mode')], {option: 'bw-mode', value: 'Threshold', status: '0'});
    assert.deepEqual(record[at('threshold')], {option: 'threshold', value: '200', status: '0'});
});

test('three sheets scanned to JPEG: a counter and three thumbnails', async () => {
    service.setDudiv({sheets: 3});
    await chooseDudiv();
    await page.locator('#options [data-option="mode"]').selectOption('Color');
    const from = frames.length;
    await scanTo('jpg');
    assert.equal(await state(), 'done', await page.locator('#error').textContent());
    await page.locator('#pages[data-count="3"]').waitFor({state: 'attached', ...WAIT});
    assert.equal(await page.locator('#counter').textContent(), 'Page 3');
    const figures = page.locator('#pages .page');
    for (let i = 0; i < 3; i++) {
        const figure = figures.nth(i);
        assert.equal(await figure.getAttribute('data-format'), 'jpg');
        assert.match(await figure.getAttribute('data-path'), /\.jpg$/);
        await page.locator(`#pages .page[data-index="${i}"][data-thumb="image"]`).waitFor(WAIT);
        // The thumbnail was decoded by the browser, not merely attached.
        await page.waitForFunction(
            (index) => {
                const img = document.querySelector(`#pages .page[data-index="${index}"] img`);
                return img && img.complete && img.naturalWidth > 0 && img.naturalWidth <= 320;
            },
            i,
            WAIT,
        );
    }
    // The thumbnails are the service's previews: no page file crossed the socket.
    const received = frames.slice(from);
    assert.equal(received.filter((f) => f.includes('"SPREVIEW"')).length, 3);
    assert.ok(!received.some((f) => f.includes('"SBASE64"') || f.includes('"DataType":"base64","Msg":"扫描完一张图像"')),
              'a page file was sent');
});

test('the page at desktop and phone size: screenshots and no serious accessibility finding', async () => {
    // The state of the previous test: a form and three thumbnails.
    for (const [name, size] of [['desktop-1280x800', DESKTOP], ['phone-390x844', PHONE]]) {
        await page.setViewportSize(size);
        await page.evaluate(() => window.scrollTo(0, 0));
        await page.screenshot({path: join(artifacts, `demo-${name}.png`)});
        const wide = await page.evaluate(() => document.documentElement.scrollWidth);
        assert.ok(wide <= size.width, `${name}: the page scrolls sideways (${wide} px)`);
        // The scan bar stays in view when the form is scrolled.
        await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
        const bar = await page.locator('#bar').boundingBox();
        assert.ok(bar && bar.y >= -1 && bar.y < 5, `${name}: the scan bar scrolled away`);
        await page.screenshot({path: join(artifacts, `demo-${name}-scrolled.png`)});
        assert.deepEqual(await audit(page), [], name);
    }
    await page.setViewportSize({width: 360, height: 740});
    assert.ok((await page.evaluate(() => document.documentElement.scrollWidth)) <= 360, 'at 360 px');
    await page.setViewportSize(DESKTOP);
});

test('figures: bytes over the socket per page and bytes the page keeps', async () => {
    // Not a pass/fail: the figures of a one-sheet scan at 200 dpi in JPEG, PNG and TIFF, with
    // the page's image in its reply and with the service's preview.
    for (const format of ['jpg', 'png', 'tiff']) {
        for (const withImage of [true, false]) {
            service.setDudiv({sheets: 1});
            await chooseDudiv();
            await page.locator('#options [data-option="resolution"]').fill('200');
            await page.locator('#options [data-option="mode"]').selectOption('Color');
            // The box sits in the folded job settings.
            await page.locator('#showbase64').evaluate((box, on) => (box.checked = on), withImage);
            const from = frames.length;
            await scanTo(format);
            await page.locator('#pages .page[data-thumb="image"]').waitFor(WAIT);
            const bytes = frames.slice(from).filter((f) => /"S(SCANONE|PREVIEW|BASE64)"/.test(f))
                .reduce((sum, f) => sum + Buffer.byteLength(f), 0);
            const kept = Number(await page.locator('#pages .page').first().getAttribute('data-thumb-bytes'));
            console.log(`# ${format} page at 200 dpi, ${withImage ? 'image in the reply' : 'service preview'}: ` +
                        `${bytes} bytes over the socket, ${kept} bytes of thumbnail kept by the page`);
        }
    }
    await page.locator('#showbase64').evaluate((box) => (box.checked = false));
});

test('settings the scanner would refuse are shown, one line each, and nothing is scanned', async () => {
    await chooseDudiv();
    await page.locator('#options [data-option="resolution"]').fill('5000');
    const before = frames.length;
    await page.locator('#scan').click();
    await page.locator('#status[data-state="error"]').waitFor(WAIT);
    assert.equal(await page.locator('#error').getAttribute('data-key'), 'invalid-settings');
    assert.deepEqual(await page.locator('#error p').allTextContents(),
                     ['"resolution" must be from 50 to 600 dpi, not 5000.']);
    assert.ok(!frames.slice(before).some((f) => f.includes('SSCAN')), 'no scan ran');
});

test('a paper jam is one line in English, then in Chinese', async () => {
    service.setDudiv({sheets: 3, 'jam-after': 0});
    await chooseDudiv();
    await scanTo('jpg');
    assert.equal(await state(), 'error');
    const error = page.locator('#error');
    assert.equal(await error.getAttribute('data-code'), '6');
    assert.equal(await error.getAttribute('data-key'), 'paper-jam');
    assert.equal(await error.textContent(),
                 'Paper jam in the document feeder. Open the cover and remove the paper.');
    await page.locator('#lang').selectOption('zh');
    assert.equal(await error.textContent(), '文档获取器阻塞.请打开盖子，取出纸张.');
    assert.equal(await page.locator('label[for="option-resolution"]').textContent(), '分辨率 (dpi)');
    await page.screenshot({path: join(artifacts, 'demo-jam-zh.png'), fullPage: true});
    await page.locator('#lang').selectOption('en');
});

test('a page per PDF: its thumbnail is the service preview of the PDF', async () => {
    service.setDudiv({sheets: 1});
    await chooseDudiv();
    const from = frames.length;
    await scanTo('pdf');
    assert.equal(await state(), 'done', await page.locator('#error').textContent());
    await page.locator('#pages .page[data-index="0"][data-format="pdf"][data-thumb="image"]').waitFor(WAIT);
    assert.equal(frames.slice(from).filter((f) => f.includes('"SPREVIEW","Code":2007')).length, 1);
});

test('a scan to one PDF links the document', async () => {
    service.setDudiv({sheets: 2});
    await chooseDudiv();
    await scanTo('mulpdf');
    assert.equal(await state(), 'done', await page.locator('#error').textContent());
    const link = page.locator('#doc-link[data-ready="true"]');
    await link.waitFor(JOB_WAIT);
    assert.match(await link.getAttribute('data-path'), /\.pdf$/);
    // The link carries the document's bytes.
    const head = await link.evaluate(async (a) => {
        const bytes = new Uint8Array(await (await fetch(a.href)).arrayBuffer());
        return String.fromCharCode(...bytes.subarray(0, 5));
    });
    assert.equal(head, '%PDF-');
    // Pages of a document job arrive as they come where the service sends them ("pagereplies").
    const pages = Number(await page.locator('#pages').getAttribute('data-count'));
    if (pages === 0) {
        console.log('# pages of "mulpdf" jobs: this korvexd does not send them yet (pagereplies)');
    } else {
        assert.equal(pages, 2);
        await page.locator('#pages .page[data-index="1"][data-thumb="image"]').waitFor(WAIT);
    }
});

test('a jam in a document job offers the document of the pages before it', async (t) => {
    service.setDudiv({sheets: 3, 'jam-after': 1});
    await chooseDudiv();
    await scanTo('mulpdf');
    assert.equal(await state(), 'error');
    assert.equal(await page.locator('#error').getAttribute('data-key'), 'paper-jam');
    if (await page.locator('#document').isHidden()) {
        t.skip('this korvexd does not name the partial document in its failure reply yet');
        return;
    }
    assert.equal(await page.locator('#document').getAttribute('data-partial'), 'true');
    await page.locator('#doc-link[data-ready="true"]').waitFor(JOB_WAIT);
});

test('a page that cannot use the service is told why', async (t) => {
    /** The demo page pointed at another service address; resolves once it shows an error. */
    const openAt = async (wsUrl) => {
        const tab = await context.newPage();
        t.after(() => tab.close());
        await tab.goto(service.pageUrl.replace(/\?ws=.*$/, `?ws=${wsUrl}`));
        await tab.locator('#status[data-state="ready"], #error:not([data-key=""])').first().waitFor(JOB_WAIT);
        return tab;
    };
    await t.test('nothing listens at the address', async () => {
        const probe = createServer().listen(0, '127.0.0.1');
        await once(probe, 'listening');
        const {port} = probe.address();
        probe.close();
        const tab = await openAt(`ws://127.0.0.1:${port}`);
        // A browser cannot tell a closed port from a refused request, so both are said.
        assert.equal(await tab.locator('#error').getAttribute('data-key'), 'unreachable-or-refused');
        assert.match(await tab.locator('#error').textContent(),
                     new RegExp(`^korvexd is not reachable at ws://127\\.0\\.0\\.1:${port}\\. Is it running\\?`));
        await tab.screenshot({path: join(artifacts, 'demo-unreachable.png')});
    });
    await t.test("the page's origin is not in the service's allow-list", async (t) => {
        const other = new KorvexProcesses({work: mkdtempSync(join(work, 'origin-')), korvexd: env.KORVEXD,
                                           simLibDir: env.KORVEX_SIM_LIBDIR, attached: false,
                                           system: ['AllowedOrigins=https://only.example']});
        t.after(() => other.stop());
        await other.start();
        const tab = await openAt(other.wsUrl);
        if ((await tab.locator('#status').getAttribute('data-state')) === 'ready') {
            t.skip('this korvexd has no origin allow-list (AllowedOrigins) yet');
            return;
        }
        assert.ok(['unreachable-or-refused', 'origin-refused', 'handshake-refused']
            .includes(await tab.locator('#error').getAttribute('data-key')));
        assert.match(await tab.locator('#error').textContent(), /AllowedOrigins/);
    });
});

// Last: on a korvexd without the cancel command the page closes the connection to stop the
// batch, and the service finishes the page in progress on its own.
test('Cancel stops a slow scan', async (t) => {
    service.setDudiv({sheets: 3, speed: 6}); // ten seconds a page
    await chooseDudiv();
    await page.locator('#format').selectOption('jpg');
    await page.locator('#scan').click();
    await page.locator('#status[data-state="scanning"]').waitFor(WAIT);
    await page.locator('#cancel:enabled').click();
    const error = page.locator('#error[data-key="cancelled"], #error[data-key="cancelled-by-disconnect"]');
    await error.waitFor(JOB_WAIT);
    if ((await error.getAttribute('data-key')) === 'cancelled-by-disconnect') {
        t.diagnostic('this korvexd has no cancel command yet: the page closed the connection');
        await page.locator('#status[data-state="ready"]').waitFor(JOB_WAIT);
        return;
    }
    assert.equal(await page.locator('#status').textContent(), 'Scan cancelled');
    assert.equal(await error.getAttribute('data-code'), '2');
    assert.equal(await page.locator('#scan').isEnabled(), true);
});
