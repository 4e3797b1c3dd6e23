// Test doubles for the web client: replies read from fixture files, a scripted WebSocket and
// timers that fire only when a test says so.
import {readFileSync} from 'node:fs';
import {fileURLToPath} from 'node:url';

const fixtures = fileURLToPath(new URL('./fixtures/', import.meta.url));

/** Home folder of the korvexd that the fixtures were recorded from (see e2e/capture.mjs). */
export const CAPTURE_HOME = '/tmp/korvex-capture/home';
/** Its folder of pages scanned without a folder of the client's choosing. */
export const IMAGES = `${CAPTURE_HOME}/.tempkorveximg`;

/** The replies of a fixture file, one message per line. */
export function replies(name) {
    return readFileSync(fixtures + name, 'utf8')
        .split('\n')
        .filter((line) => line !== '');
}

/** The whole text of a fixture file, trimmed. */
export function fixtureText(name) {
    return readFileSync(fixtures + name, 'utf8').trim();
}

/** A WebSocket whose server side the test plays; every socket made is kept in `sockets`. */
export class FakeSocket {
    static sockets = [];

    constructor(url) {
        this.url = url;
        this.sent = [];
        this.closed = false;
        this.onopen = this.onmessage = this.onclose = this.onerror = null;
        FakeSocket.sockets.push(this);
    }

    static last() {
        return FakeSocket.sockets[FakeSocket.sockets.length - 1];
    }

    send(text) {
        if (this.closed) throw new Error('socket closed');
        this.sent.push(text);
    }

    close() {
        this.closed = true;
    }

    open() {
        this.onopen?.({});
    }

    /** Delivers messages from the server, in order. */
    receive(...messages) {
        for (const data of messages) this.onmessage?.({data});
    }

    /** The server or the network ends the connection. */
    drop(code = 1006) {
        this.closed = true;
        this.onclose?.({code, reason: ''});
    }
}

/** Timers that run only through `fire`. */
export class ManualTimers {
    constructor() {
        this.pending = new Map();
        this.next = 1;
        this.setTimeout = (fn, ms) => {
            const id = this.next++;
            this.pending.set(id, {fn, ms});
            return id;
        };
        this.clearTimeout = (id) => this.pending.delete(id);
    }

    /** Delays of the timers now pending. */
    delays() {
        return [...this.pending.values()].map((t) => t.ms);
    }

    /** Runs every pending timer once. */
    fire() {
        const due = [...this.pending.values()];
        this.pending.clear();
        for (const t of due) t.fn();
    }
}

/** A fetch that finds nothing listening, as Node.js reports it. */
export async function unreachable() {
    throw Object.assign(new TypeError('fetch failed'), {cause: {code: 'ECONNREFUSED'}});
}
