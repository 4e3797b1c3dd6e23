// The demo page's logic that needs no browser: controls generated from an option document,
// the settings a form sends, and the PNM thumbnails.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {decodeOptionPayload, parseReply} from '../../web/korvex.js';
import {controlFor, formGroups, optionSettings} from '../../web/demo/optionform.js';
import {decodePnm} from '../../web/pnm.js';
import {replies} from './support.mjs';

const {options} = decodeOptionPayload(parseReply(replies('sopt-edge.jsonl')[0]).Data);
const option = (name) => options.find((o) => o.name === name);

test('each kind of option gets its control', async (t) => {
    const cases = [
        ['string list', 'source', {kind: 'select', value: '双面', disabled: false}],
        [
            'range with unit',
            'resolution',
            {kind: 'range', min: '50', max: '600', step: '1', unit: 'dpi'},
        ],
        ['fixed range without step', 'tl-x', {kind: 'range', step: 'any', unit: 'mm'}],
        ['word list', 'x-resolution', {kind: 'select', unit: 'dpi'}],
        ['bool', 'page-auto', {kind: 'checkbox', value: 'yes'}],
        ['inactive', 'bw-mode', {kind: 'select', disabled: true, value: ''}],
        ['string', 'string', {kind: 'text', value: '标签 "A|B"'}],
    ];
    for (const [name, optionName, expected] of cases) {
        await t.test(name, () => {
            const control = controlFor(option(optionName));
            for (const [key, value] of Object.entries(expected))
                assert.equal(control[key], value, key);
        });
    }
    await t.test('buttons and options software cannot set get none', () => {
        assert.equal(controlFor(option('calibrate')), null);
        assert.equal(controlFor({...option('mode'), isSettable: false}), null);
    });
    await t.test('a current value missing from the list stays selectable', () => {
        const choices = controlFor(option('x-resolution')).choices.map((c) => c.value);
        assert.deepEqual(choices, ['75', '50', '75.5', '1.23457e+06']);
    });
});

test("the form follows the family's order, keeps dependent options editable with a note", () => {
    const real = decodeOptionPayload(parseReply(replies('sopt.jsonl')[0]).Data);
    const groups = formGroups('dudiv:DV6140-01', real.options);
    const controls = groups.flatMap((g) => g.controls);
    assert.deepEqual(controls.slice(0, 4).map((c) => c.name), ['source', 'mode', 'resolution', 'page-auto']);
    assert.deepEqual(groups.filter((g) => g.open).map((g) => g.id), ['scan', 'paper']);
    const byName = Object.fromEntries(controls.map((c) => [c.name, c]));
    // Inactive when read, but set after "mode" by the service: editable.
    assert.equal(byName['bw-mode'].disabled, false);
    assert.equal(byName['bw-mode'].note, 'Used when Colour mode is Lineart.');
    assert.equal(byName['page-width'].note,
                 'Used when Detect paper size is not yes and Source is not Flatbed and Paper size is Custom.');
    assert.equal(byName['tl-x'].note.split(' or when ').length, 2, 'two ways to use the area');
    assert.equal(byName.resolution.title, 'Resolution');
    assert.equal(byName.resolution.note, '');
    assert.ok(!('calibrate' in byName));
    // A scanner of no known family: nothing would reach it.
    const other = formGroups('kzmss:QV300-01', real.options).flatMap((g) => g.controls);
    assert.ok(other.every((c) => c.disabled && c.note.startsWith('korvexd does not pass')));
});

test('a form sends what the service passes on, in its order', () => {
    const real = decodeOptionPayload(parseReply(replies('sopt.jsonl')[0]).Data);
    const controls = formGroups('dudiv:DV6140-01', real.options).flatMap((g) => g.controls);
    const values = {
        resolution: '150',
        mode: 'Lineart',
        'bw-mode': 'iQTS',
        threshold: '100', // only with bw-mode Threshold
        'paper-size': 'A4',
        'page-width': '100', // only with Custom paper
        'tone-adjustment': '',
    };
    const sent = optionSettings('dudiv:DV6140-01', controls, values);
    assert.deepEqual(Object.entries(sent), [
        ['mode', 'Lineart'],
        ['resolution', '150'],
        ['paper-size', 'A4'],
        ['bw-mode', 'iQTS'],
    ]);
    assert.deepEqual(optionSettings('kzmss:QV300-01', controls, values), {});
});

test('PNM pages decode to RGBA, scaled down when asked', async (t) => {
    const pnm = (header, ...data) =>
        Uint8Array.from([...new TextEncoder().encode(header), ...data]);
    const pixels = ({rgba}) => [...rgba];
    await t.test('bitmap, 1 is black', () => {
        const image = decodePnm(pnm('P4\n# SANE data follows\n3 1\n', 0b01000000));
        assert.deepEqual(pixels(image), [255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255]);
    });
    await t.test('gray, 16 bits, most significant byte first', () => {
        const image = decodePnm(
            pnm('P5\n# SANE data follows\n2 1\n65535\n', 0xff, 0xff, 0x00, 0x00),
        );
        assert.deepEqual(pixels(image), [255, 255, 255, 255, 0, 0, 0, 255]);
    });
    await t.test('colour', () => {
        const image = decodePnm(pnm('P6\n1 1\n255\n', 10, 20, 30));
        assert.deepEqual(pixels(image), [10, 20, 30, 255]);
    });
    await t.test('scaled to a maximum side', () => {
        const data = Array.from({length: 16}, (_, i) => i * 16);
        const image = decodePnm(pnm('P5\n4 4\n255\n', ...data), 2);
        assert.equal(image.width, 2);
        assert.equal(image.height, 2);
        assert.deepEqual(
            pixels(image).filter((_, i) => i % 4 === 0),
            [0, 32, 128, 160],
        );
    });
    await t.test('cut short or not PNM', () => {
        assert.throws(() => decodePnm(pnm('P6\n2 2\n255\n', 1, 2, 3)), /cut short/);
        assert.throws(() => decodePnm(pnm('P3\n1 1\n255\n1 2 3')), /not a binary PNM/);
        assert.throws(() => decodePnm(pnm('P5\nx 1\n255\n', 0)), /header/);
    });
});
