// korvexd on the simulated scanners in a home of its own, and the demo page served beside it.
import {spawn} from 'node:child_process';
import {chmodSync, mkdirSync, writeFileSync} from 'node:fs';
import {createServer, connect} from 'node:net';
import {join} from 'node:path';
import {once} from 'node:events';

const FAMILIES = {dudiv: 'DV6140-01', vuvud: 'VU3100-01', kzmss: 'QV210-01'};

/** The first line of a sanitizer report in korvexd's standard error. */
const SANITIZER_REPORT =
    /^.*(ERROR: (Address|Leak|Memory|Thread)Sanitizer|\bruntime error: |SUMMARY: UndefinedBehaviorSanitizer).*$/m;
/** A clean shutdown takes well under 5 s; only a hang (or a very slow leak check) reaches this. */
const SHUTDOWN_HANG_MS = 30000;

/** Sanitizer options with their reports on standard error, where they are collected. */
function reportOnStderr(env) {
    const out = {...env};
    for (const name of ['ASAN_OPTIONS', 'UBSAN_OPTIONS'])
        out[name] = [env[name], 'log_path=stderr'].filter(Boolean).join(':');
    return out;
}

/** A port that is free now, with the next one free too (korvexd also listens on port + 1). */
async function freePortPair() {
    for (;;) {
        const server = createServer().listen(0, '127.0.0.1');
        await once(server, 'listening');
        const {port} = server.address();
        const next = createServer().listen(port + 1, '127.0.0.1');
        const ok = await new Promise((resolve) => {
            next.once('listening', () => resolve(true));
            next.once('error', () => resolve(false));
        });
        if (ok) next.close();
        server.close();
        if (ok && port < 65534) return port;
    }
}

/** Resolves once something accepts connections on the port. */
async function waitForPort(port, child, ms = 15000) {
    const end = Date.now() + ms;
    while (Date.now() < end) {
        if (child.exitCode !== null) throw new Error(`korvexd exited with ${child.exitCode}`);
        const ok = await new Promise((resolve) => {
            const socket = connect(port, '127.0.0.1');
            socket.once('connect', () => resolve(socket.end() && true));
            socket.once('error', () => resolve(false));
        });
        if (ok) return;
        await new Promise((r) => setTimeout(r, 50));
    }
    throw new Error(`nothing listens on port ${port}`);
}

export class KorvexProcesses {
    /**
     * @param {{work: string, korvexd: string, simLibDir: string, webDir?: string,
     *          attached?: boolean, system?: string[]}} paths
     *   work: an empty folder that receives the home, the SANE configuration and the stubs;
     *   attached: false starts with no scanner attached; system: more "key=value" lines for
     *   the group "System" of Config.ini
     */
    constructor({work, korvexd, simLibDir, webDir, attached = true, system = []}) {
        Object.assign(this, {work, korvexd, simLibDir, webDir, attached, system});
        this.home = join(work, 'home');
        this.saneDir = join(work, 'sane.d');
        this.children = [];
    }

    /**
     * Rewrites a family's behaviour file; the backend reads it again at its next step.
     * @param {boolean} attached  false leaves the family without a scanner
     */
    setBehaviour(family, keys = {}, attached = true) {
        const lines = attached ? [`device = ${FAMILIES[family]}`, 'speed = 0'] : [];
        for (const [key, value] of Object.entries(keys)) lines.push(`${key} = ${value}`);
        writeFileSync(join(this.saneDir, `${family}.conf`), lines.join('\n') + '\n');
    }

    setDudiv(keys) {
        this.setBehaviour('dudiv', keys);
    }

    async start() {
        mkdirSync(join(this.home, '.korvex'), {recursive: true});
        mkdirSync(this.saneDir, {recursive: true});
        const stubs = join(this.work, 'bin');
        mkdirSync(stubs, {recursive: true});
        // The settings folder then is ~/.korvex on any distribution.
        const stub = "#!/bin/sh\nprintf 'Distributor ID:\\tDebian\\n'\n";
        writeFileSync(join(stubs, 'lsb_release'), stub);
        chmodSync(join(stubs, 'lsb_release'), 0o755);
        writeFileSync(join(this.saneDir, 'dll.conf'), Object.keys(FAMILIES).join('\n') + '\n');
        for (const family of Object.keys(FAMILIES)) this.setBehaviour(family, {}, this.attached);

        this.port = await freePortPair();
        const system = [`Port=${this.port}`, ...this.system].join('\n');
        writeFileSync(join(this.home, '.korvex', 'Config.ini'), `[System]\n${system}\n`);
        const env = {
            ...process.env,
            HOME: this.home,
            PATH: `${stubs}:${process.env.PATH}`,
            SANE_CONFIG_DIR: this.saneDir,
            LD_LIBRARY_PATH: [this.simLibDir, process.env.LD_LIBRARY_PATH]
                .filter(Boolean)
                .join(':'),
        };
        // Its standard error is passed on and kept: stop() looks for sanitizer reports in it.
        const daemon = this.spawn(this.korvexd, [], reportOnStderr(env), [
            'ignore',
            'ignore',
            'pipe',
        ]);
        this.daemon = daemon;
        this.daemonErrors = '';
        daemon.stderr.on('data', (chunk) => {
            this.daemonErrors += chunk;
            process.stderr.write(chunk);
        });
        await waitForPort(this.port, daemon);
        this.wsUrl = `ws://127.0.0.1:${this.port}`;

        if (this.webDir) {
            const web = this.spawn(
                'python3',
                [join(this.webDir, 'serve.py'), '--port', '0', '--ws', this.wsUrl],
                process.env,
                ['ignore', 'pipe', 'ignore'], // its request log is of no interest here
            );
            this.pageUrl = await new Promise((resolve, reject) => {
                let text = '';
                web.stdout.on('data', (chunk) => {
                    text += chunk;
                    const found = /Open (\S+)/.exec(text);
                    if (found) resolve(found[1]);
                });
                web.once('exit', (code) => reject(new Error(`serve.py exited with ${code}`)));
            });
        }
    }

    spawn(program, args, env, stdio) {
        const child = spawn(program, args, {env, stdio});
        this.children.push(child);
        return child;
    }

    /**
     * Ends every process with SIGTERM. Throws when korvexd had ended before, did not exit with
     * status 0, or printed a sanitizer report.
     */
    async stop() {
        const problems = [];
        for (const child of this.children.reverse()) {
            const running = child.exitCode === null && child.signalCode === null;
            if (running) {
                const closed = once(child, 'close');
                child.kill('SIGTERM');
                const hangMs = child === this.daemon ? SHUTDOWN_HANG_MS : 5000;
                const timer = setTimeout(() => child.kill('SIGKILL'), hangMs);
                await closed;
                clearTimeout(timer);
            }
            if (child !== this.daemon) continue;
            const status = child.exitCode ?? child.signalCode;
            if (!running) problems.push(`korvexd ended without being asked to (${status})`);
            else if (status !== 0) problems.push(`korvexd ended with ${status} after SIGTERM`);
            const report = SANITIZER_REPORT.exec(this.daemonErrors);
            if (report) problems.push(`korvexd printed a sanitizer report: ${report[0]}`);
        }
        if (problems.length) throw new Error(problems.join('; '));
    }
}
