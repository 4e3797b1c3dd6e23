// What korvexd does with a scanner's option settings, for pages that build forms or check
// settings: the scanner family of a device, the order in which the service passes settings to
// the scanner, which settings it passes at all (some only when another setting has a given
// value), and readable titles and groups for the option names.
import {FAMILIES} from './families.js';
import {clientMessage} from './messages.js';

/** @typedef {import('./families.js').Family} Family */
/** @typedef {import('./families.js').FamilyCondition} FamilyCondition */
/** @typedef {import('./messages.js').Lang} Lang */

/**
 * The family whose prefix begins the device name, as korvexd picks it; null for a device whose
 * options the service passes on not at all.
 * @param {string} scanner
 * @returns {Family|null}
 */
export function familyOf(scanner) {
    return FAMILIES.find((f) => scanner.startsWith(f.prefix)) ?? null;
}

/**
 * The text the service compares for an option: what the client sends, or "" when it sends
 * nothing for it.
 * @param {Record<string, string>} settings
 * @param {string} option
 */
function sentValue(settings, option) {
    const value = settings[option];
    return typeof value === 'string' ? value : '';
}

/**
 * @param {FamilyCondition} condition
 * @param {Record<string, string>} settings
 */
function holds(condition, settings) {
    return (sentValue(settings, condition.option) === condition.value) === condition.equal;
}

/**
 * The settings korvexd passes to the scanner, in the order it passes them: each family entry
 * whose conditions hold for the values sent, with a non-empty value, once. Settings of other
 * names are left out, as the service drops them.
 * @param {Family} family
 * @param {Record<string, string>} settings  option name to value text
 * @returns {[string, string][]}
 */
export function placedSettings(family, settings) {
    const pending = new Map(Object.entries(settings));
    /** @type {[string, string][]} */
    const placed = [];
    for (const entry of family.entries) {
        if (!entry.when.every((c) => holds(c, settings))) continue;
        const value = pending.get(entry.name);
        pending.delete(entry.name);
        if (typeof value === 'string' && value !== '') placed.push([entry.name, value]);
    }
    return placed;
}

/**
 * The alternative sets of conditions under which the family passes an option (one set per
 * entry of that name); empty when the family never passes it.
 * @param {Family} family
 * @param {string} option
 * @returns {FamilyCondition[][]}
 */
export function conditionsOf(family, option) {
    return family.entries.filter((e) => e.name === option).map((e) => e.when);
}

/**
 * A readable text of conditions, such as `mode is Lineart and bw-mode is iQTS`.
 * @param {FamilyCondition[]} conditions
 * @param {Lang} lang
 */
export function conditionText(conditions, lang) {
    return conditions
        .map((c) =>
            clientMessage(c.equal ? 'condition-equal' : 'condition-not-equal', lang, {
                option: optionTitle(c.option, lang),
                value: c.value,
            }),
        )
        .join(clientMessage('condition-and', lang));
}

/** Groups of the form, by option name; the family table gives the order within. */
const GROUPS = [
    {id: 'scan', en: 'Scan', zh: '扫描', open: true,
     names: ['source', 'mode', 'resolution', 'depth']},
    {id: 'paper', en: 'Paper and area', zh: '纸张和区域', open: true,
     names: ['page-auto', 'paper-size', 'page-width', 'page-height', 'tl-x', 'tl-y', 'br-x',
             'br-y', 'page-auto-priority', 'cropping', 'bgcolor']},
    {id: 'bw', en: 'Black and white', zh: '黑白', open: false,
     names: ['bw-mode', 'bw-iqts-sensitivity', 'bw-iqts-background-threshold',
             'bw-sqts-variance', 'threshold']},
    {id: 'tone', en: 'Brightness and tone', zh: '亮度和色调', open: false,
     names: ['tone-adjustment', 'brightness', 'contrast', 'shadow', 'highlight', 'gamma']},
    {id: 'feeder', en: 'Feeder', zh: '进纸', open: false,
     names: ['multifeed-detection', 'mf-overlapping', 'mf-length', 'prepick', 'autofeed',
             'blank-page-skip', 'blank-page-skip-sensitivity', 'time-scan', 'interval-time']},
    {id: 'cleanup', en: 'Image clean-up', zh: '图像处理', open: false,
     names: ['dropoutcolor', 'cleanup-sharpness', 'edge-repair', 'hole-punch-removal',
             'hole-punch-removal-fillcolor', 'hole-punch-removal-mode', 'rotation',
             'split-image', 'front-back-merging', 'back-side-location', 'back-side-rotation',
             'color-cleanup', 'color-cleanup-cleanness']},
    {id: 'jpeg', en: 'JPEG in the scanner', zh: '扫描仪 JPEG', open: false,
     names: ['jpeg', 'jpeg-type', 'jpeg-quality']},
    {id: 'imprinter', en: 'Imprinter', zh: '打印器', open: false,
     names: ['imprinter', 'string', 'offset', 'initial-counter-value', 'counter-step',
             'font-type', 'font-direction']},
    {id: 'status', en: 'Scanner status', zh: '扫描仪状态', open: false,
     names: ['get-sc-status', 'get-sc-error']},
];
const OTHER_GROUP = {id: 'other', en: 'Other', zh: '其他', open: false, names: []};

/** Titles of the option names, where the name alone reads poorly. */
const TITLES = {
    source: ['Source', '来源'],
    mode: ['Colour mode', '颜色模式'],
    resolution: ['Resolution', '分辨率'],
    depth: ['Bit depth', '位深'],
    'page-auto': ['Detect paper size', '自动检测纸张'],
    'paper-size': ['Paper size', '纸张大小'],
    'page-width': ['Page width', '页面宽度'],
    'page-height': ['Page height', '页面高度'],
    'tl-x': ['Area left', '区域左边'],
    'tl-y': ['Area top', '区域上边'],
    'br-x': ['Area right', '区域右边'],
    'br-y': ['Area bottom', '区域下边'],
    'page-auto-priority': ['Detection priority', '检测优先'],
    cropping: ['Crop to the page', '裁切到页面'],
    bgcolor: ['Background colour', '背景颜色'],
    'bw-mode': ['Black-and-white method', '黑白方法'],
    'bw-iqts-sensitivity': ['iQTS sensitivity', 'iQTS 灵敏度'],
    'bw-iqts-background-threshold': ['iQTS background threshold', 'iQTS 背景阈值'],
    'bw-sqts-variance': ['SQTS variance', 'SQTS 方差'],
    threshold: ['Threshold', '阈值'],
    'tone-adjustment': ['Tone adjustment', '色调调整'],
    brightness: ['Brightness', '亮度'],
    contrast: ['Contrast', '对比度'],
    shadow: ['Shadow', '暗部'],
    highlight: ['Highlight', '亮部'],
    gamma: ['Gamma', '伽马'],
    'multifeed-detection': ['Multi-feed detection', '重张检测'],
    'mf-overlapping': ['Detect by overlap', '按重叠检测'],
    'mf-length': ['Detect by length', '按长度检测'],
    prepick: ['Pre-pick', '预取纸'],
    autofeed: ['Feed automatically', '自动进纸'],
    'blank-page-skip': ['Skip blank pages', '跳过空白页'],
    'blank-page-skip-sensitivity': ['Blank-page sensitivity', '空白页灵敏度'],
    'time-scan': ['Timed scanning', '定时扫描'],
    'interval-time': ['Interval', '间隔'],
    dropoutcolor: ['Drop-out colour', '滤除颜色'],
    'cleanup-sharpness': ['Sharpness', '锐度'],
    'edge-repair': ['Repair edges', '修复边缘'],
    'hole-punch-removal': ['Remove punch holes', '去除装订孔'],
    'hole-punch-removal-fillcolor': ['Punch-hole fill', '装订孔填充'],
    'hole-punch-removal-mode': ['Punch-hole shape', '装订孔形状'],
    rotation: ['Rotation', '旋转'],
    'split-image': ['Split the image', '分割图像'],
    'front-back-merging': ['Merge front and back', '合并正反面'],
    'back-side-location': ['Back side position', '背面位置'],
    'back-side-rotation': ['Back side rotation', '背面旋转'],
    'color-cleanup': ['Colour clean-up', '颜色清理'],
    'color-cleanup-cleanness': ['Clean-up strength', '清理强度'],
    jpeg: ['Compress in the scanner', '扫描仪压缩'],
    'jpeg-type': ['JPEG type', 'JPEG 类型'],
    'jpeg-quality': ['JPEG quality', 'JPEG 质量'],
    imprinter: ['Imprinter', '打印器'],
    string: ['Imprinted text', '打印文字'],
    offset: ['Imprint offset', '打印偏移'],
    'initial-counter-value': ['Counter start', '计数器初值'],
    'counter-step': ['Counter step', '计数器步长'],
    'font-type': ['Font', '字体'],
    'font-direction': ['Text direction', '文字方向'],
    'get-sc-status': ['Read scanner status', '读取扫描仪状态'],
    'get-sc-error': ['Read scanner error', '读取扫描仪错误'],
};

/**
 * A readable title of an option name: from the table, else the name with its dashes as blanks.
 * @param {string} name
 * @param {Lang} [lang]
 */
export function optionTitle(name, lang = 'en') {
    const known = TITLES[name];
    if (known) return known[lang === 'zh' ? 1 : 0];
    const words = name.replace(/[-_]+/g, ' ').trim();
    return words.charAt(0).toUpperCase() + words.slice(1);
}

/**
 * How one option is laid out in a form.
 * @typedef {object} OptionPlace
 * @property {import('./korvex.js').OptionDoc} option
 * @property {string} title
 * @property {FamilyCondition[][]} when   alternative condition sets; [[]] for always
 * @property {boolean} dependent          passed only under conditions on other options
 * @property {boolean} passed             the service passes it at all (never for a device
 *                                        of no known family)
 */
/**
 * @typedef {object} OptionGroup
 * @property {string} id
 * @property {string} title
 * @property {boolean} open   shown unfolded (the everyday settings)
 * @property {OptionPlace[]} options
 */

/**
 * The settable options of a scanner laid out as the service uses them: in groups, each in the
 * family's order (options the family never passes come last, marked `passed: false`).
 * @param {string} scanner
 * @param {import('./korvex.js').OptionDoc[]} options
 * @param {Lang} [lang]
 * @returns {OptionGroup[]}
 */
export function layoutOptions(scanner, options, lang = 'en') {
    const family = familyOf(scanner);
    const order = new Map();
    for (const entry of family ? family.entries : []) {
        if (!order.has(entry.name)) order.set(entry.name, order.size);
    }
    const settable = options.filter((o) => o && o.isSettable && o.type !== 4);
    const rank = (o) => (order.has(o.name) ? order.get(o.name) : order.size);
    settable.sort((a, b) => rank(a) - rank(b) || (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
    /** @type {Map<string, OptionGroup>} */
    const groups = new Map();
    for (const option of settable) {
        const kind = GROUPS.find((g) => g.names.includes(option.name)) ?? OTHER_GROUP;
        if (!groups.has(kind.id))
            groups.set(kind.id, {id: kind.id, title: lang === 'zh' ? kind.zh : kind.en,
                                 open: kind.open, options: []});
        const when = family ? conditionsOf(family, option.name) : [];
        groups.get(kind.id).options.push({
            option,
            title: optionTitle(option.name, lang),
            when: when.length ? when : [],
            dependent: when.length > 0 && when.every((w) => w.length > 0),
            passed: when.length > 0,
        });
    }
    return [...groups.values()];
}
