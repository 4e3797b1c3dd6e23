// korvex.js - browser client of the korvexd scanning service.
//
// One ES module, no dependencies, no build step. It opens the WebSocket connection (ws:// or
// wss://), waits for the greeting, queues the page's requests so that only one command is in
// flight at a time (replies carry no request id), matches each reply to the request by its
// "Cmd" and "Code", and decodes the Base64 payloads. It checks scan settings against the
// scanner's options before sending them, gives every error a stable key and a message in the
// user's language, and tells apart why a connection could not be made. Works in browsers and
// in Node.js 22 or later (20 and 21 with --experimental-websocket), or with any WebSocket
// implementation passed in.
import {clientMessage, codeMessage, defaultLanguage, languageOf, messageFor} from './messages.js';
import {checkSettings, settingsSummary} from './validate.js';
import {base64Bytes, jpegSize, makeThumbnail} from './thumbnail.js';

export {CODE_MESSAGES, CLIENT_MESSAGES, messageFor, clientMessage, languageOf} from './messages.js';
export {checkSettings} from './validate.js';
export {familyOf, layoutOptions, optionTitle, placedSettings, conditionText} from './options.js';
export {FAMILIES} from './families.js';
export {makeThumbnail, jpegSize} from './thumbnail.js';
export {decodeTiff} from './tiff.js';
export {decodePnm} from './pnm.js';

/**
 * One reply envelope as the service sends it.
 * @typedef {{Cmd: string, Code: number, Data: string, DataType: string, Msg: string}} Reply
 */
/** @typedef {{index: number, name: string}} Device */
/**
 * One scanner option as described by the service. Numbers of ranges and word lists are text.
 * @typedef {object} OptionDoc
 * @property {string} name
 * @property {number} type       0 bool, 1 int, 2 fixed, 3 string, 4 button
 * @property {number} constType  0 none, 1 range, 2 word list, 3 string list
 * @property {boolean} isActive
 * @property {boolean} isSettable
 * @property {string} unit       "", "pel", "bit", "mm", "dpi", "%" or "us"
 * @property {{min: string, max: string, quant: string}} [range]
 * @property {string[]} [wordlists]
 * @property {string[]} [list]
 * @property {string} current    empty for inactive, vector and button options
 */
/** @typedef {{values: Object<string, string>, options: OptionDoc[]}} ScannerOptions */
/**
 * One page file reported during a scan; `base64` is set when the scan asked for "showbase64".
 * @typedef {{format: string, path: string, base64: (string|null)}} Page
 */
/** @typedef {{format: string, path: string}} ScanDocument */
/**
 * A preview made by the service: its size, a data: URL of the JPEG, and the JPEG as Base64.
 * @typedef {{width: number, height: number, url: string, base64: string}} Preview
 */
/**
 * The end of a scan job. `document` is the multi-page file of the "mulpdf" and "multiff"
 * formats, null otherwise. `message` is in the client's language, `serviceMessage` the
 * service's own text; `warnings` lists settings the service would not pass to the scanner.
 * @typedef {{code: number, key: string, message: string, serviceMessage: string, pages: Page[],
 *            document: (ScanDocument|null),
 *            warnings: import('./validate.js').SettingProblem[]}} ScanResult
 */
/** @typedef {import('./messages.js').Lang} Lang */

/** Result codes of the service; codes 0 to 12 are scanner statuses. */
export const Code = Object.freeze({
    GOOD: 0,
    UNSUPPORTED: 1,
    CANCELLED: 2,
    DEVICE_BUSY: 3,
    INVALID: 4,
    EOF: 5,
    JAMMED: 6,
    NO_DOCS: 7,
    COVER_OPEN: 8,
    IO_ERROR: 9,
    NO_MEM: 10,
    ACCESS_DENIED: 11,
    NO_DEVICE: 12,
    DEVICES_FAILED: 1001,
    OPTIONS_FAILED: 1002,
    NO_SCANNER: 1003,
    NO_SCANNER_CHOSEN: 1004,
    NO_FILE: 1005,
    FILE_NOT_ALLOWED: 1006,
    FOLDER_FAILED: 1007,
    SCAN_FAILED: 1008,
    BUSY: 1010,
    DISCONNECTED: 1011,
    ONE_CLIENT: 1012,
    OK: 2001,
    PAGE_DONE: 2002,
    DOCUMENT_DONE: 2003,
    ALL_DONE: 2004,
    DEVICES: 2005,
    OPTIONS: 2006,
    BASE64: 2007,
    PREVIEW_SIZE: 1015,
    NO_PREVIEW: 1016,
});

/** Bounds and default of the longer side of a preview (CPREVIEW), in pixels. */
const PREVIEW_MIN_SIZE = 16;
const PREVIEW_MAX_SIZE = 1024;
const PREVIEW_DEFAULT_SIZE = 256;

/** Page formats that thumbnail() draws from the page's own Base64. */
const DRAWN_HERE = new Set(['jpg', 'jpeg', 'png', 'pnm', 'tiff', 'tif']);

/** Numbers of the "filetype" scan setting, by output format name. */
export const FileType = Object.freeze({
    tiff: 1,
    pnm: 2,
    jpg: 3,
    png: 4,
    pdf: 5,
    mulpdf: 6,
    multiff: 7,
});

/** Scan settings that configure the job rather than the scanner. */
const CONFIG_KEYS = new Set([
    'filepath',
    'fileprefix',
    'filetype',
    'scancount',
    'scanmincountsize',
    'deletefilesbeforescan',
    'showbase64',
    'pagereplies',
]);
const FLAG_KEYS = new Set(['deletefilesbeforescan', 'showbase64', 'pagereplies']);

const MIME = {
    jpg: 'image/jpeg',
    jpeg: 'image/jpeg',
    png: 'image/png',
    tif: 'image/tiff',
    tiff: 'image/tiff',
    pnm: 'image/x-portable-anymap',
    pdf: 'application/pdf',
};

/**
 * A failure reported by the service (or by this module): result `code`, a stable `key` such as
 * "paper-jam" or "busy", a `message` in the client's language and, for failures the service
 * reported, its own text in `serviceMessage` and the `reply` that carried it.
 */
export class KorvexError extends Error {
    /**
     * @param {number} code
     * @param {string} message
     * @param {Reply|null} [reply]  the reply that carried the failure
     * @param {string} [key]  default: the key of the code
     */
    constructor(code, message, reply = null, key = codeMessage(code).key) {
        super(message);
        this.name = 'KorvexError';
        this.code = code;
        this.key = key;
        this.reply = reply;
        this.serviceMessage = reply ? reply.Msg : '';
        /** @type {Page[]} pages a failed scan reported before the failure */
        this.pages = [];
        /** @type {ScanDocument|null} the document made of those pages, if the service made one */
        this.document = null;
    }
}

/** The service was busy with another command and refused this one (code 1010). */
export class BusyError extends KorvexError {
    constructor(message = messageFor(1010, 'en'), reply = null) {
        super(1010, message, reply);
        this.name = 'BusyError';
    }
}

/** Another client is connected; the service accepts one at a time (code 1012). */
export class OneClientError extends KorvexError {
    constructor(message = messageFor(1012, 'en'), reply = null) {
        super(1012, message, reply);
        this.name = 'OneClientError';
    }
}

/**
 * The connection failed or closed before the request got its answer (code 1011). Its `key`
 * says why, where the client could tell: "unreachable", "tls-untrusted", "origin-refused",
 * "handshake-refused", "local-network-denied", "no-websocket", "no-answer", "closed-early",
 * or "disconnected".
 */
export class ConnectionError extends KorvexError {
    /**
     * @param {string} [message]
     * @param {string} [key]
     */
    constructor(message = messageFor(1011, 'en'), key = 'disconnected') {
        super(1011, message, null, key);
        this.name = 'ConnectionError';
    }
}

/** No reply came in time; the connection is dropped so no late reply can be mismatched. */
export class TimeoutError extends ConnectionError {
    /**
     * @param {number} ms
     * @param {string} [message]
     */
    constructor(ms, message = `no reply within ${ms} ms`) {
        super(message, 'no-answer');
        this.name = 'TimeoutError';
        this.ms = ms;
    }
}

/** The runtime has no WebSocket and none was passed in. */
export class NoWebSocketError extends ConnectionError {
    /** @param {string} message */
    constructor(message) {
        super(message, 'no-websocket');
        this.name = 'NoWebSocketError';
    }
}

/** A reply that does not have the documented form. */
export class ProtocolError extends KorvexError {
    /**
     * @param {string} message
     * @param {Reply|null} [reply]
     */
    constructor(message, reply = null) {
        super(reply ? reply.Code : -1, message, reply, 'protocol');
        this.name = 'ProtocolError';
    }
}

/**
 * Scan settings the scanner would refuse or mis-read (code 1013); nothing was sent.
 * `problems` lists every one.
 */
export class SettingsError extends KorvexError {
    /**
     * @param {string} message
     * @param {import('./validate.js').SettingProblem[]} problems
     */
    constructor(message, problems) {
        super(1013, message, null, 'invalid-settings');
        this.name = 'SettingsError';
        this.problems = problems;
    }
}

/**
 * A scan ended by a cancel (code 2). `pages` holds the pages completed before it and
 * `document` the document the service made of them, if any.
 */
export class CancelledError extends KorvexError {
    /**
     * @param {string} message
     * @param {Reply|null} [reply]
     * @param {string} [key]  "cancelled", or "cancelled-by-disconnect" when the service had no
     *                        cancel command and the connection was closed instead
     */
    constructor(message, reply = null, key = 'cancelled') {
        super(2, message, reply, key);
        this.name = 'CancelledError';
    }
}

/**
 * Parses one message of the service into a reply envelope.
 * @param {string} text
 * @returns {Reply}
 */
export function parseReply(text) {
    let value;
    try {
        value = JSON.parse(text);
    } catch (e) {
        throw new ProtocolError(`reply is not JSON: ${e.message}`);
    }
    if (value === null || typeof value !== 'object' || Array.isArray(value))
        throw new ProtocolError('reply is not a JSON object');
    if (typeof value.Code !== 'number' || !Number.isInteger(value.Code))
        throw new ProtocolError('reply has no numeric "Code"');
    const text_ = (key) => (typeof value[key] === 'string' ? value[key] : '');
    return {
        Cmd: text_('Cmd'),
        Code: value.Code,
        Data: text_('Data'),
        DataType: text_('DataType'),
        Msg: text_('Msg'),
    };
}

/**
 * Decodes standard Base64 (line breaks allowed) into the UTF-8 text it carries.
 * @param {string} base64
 * @returns {string}
 */
export function decodeBase64Text(base64) {
    let binary;
    try {
        binary = atob(base64);
    } catch {
        throw new ProtocolError('payload is not valid Base64');
    }
    const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
    try {
        return new TextDecoder('utf-8', {fatal: true}).decode(bytes);
    } catch {
        throw new ProtocolError('payload is not valid UTF-8');
    }
}

/**
 * Decodes Base64 text of a JSON object.
 * @param {string} base64
 * @returns {Object<string, any>}
 */
export function decodeBase64Json(base64) {
    let value;
    try {
        value = JSON.parse(decodeBase64Text(base64));
    } catch (e) {
        if (e instanceof ProtocolError) throw e;
        throw new ProtocolError(`payload is not JSON: ${e.message}`);
    }
    if (value === null || typeof value !== 'object' || Array.isArray(value))
        throw new ProtocolError('payload is not a JSON object');
    return value;
}

/**
 * Decodes the device list of an "SDEV" or "SDEVPLUG" reply. Entries without a name (the
 * service's placeholder for an empty list) are left out.
 * @param {string} data
 * @returns {Device[]}
 */
export function decodeDeviceList(data) {
    const doc = decodeBase64Json(data);
    if (!Array.isArray(doc.Devs)) throw new ProtocolError('device list has no "Devs" array');
    return doc.Devs.filter((d) => d && typeof d.Name === 'string' && d.Name !== '').map((d) => ({
        index: Number(d.Index),
        name: d.Name,
    }));
}

/**
 * Decodes the payload of an "SOPT" reply: current values "|" option document, each Base64.
 * @param {string} data
 * @returns {ScannerOptions}
 */
export function decodeOptionPayload(data) {
    const bar = data.indexOf('|');
    if (bar < 0) throw new ProtocolError('option payload has no "|"');
    const values = decodeBase64Json(data.slice(0, bar));
    const doc = decodeBase64Json(data.slice(bar + 1));
    if (!Array.isArray(doc.Options)) throw new ProtocolError('option document has no "Options"');
    return {values, options: doc.Options};
}

/**
 * Removes the line breaks that the service's Base64 conversion leaves in its output.
 * @param {string} base64
 */
export function compactBase64(base64) {
    return base64.replace(/\s+/g, '');
}

/**
 * Decodes an "SSCANONE" reply: "suffix|path", or with "showbase64" "suffix|Base64 of
 * {"Base64Data": file as Base64, "ImagePath": path}".
 * @param {Reply} reply
 * @returns {Page}
 */
export function decodePage(reply) {
    const bar = reply.Data.indexOf('|');
    if (bar < 0) throw new ProtocolError('page reply has no "|"', reply);
    const format = reply.Data.slice(0, bar);
    const rest = reply.Data.slice(bar + 1);
    if (reply.DataType !== 'base64') return {format, path: rest, base64: null};
    const doc = decodeBase64Json(rest);
    if (typeof doc.ImagePath !== 'string' || typeof doc.Base64Data !== 'string')
        throw new ProtocolError('page payload lacks "ImagePath" or "Base64Data"', reply);
    return {format, path: doc.ImagePath, base64: compactBase64(doc.Base64Data)};
}

/**
 * A data: URL for showing a file's Base64 text in the page.
 * @param {string} format  file suffix such as "jpg"
 * @param {string} base64
 */
export function dataUrl(format, base64) {
    const mime = MIME[format.toLowerCase()] || 'application/octet-stream';
    return `data:${mime};base64,${compactBase64(base64)}`;
}

/**
 * The text of a scan setting as the service reads it: every value must be a JSON string.
 * Booleans become "1"/"0" for the job flags and "yes"/"no" for scanner options; a format name
 * such as "jpg" under "filetype" becomes its number; an unknown name is refused, since the
 * service would take it for TIFF without a word.
 * @param {string} key
 * @param {string|number|boolean} value
 * @returns {string}
 */
function settingText(key, value) {
    if (typeof value === 'boolean') {
        if (FLAG_KEYS.has(key)) return value ? '1' : '0';
        return value ? 'yes' : 'no';
    }
    if (key === 'filetype' && typeof value === 'string' && !/^\d+$/.test(value)) {
        if (!Object.hasOwn(FileType, value)) throw new TypeError(`unknown filetype "${value}"`);
        return String(FileType[value]);
    }
    return String(value);
}

/**
 * Encodes the custom scan settings of a CSCAN command as JSON text. Null and undefined values
 * are left out. A "|" inside a value is written as a JSON escape, since "|" separates the
 * fields of the command line.
 * @param {Object<string, string|number|boolean|null|undefined>} settings
 * @returns {string}
 */
export function encodeScanSettings(settings) {
    return settingsJson(settingsText(settings));
}

/**
 * The settings as the texts the service reads (see encodeScanSettings).
 * @param {Object<string, string|number|boolean|null|undefined>} settings
 * @returns {Object<string, string>}
 */
function settingsText(settings) {
    /** @type {Object<string, string>} */
    const out = {};
    for (const [key, value] of Object.entries(settings)) {
        if (value === null || value === undefined) continue;
        out[key] = settingText(key, value);
    }
    return out;
}

/** @param {Object<string, string>} texts */
function settingsJson(texts) {
    return JSON.stringify(texts).replace(/\|/g, '\\u007c');
}

/**
 * One argument of a command line; "|" cannot be sent inside an argument.
 * @param {string} what
 * @param {string} value
 */
function checkArgument(what, value) {
    if (typeof value !== 'string') throw new TypeError(`${what} must be a string`);
    if (value.includes('|')) throw new TypeError(`${what} must not contain "|"`);
}

/**
 * The path argument of CBASE64: the service takes everything after the first "|" as the path,
 * blanks included.
 * @param {string} path
 */
function base64PathArgument(path) {
    checkArgument('path', path);
    if (path === '') throw new TypeError('path must not be empty');
    return path;
}

/**
 * The document a failed document job still made, named by its failure reply: the path in
 * "Data" with "DataType" "string".
 * @param {Reply} reply
 * @returns {ScanDocument|null}
 */
function partialDocument(reply) {
    if (reply.DataType !== 'string' || reply.Data === '') return null;
    const suffix = /\.([A-Za-z0-9]+)$/.exec(reply.Data);
    const format = suffix ? suffix[1].toLowerCase().replace(/^tif$/, 'tiff') : '';
    return {format, path: reply.Data};
}

/**
 * How each command reads the replies to it: `{done: value}` for its answer, `{progress: value}`
 * for an intermediate reply, `{fail: error}` for a failure answer that carries its `Cmd`, null
 * for a reply that is not about it.
 */
const MATCHERS = {
    CDEV(reply) {
        if (reply.Cmd === 'SDEV' || (reply.Cmd === '' && reply.Code === Code.NO_SCANNER))
            return {done: reply};
        return null;
    },
    COPT(reply) {
        return reply.Cmd === 'SOPT' ? {done: decodeOptionPayload(reply.Data)} : null;
    },
    CSCAN(reply, request, client) {
        if (reply.Cmd === 'SSCANONE') return {progress: decodePage(reply)};
        if (reply.Cmd !== 'SSCANALL' && reply.Cmd !== 'SSCANMUL') return null;
        let document = null;
        if (reply.Cmd === 'SSCANMUL') {
            const bar = reply.Data.indexOf('|');
            if (bar < 0) throw new ProtocolError('document reply has no "|"', reply);
            document = {format: reply.Data.slice(0, bar), path: reply.Data.slice(bar + 1)};
        }
        return {
            done: {
                code: reply.Code,
                key: codeMessage(reply.Code).key,
                message: messageFor(reply.Code, client.lang),
                serviceMessage: reply.Msg,
                pages: request.pages,
                document,
                warnings: request.warnings,
            },
        };
    },
    CBASE64(reply, request, client) {
        if (reply.Cmd !== 'SBASE64') return null;
        // 1005: no such file; 1006: not a file the service wrote, or unreadable.
        if (reply.Code !== Code.BASE64) return {fail: client._failure(reply)};
        return {done: compactBase64(reply.Data)};
    },
    CPREVIEW(reply, request, client) {
        if (reply.Cmd !== 'SPREVIEW') return null;
        // 1005, 1006 as for CBASE64; 1015: bad size; 1016: a file no preview can be made of.
        if (reply.Code !== Code.BASE64) return {fail: client._failure(reply)};
        return {done: compactBase64(reply.Data)};
    },
};

/**
 * Connection to korvexd. Events (subscribe with `on`): "state" ({state}), "home" ({home}),
 * "devices" ({devices, code, key, message, serviceMessage, source: "greeting"|"request"|
 * "hotplug"}), "hotplug" (the same, for "SDEVPLUG"), "ready" ({home, devices}), "page" (Page),
 * "refused" (OneClientError), "reconnecting" ({attempt, delay}), "diagnosis" (the
 * ConnectionError saying why a connection could not be made), "close" ({code, reason}),
 * "reply" (every Reply), "unmatched" (a Reply no request was waiting for), "error"
 * (ProtocolError).
 *
 * Requests are queued and sent one at a time. A request fails with ConnectionError when the
 * connection is lost before its answer; requests made while connecting wait for the greeting.
 */
export class KorvexClient {
    /**
     * @param {string} [url]  ws://host:23165 or wss://host:23166
     * @param {object} [options]
     * @param {any} [options.WebSocket]  WebSocket constructor (default: the global one)
     * @param {string} [options.lang]  language of the messages: a tag such as "en" or "zh-CN"
     *                                 (default: the browser's language; English in Node.js)
     * @param {boolean} [options.reconnect]  reconnect after a lost connection (default true)
     * @param {number} [options.reconnectDelay]  first retry delay in ms, doubled per attempt
     * @param {number} [options.maxReconnectDelay]  longest retry delay in ms
     * @param {number} [options.timeout]  ms to wait for the greeting or an answer (0: forever)
     * @param {number} [options.scanTimeout]  ms to wait between the replies of a scan
     * @param {{setTimeout: Function, clearTimeout: Function}} [options.timers]
     * @param {boolean|import('./diagnose.js').DiagnosisEnv} [options.diagnose]  find out why
     *        a connection could not be made (default true; an object replaces what is probed)
     */
    constructor(url = 'ws://127.0.0.1:23165', options = {}) {
        this.url = url;
        this._WebSocket = options.WebSocket || globalThis.WebSocket;
        /** @type {Lang} */
        this.lang = languageOf(options.lang ?? defaultLanguage());
        this._reconnect = options.reconnect !== false;
        this._reconnectDelay = options.reconnectDelay ?? 500;
        this._maxReconnectDelay = options.maxReconnectDelay ?? 10000;
        this._timeout = options.timeout ?? 60000;
        this._scanTimeout = options.scanTimeout ?? 300000;
        this._timers = options.timers || {
            setTimeout: (fn, ms) => setTimeout(fn, ms),
            clearTimeout: (id) => clearTimeout(id),
        };
        this._diagnose = options.diagnose ?? true;
        /** "idle", "connecting", "greeting", "ready" or "closed" */
        this.state = 'idle';
        /** Home folder of the service's user, from the greeting. */
        this.home = '';
        /** @type {Device[]} the supported scanners as last reported */
        this.devices = [];
        /** @type {Map<string, ScannerOptions>} option documents by scanner, from getOptions */
        this._options = new Map();
        this._listeners = new Map();
        this._socket = null;
        this._opened = false;
        this._queue = [];
        this._current = null;
        this._connectWaiters = [];
        this._attempt = 0;
        this._retryTimer = null;
        this._timer = null;
        this._autoReconnect = false;
        this._greeted = false;
    }

    /**
     * Chooses the language of later messages.
     * @param {string} tag  such as "en" or "zh-CN"
     */
    setLanguage(tag) {
        this.lang = languageOf(tag);
    }

    /**
     * Subscribes to an event; returns a function that unsubscribes.
     * @param {string} type
     * @param {(detail: any) => void} listener
     */
    on(type, listener) {
        if (!this._listeners.has(type)) this._listeners.set(type, new Set());
        this._listeners.get(type).add(listener);
        return () => this.off(type, listener);
    }

    /**
     * @param {string} type
     * @param {(detail: any) => void} listener
     */
    off(type, listener) {
        this._listeners.get(type)?.delete(listener);
    }

    /** @private */
    _emit(type, detail) {
        for (const listener of [...(this._listeners.get(type) || [])]) {
            try {
                listener(detail);
            } catch (e) {
                console.error(e);
            }
        }
    }

    /** @private */
    _setState(state) {
        if (this.state === state) return;
        this.state = state;
        this._emit('state', {state});
    }

    /**
     * The error of a failure reply (empty "Cmd"), in the client's language.
     * @param {Reply} reply
     * @returns {KorvexError}
     * @private
     */
    _failure(reply) {
        const message = messageFor(reply.Code, this.lang);
        if (reply.Code === Code.BUSY) return new BusyError(message, reply);
        if (reply.Code === Code.ONE_CLIENT) return new OneClientError(message, reply);
        if (reply.Code === Code.CANCELLED) return new CancelledError(message, reply);
        return new KorvexError(reply.Code, message, reply);
    }

    /**
     * A connection error with one of the client's own messages.
     * @param {string} key
     * @param {Record<string, string|number>} [values]
     * @private
     */
    _connectionError(key, values = {}) {
        return new ConnectionError(clientMessage(key, this.lang, {url: this.url, ...values}), key);
    }

    /**
     * Connects and waits for the greeting. Resolves with the home folder and the device list;
     * rejects with OneClientError when another client is connected, or a ConnectionError whose
     * `key` says why the attempt failed. From then on lost connections are retried in the
     * background, unless the client was refused or closed.
     * @returns {Promise<{home: string, devices: Device[]}>}
     */
    connect() {
        if (this.state === 'ready')
            return Promise.resolve({home: this.home, devices: this.devices});
        if (!this._WebSocket)
            return Promise.reject(new NoWebSocketError(clientMessage('no-websocket', this.lang)));
        this._autoReconnect = this._reconnect;
        const waiter = new Promise((resolve, reject) =>
            this._connectWaiters.push({resolve, reject}),
        );
        if (this.state !== 'connecting' && this.state !== 'greeting') this._open();
        return waiter;
    }

    /** Closes the connection for good: pending requests fail, no reconnect. */
    close() {
        this._autoReconnect = false;
        this._cancelRetry();
        const socket = this._socket;
        this._drop(this._connectionError('lost'), this._connectionError('lost'));
        if (socket) socket.close(1000);
        this._setState('closed');
    }

    /** @private */
    _open() {
        this._cancelRetry();
        this._greeted = false;
        this._opened = false;
        this._setState('connecting');
        let socket;
        try {
            socket = new this._WebSocket(this.url);
        } catch (e) {
            this._lost(new ConnectionError(String(e && e.message ? e.message : e)), false);
            return;
        }
        this._socket = socket;
        this._startTimer(this._timeout, () => this._onTimeout(null, this._timeout));
        socket.onopen = () => {
            this._opened = true;
            this._setState('greeting');
        };
        socket.onmessage = (event) => this._onMessage(event.data);
        // Some runtimes (Node.js 20) report a failed attempt with "error" and no "close".
        socket.onerror = () => {
            if (!this._opened && this._socket === socket) socket.onclose?.({code: 1006, reason: ''});
        };
        socket.onclose = (event) => {
            if (this._socket !== socket) return;
            const code = event?.code ?? 1006;
            this._emit('close', {code, reason: event?.reason ?? ''});
            if (this.state === 'ready') this._lost(this._connectionError('lost'), true);
            else if (this._opened) this._lost(this._connectionError('closed-early', {code}), false);
            else this._lostUnreached();
        };
    }

    /**
     * The socket closed without ever opening: fail what waits with the reason found by
     * probing, and retry meanwhile as after any failure.
     * @private
     */
    _lostUnreached() {
        const waiters = this._connectWaiters.splice(0);
        const fallback = this._connectionError('unreachable');
        this._lost(fallback, false);
        if (this._diagnose === false) {
            for (const waiter of waiters) waiter.reject(fallback);
            return;
        }
        const g = /** @type {any} */ (globalThis);
        const env = {
            fetch: typeof g.fetch === 'function' ? g.fetch.bind(g) : undefined,
            permissions: g.navigator?.permissions,
            origin: g.location?.origin,
            WebSocket: this._WebSocket,
            ...(typeof this._diagnose === 'object' ? this._diagnose : {}),
        };
        import('./diagnose.js')
            .then(({diagnose}) => diagnose(this.url, env))
            .then(
                ({key, values}) => new ConnectionError(clientMessage(key, this.lang, values), key),
                () => fallback,
            )
            .then((error) => {
                this._emit('diagnosis', error);
                for (const waiter of waiters) waiter.reject(error);
            });
    }

    /** @private */
    _cancelRetry() {
        if (this._retryTimer !== null) this._timers.clearTimeout(this._retryTimer);
        this._retryTimer = null;
    }

    /**
     * Forgets the socket; fails the request in flight, the queue and the connect waiters.
     * @private
     */
    _drop(currentError, othersError) {
        const socket = this._socket;
        this._socket = null;
        if (socket) socket.onopen = socket.onmessage = socket.onclose = socket.onerror = null;
        this._stopTimer();
        const current = this._current;
        this._current = null;
        if (current) current.reject(currentError);
        for (const request of this._queue.splice(0)) request.reject(othersError);
        for (const waiter of this._connectWaiters.splice(0)) waiter.reject(currentError);
    }

    /**
     * The connection closed or could not be made: fail what waits, then retry if wanted.
     * @private
     */
    _lost(error, wasReady) {
        this._drop(error, this._connectionError('lost'));
        if (wasReady) this._attempt = 0;
        if (!this._autoReconnect) {
            this._setState('closed');
            return;
        }
        this._setState('idle');
        const delay = Math.min(this._reconnectDelay * 2 ** this._attempt, this._maxReconnectDelay);
        this._attempt += 1;
        this._emit('reconnecting', {attempt: this._attempt, delay});
        this._retryTimer = this._timers.setTimeout(() => {
            this._retryTimer = null;
            this._open();
        }, delay);
    }

    /** @private */
    _onMessage(text) {
        let reply;
        try {
            reply = parseReply(String(text));
        } catch (e) {
            this._emit('error', e);
            return;
        }
        this._emit('reply', reply);
        if (reply.Cmd === '' && reply.Code === Code.ONE_CLIENT) this._onRefused(reply);
        else if (reply.Cmd === 'SDEVPLUG') this._takeDevices(reply, 'hotplug');
        else if (this.state === 'greeting') this._onGreeting(reply);
        else if (!this._current || !this._answer(reply)) this._emit('unmatched', reply);
    }

    /**
     * Another client holds the service: give up without reconnecting.
     * @private
     */
    _onRefused(reply) {
        const error = new OneClientError(messageFor(Code.ONE_CLIENT, this.lang), reply);
        this._autoReconnect = false;
        const socket = this._socket;
        this._drop(error, error);
        if (socket) socket.close(1000);
        this._setState('closed');
        this._emit('refused', error);
    }

    /**
     * "HOME" first, then the device list (or code 1003 when there is no scanner).
     * @private
     */
    _onGreeting(reply) {
        if (reply.Cmd === 'HOME') {
            this.home = reply.Data;
            this._greeted = true;
            this._emit('home', {home: this.home});
            return;
        }
        const isDeviceReply =
            reply.Cmd === 'SDEV' || (reply.Cmd === '' && reply.Code === Code.NO_SCANNER);
        if (!this._greeted || !isDeviceReply) {
            this._emit('unmatched', reply);
            return;
        }
        this._takeDevices(reply, 'greeting');
        this._stopTimer();
        this._attempt = 0;
        this._setState('ready');
        const detail = {home: this.home, devices: this.devices};
        this._emit('ready', detail);
        for (const waiter of this._connectWaiters.splice(0)) waiter.resolve(detail);
        this._pump();
    }

    /**
     * Takes a device-list reply (an unreadable list counts as empty and is reported as an
     * "error" event); returns the list. Cached option documents are forgotten, as the service
     * reads the scanners' options anew.
     * @param {Reply} reply
     * @param {string} source
     * @private
     */
    _takeDevices(reply, source) {
        let devices = [];
        if (reply.Code === Code.DEVICES) {
            try {
                devices = decodeDeviceList(reply.Data);
            } catch (e) {
                this._emit('error', e);
            }
        }
        this.devices = devices;
        this._options.clear();
        const detail = {
            devices,
            code: reply.Code,
            key: codeMessage(reply.Code).key,
            message: messageFor(reply.Code, this.lang),
            serviceMessage: reply.Msg,
            source,
        };
        this._emit('devices', detail);
        if (source === 'hotplug') this._emit('hotplug', detail);
        return devices;
    }

    /**
     * Offers a reply to the request in flight; false when it is not an answer to it.
     * @private
     */
    _answer(reply) {
        const request = this._current;
        if (request.cancelSent && reply.Cmd === '' && reply.Code === Code.BUSY) {
            // A service without the cancel command refuses it as busy while the scan runs on:
            // the only other way to stop the batch is to close the connection.
            this._cancelByDisconnect();
            return true;
        }
        let matched;
        try {
            matched = MATCHERS[request.command](reply, request, this);
        } catch (e) {
            this._emit('error', e);
            this._finish(() => request.reject(e));
            return true;
        }
        if (!matched) {
            if (reply.Cmd !== '') return false;
            const error = this._failure(reply);
            if (request.command === 'CSCAN') error.document = partialDocument(reply);
            this._finish(() => request.reject(error));
        } else if ('fail' in matched) {
            this._finish(() => request.reject(matched.fail));
        } else if ('progress' in matched) {
            request.pages.push(matched.progress);
            this._startTimer(request.timeout, () => this._onTimeout(request, request.timeout));
            request.onProgress(matched.progress);
        } else if (request.command === 'CDEV') {
            this._finish(() => request.resolve(this._takeDevices(matched.done, 'request')));
        } else {
            this._finish(() => request.resolve(matched.done));
        }
        return true;
    }

    /** @private */
    _finish(settle) {
        this._current = null;
        this._stopTimer();
        settle();
        this._pump();
    }

    /** @private */
    _startTimer(ms, onTimeout) {
        this._stopTimer();
        if (ms) this._timer = this._timers.setTimeout(onTimeout, ms);
    }

    /** @private */
    _stopTimer() {
        if (this._timer !== null) this._timers.clearTimeout(this._timer);
        this._timer = null;
    }

    /**
     * No greeting (request null) or no answer came in time: drop the connection, so that a late
     * reply cannot be taken for the answer to a later request, and reconnect.
     * @private
     */
    _onTimeout(request, ms) {
        this._timer = null;
        if (request !== this._current) return;
        const socket = this._socket;
        const message = clientMessage('no-answer', this.lang, {
            url: this.url,
            seconds: String(Math.round(ms / 100) / 10),
        });
        this._lost(new TimeoutError(ms, message), request !== null);
        if (socket) socket.close(1000);
    }

    /** @private */
    _pump() {
        if (this._current || this.state !== 'ready' || this._queue.length === 0) return;
        const request = this._queue.shift();
        this._current = request;
        this._startTimer(request.timeout, () => this._onTimeout(request, request.timeout));
        try {
            this._socket.send(request.line);
        } catch (e) {
            this._finish(() => request.reject(new ConnectionError(String(e && e.message))));
        }
    }

    /**
     * Queues one command line; the promise settles with its answer.
     * @param {string} command
     * @param {string} line
     * @param {number} timeout
     * @param {{pages?: Page[], onProgress?: (page: Page) => void, warnings?: any[],
     *          onQueued?: (request: object) => void}} [extra]
     * @private
     */
    _request(command, line, timeout, extra = {}) {
        return new Promise((resolve, reject) => {
            const waiting = this.state === 'connecting' || this.state === 'greeting';
            if (this.state !== 'ready' && !waiting) {
                reject(this._connectionError('lost'));
                return;
            }
            const onProgress = extra.onProgress || (() => {});
            const pages = extra.pages || [];
            const warnings = extra.warnings || [];
            const request = {command, line, timeout, onProgress, pages, warnings, resolve, reject,
                             cancelSent: false};
            this._queue.push(request);
            extra.onQueued?.(request);
            this._pump();
        });
    }

    /**
     * Enumerates the scanners again (CDEV). Resolves with the supported scanners, an empty
     * list when there is none (code 1003).
     * @returns {Promise<Device[]>}
     */
    listDevices() {
        return this._request('CDEV', 'CDEV', this._timeout);
    }

    /**
     * Reads a scanner's options (COPT). Without a name, those of the service's selected
     * scanner (the first one found, or the one named last). The document is kept for checking
     * the settings of later scans on that scanner.
     * @param {string} [scanner]
     * @returns {Promise<ScannerOptions>}
     */
    getOptions(scanner) {
        if (scanner === undefined || scanner === null)
            return this._request('COPT', 'COPT', this._timeout);
        try {
            checkArgument('scanner', scanner);
        } catch (e) {
            return Promise.reject(e);
        }
        return this._request('COPT', `COPT|${scanner}`, this._timeout).then((options) => {
            this._options.set(scanner, options);
            return options;
        });
    }

    /**
     * The option document of a scanner as last read by getOptions, or null.
     * @param {string} scanner
     * @returns {ScannerOptions|null}
     */
    cachedOptions(scanner) {
        return this._options.get(scanner) ?? null;
    }

    /**
     * Checks scan settings against a scanner's options, reading them first when they are not
     * known yet. Resolves with the settings as they would be sent and the problems found.
     * @param {string} scanner
     * @param {Object<string, string|number|boolean|null|undefined>} settings
     * @returns {Promise<import('./validate.js').SettingsCheck>}
     */
    async checkSettings(scanner, settings) {
        const texts = settingsText(settings);
        const optionTexts = Object.fromEntries(
            Object.entries(texts).filter(([key]) => !CONFIG_KEYS.has(key)),
        );
        const doc = this.cachedOptions(scanner) ?? (await this.getOptions(scanner));
        return checkSettings(scanner, doc.options, optionTexts, this.lang);
    }

    /**
     * Scans with the given settings (CSCAN): job keys such as filetype, filepath, fileprefix,
     * showbase64, pagereplies, and scanner options by name. The scanner options are checked
     * first against the scanner's option document (read with COPT when not known yet): with
     * problems the scan rejects with a SettingsError listing them and nothing is sent, unless
     * `strict` is false, which sends anyway and lists them in the result's `warnings`.
     * Settings the service would not pass to the scanner are always warnings.
     *
     * Each page is passed to `onPage` and emitted as "page" as it arrives; resolves with the
     * end of the job; rejects with a KorvexError whose `pages` holds the pages reported before
     * the failure and `document` the document the service made of them, if any. Aborting
     * `signal` cancels the scan (the service's "CCANCEL"); it then rejects with a
     * CancelledError. The service keeps the settings, so a later scan without settings repeats
     * them.
     * @param {string} scanner
     * @param {Object<string, string|number|boolean|null|undefined>} [settings]
     * @param {{onPage?: (page: Page) => void, signal?: AbortSignal, strict?: boolean}} [options]
     * @returns {Promise<ScanResult>}
     */
    scan(scanner, settings, options = {}) {
        let texts = null;
        try {
            checkArgument('scanner', scanner);
            if (settings !== undefined && settings !== null) texts = settingsText(settings);
        } catch (e) {
            return Promise.reject(e);
        }
        const signal = options.signal;
        const cancelled = () => new CancelledError(messageFor(Code.CANCELLED, this.lang));
        if (signal?.aborted) return Promise.reject(cancelled());
        const optionKeys = texts ? Object.keys(texts).filter((k) => !CONFIG_KEYS.has(k)) : [];
        if (optionKeys.length === 0) return this._scan(scanner, texts, [], options);
        const known = this.cachedOptions(scanner);
        if (known) return this._checkedScan(scanner, texts, known, options);
        return this.getOptions(scanner).then((doc) => {
            if (signal?.aborted) throw cancelled();
            return this._checkedScan(scanner, texts, doc, options);
        });
    }

    /**
     * Checks the option settings, then scans or rejects with a SettingsError.
     * @private
     */
    _checkedScan(scanner, texts, doc, options) {
        const optionTexts = {};
        for (const [key, value] of Object.entries(texts))
            if (!CONFIG_KEYS.has(key)) optionTexts[key] = value;
        const check = checkSettings(scanner, doc.options, optionTexts, this.lang);
        let warnings = check.warnings;
        if (check.errors.length > 0) {
            if (options.strict !== false)
                return Promise.reject(
                    new SettingsError(settingsSummary(check.errors, this.lang), check.errors),
                );
            warnings = [...check.errors, ...warnings];
        }
        const sent = {...texts};
        for (const [key, value] of Object.entries(check.settings)) sent[key] = value;
        return this._scan(scanner, sent, warnings, options);
    }

    /**
     * Queues the CSCAN command and wires the page callback and the cancel signal.
     * @private
     */
    _scan(scanner, texts, warnings, options) {
        const line = `CSCAN|${scanner}` + (texts ? `|${settingsJson(texts)}` : '');
        const pages = [];
        const onProgress = (page) => {
            try {
                options.onPage?.(page);
            } catch (e) {
                console.error(e);
            }
            this._emit('page', page);
        };
        const signal = options.signal;
        let request = null;
        const onAbort = () => this._cancel(request);
        const job = this._request('CSCAN', line, this._scanTimeout, {
            pages,
            onProgress,
            warnings,
            onQueued: (queued) => {
                request = queued;
                signal?.addEventListener('abort', onAbort, {once: true});
            },
        });
        return job.then(
            (result) => {
                signal?.removeEventListener('abort', onAbort);
                return result;
            },
            (e) => {
                signal?.removeEventListener('abort', onAbort);
                if (e instanceof KorvexError) e.pages = pages;
                throw e;
            },
        );
    }

    /**
     * Cancels a scan request: one still queued is taken out; the one in flight is cancelled by
     * the service ("CCANCEL", accepted while the scan runs), whose failure reply then ends it.
     * @private
     */
    _cancel(request) {
        if (!request) return;
        const queued = this._queue.indexOf(request);
        if (queued >= 0) {
            this._queue.splice(queued, 1);
            request.reject(new CancelledError(messageFor(Code.CANCELLED, this.lang)));
            return;
        }
        if (request !== this._current || request.cancelSent) return;
        request.cancelSent = true;
        try {
            this._socket.send('CCANCEL');
        } catch {
            // the connection is going; its loss fails the request
        }
    }

    /**
     * Ends a scan whose service lacks the cancel command by closing the connection.
     * @private
     */
    _cancelByDisconnect() {
        const error = new CancelledError(
            clientMessage('cancelled-by-disconnect', this.lang),
            null,
            'cancelled-by-disconnect',
        );
        const socket = this._socket;
        this._lost(error, true);
        if (socket) socket.close(1000);
    }

    /**
     * The Base64 text of a file on the service's machine (CBASE64), without line breaks.
     * Rejects with a KorvexError (1005 no such file, 1006 not a file the service wrote).
     * @param {string} path
     * @returns {Promise<string>}
     */
    fileBase64(path) {
        let argument;
        try {
            argument = base64PathArgument(path);
        } catch (e) {
            return Promise.reject(e);
        }
        return this._request('CBASE64', `CBASE64|${argument}`, this._timeout);
    }

    /**
     * A small JPEG of a file the service wrote (CPREVIEW), made by the service: only the
     * preview crosses the connection, a few KB where the page itself is hundreds of KB to MB.
     * Its longer side is `maxSize` pixels (16 to 1024, default 256), or the page's own when
     * smaller; gray and black-and-white pages give a gray JPEG. Rejects with a KorvexError:
     * 1005 no such file, 1006 not a file the service wrote, 1016 not a page image (a PDF, or
     * a damaged file); a RangeError for a bad `maxSize` (nothing is sent).
     * @param {string} path
     * @param {{maxSize?: number}} [options]
     * @returns {Promise<Preview>}
     */
    preview(path, options = {}) {
        let line;
        try {
            const size = options.maxSize ?? PREVIEW_DEFAULT_SIZE;
            if (!Number.isInteger(size) || size < PREVIEW_MIN_SIZE || size > PREVIEW_MAX_SIZE)
                throw new RangeError(`maxSize must be a whole number from ${PREVIEW_MIN_SIZE} to ${PREVIEW_MAX_SIZE}`);
            line = `CPREVIEW|${base64PathArgument(path)}|${size}`;
        } catch (e) {
            return Promise.reject(e);
        }
        return this._request('CPREVIEW', line, this._timeout).then((base64) => {
            const {width, height} = jpegSize(base64Bytes(base64));
            return {width, height, url: `data:image/jpeg;base64,${base64}`, base64};
        });
    }

    /**
     * A small image of a page for showing in a browser, no side longer than `maxSize` pixels.
     * A page scanned without "showbase64" gets the service's preview (CPREVIEW: JPEG, PNG, PNM,
     * TIFF and PDF pages; `maxSize` is kept within 16 to 1024 there, and the result is a JPEG
     * whatever `type` says): its file never crosses the connection. A page that carries its
     * Base64 already is drawn here (JPEG, PNG and PNM pages, and the TIFF pages the service
     * writes) with no request at all; a PDF page gets the service's preview all the same.
     * @param {Page} page
     * @param {import('./thumbnail.js').ThumbnailOptions} [options]
     * @returns {Promise<import('./thumbnail.js').Thumbnail>}
     */
    async thumbnail(page, options = {}) {
        if (page.base64 != null && DRAWN_HERE.has(page.format.toLowerCase()))
            return makeThumbnail(page.format, page.base64, options);
        const wanted = Math.round(options.maxSize ?? 240);
        const maxSize = Math.min(PREVIEW_MAX_SIZE, Math.max(PREVIEW_MIN_SIZE, wanted));
        const {width, height, url} = await this.preview(page.path, {maxSize});
        return {width, height, url};
    }
}
