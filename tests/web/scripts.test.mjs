// The start-up scripts as a desktop user meets them: the addresses run.sh prints (read from the
// user's Config.ini as korvexd reads it) and why wss:// is off, deps.sh asking for sudo only
// for apt-get, and run.sh started with sudo going on as the user who ran it. Programs that
// would change the machine (apt-get, sudo) and the system's identity (id, lsb_release,
// dpkg-query) are stubs first on PATH.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {execFileSync, spawnSync} from 'node:child_process';
import {chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {fileURLToPath} from 'node:url';

const scripts = fileURLToPath(new URL('../../scripts/', import.meta.url));

/** A temporary folder with a home, a bin folder of stubs and a fake korvexd folder. */
function sandbox(t) {
    const dir = mkdtempSync(join(tmpdir(), 'korvex-scripts-'));
    t.after(() => rmSync(dir, {recursive: true, force: true}));
    for (const sub of ['home', 'bin', 'build/service']) mkdirSync(join(dir, sub), {recursive: true});
    const stub = (name, body) => {
        writeFileSync(join(dir, 'bin', name), `#!/bin/sh\n${body}\n`);
        chmodSync(join(dir, 'bin', name), 0o755);
    };
    stub('lsb_release', "printf 'Distributor ID:\\tDebian\\n'");
    const env = {...process.env, HOME: join(dir, 'home'), PATH: `${join(dir, 'bin')}:${process.env.PATH}`};
    return {dir, stub, env, config: join(dir, 'home', '.korvex', 'Config.ini')};
}

function addresses(box) {
    const script = `. "${scripts}addresses.sh"; korvex_addresses "${box.dir}/build/service/korvexd"; ` +
        'printf "%s\\n%s\\n%s\\n" "$KORVEX_CONFIG" "$KORVEX_WS_URL" "$KORVEX_WSS_NOTE"';
    const [config, ws, wss] = execFileSync('bash', ['-c', script], {env: box.env, encoding: 'utf8'})
        .trimEnd()
        .split('\n');
    return {config, ws, wss};
}

function writeConfig(box, text) {
    mkdirSync(join(box.config, '..'), {recursive: true});
    writeFileSync(box.config, text);
}

test('run.sh prints the address of the configured port and says why wss:// is off', async (t) => {
    await t.test('no Config.ini: the default port, no certificate', (t) => {
        const box = sandbox(t);
        const found = addresses(box);
        assert.equal(found.ws, 'ws://127.0.0.1:23165');
        assert.equal(found.config, box.config);
        assert.match(found.wss, /^korvexd: wss:\/\/ is off: no certificate is configured \(set CrtFile and KeyFile in \[System\] of .*Config\.ini/);
    });
    await t.test('another port and a listening address', (t) => {
        const box = sandbox(t);
        writeConfig(box, '[Scanner]\nPort=1\n\n[System]\r\nPort = 24001\r\nListenAddress=::1\r\n');
        assert.equal(addresses(box).ws, 'ws://[::1]:24001');
    });
    await t.test('the settings folder of UOS', (t) => {
        const box = sandbox(t);
        box.stub('lsb_release', "printf 'Distributor ID:\\tUos\\n'");
        const uos = join(box.env.HOME, '.config', 'com.orvane.kzm.korvex');
        mkdirSync(uos, {recursive: true});
        writeFileSync(join(uos, 'Config.ini'), '[System]\nPort=24101\n');
        assert.equal(addresses(box).ws, 'ws://127.0.0.1:24101');
    });
    await t.test('a certificate: the wss:// address; an unreadable one: the reason', (t) => {
        const box = sandbox(t);
        const crt = join(box.dir, 'c.pem');
        const key = join(box.dir, 'k.pem');
        execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1',
                                 '-subj', '/CN=127.0.0.1', '-keyout', key, '-out', crt], {stdio: 'ignore'});
        writeConfig(box, `[System]\nPort=24201\nCrtFile=${crt}\nKeyFile=${key}\n`);
        assert.equal(addresses(box).wss, `korvexd: wss://127.0.0.1:24202 with the certificate ${crt}`);
        writeFileSync(crt, 'not a certificate\n');
        assert.match(addresses(box).wss, /wss:\/\/ is off: .* is not a readable PEM certificate and key/);
    });
});

/** Stubs for deps.sh: `missing` packages are not installed; sudo and apt-get record calls. */
function packageStubs(box, uid, missing) {
    const log = join(box.dir, 'calls.log');
    box.stub('id', `[ "$1" = -u ] && echo ${uid} || exec /usr/bin/id "$@"`);
    box.stub('dpkg-query', `case "$3" in ${missing.join('|') || '__none__'}) exit 1;; esac; printf 'install ok installed'`);
    box.stub('sudo', `echo "sudo $*" >>"${log}"; exec "$@"`);
    box.stub('apt-get', `echo "apt-get $* (uid $(id -u))" >>"${log}"`);
    return () => {
        try {
            return readFileSync(log, 'utf8').trim().split('\n');
        } catch {
            return [];
        }
    };
}

test('deps.sh asks for sudo only for apt-get, and only when something is missing', async (t) => {
    await t.test('a user with sudo rights', (t) => {
        const box = sandbox(t);
        const calls = packageStubs(box, 1000, ['openssl']);
        const run = spawnSync('bash', [`${scripts}deps.sh`, 'run'], {env: box.env, encoding: 'utf8'});
        assert.equal(run.status, 0, run.stderr);
        assert.equal(run.stdout.trim(), 'deps.sh: installing openssl with sudo apt-get (sudo may ask for your password)');
        const lines = calls();
        assert.ok(lines.every((l) => !l.startsWith('sudo') || / apt-get /.test(l)), lines.join('\n'));
        assert.ok(lines.includes('sudo env DEBIAN_FRONTEND=noninteractive apt-get update'));
        assert.ok(lines.includes('sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends openssl'));
    });
    await t.test('root: no sudo', (t) => {
        const box = sandbox(t);
        const calls = packageStubs(box, 0, ['openssl']);
        const run = spawnSync('bash', [`${scripts}deps.sh`, 'run'], {env: box.env, encoding: 'utf8'});
        assert.equal(run.status, 0, run.stderr);
        assert.ok(calls().every((l) => l.startsWith('apt-get')), calls().join('\n'));
    });
    await t.test('nothing missing: nothing asked', (t) => {
        const box = sandbox(t);
        const calls = packageStubs(box, 1000, []);
        const run = spawnSync('bash', [`${scripts}deps.sh`, 'test'], {env: box.env, encoding: 'utf8'});
        assert.equal(run.status, 0, run.stderr);
        assert.equal(run.stdout, '');
        assert.deepEqual(calls(), []);
    });
});

test('run.sh started with sudo installs as root, then runs as the user who ran sudo', (t) => {
    const box = sandbox(t);
    const calls = packageStubs(box, 0, []);
    // The re-run as the user is where this test stops: sudo only records it.
    box.stub('sudo', `echo "sudo $*" >>"${join(box.dir, 'calls.log')}"`);
    const env = {...box.env, SUDO_USER: 'anna', KORVEX_WEB_PORT: '8099'};
    const run = spawnSync('bash', [`${scripts}run.sh`], {env, encoding: 'utf8'});
    assert.equal(run.status, 0, run.stderr);
    assert.equal(run.stdout.trim(), 'run.sh: korvexd is a per-user service: it runs as anna, not as root');
    const [again] = calls();
    assert.equal(again, `sudo -u anna -H env KORVEX_DEPS_CHECKED=1 KORVEX_WEB_PORT=8099 bash ${scripts}run.sh`);
});
