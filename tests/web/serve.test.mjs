// The demo's static server: prints the address, serves the page and the module with the types
// a browser needs for module scripts, and nothing outside the web folder.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {spawn} from 'node:child_process';
import {once} from 'node:events';
import {fileURLToPath} from 'node:url';

const serve = fileURLToPath(new URL('../../web/serve.py', import.meta.url));

test('serve.py serves the demo page and its modules', async (t) => {
    const server = spawn('python3', [serve, '--port', '0', '--ws', 'wss://127.0.0.1:23166'], {
        stdio: ['ignore', 'pipe', 'ignore'],
    });
    t.after(() => server.kill());
    const [line] = await once(server.stdout, 'data');
    const match = /^Open (http:\/\/127\.0\.0\.1:\d+)\/demo\/\?ws=(\S+)$/.exec(String(line).trim());
    assert.ok(match, String(line));
    const base = match[1];
    assert.equal(decodeURIComponent(match[2]), 'wss://127.0.0.1:23166');

    const cases = [
        ['/demo/', 200, 'text/html'],
        ['/demo/demo.js', 200, 'text/javascript'],
        ['/demo/optionform.js', 200, 'text/javascript'],
        ['/korvex.js', 200, 'text/javascript'],
        ['/demo/demo.css', 200, 'text/css'],
        ['/%2e%2e/CMakeLists.txt', 404, null],
    ];
    for (const [path, status, type] of cases) {
        await t.test(path, async () => {
            const response = await fetch(base + path);
            await response.arrayBuffer();
            assert.equal(response.status, status);
            if (type) assert.ok(response.headers.get('content-type').startsWith(type));
        });
    }
});
