// The client's tables against the service's sources, and the checks of scan settings against
// a scanner's option document and the family rules.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {readFileSync, readdirSync, statSync} from 'node:fs';
import {join} from 'node:path';
import {fileURLToPath} from 'node:url';
import {
    CODE_MESSAGES,
    FAMILIES,
    checkSettings,
    decodeOptionPayload,
    familyOf,
    layoutOptions,
    parseReply,
    placedSettings,
} from '../../web/korvex.js';
import {replies} from './support.mjs';

const top = fileURLToPath(new URL('../../', import.meta.url));

/** Every C++ source below a folder. */
function sources(dir) {
    return readdirSync(dir).flatMap((name) => {
        const path = join(dir, name);
        if (statSync(path).isDirectory()) return sources(path);
        return /\.(cpp|h)$/.test(name) ? [path] : [];
    });
}

/**
 * The service's message catalogues, read from its sources wherever they live: every
 * `{code, "text"}` pair whose text is Chinese.
 */
function serviceCatalogue() {
    const found = new Map();
    const pair = /\{\s*(\d+)\s*,\s*"([^"\n]*[\u4e00-\u9fff][^"\n]*)"\s*\}/g;
    for (const file of sources(join(top, 'service'))) {
        for (const [, code, text] of readFileSync(file, 'utf8').matchAll(pair))
            found.set(Number(code), text);
    }
    return found;
}

test("every code of the service's catalogues has a key and both languages", () => {
    const catalogue = serviceCatalogue();
    assert.ok(catalogue.size >= 30, `found only ${catalogue.size} messages in service/`);
    const keys = new Set();
    for (const [code, text] of catalogue) {
        const entry = CODE_MESSAGES[code];
        assert.ok(entry, `no message for code ${code}`);
        assert.equal(entry.zh, text, `Chinese text of ${code} differs from the service's`);
        assert.ok(entry.en && /^[A-Z]/.test(entry.en), `English text of ${code}`);
        assert.match(entry.key, /^[a-z][a-z0-9-]*$/);
        assert.ok(!keys.has(entry.key), `key ${entry.key} used twice`);
        keys.add(entry.key);
    }
    for (const code of Object.keys(CODE_MESSAGES))
        assert.ok(catalogue.has(Number(code)), `code ${code} is not in the service's catalogue`);
    for (const [code, key] of [[6, 'paper-jam'], [8, 'cover-open'], [1010, 'busy'], [1012, 'one-client']])
        assert.equal(CODE_MESSAGES[code].key, key);
});

test("the family table matches the service's order tables", () => {
    // web/families.js is generated; the test web_families compares it with the service's table
    // byte for byte. Here: what the client reads from it.
    assert.deepEqual(FAMILIES.map((f) => f.prefix), ['dudiv', 'vuvud', 'kzmss:QV210']);
    assert.equal(familyOf('dudiv:DV6140-01').prefix, 'dudiv');
    assert.equal(familyOf('kzmss:QV210-01').prefix, 'kzmss:QV210');
    assert.equal(familyOf('kzmss:QV300-01'), null);
    const dudiv = familyOf('dudiv:x');
    const placed = (settings) => placedSettings(dudiv, settings).map(([name]) => name);
    const cases = [
        ['order of the table, not of the settings', {resolution: '300', mode: 'Gray', source: 'ADF Front'},
         ['source', 'mode', 'resolution']],
        ['bw-mode only in Lineart', {mode: 'Gray', 'bw-mode': 'iQTS'}, ['mode']],
        ['Lineart with iQTS places its sub-option', {mode: 'Lineart', 'bw-mode': 'iQTS', 'bw-iqts-sensitivity': '2', threshold: '9'},
         ['mode', 'bw-mode', 'bw-iqts-sensitivity']],
        ['page frame only with Custom paper', {'paper-size': 'Custom', 'page-width': '100'}, ['paper-size', 'page-width']],
        ['flatbed drops the paper size', {source: 'Flatbed', 'paper-size': 'A4', 'tl-x': '1'}, ['source', 'tl-x']],
        ['empty values are never placed', {mode: '', resolution: '100'}, ['resolution']],
        ['names outside the table are dropped', {'x-resolution': '100'}, []],
    ];
    for (const [name, settings, expected] of cases) assert.deepEqual(placed(settings), expected, name);
});

const sopt = decodeOptionPayload(parseReply(replies('sopt.jsonl')[0]).Data).options;
const DUDIV = 'dudiv:DV6140-01';

test('settings are checked against the option document', async (t) => {
    // [case, settings, errors as "option kind", settings sent]
    const cases = [
        ['valid settings pass', {mode: 'Gray', resolution: '300'}, [], {mode: 'Gray', resolution: '300'}],
        ['a choice in another case takes the listed spelling', {mode: 'lineart', 'bw-mode': 'iqts'}, [],
         {mode: 'Lineart', 'bw-mode': 'iQTS'}],
        ['a choice not in the list', {mode: 'Colour'}, ['mode list'], {}],
        ['not a number', {resolution: 'abc'}, ['resolution number'], {}],
        ['a fraction for a whole number', {resolution: '150.5'}, ['resolution integer'], {}],
        ['outside the range', {resolution: '1200', brightness: '-128'}, ['resolution range', 'brightness range'], {}],
        ['a unit the option accepts', {resolution: '300dpi', 'tl-x': '2cm', 'br-x': '8.5in'}, [],
         {resolution: '300dpi', 'tl-x': '2cm', 'br-x': '8.5in'}],
        ['a length beyond the range in other units', {'br-x': '9in'}, ['br-x range'], {}],
        ['a fixed value inside the range', {gamma: '2.2'}, [], {gamma: '2.2'}],
        ['unknown name, with the name meant', {resolutoin: '300'}, ['resolutoin unknown'], {}],
        ['a family option this scanner lacks', {'interval-time': '5'}, ['interval-time absent'], {}],
        ['booleans as the scanner reads them', {'get-sc-status': 'TRUE', 'get-sc-error': '0'}, [],
         {'get-sc-status': 'yes', 'get-sc-error': 'no'}],
        ['a boolean that is none', {'get-sc-status': 'maybe'}, ['get-sc-status bool'], {}],
        ['every problem at once', {mode: 'Colour', resolution: 'abc', nosuch: '1'},
         ['mode list', 'resolution number', 'nosuch unknown'], {}],
    ];
    for (const [name, settings, errors, sent] of cases) {
        await t.test(name, () => {
            const check = checkSettings(DUDIV, sopt, settings);
            assert.deepEqual(check.errors.map((p) => `${p.option} ${p.kind}`), errors);
            for (const [option, value] of Object.entries(sent)) assert.equal(check.settings[option], value);
            for (const problem of check.errors) assert.ok(problem.message.includes(problem.option));
        });
    }
    await t.test('messages say what is allowed', () => {
        const [list] = checkSettings(DUDIV, sopt, {mode: 'Colour'}).errors;
        assert.deepEqual(list.choices, ['Lineart', 'Gray', 'Color']);
        assert.equal(list.message, '"mode" must be one of Lineart, Gray, Color, not "Colour".');
        const [range] = checkSettings(DUDIV, sopt, {resolution: '1200'}).errors;
        assert.equal(range.message, '"resolution" must be from 50 to 600 dpi, not 1200.');
        const [unknown] = checkSettings(DUDIV, sopt, {resolutoin: '1'}, 'zh').errors;
        assert.equal(unknown.suggestion, 'resolution');
        assert.match(unknown.message, /不是 dudiv:DV6140-01 的选项/);
    });
});

test('settings the service would not pass on are warnings', () => {
    const check = checkSettings(DUDIV, sopt, {
        mode: 'Gray',
        'bw-mode': 'iQTS', // only in Lineart
        'page-width': '100', // only with Custom paper
    });
    assert.deepEqual(check.errors, []);
    assert.deepEqual(check.warnings.map((p) => `${p.option} ${p.kind}`), ['bw-mode condition', 'page-width condition']);
    assert.equal(check.warnings[0].message, '"bw-mode" is used only when Colour mode is Lineart; the setting has no effect.');
    const other = checkSettings('kzmss:QV300-01', sopt, {mode: 'Gray'});
    assert.deepEqual(other.warnings.map((p) => p.kind), ['no-family']);
});

test("the form layout follows the family's order and groups", () => {
    const groups = layoutOptions(DUDIV, sopt);
    assert.deepEqual(groups.slice(0, 2).map((g) => g.id), ['scan', 'paper']);
    assert.deepEqual(groups[0].options.map((o) => o.option.name), ['source', 'mode', 'resolution']);
    assert.ok(groups[0].open && !groups.find((g) => g.id === 'imprinter').open);
    const all = groups.flatMap((g) => g.options);
    const bw = all.find((o) => o.option.name === 'bw-mode');
    assert.equal(bw.dependent, true);
    assert.deepEqual(bw.when, [[{option: 'mode', equal: true, value: 'Lineart'}]]);
    assert.equal(all.find((o) => o.option.name === 'mode').dependent, false);
    assert.equal(all.find((o) => o.option.name === 'resolution').title, 'Resolution');
    assert.equal(layoutOptions(DUDIV, sopt, 'zh')[0].options[2].title, '分辨率');
});
