// Payload decoding and settings encoding of the web client, on replies as the service writes
// them.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {
    ProtocolError,
    dataUrl,
    decodeBase64Text,
    decodeDeviceList,
    decodeOptionPayload,
    decodePage,
    encodeScanSettings,
    parseReply,
} from '../../web/korvex.js';
import {IMAGES, fixtureText, replies} from './support.mjs';

const reply = (name, i = 0) => parseReply(replies(name)[i]);

test('device lists decode in service order', () => {
    assert.deepEqual(decodeDeviceList(reply('greeting.jsonl', 1).Data), [
        {index: 0, name: 'kzmss:QV210-01'},
        {index: 1, name: 'vuvud:VU3100-01'},
        {index: 2, name: 'dudiv:DV6140-01'},
    ]);
    assert.deepEqual(decodeDeviceList(reply('sdevplug.jsonl').Data), [
        {index: 0, name: 'vuvud:usb:002:003'},
    ]);
    // The service's placeholder for "no names" is one entry with an empty name.
    assert.deepEqual(decodeDeviceList(btoa('{"Devs":[{"Index":0,"Name":""}]}')), []);
});

test('option payload of a scanner decodes into values and option documents', () => {
    const {values, options} = decodeOptionPayload(reply('sopt.jsonl').Data);
    const byName = Object.fromEntries(options.map((o) => [o.name, o]));
    assert.equal(options.length, 57);
    assert.deepEqual(Object.keys(values).sort(), options.map((o) => o.name).sort());
    for (const o of options) assert.equal(values[o.name], o.current);
    assert.deepEqual(byName.source.list, ['Flatbed', 'ADF Front', 'ADF Back', 'ADF Duplex']);
    assert.deepEqual(byName.resolution.range, {min: '50', max: '600', quant: '1'});
    assert.equal(byName.resolution.unit, 'dpi');
    // Inactive options carry no current value.
    assert.equal(byName['page-width'].isActive, false);
    assert.equal(values['page-width'], '');
});

test('option payload decodes both halves, UTF-8 and "|" inside values included', () => {
    const {values, options} = decodeOptionPayload(reply('sopt-edge.jsonl').Data);
    const byName = Object.fromEntries(options.map((o) => [o.name, o]));
    assert.equal(options.length, 10);
    assert.equal(values.source, '双面');
    assert.equal(values.string, '标签 "A|B"');
    assert.equal(values['bw-mode'], '');
    assert.deepEqual(byName.source.list, ['Flatbed', 'ADF Front', '双面']);
    assert.deepEqual(byName.resolution.range, {min: '50', max: '600', quant: '1'});
    assert.deepEqual(byName['x-resolution'].wordlists, ['50', '75.5', '1.23457e+06']);
    assert.equal(byName['bw-mode'].isActive, false);
    assert.equal(byName.calibrate.type, 4);
    for (const o of options) assert.equal(values[o.name], o.current);

    const empty = decodeOptionPayload(reply('sopt-empty.jsonl').Data);
    assert.deepEqual(empty, {values: {}, options: []});
});

test('page replies decode with and without the image', () => {
    assert.deepEqual(decodePage(reply('scan-jpg.jsonl', 1)), {
        format: 'jpg',
        path: `${IMAGES}/0002.jpg`,
        base64: null,
    });
    const page = decodePage(reply('scan-base64.jsonl'));
    assert.equal(page.format, 'png');
    assert.equal(page.path, `${IMAGES}/0005.png`);
    // The image arrives whole: a PNG signature and its end chunk.
    const bytes = Buffer.from(page.base64, 'base64');
    assert.equal(bytes.subarray(1, 4).toString(), 'PNG');
    assert.equal(bytes.subarray(-8, -4).toString(), 'IEND');
    assert.match(dataUrl(page.format, page.base64), /^data:image\/png;base64,iVBORw0KGgo[^\s]+$/);
    // A file name in UTF-8, and the image's line breaks dropped.
    const named = decodePage(reply('scan-base64-utf8.jsonl'));
    assert.equal(named.path, '/home/anna/.tempkorveximg/页0001.png');
    assert.equal(named.base64, fixtureText('page.png.b64'));
});

test('malformed replies and payloads are protocol errors', async (t) => {
    const bad = {
        'not JSON': () => parseReply('{"Cmd":'),
        'an array': () => parseReply('[]'),
        'no Code': () => parseReply('{"Cmd":"SDEV"}'),
        'Code as text': () => parseReply('{"Cmd":"","Code":"1010"}'),
        'Base64 of bad UTF-8': () => decodeBase64Text(btoa('\xff\xfe')),
        'not Base64': () => decodeBase64Text('e30=!'),
        'list without Devs': () => decodeDeviceList(btoa('{"devs":[]}')),
        'options without "|"': () => decodeOptionPayload('e30='),
        'options not JSON': () => decodeOptionPayload('e30=|e30'),
        'page without "|"': () =>
            decodePage({Cmd: 'SSCANONE', Code: 2002, Data: 'x', DataType: 'string', Msg: ''}),
        'page without Base64Data': () =>
            decodePage({
                Cmd: 'SSCANONE',
                Code: 2002,
                Data: 'png|' + btoa('{"ImagePath":"/a"}'),
                DataType: 'base64',
                Msg: '',
            }),
    };
    for (const [name, fn] of Object.entries(bad))
        await t.test(name, () => assert.throws(fn, ProtocolError));
});

test('replies keep missing or non-text fields as empty text', () => {
    assert.deepEqual(parseReply('{"Code":1010,"Data":5}'), {
        Cmd: '',
        Code: 1010,
        Data: '',
        DataType: '',
        Msg: '',
    });
});

test('scan settings are sent as JSON strings the service can read', async (t) => {
    const cases = [
        ['format name', {filetype: 'jpg'}, {filetype: '3'}],
        ['format number', {filetype: 6}, {filetype: '6'}],
        [
            'job flags',
            {showbase64: true, deletefilesbeforescan: false},
            {showbase64: '1', deletefilesbeforescan: '0'},
        ],
        [
            'option booleans',
            {'page-auto': true, cropping: false},
            {'page-auto': 'yes', cropping: 'no'},
        ],
        ['numbers', {resolution: 300, 'tl-x': 12.5}, {resolution: '300', 'tl-x': '12.5'}],
        [
            'null and undefined left out',
            {mode: null, source: undefined, fileprefix: ''},
            {fileprefix: ''},
        ],
        ['text kept', {filepath: '/tmp/扫描', mode: 'Gray'}, {filepath: '/tmp/扫描', mode: 'Gray'}],
    ];
    for (const [name, settings, expected] of cases)
        await t.test(name, () =>
            assert.deepEqual(JSON.parse(encodeScanSettings(settings)), expected),
        );

    await t.test('unknown format name refused', () => {
        assert.throws(() => encodeScanSettings({filetype: 'jpeg'}), TypeError);
        assert.throws(() => encodeScanSettings({filetype: 'toString'}), TypeError);
    });

    await t.test('"|" is escaped, not sent raw', () => {
        const text = encodeScanSettings({fileprefix: 'a|b'});
        assert.ok(!text.includes('|'));
        assert.equal(JSON.parse(text).fileprefix, 'a|b');
    });
});
