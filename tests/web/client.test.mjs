// Connection, greeting, request queue and reply matching of the web client, against a scripted
// WebSocket that plays the service.
import {test, beforeEach} from 'node:test';
import {execFileSync} from 'node:child_process';
import assert from 'node:assert/strict';
import {
    BusyError,
    CancelledError,
    ConnectionError,
    SettingsError,
    KorvexClient,
    KorvexError,
    OneClientError,
    ProtocolError,
    TimeoutError,
    messageFor,
} from '../../web/korvex.js';
import {
    CAPTURE_HOME,
    FakeSocket,
    IMAGES,
    ManualTimers,
    fixtureText,
    replies,
    unreachable,
} from './support.mjs';

let timers;
beforeEach(() => {
    FakeSocket.sockets = [];
    timers = new ManualTimers();
});

function newClient(options = {}) {
    return new KorvexClient('ws://127.0.0.1:23165', {
        WebSocket: FakeSocket,
        timers,
        diagnose: {fetch: unreachable},
        ...options,
    });
}

/** Records every event of the listed types, in order. */
function record(client, types) {
    const seen = [];
    for (const type of types) client.on(type, (detail) => seen.push([type, detail]));
    return seen;
}

/** A client that has been greeted with the given fixture. */
async function connected(greeting = 'greeting.jsonl', options = {}) {
    const client = newClient(options);
    const ready = client.connect();
    const socket = FakeSocket.last();
    socket.open();
    socket.receive(...replies(greeting));
    await ready;
    return {client, socket};
}

test('greeting: HOME then the device list makes the client ready', async () => {
    const client = newClient();
    const seen = record(client, ['home', 'devices', 'ready']);
    const ready = client.connect();
    const socket = FakeSocket.last();
    assert.equal(socket.url, 'ws://127.0.0.1:23165');
    socket.open();
    socket.receive(...replies('greeting.jsonl'));
    const {home, devices} = await ready;
    assert.equal(home, CAPTURE_HOME);
    assert.deepEqual(
        devices.map((d) => d.name),
        ['kzmss:QV210-01', 'vuvud:VU3100-01', 'dudiv:DV6140-01'],
    );
    assert.deepEqual(
        seen.map(([type]) => type),
        ['home', 'devices', 'ready'],
    );
    assert.equal(seen[1][1].source, 'greeting');
    assert.equal(client.state, 'ready');
    assert.deepEqual(timers.delays(), [], 'greeting timer stopped');
});

test('greeting without a scanner: empty list with code 1003, still ready', async () => {
    const client = newClient();
    const seen = record(client, ['devices']);
    const ready = client.connect();
    FakeSocket.last().open();
    FakeSocket.last().receive(...replies('greeting-none.jsonl'));
    assert.deepEqual((await ready).devices, []);
    assert.equal(seen[0][1].code, 1003);
    assert.equal(client.state, 'ready');
});

test('a second client is refused with its own error and does not retry', async () => {
    const client = newClient();
    const seen = record(client, ['refused']);
    const ready = client.connect();
    const socket = FakeSocket.last();
    socket.open();
    socket.receive(...replies('refused.jsonl'));
    await assert.rejects(ready, (e) => {
        assert.ok(e instanceof OneClientError);
        assert.equal(e.code, 1012);
        assert.equal(e.serviceMessage, '服务端只允许一个客户端进行连接');
        assert.equal(e.key, 'one-client');
        assert.match(e.message, /^Another page is using the scanner service/);
        return true;
    });
    assert.equal(seen.length, 1);
    assert.ok(socket.closed);
    assert.equal(client.state, 'closed');
    assert.deepEqual(timers.delays(), [], 'no reconnect scheduled');
    await assert.rejects(client.listDevices(), ConnectionError);
});

test('requests wait for the greeting and go out one at a time', async () => {
    const client = newClient();
    const ready = client.connect();
    const socket = FakeSocket.last();
    const devices = client.listDevices();
    const options = client.getOptions('dudiv:usb:001:004');
    socket.open();
    assert.deepEqual(socket.sent, []);
    socket.receive(...replies('greeting.jsonl'));
    await ready;
    assert.deepEqual(socket.sent, ['CDEV']);
    socket.receive(
        ...replies('sdevplug.jsonl')
            .slice(0, 1)
            .map((r) => r.replace('SDEVPLUG', 'SDEV')),
    );
    assert.deepEqual(
        (await devices).map((d) => d.name),
        ['vuvud:usb:002:003'],
    );
    assert.deepEqual(socket.sent, ['CDEV', 'COPT|dudiv:usb:001:004']);
    socket.receive(...replies('sopt.jsonl'));
    assert.equal((await options).values.resolution, '200');
});

test('failure replies with an empty Cmd settle the request in flight', async (t) => {
    const cases = [
        [
            'CDEV, no scanner',
            (c) => c.listDevices(),
            'greeting-none.jsonl',
            1,
            (v) => assert.deepEqual(v, []),
        ],
        ['CDEV, listing failed', (c) => c.listDevices(), 'cdev-fail.jsonl', 0, KorvexError, 1001],
        ['CDEV, busy', (c) => c.listDevices(), 'busy.jsonl', 0, BusyError, 1010],
        [
            'COPT, no scanner named',
            (c) => c.getOptions(''),
            'copt-none.jsonl',
            0,
            KorvexError,
            1004,
        ],
        [
            'CSCAN, empty feeder',
            (c) => c.scan('dudiv:usb:001:004'),
            'scan-nodocs.jsonl',
            0,
            KorvexError,
            7,
        ],
        ['CBASE64, busy', (c) => c.fileBase64('/tmp/a.jpg'), 'busy.jsonl', 0, BusyError, 1010],
        ['CBASE64, no such file', (c) => c.fileBase64('/tmp/gone.jpg'), 'sbase64-fail.jsonl', 0, KorvexError, 1005],
        ['CBASE64, not an output file', (c) => c.fileBase64('/etc/passwd'), 'sbase64-fail.jsonl', 1, KorvexError, 1006],
        ['CPREVIEW, busy', (c) => c.preview('/tmp/a.jpg'), 'busy.jsonl', 0, BusyError, 1010],
        ['CPREVIEW, bad size', (c) => c.preview('/tmp/a.jpg'), 'spreview-fail.jsonl', 0, KorvexError, 1015],
        ['CPREVIEW, not an output file', (c) => c.preview('/etc/hostname'), 'spreview-fail.jsonl', 1, KorvexError, 1006],
        ['CPREVIEW, no preview', (c) => c.preview('/tmp/damaged.png'), 'spreview-none.jsonl', 0, KorvexError, 1016],
    ];
    for (const [name, call, fixture, line, expected, code] of cases) {
        await t.test(name, async () => {
            const {client, socket} = await connected();
            const pending = call(client);
            socket.receive(replies(fixture)[line]);
            if (code === undefined) {
                expected(await pending);
                return;
            }
            await assert.rejects(pending, (e) => {
                assert.ok(e instanceof expected, e.name);
                assert.equal(e.code, code);
                assert.equal(e.serviceMessage, JSON.parse(replies(fixture)[line]).Msg);
                assert.equal(e.message, messageFor(code, 'en'));
                assert.equal(e.reply.Code, code);
                return true;
            });
            assert.equal(client.state, 'ready');
        });
    }
});

test('scan reports pages as they arrive and resolves with the end of the job', async () => {
    const {client, socket} = await connected();
    const pages = [];
    const events = record(client, ['page']);
    const job = client.scan(
        'dudiv:usb:001:004',
        {filetype: 'jpg', filepath: '/home/anna/scans', fileprefix: 'img'},
        {
            onPage: (p) => pages.push(p.path),
        },
    );
    assert.deepEqual(socket.sent, [
        'CSCAN|dudiv:usb:001:004|{"filetype":"3","filepath":"/home/anna/scans","fileprefix":"img"}',
    ]);
    const [one, two, three, end] = replies('scan-jpg.jsonl');
    socket.receive(one, two);
    assert.deepEqual(pages, [`${IMAGES}/0001.jpg`, `${IMAGES}/0002.jpg`]);
    socket.receive(three, end);
    const result = await job;
    assert.equal(result.code, 2004);
    assert.equal(result.document, null);
    assert.deepEqual(
        result.pages.map((p) => p.format + ' ' + p.path),
        [1, 2, 3].map((i) => `jpg ${IMAGES}/000${i}.jpg`),
    );
    assert.equal(events.length, 3);
});

test('scan to one document resolves with the document', async () => {
    const {client, socket} = await connected();
    const job = client.scan('dudiv:usb:001:004', {filetype: 'mulpdf'});
    socket.receive(...replies('scan-mulpdf.jsonl'));
    const result = await job;
    assert.deepEqual(result.document, {format: 'pdf', path: `${IMAGES}/0004.pdf`});
    assert.deepEqual(result.pages, []);
    assert.equal(result.serviceMessage, '扫描完所有图像，已生成多页文件');
    assert.equal(result.key, 'document-done');
    assert.equal(result.message, 'All pages scanned; the document is ready.');
});

test('scan with showbase64 hands over each image', async () => {
    const {client, socket} = await connected();
    const job = client.scan('dudiv:usb:001:004', {showbase64: true});
    assert.match(socket.sent[0], /\|\{"showbase64":"1"\}$/);
    socket.receive(...replies('scan-base64-utf8.jsonl'));
    const [page] = (await job).pages;
    assert.equal(page.base64, fixtureText('page.png.b64'));
});

test('a jam rejects the scan and keeps the pages scanned before it', async () => {
    const {client, socket} = await connected();
    const job = client.scan('dudiv:usb:001:004');
    assert.deepEqual(socket.sent, ['CSCAN|dudiv:usb:001:004']);
    socket.receive(...replies('scan-jam.jsonl'));
    await assert.rejects(job, (e) => {
        assert.equal(e.code, 6);
        assert.equal(e.serviceMessage, '文档获取器阻塞.请打开盖子，取出纸张.');
        assert.equal(e.key, 'paper-jam');
        assert.equal(e.document, null);
        assert.deepEqual(
            e.pages.map((p) => p.path),
            [`${IMAGES}/0006.tiff`],
        );
        return true;
    });
});

test('hotplug replies update the device list without touching the request in flight', async () => {
    const {client, socket} = await connected();
    const seen = record(client, ['hotplug', 'devices']);
    const job = client.scan('dudiv:usb:001:004');
    const [plugged, removed] = replies('sdevplug.jsonl');
    socket.receive(plugged);
    assert.deepEqual(client.devices, [{index: 0, name: 'vuvud:usb:002:003'}]);
    socket.receive(removed);
    assert.deepEqual(client.devices, []);
    assert.deepEqual(
        seen.map(([type, d]) => `${type} ${d.source} ${d.code}`),
        [
            'devices hotplug 2005',
            'hotplug hotplug 2005',
            'devices hotplug 1003',
            'hotplug hotplug 1003',
        ],
    );
    socket.receive(replies('scan-jpg.jsonl')[3]);
    assert.equal((await job).code, 2004);
});

test('replies nobody waits for are reported, not taken as answers', async () => {
    const {client, socket} = await connected();
    const unmatched = record(client, ['unmatched']);
    socket.receive(replies('scan-jpg.jsonl')[0]);
    const options = client.getOptions('dudiv:usb:001:004');
    socket.receive(replies('sbase64.jsonl')[0], replies('sopt-empty.jsonl')[0]);
    assert.deepEqual(await options, {values: {}, options: []});
    assert.deepEqual(
        unmatched.map(([, r]) => r.Cmd),
        ['SSCANONE', 'SBASE64'],
    );
});

test('a malformed answer rejects its request and the queue goes on', async () => {
    const {client, socket} = await connected();
    const errors = record(client, ['error']);
    const first = client.getOptions('dudiv:usb:001:004');
    const second = client.listDevices();
    socket.receive(
        'not json',
        '{"Cmd":"SOPT","Code":2006,"Data":"e30=","DataType":"json","Msg":""}',
    );
    await assert.rejects(first, ProtocolError);
    assert.equal(errors.length, 2);
    assert.deepEqual(socket.sent, ['COPT|dudiv:usb:001:004', 'CDEV']);
    socket.receive(replies('greeting.jsonl')[1]);
    assert.equal((await second).length, 3);
});

test('a lost connection fails what waits and reconnects with growing delays', async () => {
    const {client, socket} = await connected();
    const seen = record(client, ['close', 'reconnecting', 'ready']);
    const job = client.scan('dudiv:usb:001:004');
    const queued = client.listDevices();
    socket.drop();
    await assert.rejects(job, ConnectionError);
    await assert.rejects(queued, ConnectionError);
    await assert.rejects(client.listDevices(), ConnectionError, 'no new request while down');
    assert.deepEqual(timers.delays(), [500]);

    timers.fire();
    FakeSocket.last().drop();
    assert.deepEqual(timers.delays(), [1000]);
    timers.fire();
    const again = FakeSocket.last();
    again.open();
    again.receive(...replies('greeting-none.jsonl'));
    assert.equal(client.state, 'ready');
    assert.deepEqual(
        seen.map(([type]) => type),
        ['close', 'reconnecting', 'close', 'reconnecting', 'ready'],
    );
    assert.equal(FakeSocket.sockets.length, 3);
});

test('close() ends the connection for good', async () => {
    const {client, socket} = await connected();
    const job = client.scan('dudiv:usb:001:004');
    client.close();
    await assert.rejects(job, ConnectionError);
    assert.ok(socket.closed);
    assert.equal(client.state, 'closed');
    assert.deepEqual(timers.delays(), []);
});

test('an unanswered request times out and drops the connection', async () => {
    const {client, socket} = await connected('greeting.jsonl', {timeout: 5000});
    const options = client.getOptions('dudiv:usb:001:004');
    const queued = client.listDevices();
    assert.deepEqual(timers.delays(), [5000]);
    timers.fire();
    await assert.rejects(options, TimeoutError);
    await assert.rejects(
        queued,
        (e) => e instanceof ConnectionError && !(e instanceof TimeoutError),
    );
    assert.ok(socket.closed);
    assert.deepEqual(timers.delays(), [500], 'reconnect scheduled');
});

test('a scan times out only when the service stays silent between pages', async () => {
    const {client, socket} = await connected('greeting.jsonl', {scanTimeout: 9000});
    const job = client.scan('dudiv:usb:001:004');
    socket.receive(replies('scan-jpg.jsonl')[0]);
    assert.deepEqual(timers.delays(), [9000], 'one timer, restarted by the page');
    timers.fire();
    await assert.rejects(job, (e) => e instanceof TimeoutError && e.pages.length === 1);
});

test('no greeting in time fails the attempt', async () => {
    const client = newClient({timeout: 3000});
    const ready = client.connect();
    FakeSocket.last().open();
    timers.fire();
    await assert.rejects(ready, TimeoutError);
    assert.ok(FakeSocket.last().closed);
});

test('fileBase64 sends the path whole, refuses what the command line cannot carry', async (t) => {
    const {client, socket} = await connected();
    const plain = client.fileBase64('/home/anna/scans/img0001.png');
    socket.receive(...replies('sbase64.jsonl'));
    assert.equal(await plain, fixtureText('page.png.b64'));
    const spaced = client.fileBase64('/home/anna/my scans/a.png');
    socket.receive(...replies('sbase64.jsonl'));
    await spaced;
    assert.deepEqual(socket.sent, [
        'CBASE64|/home/anna/scans/img0001.png',
        'CBASE64|/home/anna/my scans/a.png',
    ]);

    const refused = {
        empty: () => client.fileBase64(''),
        bar: () => client.fileBase64('/tmp/a|b'),
        scanner: () => client.scan('dudiv|x'),
        'options scanner': () => client.getOptions('a|b'),
    };
    for (const [name, call] of Object.entries(refused))
        await t.test(name, () => assert.rejects(call(), TypeError));
    assert.equal(socket.sent.length, 2, 'nothing sent for refused arguments');
});

test('preview asks the service for a small JPEG and checks its size before sending', async (t) => {
    const {client, socket} = await connected();
    const pending = client.preview('/home/anna/my scans/img0001.jpg', {maxSize: 24});
    socket.receive(...replies('spreview.jsonl'));
    const preview = await pending;
    const jpeg = JSON.parse(replies('spreview.jsonl')[0]).Data.replace(/\n/g, '');
    assert.equal(preview.base64, jpeg);
    assert.equal(preview.url, `data:image/jpeg;base64,${jpeg}`);
    // The recorded page is 39 x 39 pixels.
    assert.deepEqual([preview.width, preview.height], [24, 24]);
    const fallback = client.preview('/tmp/b.png');
    socket.receive(...replies('spreview.jsonl'));
    await fallback;
    assert.deepEqual(socket.sent, ['CPREVIEW|/home/anna/my scans/img0001.jpg|24', 'CPREVIEW|/tmp/b.png|256']);

    for (const [name, call, error] of [
        ['size too small', () => client.preview('/tmp/a.jpg', {maxSize: 15}), RangeError],
        ['size too large', () => client.preview('/tmp/a.jpg', {maxSize: 1025}), RangeError],
        ['size not whole', () => client.preview('/tmp/a.jpg', {maxSize: 99.5}), RangeError],
        ['size not a number', () => client.preview('/tmp/a.jpg', {maxSize: /** @type {any} */ ('64')}), RangeError],
        ['empty path', () => client.preview(''), TypeError],
        ['path with a bar', () => client.preview('/tmp/a|b'), TypeError],
    ])
        await t.test(name, () => assert.rejects(call(), error));
    assert.equal(socket.sent.length, 2, 'nothing sent for refused arguments');
});

test('thumbnail uses the service preview for a page without its image, the page itself else', async () => {
    const {client, socket} = await connected();
    const pending = client.thumbnail({format: 'tiff', path: '/tmp/img0001.tiff', base64: null}, {maxSize: 5000});
    socket.receive(...replies('spreview.jsonl'));
    const thumbnail = await pending;
    assert.deepEqual(Object.keys(thumbnail).sort(), ['height', 'url', 'width']);
    assert.ok(thumbnail.url.startsWith('data:image/jpeg;base64,/9j/'));
    assert.deepEqual(socket.sent, ['CPREVIEW|/tmp/img0001.tiff|1024'], 'the size kept within bounds');
    // A page that carries its Base64 is drawn in place (Node.js has no canvas): nothing is sent.
    const pnm = Buffer.from('P5\n1 1\n255\n\x80', 'latin1').toString('base64');
    await assert.rejects(client.thumbnail({format: 'pnm', path: '/tmp/a.pnm', base64: pnm}), /canvas/);
    assert.equal(socket.sent.length, 1);
    // A PDF page is not drawn here: the service's preview, though its Base64 came along.
    const pdf = client.thumbnail({format: 'pdf', path: '/tmp/a.pdf', base64: 'JVBERi0='});
    socket.receive(...replies('spreview.jsonl'));
    assert.equal((await pdf).width, 24);
    assert.deepEqual(socket.sent.slice(1), ['CPREVIEW|/tmp/a.pdf|240']);
});

test('scan checks option settings against the options read first, before sending', async (t) => {
    await t.test('problems reject with every one listed and nothing is scanned', async () => {
        const {client, socket} = await connected();
        const job = client.scan('dudiv:usb:001:004', {mode: 'Colour', resolution: 'abc', filetype: 'jpg'});
        assert.deepEqual(socket.sent, ['COPT|dudiv:usb:001:004']);
        socket.receive(replies('sopt.jsonl')[0]);
        await assert.rejects(job, (e) => {
            assert.ok(e instanceof SettingsError);
            assert.equal(e.key, 'invalid-settings');
            assert.deepEqual(e.problems.map((p) => p.kind), ['list', 'number']);
            assert.match(e.message, /2 problem/);
            return true;
        });
        assert.deepEqual(socket.sent, ['COPT|dudiv:usb:001:004'], 'no CSCAN');
    });
    await t.test('the options are read once; spellings are corrected in what is sent', async () => {
        const {client, socket} = await connected();
        await Promise.all([client.getOptions('dudiv:usb:001:004'), socket.receive(replies('sopt.jsonl')[0])]);
        const job = client.scan('dudiv:usb:001:004', {mode: 'gray', showbase64: false});
        assert.deepEqual(socket.sent.slice(1), ['CSCAN|dudiv:usb:001:004|{"mode":"Gray","showbase64":"0"}']);
        socket.receive(...replies('scan-jpg.jsonl'));
        assert.deepEqual((await job).warnings, []);
    });
    await t.test('strict: false sends anyway and reports the problems as warnings', async () => {
        const {client, socket} = await connected();
        const job = client.scan('dudiv:usb:001:004', {mode: 'Colour', 'bw-mode': 'iQTS'}, {strict: false});
        socket.receive(replies('sopt.jsonl')[0]);
        await new Promise((resolve) => setImmediate(resolve));
        assert.equal(socket.sent[1], 'CSCAN|dudiv:usb:001:004|{"mode":"Colour","bw-mode":"iQTS"}');
        socket.receive(...replies('scan-jpg.jsonl'));
        const {warnings} = await job;
        assert.deepEqual(warnings.map((p) => `${p.option} ${p.kind}`), ['mode list', 'bw-mode condition']);
    });
    await t.test('job settings alone need no option document', async () => {
        const {client, socket} = await connected();
        client.scan('dudiv:usb:001:004', {filetype: 'mulpdf', pagereplies: true});
        assert.deepEqual(socket.sent, ['CSCAN|dudiv:usb:001:004|{"filetype":"6","pagereplies":"1"}']);
    });
});

test('messages follow the language chosen', async () => {
    const {client, socket} = await connected('greeting.jsonl', {lang: 'zh-CN'});
    assert.equal(client.lang, 'zh');
    const job = client.scan('dudiv:usb:001:004');
    socket.receive(...replies('scan-jam.jsonl'));
    await assert.rejects(job, (e) => e.message === '文档获取器阻塞.请打开盖子，取出纸张.' && e.key === 'paper-jam');
    client.setLanguage('en-GB');
    const next = client.scan('dudiv:usb:001:004');
    socket.receive(...replies('scan-jam.jsonl'));
    await assert.rejects(next, (e) => e.message.startsWith('Paper jam in the document feeder'));
});

/** The failure reply of a cancelled job; `document` names the document made of the pages. */
function cancelReply(document = '') {
    return JSON.stringify({Cmd: '', Code: 2, Data: document, DataType: document ? 'string' : '',
                           Msg: '平台已经取消.'});
}

test('aborting a scan sends CCANCEL and rejects with the pages and the partial document', async () => {
    const {client, socket} = await connected();
    const controller = new AbortController();
    const job = client.scan('dudiv:usb:001:004', {filetype: 'mulpdf', pagereplies: true},
                            {signal: controller.signal});
    const page = JSON.stringify({Cmd: 'SSCANONE', Code: 2002, Data: `tiff|${IMAGES}/0001.tiff`,
                                 DataType: 'string', Msg: '扫描完一张图像'});
    socket.receive(page);
    controller.abort();
    controller.abort();
    assert.deepEqual(socket.sent.slice(1), ['CCANCEL'], 'sent once');
    socket.receive(cancelReply(`${IMAGES}/0007.pdf`));
    await assert.rejects(job, (e) => {
        assert.ok(e instanceof CancelledError);
        assert.equal(e.key, 'cancelled');
        assert.deepEqual(e.pages.map((p) => p.path), [`${IMAGES}/0001.tiff`]);
        assert.deepEqual(e.document, {format: 'pdf', path: `${IMAGES}/0007.pdf`});
        return true;
    });
    assert.equal(client.state, 'ready');
});

test('a failure of a document job offers the document of the pages before it', async () => {
    const {client, socket} = await connected();
    const job = client.scan('dudiv:usb:001:004', {filetype: 'multiff'});
    socket.receive(JSON.stringify({Cmd: '', Code: 6, Data: `${IMAGES}/0003.tiff`, DataType: 'string',
                                   Msg: '文档获取器阻塞.请打开盖子，取出纸张.'}));
    await assert.rejects(job, (e) => e.key === 'paper-jam' &&
        e.document.format === 'tiff' && e.document.path === `${IMAGES}/0003.tiff`);
});

test('cancelling a scan that has not been sent takes it off the queue', async (t) => {
    await t.test('queued behind another request', async () => {
        const {client, socket} = await connected();
        const listing = client.listDevices();
        const controller = new AbortController();
        const job = client.scan('dudiv:usb:001:004', undefined, {signal: controller.signal});
        controller.abort();
        await assert.rejects(job, CancelledError);
        socket.receive(replies('greeting.jsonl')[1]);
        await listing;
        assert.deepEqual(socket.sent, ['CDEV']);
    });
    await t.test('already aborted', async () => {
        const {client, socket} = await connected();
        await assert.rejects(client.scan('x', {}, {signal: AbortSignal.abort()}), CancelledError);
        assert.deepEqual(socket.sent, []);
    });
});

test('a service without CCANCEL refuses it as busy: the client closes the connection instead', async () => {
    const {client, socket} = await connected();
    const controller = new AbortController();
    const job = client.scan('dudiv:usb:001:004', undefined, {signal: controller.signal});
    socket.receive(replies('scan-jpg.jsonl')[0]);
    controller.abort();
    socket.receive(replies('busy.jsonl')[0]);
    await assert.rejects(job, (e) => e instanceof CancelledError &&
        e.key === 'cancelled-by-disconnect' && e.pages.length === 1);
    assert.ok(socket.closed);
    assert.deepEqual(timers.delays(), [500], 'reconnects');
});

test('without a WebSocket, connect names the fix', () => {
    // A Node.js without WebSocket, whatever the version running the tests.
    const module = new URL('../../web/korvex.js', import.meta.url).href;
    const script = `import(${JSON.stringify(module)}).then(({KorvexClient}) =>
        new KorvexClient('ws://127.0.0.1:1').connect()).catch((e) =>
        console.log(JSON.stringify({name: e.name, key: e.key, message: e.message})));`;
    const out = execFileSync(process.execPath, ['--no-experimental-websocket', '-e', script], {
        encoding: 'utf8',
    });
    const error = JSON.parse(out);
    assert.equal(error.name, 'NoWebSocketError');
    assert.equal(error.key, 'no-websocket');
    assert.match(error.message, /Node\.js 22 or later.*--experimental-websocket/);
});
