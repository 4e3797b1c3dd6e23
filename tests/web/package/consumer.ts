// A TypeScript program using the installed package as an application would; it must compile
// with --strict against the package's declarations.
import {
    CancelledError,
    KorvexClient,
    KorvexError,
    SettingsError,
    checkSettings,
    layoutOptions,
    messageFor,
    type Device,
    type Page,
    type ScanResult,
} from 'korvex-client';

const client = new KorvexClient('ws://127.0.0.1:23165', {lang: 'zh-CN', timeout: 5000});
const off: () => void = client.on('devices', (detail) => console.log(detail));
off();

async function run(controller: AbortController): Promise<string[]> {
    const {home, devices}: {home: string; devices: Device[]} = await client.connect();
    const scanner: string = devices[0]?.name ?? '';
    const {options} = await client.getOptions(scanner);
    const groups = layoutOptions(scanner, options, 'en');
    const titles: string[] = groups.flatMap((g) => g.options.map((o) => `${g.title}: ${o.title}`));
    const check = checkSettings(scanner, options, {mode: 'Gray'}, 'zh');
    const problems: string[] = check.errors.map((p) => `${p.option} ${p.kind} ${p.message}`);
    try {
        const result: ScanResult = await client.scan(
            scanner,
            {filetype: 'mulpdf', resolution: 300, showbase64: true, pagereplies: true},
            {onPage: (page: Page) => console.log(page.path), signal: controller.signal, strict: true},
        );
        const documentPath: string | undefined = result.document?.path;
        const thumb = await client.thumbnail(result.pages[0], {maxSize: 160});
        const preview = await client.preview(result.pages[0].path, {maxSize: 64});
        const previewSize: number = preview.width * preview.height + preview.base64.length;
        return [home, documentPath ?? '', thumb.url, preview.url, String(previewSize), ...titles, ...problems];
    } catch (e) {
        if (e instanceof SettingsError) return e.problems.map((p) => p.message);
        if (e instanceof CancelledError) return [String(e.pages.length), e.document?.path ?? ''];
        if (e instanceof KorvexError) return [e.key, e.message, e.serviceMessage, String(e.code)];
        throw e;
    }
}

const text: string = messageFor(6, 'en');
void run(new AbortController()).then((lines) => console.log(text, lines.length));
