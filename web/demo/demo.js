// The demo page: connects to korvexd, lists the scanners, builds a form from the chosen
// scanner's options, scans and shows the pages as they arrive.
//
// Query parameters: ws=<service URL> (default ws://127.0.0.1:23165), autoconnect=0.
import {KorvexClient, dataUrl} from '../korvex.js';
import {controlsFor, optionSettings} from './optionform.js';
import {base64Bytes, decodePnm} from '../pnm.js';

const THUMB_SIDE = 400;

const $ = (id) => document.getElementById(id);
const ui = {
    connection: $('connection'),
    url: $('url'),
    home: $('home'),
    status: $('status'),
    error: $('error'),
    scanner: $('scanner'),
    refresh: $('refresh'),
    format: $('format'),
    folder: $('folder'),
    prefix: $('prefix'),
    showbase64: $('showbase64'),
    deletebefore: $('deletebefore'),
    options: $('options'),
    scan: $('scan'),
    document: $('document'),
    docLink: $('doc-link'),
    pages: $('pages'),
};

/** @type {KorvexClient|null} */
let client = null;
/** @type {import('./optionform.js').Control[]} */
let controls = [];
let scanning = false;

/**
 * @param {string} state  data-state of the status line, for styling and for tests
 * @param {string} text
 */
function setStatus(state, text) {
    ui.status.dataset.state = state;
    ui.status.textContent = text;
}

/** Shows an error of the service (its code and message) or of the page. */
function showError(error) {
    ui.error.hidden = false;
    ui.error.dataset.code = error.code === undefined ? '' : String(error.code);
    ui.error.textContent =
        error.code === undefined ? error.message : `${error.message} (${error.code})`;
}

function clearError() {
    ui.error.hidden = true;
    ui.error.dataset.code = '';
    ui.error.textContent = '';
}

function updateButtons() {
    const ready = client !== null && client.state === 'ready';
    ui.refresh.disabled = !ready || scanning;
    ui.scanner.disabled = !ready || scanning || ui.scanner.options.length === 0;
    const loading = ui.options.dataset.loading === 'true';
    ui.scan.disabled = !ready || scanning || loading || ui.scanner.value === '';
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

/** One form row: label, input (a slider beside the number for ranges) and unit. */
function rowFor(control) {
    const id = `option-${control.name}`;
    const label = document.createElement('label');
    label.htmlFor = id;
    label.textContent = control.name;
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
        slider.setAttribute('aria-label', control.name);
        slider.addEventListener('input', () => (input.value = slider.value));
        input.addEventListener('input', () => (slider.value = input.value));
        box.append(slider);
    }
    box.append(input);
    if (control.unit) {
        const unit = document.createElement('span');
        unit.className = 'unit';
        unit.textContent = control.unit;
        box.append(unit);
    }
    if (control.disabled) {
        label.className = 'inactive';
        box.classList.add('inactive');
    }
    return [label, box];
}

function showOptions(options) {
    controls = controlsFor(options);
    ui.options.replaceChildren(...controls.flatMap(rowFor));
}

/** Current form values by option name; checkboxes as "yes"/"no". */
function formValues() {
    const values = {};
    for (const input of ui.options.querySelectorAll('[data-option]'))
        values[input.dataset.option] =
            input.type === 'checkbox' ? (input.checked ? 'yes' : 'no') : input.value;
    return values;
}

/** Puts an image, a decoded PNM or a placeholder into a page's figure. */
function showThumbnail(figure, format, base64) {
    let view;
    if (format === 'jpg' || format === 'png') {
        view = new Image();
        view.src = dataUrl(format, base64);
        view.alt = figure.dataset.path;
        figure.dataset.thumb = 'image';
    } else if (format === 'pnm') {
        const {width, height, rgba} = decodePnm(base64Bytes(base64), THUMB_SIDE);
        view = document.createElement('canvas');
        view.width = width;
        view.height = height;
        view.getContext('2d').putImageData(new ImageData(rgba, width, height), 0, 0);
        figure.dataset.thumb = 'image';
    } else {
        view = placeholder(format.toUpperCase());
        figure.dataset.thumb = 'placeholder';
    }
    figure.firstChild.replaceWith(view);
}

function placeholder(text) {
    const box = document.createElement('div');
    box.className = 'placeholder';
    box.textContent = text;
    return box;
}

/** Adds the figure of a page as it arrives; without the image in the reply, asks for it. */
function addPage(page) {
    const figure = document.createElement('figure');
    figure.className = 'page';
    figure.dataset.index = String(ui.pages.children.length);
    figure.dataset.format = page.format;
    figure.dataset.path = page.path;
    figure.dataset.thumb = 'loading';
    const caption = document.createElement('figcaption');
    caption.textContent = page.path;
    figure.append(placeholder('…'), caption);
    ui.pages.append(figure);
    ui.pages.dataset.count = String(ui.pages.children.length);
    const show = (base64) => {
        try {
            showThumbnail(figure, page.format, base64);
        } catch (e) {
            figure.firstChild.replaceWith(placeholder(page.format.toUpperCase()));
            figure.dataset.thumb = 'failed';
        }
    };
    if (page.base64 !== null) {
        show(page.base64);
    } else if (['jpg', 'png', 'pnm'].includes(page.format)) {
        // Queued behind the scan: the service runs one command at a time.
        client.fileBase64(page.path).then(show, () => (figure.dataset.thumb = 'failed'));
    } else {
        show('');
    }
}

/** Shows the document of a one-document job, linked to its bytes once they are fetched. */
function showDocument(document_) {
    ui.document.hidden = false;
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
}

async function scan() {
    clearError();
    clearResults();
    const settings = {
        ...optionSettings(controls, formValues()),
        filetype: ui.format.value,
        filepath: ui.folder.value,
        fileprefix: ui.prefix.value,
        showbase64: ui.showbase64.checked,
        deletefilesbeforescan: ui.deletebefore.checked,
    };
    scanning = true;
    updateButtons();
    setStatus('scanning', `Scanning on ${ui.scanner.value}…`);
    try {
        const result = await client.scan(ui.scanner.value, settings, {onPage: addPage});
        if (result.document) showDocument(result.document);
        const count = result.document ? 'one document' : `${result.pages.length} page(s)`;
        setStatus('done', `${result.message} (${count})`);
    } catch (e) {
        showError(e);
        setStatus('error', `Scan failed: ${e.message}`);
    } finally {
        scanning = false;
        updateButtons();
    }
}

function connect() {
    if (client) client.close();
    clearError();
    const url = ui.url.value.trim();
    client = new KorvexClient(url);
    const own = client;
    const stale = () => own !== client;
    own.on('state', ({state}) => {
        if (stale()) return;
        if (state === 'connecting') setStatus('connecting', `Connecting to ${url}…`);
        if (state === 'closed' && ui.status.dataset.state !== 'refused')
            setStatus('closed', 'Not connected');
        updateButtons();
    });
    own.on('ready', ({home}) => {
        if (stale()) return;
        ui.home.textContent = home ? `home: ${home}` : '';
        setStatus('ready', 'Connected');
        clearError();
        updateButtons();
    });
    own.on('devices', ({devices, code, message, source}) => {
        if (stale()) return;
        showDevices(devices);
        if (source === 'hotplug' && !scanning)
            setStatus('ready', `Scanner list changed: ${message} (${code})`);
        else if (devices.length === 0) setStatus('ready', `${message} (${code})`);
    });
    own.on('reconnecting', ({attempt, delay}) => {
        if (stale()) return;
        setStatus(
            'reconnecting',
            `Connection lost; retry ${attempt} in ${(delay / 1000).toFixed(1)} s`,
        );
    });
    own.on('refused', (error) => {
        if (stale()) return;
        setStatus('refused', 'Refused: another page is using the scanner service');
        showError(error);
    });
    own.connect().catch((e) => {
        if (!stale()) showError(e);
    });
}

ui.connection.addEventListener('submit', (event) => {
    event.preventDefault();
    connect();
});
ui.scanner.addEventListener('change', () => {
    clearError();
    loadOptions();
    updateButtons();
});
ui.refresh.addEventListener('click', () => {
    clearError();
    client.listDevices().catch(showError);
});
ui.scan.addEventListener('click', scan);

const params = new URLSearchParams(location.search);
ui.url.value = params.get('ws') || 'ws://127.0.0.1:23165';
if (params.get('autoconnect') !== '0') connect();
