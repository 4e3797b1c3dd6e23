// The demo page: connects to korvexd, lists the scanners, builds a form from the chosen
// scanner's options (grouped and ordered as the service passes them), scans with a page
// counter and a Cancel button, and shows small thumbnails of the pages as they arrive.
//
// Query parameters: ws=<service URL> (default ws://127.0.0.1:23165), lang=en|zh,
// autoconnect=0.
import {CODE_MESSAGES, ConnectionError, KorvexClient, SettingsError, languageOf} from '../korvex.js';
import {base64Bytes} from '../pnm.js';
import {formGroups, optionSettings} from './optionform.js';

const THUMB_SIZE = 320;

/** The page's own texts. */
const TEXT = {
    en: {
        title: 'korvex scanning demo',
        service: 'Service',
        connect: 'Connect',
        language: 'Language',
        scan: 'Scan',
        cancel: 'Cancel',
        scanner: 'Scanner',
        refresh: 'Refresh list',
        output: 'Output',
        format: 'Format',
        'fmt-jpg': 'JPEG, one file per page',
        'fmt-png': 'PNG, one file per page',
        'fmt-tiff': 'TIFF, one file per page',
        'fmt-pnm': 'PNM, one file per page',
        'fmt-pdf': 'PDF, one file per page',
        'fmt-mulpdf': 'PDF, one document',
        'fmt-multiff': 'TIFF, one multi-page document',
        folder: 'Folder',
        'folder-hint': "service's temporary folder",
        prefix: 'File name prefix',
        showbase64: "Send each page's image with its reply",
        deletebefore: 'Delete earlier scans in the folder first',
        options: 'Scanner options',
        pages: 'Pages',
        document: 'Document:',
        partial: 'Document of the pages scanned before the failure:',
        default: '(scanner default)',
        idle: 'Not connected',
        connecting: 'Connecting to {url}…',
        connected: 'Connected',
        retry: 'Not connected; trying again in {s} s',
        refusedStatus: 'Refused: another page is using the scanner service',
        scanning: 'Scanning on {scanner}…',
        counter: 'Page {n}',
        done: '{message} ({count})',
        onePerPage: '{n} page(s)',
        oneDocument: 'one document',
        failed: 'Scan failed',
        cancelling: 'Cancelling…',
        cancelled: 'Scan cancelled',
        home: "Home folder of the service's user: {home}",
        devicesChanged: 'Scanner list changed',
    },
    zh: {
        title: 'korvex 扫描演示',
        service: '服务',
        connect: '连接',
        language: '语言',
        scan: '扫描',
        cancel: '取消',
        scanner: '扫描仪',
        refresh: '刷新列表',
        output: '输出',
        format: '格式',
        'fmt-jpg': 'JPEG，每页一个文件',
        'fmt-png': 'PNG，每页一个文件',
        'fmt-tiff': 'TIFF，每页一个文件',
        'fmt-pnm': 'PNM，每页一个文件',
        'fmt-pdf': 'PDF，每页一个文件',
        'fmt-mulpdf': 'PDF，一个文档',
        'fmt-multiff': 'TIFF，一个多页文档',
        folder: '文件夹',
        'folder-hint': '服务的临时文件夹',
        prefix: '文件名前缀',
        showbase64: '每页的图像随应答发送',
        deletebefore: '先删除文件夹中以前的扫描',
        options: '扫描仪选项',
        pages: '页面',
        document: '文档：',
        partial: '出错前已扫描页面的文档：',
        default: '（扫描仪默认）',
        idle: '未连接',
        connecting: '正在连接 {url}…',
        connected: '已连接',
        retry: '未连接；{s} 秒后重试',
        refusedStatus: '被拒绝：另一个页面正在使用扫描服务',
        scanning: '正在 {scanner} 上扫描…',
        counter: '第 {n} 页',
        done: '{message}（{count}）',
        onePerPage: '{n} 页',
        oneDocument: '一个文档',
        failed: '扫描失败',
        cancelling: '正在取消…',
        cancelled: '扫描已取消',
        home: '服务用户的主文件夹：{home}',
        devicesChanged: '扫描仪列表已变化',
    },
};

const $ = (id) => document.getElementById(id);
const ui = {
    connection: $('connection'),
    url: $('url'),
    lang: $('lang'),
    home: $('home'),
    status: $('status'),
    error: $('error'),
    counter: $('counter'),
    scanner: $('scanner'),
    refresh: $('refresh'),
    format: $('format'),
    folder: $('folder'),
    prefix: $('prefix'),
    showbase64: $('showbase64'),
    deletebefore: $('deletebefore'),
    options: $('options'),
    scan: $('scan'),
    cancel: $('cancel'),
    document: $('document'),
    docLink: $('doc-link'),
    pages: $('pages'),
};

/** @type {KorvexClient|null} */
let client = null;
/** @type {import('./optionform.js').Control[]} */
let controls = [];
/** @type {import('../korvex.js').OptionDoc[]} */
let optionDoc = [];
/** @type {AbortController|null} */
let scanning = null;
/** @type {'en'|'zh'} */
let lang = 'en';
/** The status line as a text key and its values, so a change of language can redo it. */
let status = {state: 'idle', key: 'idle', values: {}};
/** The errors shown, so a change of language can redo them. */
let shownErrors = [];

/**
 * A text of the page in the chosen language.
 * @param {string} key
 * @param {Record<string, string|number>} [values]
 */
function t(key, values = {}) {
    return TEXT[lang][key].replace(/\{(\w+)\}/g, (_, name) => String(values[name] ?? ''));
}

/**
 * @param {string} state  data-state of the status line, for styling and for tests
 * @param {string} key
 * @param {Record<string, string|number>} [values]
 */
function setStatus(state, key, values = {}) {
    status = {state, key, values};
    ui.status.dataset.state = state;
    ui.status.textContent = t(key, values);
}

/** One error as its lines: the message in the chosen language, one per settings problem. */
function errorLines(error) {
    if (error instanceof SettingsError) return error.problems.map((p) => p.message);
    const entry = CODE_MESSAGES[error.code];
    return [entry && entry.key === error.key ? entry[lang] : error.message];
}

/** Shows errors, one line each, and keeps them for a change of language. */
function showError(error) {
    shownErrors = [error];
    renderErrors();
}

function renderErrors() {
    const error = shownErrors[0];
    ui.error.hidden = !error;
    ui.error.dataset.code = error && error.code !== undefined ? String(error.code) : '';
    ui.error.dataset.key = error?.key ?? '';
    ui.error.replaceChildren(
        ...(error ? errorLines(error) : []).map((line) => {
            const p = document.createElement('p');
            p.textContent = line;
            return p;
        }),
    );
}

function clearError() {
    shownErrors = [];
    renderErrors();
}

function updateButtons() {
    const ready = client !== null && client.state === 'ready';
    ui.refresh.disabled = !ready || scanning !== null;
    ui.scanner.disabled = !ready || scanning !== null || ui.scanner.options.length === 0;
    const loading = ui.options.dataset.loading === 'true';
    ui.scan.disabled = !ready || scanning !== null || loading || ui.scanner.value === '';
    ui.cancel.disabled = scanning === null;
}

/** Fills the scanner list, keeping the chosen scanner when it is still there. */
function showDevices(devices) {
    const before = ui.scanner.value;
    ui.scanner.replaceChildren(
        ...devices.map((d) => new Option(d.name, d.name, false, d.name === before)),
    );
    ui.scanner.dataset.count = String(devices.length);
    updateButtons();
    if (devices.length === 0) {
        showOptions([]);
        ui.options.dataset.scanner = '';
    } else if (ui.scanner.value !== before || ui.options.dataset.scanner !== ui.scanner.value) {
        loadOptions();
    }
}

async function loadOptions() {
    const scanner = ui.scanner.value;
    if (!client || scanner === '') return;
    ui.options.dataset.scanner = scanner;
    ui.options.dataset.loading = 'true';
    updateButtons();
    try {
        const {options} = await client.getOptions(scanner);
        if (ui.options.dataset.scanner === scanner) showOptions(options);
    } catch (e) {
        showError(e);
        showOptions([]);
    } finally {
        if (ui.options.dataset.scanner === scanner) delete ui.options.dataset.loading;
        updateButtons();
    }
}

/** Builds the input element of one control. */
function inputFor(control) {
    if (control.kind === 'select') {
        const select = document.createElement('select');
        if (control.value === '') select.add(new Option(t('default'), '', true, true));
        for (const c of control.choices)
            select.add(new Option(c.label, c.value, false, c.value === control.value));
        return select;
    }
    const input = document.createElement('input');
    if (control.kind === 'checkbox') {
        input.type = 'checkbox';
        input.checked = control.value === 'yes';
        return input;
    }
    input.type = control.kind === 'text' ? 'text' : 'number';
    if (control.min !== undefined) input.min = control.min;
    if (control.max !== undefined) input.max = control.max;
    if (control.step !== undefined) input.step = control.step;
    input.value = control.value;
    return input;
}

/** One form field: label (title and unit), input (a slider beside ranges) and a note. */
function fieldFor(control) {
    const id = `option-${control.name}`;
    const field = document.createElement('div');
    field.className = 'field';
    field.dataset.field = control.name;
    const label = document.createElement('label');
    label.htmlFor = id;
    label.textContent = control.title || control.name;
    label.title = control.name;
    if (control.unit) {
        const unit = document.createElement('span');
        unit.className = 'unit';
        unit.textContent = ` (${control.unit})`;
        label.append(unit);
    }
    const box = document.createElement('div');
    box.className = 'control';
    const input = inputFor(control);
    input.id = id;
    input.dataset.option = control.name;
    input.disabled = control.disabled;
    if (control.kind === 'range') {
        const slider = document.createElement('input');
        slider.type = 'range';
        slider.min = control.min;
        slider.max = control.max;
        slider.step = control.step;
        slider.value = control.value === '' ? control.min : control.value;
        slider.disabled = control.disabled;
        slider.tabIndex = -1; // the number field beside it takes the keyboard
        slider.setAttribute('aria-hidden', 'true');
        slider.addEventListener('input', () => {
            input.value = slider.value;
            updateWaiting();
        });
        input.addEventListener('input', () => (slider.value = input.value));
        box.append(slider);
    }
    box.append(input);
    field.append(label, box);
    if (control.note) {
        const note = document.createElement('p');
        note.className = 'note';
        note.id = `${id}-note`;
        note.textContent = control.note;
        input.setAttribute('aria-describedby', note.id);
        field.append(note);
    }
    if (control.disabled) field.classList.add('unused');
    return field;
}

function showOptions(options) {
    optionDoc = options;
    const scanner = ui.options.dataset.scanner || ui.scanner.value;
    const groups = formGroups(scanner, options, lang);
    controls = groups.flatMap((g) => g.controls);
    ui.options.replaceChildren(
        ...groups.map((group) => {
            const details = document.createElement('details');
            details.open = group.open;
            details.dataset.group = group.id;
            const summary = document.createElement('summary');
            summary.textContent = group.title;
            const fields = document.createElement('div');
            fields.className = 'fields';
            fields.append(...group.controls.map(fieldFor));
            details.append(summary, fields);
            return details;
        }),
    );
    updateWaiting();
}

/** Current form values by option name; checkboxes as "yes"/"no". */
function formValues() {
    const values = {};
    for (const input of ui.options.querySelectorAll('[data-option]'))
        values[input.dataset.option] =
            input.type === 'checkbox' ? (input.checked ? 'yes' : 'no') : input.value;
    return values;
}

/** Marks the dependent fields whose conditions the form does not meet now. */
function updateWaiting() {
    const sent = optionSettings(ui.options.dataset.scanner, controls, formValues());
    for (const control of controls) {
        const field = ui.options.querySelector(`[data-field="${CSS.escape(control.name)}"]`);
        field?.classList.toggle('waiting', control.dependent && !(control.name in sent));
    }
}

function placeholder(text) {
    const box = document.createElement('div');
    box.className = 'placeholder';
    box.textContent = text;
    return box;
}

/** Adds the figure of a page as it arrives and replaces its image by a small thumbnail. */
function addPage(page) {
    const figure = document.createElement('figure');
    figure.className = 'page';
    figure.dataset.index = String(ui.pages.children.length);
    figure.dataset.format = page.format;
    figure.dataset.path = page.path;
    figure.dataset.thumb = 'loading';
    const caption = document.createElement('figcaption');
    caption.textContent = page.path.split('/').pop();
    caption.title = page.path;
    figure.append(placeholder('…'), caption);
    ui.pages.append(figure);
    ui.pages.dataset.count = String(ui.pages.children.length);
    ui.counter.dataset.count = ui.pages.dataset.count;
    ui.counter.textContent = t('counter', {n: ui.pages.children.length});
    if (!['jpg', 'png', 'pnm', 'tiff', 'tif', 'pdf'].includes(page.format)) {
        figure.firstChild.replaceWith(placeholder(page.format.toUpperCase()));
        figure.dataset.thumb = 'placeholder';
        return;
    }
    // Without the image in the reply (the default), the service's small preview is asked for,
    // so the page's file never crosses the connection; the request waits behind the scan, since
    // the service runs one command at a time.
    client.thumbnail(page, {maxSize: THUMB_SIZE}).then(
        (thumb) => {
            const image = new Image(thumb.width, thumb.height);
            image.src = thumb.url;
            image.alt = page.path.split('/').pop();
            figure.firstChild.replaceWith(image);
            figure.dataset.thumb = 'image';
            figure.dataset.thumbBytes = String(thumb.url.length);
            page.base64 = null; // the page's file is no longer needed here
        },
        () => {
            figure.firstChild.replaceWith(placeholder(page.format.toUpperCase()));
            figure.dataset.thumb = 'failed';
        },
    );
}

/** Shows a job's document, linked to its bytes once they are fetched. */
function showDocument(document_, partial = false) {
    ui.document.hidden = false;
    ui.document.firstElementChild.textContent = t(partial ? 'partial' : 'document');
    ui.document.dataset.partial = String(partial);
    ui.docLink.textContent = document_.path;
    ui.docLink.href = `file://${document_.path}`;
    ui.docLink.dataset.path = document_.path;
    ui.docLink.dataset.format = document_.format;
    ui.docLink.dataset.ready = 'false';
    client.fileBase64(document_.path).then((base64) => {
        if (ui.docLink.dataset.path !== document_.path || base64 === '') return;
        const type = document_.format === 'pdf' ? 'application/pdf' : 'image/tiff';
        const blob = new Blob([base64Bytes(base64)], {type});
        ui.docLink.href = URL.createObjectURL(blob);
        ui.docLink.download = document_.path.split('/').pop();
        ui.docLink.dataset.ready = 'true';
    }, showError);
}

function clearResults() {
    if (ui.docLink.href.startsWith('blob:')) URL.revokeObjectURL(ui.docLink.href);
    ui.document.hidden = true;
    ui.docLink.removeAttribute('href');
    ui.docLink.removeAttribute('download');
    ui.docLink.textContent = '';
    delete ui.docLink.dataset.path;
    ui.pages.replaceChildren();
    ui.pages.dataset.count = '0';
    ui.counter.dataset.count = '0';
    ui.counter.textContent = '';
}

async function scan() {
    clearError();
    clearResults();
    const format = ui.format.value;
    const scanner = ui.scanner.value;
    const settings = {
        ...optionSettings(scanner, controls, formValues()),
        filetype: format,
        filepath: ui.folder.value,
        fileprefix: ui.prefix.value,
        showbase64: ui.showbase64.checked,
        deletefilesbeforescan: ui.deletebefore.checked,
        // Pages of document jobs are shown as they come (a service without the setting
        // ignores it).
        pagereplies: format === 'mulpdf' || format === 'multiff' ? true : undefined,
    };
    scanning = new AbortController();
    updateButtons();
    setStatus('scanning', 'scanning', {scanner});
    try {
        const result = await client.scan(scanner, settings, {
            onPage: addPage,
            signal: scanning.signal,
        });
        if (result.document) showDocument(result.document);
        const count = result.document
            ? t('oneDocument')
            : t('onePerPage', {n: result.pages.length});
        setStatus('done', 'done', {message: result.message.replace(/[.。]$/, ''), count});
    } catch (e) {
        showError(e);
        setStatus('error', e.key === 'cancelled' || e.key === 'cancelled-by-disconnect' ? 'cancelled' : 'failed');
        if (e.document) showDocument(e.document, true);
    } finally {
        scanning = null;
        updateButtons();
    }
}

function cancel() {
    if (!scanning) return;
    scanning.abort();
    ui.cancel.disabled = true;
    setStatus('scanning', 'cancelling');
}

function connect() {
    if (client) client.close();
    clearError();
    const url = ui.url.value.trim();
    client = new KorvexClient(url, {lang});
    const own = client;
    const stale = () => own !== client;
    own.on('state', ({state}) => {
        if (stale()) return;
        if (state === 'connecting') setStatus('connecting', 'connecting', {url});
        if (state === 'closed' && ui.status.dataset.state !== 'refused') setStatus('closed', 'idle');
        updateButtons();
    });
    own.on('ready', ({home}) => {
        if (stale()) return;
        ui.home.textContent = home ? t('home', {home}) : '';
        ui.home.dataset.home = home;
        setStatus('ready', 'connected');
        // A connection problem is over; the end of a scan stays in view.
        if (shownErrors[0] instanceof ConnectionError) clearError();
        updateButtons();
    });
    own.on('devices', ({devices, message, source}) => {
        if (stale()) return;
        showDevices(devices);
        if (source === 'hotplug' && !scanning) setStatus('ready', 'devicesChanged');
        else if (devices.length === 0) setStatus('ready', 'connected');
        if (devices.length === 0) ui.status.textContent += ` — ${message}`;
    });
    own.on('reconnecting', ({delay}) => {
        if (stale()) return;
        setStatus('reconnecting', 'retry', {s: (delay / 1000).toFixed(0)});
    });
    own.on('diagnosis', (error) => {
        if (!stale()) showError(error);
    });
    own.on('refused', (error) => {
        if (stale()) return;
        setStatus('refused', 'refusedStatus');
        showError(error);
    });
    own.connect().catch((e) => {
        if (!stale()) showError(e);
    });
}

/** Puts the page's texts into the chosen language. */
function applyLanguage(tag) {
    lang = languageOf(tag);
    document.documentElement.lang = lang === 'zh' ? 'zh-CN' : 'en';
    ui.lang.value = lang;
    for (const element of document.querySelectorAll('[data-text]'))
        element.textContent = t(element.dataset.text);
    for (const element of document.querySelectorAll('[data-placeholder]'))
        element.placeholder = t(element.dataset.placeholder);
    document.title = t('title');
    client?.setLanguage(lang);
    setStatus(status.state, status.key, status.values);
    if (ui.home.dataset.home) ui.home.textContent = t('home', {home: ui.home.dataset.home});
    if (ui.counter.dataset.count !== '0')
        ui.counter.textContent = t('counter', {n: ui.counter.dataset.count});
    renderErrors();
    if (optionDoc.length) {
        const values = formValues();
        showOptions(optionDoc);
        for (const input of ui.options.querySelectorAll('[data-option]')) {
            const value = values[input.dataset.option];
            if (input.type === 'checkbox') input.checked = value === 'yes';
            else if (value !== undefined) input.value = value;
        }
        updateWaiting();
    }
}

ui.connection.addEventListener('submit', (event) => {
    event.preventDefault();
    connect();
});
ui.lang.addEventListener('change', () => applyLanguage(ui.lang.value));
ui.scanner.addEventListener('change', () => {
    clearError();
    loadOptions();
    updateButtons();
});
ui.options.addEventListener('change', updateWaiting);
ui.refresh.addEventListener('click', () => {
    clearError();
    client.listDevices().catch(showError);
});
ui.scan.addEventListener('click', scan);
ui.cancel.addEventListener('click', cancel);

const params = new URLSearchParams(location.search);
ui.url.value = params.get('ws') || 'ws://127.0.0.1:23165';
applyLanguage(params.get('lang') || navigator.language || 'en');
if (params.get('autoconnect') !== '0') connect();
