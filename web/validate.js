// Checks a scan's option settings against the scanner's option document before anything is
// sent, since korvexd itself drops unknown names and passes bad values to the scanner without
// telling the page. Errors are what the scanner would refuse or mis-read; warnings are
// settings the service would not pass to the scanner at all.
import {FAMILIES} from './families.js';
import {clientMessage} from './messages.js';
import {conditionText, conditionsOf, familyOf, placedSettings} from './options.js';

/** @typedef {import('./messages.js').Lang} Lang */
/** @typedef {import('./korvex.js').OptionDoc} OptionDoc */
/**
 * One problem of a setting.
 * @typedef {object} SettingProblem
 * @property {string} option
 * @property {'unknown'|'absent'|'not-settable'|'number'|'integer'|'range'|'list'|'bool'|
 *            'ignored'|'condition'|'no-family'} kind
 * @property {string} value
 * @property {string} message   in the client's language
 * @property {string[]} [choices]
 * @property {string} [min]
 * @property {string} [max]
 * @property {string} [suggestion]
 */
/**
 * @typedef {object} SettingsCheck
 * @property {Record<string, string>} settings  the option settings, choices rewritten to the
 *                                               scanner's spelling
 * @property {SettingProblem[]} errors
 * @property {SettingProblem[]} warnings
 */

const BOOL = 0;
const INT = 1;
const FIXED = 2;
const STRING = 3;
const BUTTON = 4;
const RANGE = 1;
const WORD_LIST = 2;
const STRING_LIST = 3;

/** Option names korvexd knows for some family: a scanner lacking one "has no" such option. */
const KNOWN_NAMES = new Set(FAMILIES.flatMap((f) => f.entries.map((e) => e.name)));

/** Multipliers of the unit suffixes the service accepts after a number, by option unit. */
const SUFFIXES = {
    mm: {mm: 1, cm: 10, in: 25.4, '"': 25.4},
    dpi: {dpi: 1},
    '%': {'%': 1},
    us: {us: 1},
    bit: {b: 1, B: 8},
};

/**
 * The number a value text stands for on an option with this unit, or null when the service
 * would not read it as a number.
 * @param {string} text
 * @param {string} unit
 * @returns {{value: number, whole: boolean}|null}
 */
export function parseNumber(text, unit) {
    const found = /^\s*([+-]?(?:\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?)(.*)$/.exec(text);
    if (!found) return null;
    const value = Number(found[1]);
    const whole = found[2] === undefined && found[3] === undefined;
    const rest = found[4];
    if (rest === '') return {value, whole};
    const suffixes = SUFFIXES[unit] || {};
    const key = rest.startsWith('"') && unit === 'mm' ? '"' : rest;
    if (!Object.hasOwn(suffixes, key)) return null;
    return {value: value * suffixes[key], whole};
}

/** Edit distance, for suggesting the name meant. */
function distance(a, b) {
    const row = Array.from({length: b.length + 1}, (_, i) => i);
    for (let i = 1; i <= a.length; i++) {
        let diagonal = row[0];
        row[0] = i;
        for (let j = 1; j <= b.length; j++) {
            const above = row[j];
            row[j] = Math.min(row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] === b[j - 1] ? 0 : 1));
            diagonal = above;
        }
    }
    return row[b.length];
}

/** The option name closest to a misspelt one, if any is close. */
function suggestion(name, names) {
    let best = '';
    let bestDistance = Infinity;
    for (const candidate of names) {
        const d = distance(name.toLowerCase(), candidate.toLowerCase());
        if (d < bestDistance) [best, bestDistance] = [candidate, d];
    }
    return bestDistance <= Math.max(2, Math.floor(name.length / 4)) ? best : '';
}

const unitText = (unit) => (unit ? ` ${unit}` : '');

/**
 * Checks one value against its option; returns the value to send (a choice in the listed
 * spelling) or a problem.
 * @param {OptionDoc} option
 * @param {string} value
 * @returns {{value: string}|{kind: SettingProblem['kind'], extra: object}}
 */
function checkValue(option, value) {
    if (option.type === BOOL) {
        const lower = value.trim().toLowerCase();
        if (['y', 'ye', 'yes', '1', 'true', 'on'].includes(lower)) return {value: 'yes'};
        if (['n', 'no', '0', 'false', 'off'].includes(lower)) return {value: 'no'};
        return {kind: 'bool', extra: {}};
    }
    if (option.constType === STRING_LIST && Array.isArray(option.list)) {
        if (option.list.includes(value)) return {value};
        const same = option.list.filter((c) => c.toLowerCase() === value.trim().toLowerCase());
        if (same.length === 1) return {value: same[0]};
        return {kind: 'list', extra: {choices: option.list}};
    }
    if (option.type !== INT && option.type !== FIXED) return {value};
    if (/^\s*auto/i.test(value)) return {value};
    const number = parseNumber(value, option.unit || '');
    if (number === null) return {kind: 'number', extra: {}};
    if (option.type === INT && !number.whole) return {kind: 'integer', extra: {}};
    if (option.constType === RANGE && option.range) {
        const min = Number(option.range.min);
        const max = Number(option.range.max);
        const slack = 1e-6 * Math.max(1, Math.abs(min), Math.abs(max));
        if (number.value < min - slack || number.value > max + slack)
            return {kind: 'range', extra: {min: option.range.min, max: option.range.max}};
    }
    if (option.constType === WORD_LIST && Array.isArray(option.wordlists)) {
        // The listed numbers carry six significant digits.
        const near = (w) => Math.abs(Number(w) - number.value) <= 1e-5 * Math.max(1, Math.abs(number.value));
        if (!option.wordlists.some(near)) return {kind: 'list', extra: {choices: option.wordlists}};
    }
    return {value};
}

/**
 * Checks the option settings of a scan (job keys such as "filetype" excluded) against the
 * scanner's option document and the service's family rules.
 * @param {string} scanner
 * @param {OptionDoc[]} options  the scanner's option document
 * @param {Record<string, string>} settings  option name to value text
 * @param {Lang} [lang]
 * @returns {SettingsCheck}
 */
export function checkSettings(scanner, options, settings, lang = 'en') {
    const byName = new Map(options.map((o) => [o.name, o]));
    /** @type {Record<string, string>} */
    const out = {};
    /** @type {SettingProblem[]} */
    const errors = [];
    /** @type {SettingProblem[]} */
    const warnings = [];
    const problem = (list, option, kind, value, messageKey, extra = {}) => {
        const values = {option, value, scanner, ...extra};
        let message = clientMessage(messageKey, lang, values);
        if (extra.suggestion) message += clientMessage('settings-suggest', lang, extra);
        const entry = {option, kind, value, message};
        for (const key of ['choices', 'min', 'max', 'suggestion'])
            if (extra[key] !== undefined) entry[key] = extra[key];
        list.push(entry);
    };
    for (const [name, value] of Object.entries(settings)) {
        const option = byName.get(name);
        if (!option) {
            if (KNOWN_NAMES.has(name)) {
                problem(errors, name, 'absent', value, 'settings-absent');
            } else {
                const close = suggestion(name, [...byName.keys()]);
                problem(errors, name, 'unknown', value, 'settings-unknown',
                        close ? {suggestion: close} : {});
            }
            continue;
        }
        if (!option.isSettable || option.type === BUTTON) {
            problem(errors, name, 'not-settable', value, 'settings-not-settable');
            continue;
        }
        if (value === '') {
            out[name] = value; // never passed on; nothing to check
            continue;
        }
        const checked = checkValue(option, value);
        if ('value' in checked) {
            out[name] = checked.value;
            continue;
        }
        const choices = checked.extra.choices;
        problem(errors, name, checked.kind, value, `settings-${checked.kind}`, {
            ...checked.extra,
            unit: unitText(option.unit),
            ...(choices ? {choices: choices.join(', ')} : {}),
        });
        if (choices) errors[errors.length - 1].choices = [...choices];
    }
    placementWarnings(scanner, out, warnings, lang, problem);
    return {settings: out, errors, warnings};
}

/** Warnings for valid settings that the service would not pass to the scanner. */
function placementWarnings(scanner, settings, warnings, lang, problem) {
    const family = familyOf(scanner);
    const names = Object.keys(settings).filter((n) => settings[n] !== '');
    if (!family) {
        for (const name of names) problem(warnings, name, 'no-family', settings[name], 'settings-no-family');
        return;
    }
    const placed = new Set(placedSettings(family, settings).map(([name]) => name));
    for (const name of names) {
        if (placed.has(name)) continue;
        const alternatives = conditionsOf(family, name);
        if (alternatives.length === 0) {
            problem(warnings, name, 'ignored', settings[name], 'settings-ignored',
                    {family: family.prefix});
            continue;
        }
        // Name the conditions of the first alternative that do not hold.
        const failing = alternatives[0].filter(
            (c) => ((settings[c.option] ?? '') === c.value) !== c.equal,
        );
        problem(warnings, name, 'condition', settings[name], 'settings-condition', {
            condition: conditionText(failing.length ? failing : alternatives[0], lang),
        });
    }
}

/**
 * The message listing every problem, for a SettingsError.
 * @param {SettingProblem[]} problems
 * @param {Lang} lang
 */
export function settingsSummary(problems, lang) {
    return clientMessage('settings-summary', lang, {
        count: problems.length,
        list: problems.map((p) => p.message).join(' '),
    });
}

