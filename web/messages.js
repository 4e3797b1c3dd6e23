// Messages of the web client in the user's language: every result code korvexd sends (its
// scanner statuses and its own codes), and the client's own messages (connection diagnostics,
// settings problems). Each code also has a stable key that pages can test for.

/** @typedef {'en'|'zh'} Lang */
/** @typedef {{key: string, en: string, zh: string}} CodeMessage */

/**
 * Scanner statuses (0-12) and the service's own codes (1001-1016, 2001-2007). "zh" is the
 * service's own text.
 * @type {Readonly<Record<number, CodeMessage>>}
 */
export const CODE_MESSAGES = Object.freeze({
    0: {key: 'good', en: 'OK.', zh: '正常'},
    1: {key: 'unsupported', en: 'The scanner does not support this operation.', zh: '平台未支援.'},
    2: {key: 'cancelled', en: 'The scan was cancelled.', zh: '平台已经取消.'},
    3: {key: 'device-busy', en: 'The scanner is busy. Restart the scanner.', zh: '装置忙碌.请重启扫描仪.'},
    4: {key: 'invalid', en: 'The scanner refused a setting as invalid.', zh: '无效的参数.'},
    5: {key: 'end-of-file', en: 'No more data from the scanner.', zh: '已到达文件尾.'},
    6: {
        key: 'paper-jam',
        en: 'Paper jam in the document feeder. Open the cover and remove the paper.',
        zh: '文档获取器阻塞.请打开盖子，取出纸张.',
    },
    7: {key: 'feeder-empty', en: 'The document feeder is empty. Load paper.', zh: '文档获取器无纸张.请放入纸张.'},
    8: {key: 'cover-open', en: "The scanner's cover is open. Close the cover.", zh: '扫描仪盖子已打开.请关闭盖子.'},
    9: {
        key: 'io-error',
        en: 'Input/output error on the scanner. Restart the computer and the scanner.',
        zh: '装置I/O时错误.请重启电脑和扫描仪.',
    },
    10: {key: 'no-memory', en: 'Out of memory. Restart the computer.', zh: '内存不足.请重启电脑.'},
    11: {key: 'access-denied', en: 'Access to the scanner was denied. Restart the computer.', zh: '资源存取被禁止.请重启电脑.'},
    12: {key: 'scanner-not-found', en: 'Scanner not found. List the scanners first.', zh: '未找到扫描仪.请先获取扫描仪.'},
    1001: {key: 'list-failed', en: 'Listing the scanners failed.', zh: '获取扫描仪设备失败'},
    1002: {key: 'options-failed', en: "Reading the scanner's settings failed.", zh: '获取参数设置失败'},
    1003: {
        key: 'no-scanner',
        en: 'No scanner found. List the scanners again or check that the scanner is connected.',
        zh: '未找到扫描仪，请先获取扫描仪设备或检查扫描仪是否正确连接',
    },
    1004: {key: 'no-scanner-chosen', en: 'No scanner chosen.', zh: '未选择扫描仪'},
    1005: {key: 'no-such-file', en: 'The file does not exist.', zh: '图像保存路径不存在'},
    1006: {key: 'file-not-allowed', en: 'The file may not be read.', zh: '图像保存路径无读写权限'},
    1007: {key: 'folder-failed', en: 'The output folder could not be created.', zh: '图像保存路径创建失败'},
    1008: {key: 'scan-failed', en: 'The scan failed.', zh: '扫描时出错'},
    1009: {key: 'scanning', en: 'A scan is running; try again when it has ended.', zh: '正在进行扫描，无法进行其他操作'},
    1010: {key: 'busy', en: 'The service is busy with another request.', zh: '正在进行处理，无法进行其他操作'},
    1011: {key: 'disconnected', en: 'The connection to the service was lost.', zh: '连接已断开'},
    1012: {
        key: 'one-client',
        en: 'Another page is using the scanner service; it accepts one page at a time.',
        zh: '服务端只允许一个客户端进行连接',
    },
    1013: {key: 'invalid-settings', en: 'The scan settings are not valid.', zh: '扫描时验证扫描参数错误'},
    1014: {key: 'tls-failed', en: 'Secure connections (wss://) could not be started.', zh: '开启SSL错误'},
    1015: {key: 'preview-size', en: 'The preview size must be a whole number from 16 to 1024.', zh: '预览尺寸无效'},
    1016: {key: 'no-preview', en: 'No preview can be made of this file.', zh: '无法生成该文件的预览'},
    2001: {key: 'ok', en: 'Done.', zh: '操作成功'},
    2002: {key: 'page-done', en: 'One page scanned.', zh: '扫描完一张图像'},
    2003: {key: 'document-done', en: 'All pages scanned; the document is ready.', zh: '扫描完所有图像，已生成多页文件'},
    2004: {key: 'all-done', en: 'All pages scanned.', zh: '扫描完所有图像'},
    2005: {key: 'devices', en: 'Scanner list received.', zh: '获取扫描仪列表成功'},
    2006: {key: 'options', en: "Scanner's settings received.", zh: '获取参数设置成功'},
    2007: {key: 'base64', en: 'File received.', zh: '转换base64字符串成功'},
});

/** A code the table does not know. */
const UNKNOWN = {key: 'unknown', en: 'Unknown error.', zh: '未知错误'};

/**
 * The client's own messages; "{name}" marks a value filled in.
 * @type {Readonly<Record<string, {en: string, zh: string}>>}
 */
export const CLIENT_MESSAGES = Object.freeze({
    unreachable: {
        en: 'korvexd is not reachable at {url}. Is it running? Start it (bash scripts/run.sh, or systemctl --user start korvexd) and check the address and port.',
        zh: '无法连接到 {url} 上的 korvexd。请确认服务已启动（bash scripts/run.sh 或 systemctl --user start korvexd），并检查地址和端口。',
    },
    'unreachable-or-refused': {
        en: 'korvexd is not reachable at {url}. Is it running? Start it (bash scripts/run.sh, or systemctl --user start korvexd) and check the address and port. If it runs and its Config.ini sets AllowedOrigins, this page\'s origin {origin} must be in that list.',
        zh: '无法连接到 {url} 上的 korvexd。请确认服务已启动（bash scripts/run.sh 或 systemctl --user start korvexd），并检查地址和端口。若服务在运行且 Config.ini 设置了 AllowedOrigins，此页面的来源 {origin} 必须在该列表中。',
    },
    'tls-untrusted': {
        en: 'The secure connection to {url} failed, but korvexd answers on {plain}. This browser does not trust the certificate (or wss:// is off because no certificate is configured). Open {https} once and accept the certificate, or connect to {plain}.',
        zh: '到 {url} 的安全连接失败，但 korvexd 在 {plain} 上有应答。浏览器不信任其证书（或未配置证书，wss:// 未开启）。请先打开 {https} 并接受证书，或改用 {plain}。',
    },
    'origin-refused': {
        en: 'korvexd at {url} refused this page during the handshake (HTTP 403): its origin {origin} is not in the AllowedOrigins list of Config.ini.',
        zh: '{url} 上的 korvexd 在握手时拒绝了此页面（HTTP 403）：其来源 {origin} 不在 Config.ini 的 AllowedOrigins 列表中。',
    },
    'handshake-refused': {
        en: 'Something answers at {url} but refused the WebSocket connection: korvexd refuses pages whose origin ({origin}) is not in the AllowedOrigins list of its Config.ini, or another program uses that port.',
        zh: '{url} 上有程序应答，但拒绝了 WebSocket 连接：korvexd 会拒绝来源（{origin}）不在其 Config.ini 的 AllowedOrigins 列表中的页面，或者该端口被其他程序占用。',
    },
    'local-network-denied': {
        en: 'The browser blocked this page from reaching {url}: the permission to access devices on the local network is denied. Allow "Local network access" for this site in the site settings (the icon left of the address bar), then reload.',
        zh: '浏览器阻止此页面访问 {url}：访问本地网络设备的权限被拒绝。请在网站设置（地址栏左侧的图标）中为此网站允许"本地网络访问"，然后重新加载。',
    },
    'no-websocket': {
        en: 'This JavaScript runtime has no WebSocket. Use Node.js 22 or later, start Node.js 20 or 21 with --experimental-websocket, or pass an implementation: new KorvexClient(url, {WebSocket}).',
        zh: '此 JavaScript 运行环境没有 WebSocket。请使用 Node.js 22 或更高版本，或以 --experimental-websocket 启动 Node.js 20/21，或传入实现：new KorvexClient(url, {WebSocket})。',
    },
    'no-answer': {
        en: 'korvexd at {url} did not answer within {seconds} s.',
        zh: '{url} 上的 korvexd 在 {seconds} 秒内没有应答。',
    },
    'closed-early': {
        en: 'korvexd at {url} closed the connection before greeting (code {code}).',
        zh: '{url} 上的 korvexd 在问候之前关闭了连接（代码 {code}）。',
    },
    'lost': {
        en: 'The connection to korvexd at {url} was lost.',
        zh: '与 {url} 上的 korvexd 的连接已断开。',
    },
    'cancelled-by-disconnect': {
        en: 'The scan was stopped by closing the connection (this korvexd has no cancel command); it ends after the page in progress.',
        zh: '已通过断开连接停止扫描（此版本的 korvexd 没有取消命令）；当前页完成后结束。',
    },
    'protocol': {en: 'The service sent a reply this page cannot read: {detail}', zh: '服务返回了无法读取的应答：{detail}'},
    // Problems of scan settings.
    'settings-unknown': {en: '"{option}" is not an option of {scanner}.', zh: '"{option}" 不是 {scanner} 的选项。'},
    'settings-suggest': {en: ' Did you mean "{suggestion}"?', zh: ' 是否指 "{suggestion}"？'},
    'settings-absent': {
        en: '{scanner} has no option "{option}".',
        zh: '{scanner} 没有选项 "{option}"。',
    },
    'settings-not-settable': {
        en: '"{option}" cannot be set by software on {scanner}.',
        zh: '{scanner} 的 "{option}" 不能由软件设置。',
    },
    'settings-number': {
        en: '"{option}" needs a number{unit}, not "{value}".',
        zh: '"{option}" 需要数字{unit}，而不是 "{value}"。',
    },
    'settings-integer': {
        en: '"{option}" needs a whole number{unit}, not "{value}".',
        zh: '"{option}" 需要整数{unit}，而不是 "{value}"。',
    },
    'settings-range': {
        en: '"{option}" must be from {min} to {max}{unit}, not {value}.',
        zh: '"{option}" 必须在 {min} 到 {max}{unit} 之间，而不是 {value}。',
    },
    'settings-list': {
        en: '"{option}" must be one of {choices}, not "{value}".',
        zh: '"{option}" 必须是 {choices} 之一，而不是 "{value}"。',
    },
    'settings-bool': {
        en: '"{option}" must be yes or no, not "{value}".',
        zh: '"{option}" 必须是 yes 或 no，而不是 "{value}"。',
    },
    'settings-ignored': {
        en: 'korvexd does not pass "{option}" to {family} scanners; the setting has no effect.',
        zh: 'korvexd 不会把 "{option}" 传给 {family} 扫描仪；此设置无效。',
    },
    'settings-condition': {
        en: '"{option}" is used only when {condition}; the setting has no effect.',
        zh: '"{option}" 只在 {condition} 时使用；此设置无效。',
    },
    'settings-no-family': {
        en: 'korvexd passes no scanner options to {scanner}; "{option}" has no effect.',
        zh: 'korvexd 不向 {scanner} 传递任何扫描仪选项；"{option}" 无效。',
    },
    'settings-summary': {en: 'The scan settings have {count} problem(s): {list}', zh: '扫描设置有 {count} 个问题：{list}'},
    'condition-equal': {en: '{option} is {value}', zh: '{option} 为 {value}'},
    'condition-not-equal': {en: '{option} is not {value}', zh: '{option} 不为 {value}'},
    'condition-and': {en: ' and ', zh: '且'},
});

/**
 * The language for a BCP 47 tag: "zh…" is Chinese, anything else English.
 * @param {string|null|undefined} tag
 * @returns {Lang}
 */
export function languageOf(tag) {
    return typeof tag === 'string' && /^zh\b/i.test(tag) ? 'zh' : 'en';
}

/** The language of the browser (English where there is none, as in Node.js). */
export function defaultLanguage() {
    const nav = /** @type {any} */ (globalThis).navigator;
    return languageOf(nav && typeof nav.language === 'string' ? nav.language : 'en');
}

/**
 * The table entry of a result code.
 * @param {number} code
 * @returns {CodeMessage}
 */
export function codeMessage(code) {
    return Object.hasOwn(CODE_MESSAGES, code) ? CODE_MESSAGES[code] : UNKNOWN;
}

/**
 * The message of a result code in a language.
 * @param {number} code
 * @param {Lang} lang
 */
export function messageFor(code, lang) {
    return codeMessage(code)[lang];
}

/**
 * One of the client's own messages with its values filled in.
 * @param {string} key
 * @param {Lang} lang
 * @param {Record<string, string|number>} [values]
 */
export function clientMessage(key, lang, values = {}) {
    const entry = CLIENT_MESSAGES[key];
    const text = entry ? entry[lang] : key;
    return text.replace(/\{(\w+)\}/g, (whole, name) =>
        Object.hasOwn(values, name) ? String(values[name]) : whole,
    );
}
