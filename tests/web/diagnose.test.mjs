// Why a connection could not be made, found against stub servers on this machine: nothing
// listening, a handshake answered with 403, a server that closes before greeting or never
// answers, one that refuses a second client, and wss:// with an untrusted certificate.
// Needs a WebSocket in Node.js (22, or 20 and 21 with --experimental-websocket).
import {after, test} from 'node:test';
import assert from 'node:assert/strict';
import {createHash} from 'node:crypto';
import {execFileSync} from 'node:child_process';
import {mkdtempSync, readFileSync, rmSync} from 'node:fs';
import {createServer as createHttpServer} from 'node:http';
import {createServer as createHttpsServer} from 'node:https';
import {createServer as createTcpServer} from 'node:net';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {once} from 'node:events';
import {ConnectionError, KorvexClient, OneClientError, TimeoutError} from '../../web/korvex.js';
import {diagnose} from '../../web/diagnose.js';
import {replies} from './support.mjs';

/** A test that needs a WebSocket in this Node.js. */
const socketTest = (name, fn) =>
    test(name, {skip: typeof WebSocket === 'undefined' && 'no WebSocket: run with --experimental-websocket'}, fn);

const servers = [];
after(() => servers.forEach((s) => s.close()));

async function listen(server, port = 0) {
    servers.push(server);
    server.listen(port, '127.0.0.1');
    await once(server, 'listening');
    return server.address().port;
}

/** Accepts the WebSocket handshake, then hands the raw socket to `then`. */
function acceptUpgrade(request, socket, then) {
    const accept = createHash('sha1')
        .update(request.headers['sec-websocket-key'] + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11')
        .digest('base64');
    socket.write('HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n' +
                 `Connection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
    then(socket);
}

/** One unmasked text frame from the server. */
function textFrame(text) {
    const payload = Buffer.from(text);
    const header = payload.length < 126 ? Buffer.from([0x81, payload.length])
        : Buffer.from([0x81, 126, payload.length >> 8, payload.length & 0xff]);
    return Buffer.concat([header, payload]);
}

/** korvexd's way with plain HTTP requests: the connection is closed without an answer. */
function closeWithoutAnswer(request, response) {
    response.socket.destroy();
}

/** A port where nothing listens. */
async function freePort() {
    const server = createTcpServer();
    const port = await listen(server);
    server.close();
    servers.pop();
    return port;
}

function client(url, options = {}) {
    return new KorvexClient(url, {reconnect: false, lang: 'en', ...options});
}

socketTest('nothing listening: the service is not reachable', async () => {
    const url = `ws://127.0.0.1:${await freePort()}`;
    await assert.rejects(client(url).connect(), (e) => {
        assert.ok(e instanceof ConnectionError);
        assert.equal(e.key, 'unreachable');
        assert.ok(e.message.startsWith(`korvexd is not reachable at ${url}.`), e.message);
        return true;
    });
});

socketTest('a handshake answered with 403: the origin is refused', async () => {
    const server = createHttpServer((request, response) => response.writeHead(403).end());
    server.on('upgrade', (request, socket) =>
        socket.end('HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n'));
    const url = `ws://127.0.0.1:${await listen(server)}`;
    await assert.rejects(client(url).connect(), (e) => e.key === 'origin-refused' &&
        /refused this page during the handshake \(HTTP 403\)/.test(e.message));
});

socketTest('a server that takes the handshake and closes before greeting', async () => {
    const server = createHttpServer(closeWithoutAnswer);
    server.on('upgrade', (request, socket) =>
        acceptUpgrade(request, socket, (s) => s.end(Buffer.from([0x88, 0x02, 0x03, 0xf3]))));
    const url = `ws://127.0.0.1:${await listen(server)}`;
    await assert.rejects(client(url).connect(), (e) => e.key === 'closed-early' &&
        e.message === `korvexd at ${url} closed the connection before greeting (code 1011).`);
});

socketTest('a server that never answers the handshake', async () => {
    const accepted = [];
    const server = createTcpServer((socket) => accepted.push(socket)); // and stays silent
    const url = `ws://127.0.0.1:${await listen(server)}`;
    const silent = client(url, {timeout: 300});
    await assert.rejects(silent.connect(), (e) => e instanceof TimeoutError && e.key === 'no-answer' &&
        e.message === `korvexd at ${url} did not answer within 0.3 s.`);
    accepted.forEach((socket) => socket.destroy());
});

socketTest('a second client is refused by the one-client rule', async () => {
    const server = createHttpServer(closeWithoutAnswer);
    server.on('upgrade', (request, socket) =>
        acceptUpgrade(request, socket, (s) => s.end(textFrame(replies('refused.jsonl')[0]))));
    const url = `ws://127.0.0.1:${await listen(server)}`;
    await assert.rejects(client(url, {lang: 'zh'}).connect(), (e) => e instanceof OneClientError &&
        e.key === 'one-client' && e.message === '服务端只允许一个客户端进行连接');
});

socketTest('wss:// with an untrusted certificate while ws:// answers on the port below', async (t) => {
    const dir = mkdtempSync(join(tmpdir(), 'korvex-tls-'));
    t.after(() => rmSync(dir, {recursive: true, force: true}));
    try {
        execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1',
                                 '-subj', '/CN=127.0.0.1', '-keyout', join(dir, 'key.pem'),
                                 '-out', join(dir, 'cert.pem')], {stdio: 'ignore'});
    } catch {
        t.skip('openssl is not installed');
        return;
    }
    // Two ports in a row: plain korvexd-like on the first, TLS on the second.
    let plainPort;
    for (;;) {
        const plain = createHttpServer(closeWithoutAnswer);
        plain.on('upgrade', (request, socket) => acceptUpgrade(request, socket, () => {}));
        plainPort = await listen(plain);
        const tls = createHttpsServer({key: readFileSync(join(dir, 'key.pem')),
                                       cert: readFileSync(join(dir, 'cert.pem'))});
        tls.on('upgrade', (request, socket) => acceptUpgrade(request, socket, () => {}));
        try {
            await listen(tls, plainPort + 1);
            break;
        } catch {
            plain.close();
        }
    }
    const url = `wss://127.0.0.1:${plainPort + 1}`;
    await assert.rejects(client(url).connect(), (e) => {
        assert.equal(e.key, 'tls-untrusted');
        assert.match(e.message, new RegExp(`korvexd answers on ws://127\\.0\\.0\\.1:${plainPort}\\.`));
        assert.match(e.message, new RegExp(`Open https://127\\.0\\.0\\.1:${plainPort + 1} once`));
        return true;
    });
});

test('the Local Network Access permission denied is named before any probe', async () => {
    let probed = false;
    const permissions = {
        query: async ({name}) => {
            if (name !== 'local-network-access') throw new TypeError('unknown permission');
            return {state: 'denied'};
        },
    };
    const found = await diagnose('ws://127.0.0.1:23165', {
        permissions,
        fetch: async () => {
            probed = true;
            throw new TypeError('Failed to fetch');
        },
    });
    assert.equal(found.key, 'local-network-denied');
    assert.equal(probed, false);
    // A browser cannot tell a closed port from a refused request: both are said.
    const opaque = await diagnose('ws://127.0.0.1:23165', {
        permissions: {query: async () => ({state: 'granted'})},
        fetch: async () => {
            throw new TypeError('Failed to fetch');
        },
    });
    assert.equal(opaque.key, 'unreachable-or-refused');
});
