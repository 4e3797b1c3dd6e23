// The scanner-option form of the demo page, without the DOM: which control each option gets,
// how the controls are grouped and ordered (as korvexd passes the settings to the scanner),
// and which settings a filled-in form sends with a scan.
import {conditionText, familyOf, layoutOptions, placedSettings} from '../korvex.js';

/**
 * How one option is shown.
 * @typedef {object} Control
 * @property {string} name
 * @property {'select'|'range'|'number'|'checkbox'|'text'} kind
 * @property {string} unit
 * @property {boolean} disabled   nothing set here would reach the scanner
 * @property {string} value       initial value ("yes"/"no" for checkboxes)
 * @property {{value: string, label: string}[]} [choices]  for selects
 * @property {string} [min]
 * @property {string} [max]
 * @property {string} [step]      "any" for real numbers without a step
 * @property {string} [title]     readable name
 * @property {string} [note]      what the option depends on, or why it is not used
 * @property {boolean} [dependent] used only when other options have given values
 */
/** @typedef {{id: string, title: string, open: boolean, controls: Control[]}} ControlGroup */

const BOOL = 0;
const INT = 1;
const FIXED = 2;
const BUTTON = 4;
const RANGE = 1;
const WORD_LIST = 2;
const STRING_LIST = 3;

/**
 * A select's choices; the current value is added when it is not among them (a fixed value
 * can be printed with other digits than its list entry).
 * @param {string[]} values
 * @param {string} current
 */
function choices(values, current) {
    const all = current !== '' && !values.includes(current) ? [current, ...values] : values;
    return all.map((value) => ({value, label: value}));
}

/**
 * The control of one option, or null for options a user cannot set (buttons, options that
 * software cannot select).
 * @param {import('../korvex.js').OptionDoc} option
 * @returns {Control|null}
 */
export function controlFor(option) {
    if (option.type === BUTTON || !option.isSettable) return null;
    const base = {name: option.name, unit: option.unit || '', disabled: !option.isActive};
    const current = option.current ?? '';
    if (option.type === BOOL)
        return {...base, kind: 'checkbox', value: current === '1' ? 'yes' : 'no'};
    if (option.constType === STRING_LIST && Array.isArray(option.list))
        return {...base, kind: 'select', value: current, choices: choices(option.list, current)};
    if (option.constType === WORD_LIST && Array.isArray(option.wordlists))
        return {
            ...base,
            kind: 'select',
            value: current,
            choices: choices(option.wordlists, current),
        };
    if (option.constType === RANGE && option.range) {
        const quant = option.range.quant;
        const step =
            quant !== '' && Number(quant) > 0 ? quant : option.type === FIXED ? 'any' : '1';
        return {
            ...base,
            kind: 'range',
            value: current,
            min: option.range.min,
            max: option.range.max,
            step,
        };
    }
    if (option.type === INT || option.type === FIXED)
        return {...base, kind: 'number', value: current, step: option.type === FIXED ? 'any' : '1'};
    return {...base, kind: 'text', value: current};
}

const NOT_PASSED = {
    en: 'korvexd does not pass this option to the scanner.',
    zh: 'korvexd 不会把此选项传给扫描仪。',
};
const USED_WHEN = {en: 'Used when {c}.', zh: '在{c}时使用。'};
const OR = {en: ' or when ', zh: '，或'};

/**
 * The form of a scanner's options: grouped and ordered as the service passes them. An option
 * that depends on others stays editable (the service sets the options in order, so the one it
 * depends on is set first), with a note of what it depends on; an option the service never
 * passes on is shown disabled, with a note saying so.
 * @param {string} scanner
 * @param {import('../korvex.js').OptionDoc[]} options
 * @param {'en'|'zh'} [lang]
 * @returns {ControlGroup[]}
 */
export function formGroups(scanner, options, lang = 'en') {
    return layoutOptions(scanner, options, lang)
        .map((group) => ({
            id: group.id,
            title: group.title,
            open: group.open,
            controls: group.options
                .map((place) => {
                    const control = controlFor(place.option);
                    if (!control) return null;
                    const conditions = place.when.filter((w) => w.length > 0);
                    let note = '';
                    if (!place.passed) note = NOT_PASSED[lang];
                    else if (place.dependent)
                        note = USED_WHEN[lang].replace(
                            '{c}',
                            conditions.map((w) => conditionText(w, lang)).join(OR[lang]),
                        );
                    return {
                        ...control,
                        title: place.title,
                        disabled: !place.passed,
                        dependent: place.dependent,
                        note,
                    };
                })
                .filter((c) => c !== null),
        }))
        .filter((group) => group.controls.length > 0);
}

/**
 * The option settings of a filled-in form that the service passes to the scanner: every
 * enabled control with a value whose conditions hold for the values sent, in the family's
 * order. Values are sent even when unchanged, since the service passes an option that depends
 * on another only when the other one is sent too.
 * @param {string} scanner
 * @param {Control[]} controls
 * @param {Object<string, string>} values  form value by option name
 * @returns {Object<string, string>}
 */
export function optionSettings(scanner, controls, values) {
    const family = familyOf(scanner);
    if (!family) return {};
    /** @type {Object<string, string>} */
    const filled = {};
    for (const control of controls) {
        if (control.disabled) continue;
        const value = values[control.name];
        if (value !== undefined && value !== '') filled[control.name] = value;
    }
    return Object.fromEntries(placedSettings(family, filled));
}
