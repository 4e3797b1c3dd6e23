// Finds out why a WebSocket connection to korvexd could not be made. A failed WebSocket tells a
// page nothing (close code 1006 whatever happened), so this asks the browser's permissions and
// probes the service's ports with plain HTTP requests:
//   - the browser's Local Network Access permission denied;
//   - wss:// failing while ws:// on the port below answers: the certificate is not trusted;
//   - a port that answers HTTP but refused the WebSocket: the service refused the page's origin
//     (HTTP 403 where the runtime shows the status);
//   - a port where nothing listens: the service is not running there.

/**
 * @typedef {object} DiagnosisEnv
 * @property {typeof fetch} [fetch]
 * @property {{query: (d: {name: string}) => Promise<{state: string}>}} [permissions]
 * @property {string} [origin]   the page's origin, for the message
 * @property {number} [probeTimeout]  ms per probe (default 3000)
 * @property {any} [WebSocket]  for probing the plain port when wss:// failed
 */
/** @typedef {{key: string, values: Record<string, string>}} Diagnosis */

/** Names Chromium has used for the Local Network Access permission. */
const LNA_PERMISSIONS = ['local-network-access', 'local-network', 'loopback-network'];

/** Error codes of Node.js that mean nothing answered at that address. */
const NOT_LISTENING = new Set(['ECONNREFUSED', 'ENOTFOUND', 'EHOSTUNREACH', 'ENETUNREACH',
                               'EAI_AGAIN', 'EADDRNOTAVAIL']);

/**
 * The state of the Local Network Access permission ("granted", "denied", "prompt"), or "" where
 * the browser does not know it.
 * @param {DiagnosisEnv['permissions']} permissions
 */
export async function localNetworkPermission(permissions) {
    if (!permissions || typeof permissions.query !== 'function') return '';
    for (const name of LNA_PERMISSIONS) {
        try {
            const status = await permissions.query({name});
            if (status && typeof status.state === 'string') return status.state;
        } catch {
            // not a permission this browser knows
        }
    }
    return '';
}

/**
 * Sends one plain HTTP request. `reached`: something answered at the TCP level (a response, or
 * a connection closed without one, where the runtime tells); `status` where it is visible.
 * @param {typeof fetch} fetchFn
 * @param {string} url
 * @param {number} ms
 * @returns {Promise<{reached: boolean|null, status: number}>}  reached null: cannot tell
 */
async function probe(fetchFn, url, ms) {
    const signal = typeof AbortSignal !== 'undefined' && AbortSignal.timeout
        ? AbortSignal.timeout(ms) : undefined;
    try {
        const response = await fetchFn(url, {mode: 'no-cors', cache: 'no-store', signal});
        return {reached: true, status: response.status || 0};
    } catch (e) {
        const cause = /** @type {any} */ (e)?.cause;
        const code = cause?.code || cause?.errno || '';
        if (typeof code === 'string' && code !== '') return {reached: !NOT_LISTENING.has(code), status: 0};
        // A browser says "Failed to fetch" whether nothing listens or the service closed the
        // request without an answer.
        return {reached: null, status: 0};
    }
}

/**
 * Whether a WebSocket connection to the URL opens; it is closed again at once.
 * @param {any} WebSocketClass
 * @param {string} url
 * @param {number} ms
 * @returns {Promise<boolean>}
 */
function opens(WebSocketClass, url, ms) {
    return new Promise((resolve) => {
        let socket;
        try {
            socket = new WebSocketClass(url);
        } catch {
            resolve(false);
            return;
        }
        const timer = setTimeout(() => finish(false), ms);
        const finish = (opened) => {
            clearTimeout(timer);
            socket.onopen = socket.onclose = socket.onerror = socket.onmessage = null;
            try {
                socket.close(1000);
            } catch {
                // already closed
            }
            resolve(opened);
        };
        socket.onopen = () => finish(true);
        socket.onclose = () => finish(false);
        socket.onerror = () => {};
    });
}

/**
 * @param {string} url  the ws:// or wss:// address that failed
 * @param {DiagnosisEnv} env
 * @returns {Promise<Diagnosis>}
 */
export async function diagnose(url, env = {}) {
    const values = {url, origin: env.origin || '(none)'};
    if ((await localNetworkPermission(env.permissions)) === 'denied')
        return {key: 'local-network-denied', values};
    const fetchFn = env.fetch || (typeof fetch === 'function' ? fetch : null);
    if (!fetchFn) return {key: 'unreachable', values};
    let parsed;
    try {
        parsed = new URL(url);
    } catch {
        return {key: 'unreachable', values};
    }
    const secure = parsed.protocol === 'wss:';
    const host = parsed.host.replace(/:\d+$/, '');
    const port = Number(parsed.port || (secure ? 443 : 80));
    const ms = env.probeTimeout ?? 3000;
    const here = await probe(fetchFn, `${secure ? 'https' : 'http'}://${host}:${port}/`, ms);
    if (here.status === 403) return {key: 'origin-refused', values};
    // Over TLS only an HTTP answer shows that the connection itself worked.
    if (secure ? here.status > 0 : here.reached === true) return {key: 'handshake-refused', values};
    if (secure && port > 1) {
        // korvexd closes plain HTTP requests without an answer, which a browser cannot tell
        // from a port where nothing listens: there the plain WebSocket port is tried.
        const plainUrl = `ws://${host}:${port - 1}`;
        const plain = await probe(fetchFn, `http://${host}:${port - 1}/`, ms);
        const answers = plain.reached === true ||
            (plain.reached === null && env.WebSocket && (await opens(env.WebSocket, plainUrl, ms)));
        if (answers)
            return {
                key: 'tls-untrusted',
                values: {...values, plain: plainUrl, https: `https://${host}:${port}`},
            };
    }
    return {key: here.reached === null ? 'unreachable-or-refused' : 'unreachable', values};
}
