// The page as the program carries it: the template's two placeholders, the assembled page being
// whole and self-contained in Chromium, and the bead picture the build draws.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { inflateSync } from 'node:zlib';
import { createHash } from 'node:crypto';
import { launch, openPage, assemble, assets } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const generator = join(here, '..', '..', 'app', 'page', 'make_bead_picture.mjs');

const occurrences = (text, mark) => text.split(mark).length - 1;

test('the template holds each placeholder once, where it belongs', () => {
    const { template } = assets;
    assert.equal(occurrences(template, '{{PSI}}'), 1);
    assert.equal(occurrences(template, '{{FONT}}'), 1);
    assert.match(template, /#bead \{[^}]*url\(data:image\/png;base64,\{\{PSI\}\}\)[^}]*\}/);
    assert.match(template, /@font-face \{[^}]*url\(data:font\/ttf;base64,\{\{FONT\}\}\) format\("truetype"\)[^}]*\}/);
    assert.equal(occurrences(template, '@QM_'), 0, 'the build has filled in its settings');
});

test('the assembled page has no placeholder left and the length start-up expects', () => {
    const page = assemble();
    assert.equal(occurrences(page, '{{PSI}}') + occurrences(page, '{{FONT}}'), 0);
    const base64Length = (bytes) => 4 * Math.ceil(bytes.length / 3);
    assert.equal(Buffer.byteLength(page),
                 Buffer.byteLength(assets.template) - 15 + base64Length(assets.picture) +
                 base64Length(assets.font));
});

test('in Chromium the page is whole: its font and picture load from inside it, nothing else is asked for', async () => {
    const browser = await launch();
    try {
        const view = await openPage(browser);
        const facts = await view.page.evaluate(async () => {
            await document.fonts.ready;
            const csp = document.querySelector('meta[http-equiv="Content-Security-Policy"]');
            const viewport = document.querySelector('meta[name="viewport"]');
            const url = getComputedStyle(document.getElementById('bead')).backgroundImage
                .replace(/^url\("?/, '').replace(/"?\)$/, '');
            const picture = new Image();
            picture.src = url;
            await picture.decode();
            return {
                lang: document.documentElement.lang,
                charset: document.characterSet,
                title: document.title,
                csp: csp && csp.content,
                viewport: viewport && viewport.content,
                font: document.fonts.check('17px "EB Garamond"') &&
                      [...document.fonts].some((f) => f.family.replace(/"/g, '') === 'EB Garamond' && f.status === 'loaded'),
                bodyFont: getComputedStyle(document.body).fontFamily,
                picture: [picture.naturalWidth, picture.naturalHeight],
                scrolls: document.scrollingElement.scrollHeight > innerHeight &&
                         getComputedStyle(document.body).overflow !== 'hidden',
            };
        });
        assert.deepEqual(facts, {
            lang: 'en', charset: 'UTF-8', title: 'Quillmere',
            csp: "default-src 'none'; img-src data:; font-src data:; style-src 'unsafe-inline'; script-src 'unsafe-inline'",
            viewport: 'width=device-width, initial-scale=1',
            font: true, bodyFont: '"EB Garamond", Garamond, Georgia, serif',
            picture: [512, 512], scrolls: false,
        });
        assert.deepEqual(view.requests, []);
        assert.deepEqual(await view.violations(), []);
        assert.deepEqual(view.problems, []);
        await view.close();
    } finally {
        await browser.close();
    }
});

// Reads an 8-bit RGBA, non-interlaced PNG into its pixels.
function readPng(bytes) {
    assert.deepEqual([...bytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    let at = 8, header, data = [];
    while (at < bytes.length) {
        const length = bytes.readUInt32BE(at);
        const type = bytes.toString('latin1', at + 4, at + 8);
        const body = bytes.subarray(at + 8, at + 8 + length);
        if (type === 'IHDR') header = body;
        if (type === 'IDAT') data.push(body);
        at += 12 + length;
    }
    const width = header.readUInt32BE(0), height = header.readUInt32BE(4);
    const form = { width, height, depth: header[8], colour: header[9], interlace: header[12] };
    const raw = inflateSync(Buffer.concat(data));
    const stride = width * 4;
    const pixels = Buffer.alloc(stride * height);
    for (let y = 0; y < height; y++) {
        const filter = raw[y * (stride + 1)];
        for (let i = 0; i < stride; i++) {
            const a = i >= 4 ? pixels[y * stride + i - 4] : 0;
            const b = y > 0 ? pixels[(y - 1) * stride + i] : 0;
            const c = i >= 4 && y > 0 ? pixels[(y - 1) * stride + i - 4] : 0;
            const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
            const predictor = [0, a, b, (a + b) >> 1, pa <= pb && pa <= pc ? a : pb <= pc ? b : c][filter];
            pixels[y * stride + i] = (raw[y * (stride + 1) + 1 + i] + predictor) & 0xff;
        }
    }
    return { form, pixels, at: (x, y) => [...pixels.subarray((y * width + x) * 4, (y * width + x) * 4 + 4)] };
}

// The RGBA of the picture as make_bead_picture.mjs first drew it, before any recompression.
const DRAWN_PIXELS = 'f2b9dbd9608479aaaa4b54c55f0efb81e85c8a0b9474d102347e6b6514f060e1';

test('the bead picture: a dark disc of silver beads on transparent corners, the same every time', () => {
    const { form, pixels, at } = readPng(assets.picture);
    assert.equal(createHash('sha256').update(pixels).digest('hex'), DRAWN_PIXELS,
                 'pixel for pixel the picture first drawn');
    assert.deepEqual(form, { width: 512, height: 512, depth: 8, colour: 6, interlace: 0 });
    for (const [x, y] of [[0, 0], [511, 0], [0, 511], [511, 511], [40, 40]]) {
        assert.equal(at(x, y)[3], 0, `corner ${x},${y} is transparent`);
    }
    let dark = 0, silver = 0, inside = 0;
    for (let y = 0; y < 512; y += 2) {
        for (let x = 0; x < 512; x += 2) {
            if (Math.hypot(x - 255.5, y - 255.5) > 240) continue;
            const [r, g, b, a] = at(x, y);
            assert.equal(a, 255, `inside the disc at ${x},${y} is opaque`);
            inside++;
            const light = (r + g + b) / 3;
            if (light < 60) dark++;
            if (light > 130 && Math.max(r, g, b) - Math.min(r, g, b) < 30) silver++;
        }
    }
    assert.ok(dark / inside > 0.4, `mostly dark (${dark}/${inside})`);
    assert.ok(silver / inside > 0.05, `with silver highlights (${silver}/${inside})`);

    const scratch = mkdtempSync(join(tmpdir(), 'bead-picture-'));
    try {
        const again = join(scratch, 'bead.png');
        execFileSync(process.execPath, [generator, again]);
        const drawn = readFileSync(again);
        assert.ok(readPng(drawn).pixels.equals(pixels), 'drawn again, pixel for pixel the same');
        assert.ok(assets.picture.length < drawn.length * 0.92,
                  `carried ${assets.picture.length} bytes, drawn ${drawn.length}`);
    } finally {
        rmSync(scratch, { recursive: true, force: true });
    }
});

// The characters a TrueType font maps, from its Windows Unicode (format 4) character map.
function mappedCharacters(font) {
    const tables = new Map();
    for (let i = 0; i < font.readUInt16BE(4); i++) {
        const at = 12 + 16 * i;
        tables.set(font.toString('latin1', at, at + 4), font.readUInt32BE(at + 8));
    }
    const cmap = tables.get('cmap');
    let map;
    for (let i = 0; i < font.readUInt16BE(cmap + 2); i++) {
        const at = cmap + 4 + 8 * i;
        const [platform, encoding] = [font.readUInt16BE(at), font.readUInt16BE(at + 2)];
        const table = cmap + font.readUInt32BE(at + 4);
        if (platform === 3 && encoding === 1 && font.readUInt16BE(table) === 4) map = table;
    }
    assert.ok(map, 'a format 4 Unicode map');
    const segments = font.readUInt16BE(map + 6) / 2;
    const ends = map + 14, starts = ends + 2 * segments + 2;
    const deltas = starts + 2 * segments, offsets = deltas + 2 * segments;
    const mapped = new Set();
    for (let s = 0; s < segments; s++) {
        const [end, start] = [font.readUInt16BE(ends + 2 * s), font.readUInt16BE(starts + 2 * s)];
        const delta = font.readUInt16BE(deltas + 2 * s), offset = font.readUInt16BE(offsets + 2 * s);
        for (let c = start; c <= end && c !== 0xffff; c++) {
            let glyph = offset === 0 ? c : font.readUInt16BE(offsets + 2 * s + offset + 2 * (c - start));
            if (offset !== 0 && glyph === 0) continue;
            glyph = (glyph + delta) & 0xffff;
            if (glyph !== 0) mapped.add(c);
        }
    }
    return mapped;
}

test('the carried font is cut down, and still has every character the page and Western text use', () => {
    const source = readFileSync(process.env.QM_PAGE_FONT_SOURCE);
    assert.ok(assets.font.length < source.length / 4, `${assets.font.length} of ${source.length} bytes`);
    const mapped = mappedCharacters(assets.font);
    const wanted = new Set([...assets.template].map((c) => c.codePointAt(0)).filter((c) => c >= 0x20));
    for (const c of '\u2026\u2018\u2019\u201c\u201d\u2013\u2014\u20ac\u00e9\u00df\u0153\u0142\u00a0') {
        wanted.add(c.codePointAt(0));
    }
    const missing = [...wanted].filter((c) => !mapped.has(c)).map((c) => `U+${c.toString(16)}`);
    assert.deepEqual(missing, []);
    assert.deepEqual(mappedCharacters(source).has(0x0400), true, 'the full face has Cyrillic...');
    assert.equal(mapped.has(0x0400), false, '...which the page leaves to the system');
});

test('the build refuses a page or a bead picture over its limit', () => {
    const checker = join(here, '..', '..', 'app', 'page', 'check_page_size.mjs');
    const limit = Number(process.env.QM_PAGE_LIMIT), pictureLimit = Number(process.env.QM_PICTURE_LIMIT);
    assert.ok(limit > 0 && limit <= 550_000, 'at most the 0.55 MB the page is designed for');
    assert.ok(pictureLimit > 0 && pictureLimit < limit, 'a picture limit of its own');
    const size = Buffer.byteLength(assemble());
    assert.ok(size <= limit, `the page is ${size} bytes`);
    const template = process.env.QM_PAGE_TEMPLATE, picture = process.env.QM_BEAD_PICTURE;
    const check = (bound, pictureBound, font) => {
        try {
            execFileSync(process.execPath, [checker, String(bound), String(pictureBound), template, picture, font],
                         { stdio: 'pipe' });
            return 0;
        } catch (error) {
            return error.status;
        }
    };
    const font = process.env.QM_PAGE_FONT;
    assert.equal(check(size, assets.picture.length, font), 0);
    assert.equal(check(size - 1, pictureLimit, font), 1);
    assert.equal(check(limit, assets.picture.length - 1, font), 1, 'the picture alone over its limit');
    assert.equal(check(limit, pictureLimit, process.env.QM_PAGE_FONT_SOURCE), 1, 'the whole font would not pass');
});
