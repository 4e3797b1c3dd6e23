// The scanner-option form of the demo page, without the DOM: which control each option gets,
// and which settings a filled-in form sends with a scan.

/**
 * How one option is shown.
 * @typedef {object} Control
 * @property {string} name
 * @property {'select'|'range'|'number'|'checkbox'|'text'} kind
 * @property {string} unit
 * @property {boolean} disabled   the option is inactive
 * @property {string} value       initial value ("yes"/"no" for checkboxes)
 * @property {{value: string, label: string}[]} [choices]  for selects
 * @property {string} [min]
 * @property {string} [max]
 * @property {string} [step]      "any" for real numbers without a step
 */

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

/**
 * The controls of a scanner's options, sorted by name (the service sends them in no order).
 * @param {import('../korvex.js').OptionDoc[]} options
 * @returns {Control[]}
 */
export function controlsFor(options) {
    return options
        .map(controlFor)
        .filter((c) => c !== null)
        .sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
}

/**
 * The option settings of a filled-in form: every enabled control with a value. All values are
 * sent, not only changed ones, because the service passes an option that depends on another
 * (a "bw-mode" on "mode", say) only when the other one is sent too.
 * @param {Control[]} controls
 * @param {Object<string, string>} values  form value by option name
 * @returns {Object<string, string>}
 */
export function optionSettings(controls, values) {
    /** @type {Object<string, string>} */
    const settings = {};
    for (const control of controls) {
        if (control.disabled) continue;
        const value = values[control.name];
        if (value !== undefined && value !== '') settings[control.name] = value;
    }
    return settings;
}
