// Opens the window's page in headless Chromium, assembled the way the program assembles it, with
// the page functions replaced by stubs that record their calls and answer what a test
// sets. The clock is Playwright's, so timings are stepped, never waited for.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import assert from 'node:assert/strict';
import { before, after } from 'node:test';

const require = createRequire((process.env.NODE_PATH || process.cwd()) + '/');
const { chromium } = require('playwright-core');

const HOME = 'http://page.invalid/';

export const FUNCTIONS = [
    'qm_state', 'qm_connect', 'qm_disconnect', 'qm_walk_away', 'qm_exits', 'qm_choose',
    'qm_strict', 'qm_check', 'qm_sign_in', 'qm_companion', 'qm_companion_state',
    'qm_companion_forget', 'qm_ask', 'qm_settle', 'qm_open', 'qm_at_login', 'qm_local_network',
];

// The window sizes the page is tried at: the smallest the window allows, the default, a short
// one and a large one.
export const SIZES = [[360, 560], [440, 680], [480, 600], [1280, 900]];

export const SAY = {
    off: 'Tunnel off. Click to connect.',
    connecting: 'Connecting.',
    on: 'Tunnel on. Click to disconnect. Press and hold to walk away.',
    unavailable: "The tunnel's server is not switched on yet. Nothing is connected.",
};

export const ABOUT =
    'Beta. It remembers what you tell it, and reminds you over whatever is open while this ' +
    'window is open. What it knows stays on this computer. Other questions go to Brisane as ' +
    'text and are not kept. English for now.';

function required(name) {
    const value = process.env[name];
    if (!value) throw new Error(`${name} is not set: run this through ctest`);
    return value;
}

export const assets = {
    template: readFileSync(required('QM_PAGE_TEMPLATE'), 'utf8'),
    picture: readFileSync(required('QM_BEAD_PICTURE')),
    font: readFileSync(required('QM_PAGE_FONT')),
    site: required('QM_SITE_HOST'),
};

// Start-up's rule: the first "{{PSI}}" becomes the picture's base64, then the first "{{FONT}}" in
// the result becomes the font's.
export function assemble({ template, picture, font } = assets) {
    const put = (text, mark, value) => {
        const at = text.indexOf(mark);
        return at < 0 ? text : text.slice(0, at) + value + text.slice(at + mark.length);
    };
    return put(put(template, '{{PSI}}', picture.toString('base64')), '{{FONT}}',
               font.toString('base64'));
}

export const quietState = {
    blocksOutside: false, builtIn: false, loginError: '', missing: '', missingLink: '',
    onAtLogin: false, signedIn: false, strict: false, up: false,
};

const DEFAULTS = {
    qm_state: quietState,
    qm_connect: { ok: true, up: true },
    qm_disconnect: { ok: true, up: false },
    qm_walk_away: { ok: true, serverTold: true },
    qm_exits: {
        chosen: '', ok: true,
        exits: [{ id: 'de', name: 'Germany', up: true }, { id: 'is', name: 'Iceland', up: false }],
    },
    qm_choose: { ok: true },
    qm_strict: { ok: true },
    qm_check: { address: '198.51.100.7', ok: true, tunnel: true },
    qm_sign_in: false,
    qm_companion: { ask: '', notes: 0, ok: true, protect: false, quiet: false, reminders: 0, say: '' },
    qm_companion_state: { notes: 0, ok: true, reminders: 0 },
    qm_companion_forget: { ok: true },
    qm_local_network: { ok: true },
    qm_ask: { ok: false },
    qm_settle: null,
    qm_open: null,
    qm_at_login: { ok: true, onAtLogin: true },
};

// Runs in the page before its own script. An answer is a JSON value, or { defer: true } to keep
// the call waiting until the test releases it, or { reject: text } for a call that fails.
// With voicesLate the computer's list of voices is empty until the test calls
// window.__stub.voicesArrive(), as a system that fills it after the page has started does.
function installStubs({ names, answers, voicesLate }) {
    const stub = { calls: [], answers, pending: [], spoken: [], violations: [] };
    window.__stub = stub;
    for (const name of names) {
        window[name] = (...args) => {
            stub.calls.push({ name, args: JSON.parse(JSON.stringify(args)) });
            const answer = stub.answers[name];
            if (answer && answer.defer === true) {
                return new Promise((resolve) => stub.pending.push({ name, resolve }));
            }
            if (answer && typeof answer.reject === 'string') {
                return Promise.reject(new Error(answer.reject));
            }
            return Promise.resolve(JSON.parse(JSON.stringify(answer === undefined ? null : answer)));
        };
    }
    document.addEventListener('securitypolicyviolation', (event) => {
        stub.violations.push(`${event.violatedDirective} ${event.blockedURI}`);
    });
    // The computer's voices: one from a server (never to be used), a French and an English one
    // that run locally.
    const voices = [
        { name: 'Remote English', lang: 'en-US', localService: false },
        { name: 'Local French', lang: 'fr-FR', localService: true },
        { name: 'Local English', lang: 'EN-gb', localService: true },
    ];
    window.SpeechSynthesisUtterance = class {
        constructor(text) { this.text = text; }
    };
    const synth = new EventTarget();
    let offered = voicesLate ? [] : voices;
    stub.voicesAsked = 0;
    stub.voicesArrive = () => {
        offered = voices;
        synth.dispatchEvent(new Event('voiceschanged'));
    };
    Object.assign(synth, {
        getVoices: () => { stub.voicesAsked++; return offered; },
        cancel: () => stub.spoken.push({ cancel: true }),
        speak: (u) => stub.spoken.push({ text: u.text, voice: u.voice.name, lang: u.lang, rate: u.rate }),
    });
    Object.defineProperty(window, 'speechSynthesis', { configurable: true, value: synth });
}

export async function launch() {
    return chromium.launch({
        executablePath: process.env.QM_CHROMIUM || '/usr/bin/chromium',
        headless: true,
        args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
               '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    });
}

// One browser for the calling test file, and withPage(options, body): a fresh page for the body,
// which must end with the page having reported no problems.
export function pagesForThisFile() {
    let browser;
    before(async () => { browser = await launch(); });
    after(async () => { await browser?.close(); });
    return async function withPage(options, body) {
        const view = await openPage(browser, options);
        try {
            await body(view);
            assert.deepEqual(view.problems, []);
        } finally {
            await view.close();
        }
    };
}

// A fresh context and page with the page loaded and started. `answers` override the defaults.
export async function openPage(browser, { answers = {}, reducedMotion = 'no-preference', voicesLate = false,
                                          viewport = { width: 440, height: 680 },
                                          html = assemble() } = {}) {
    const context = await browser.newContext({ viewport, reducedMotion, deviceScaleFactor: 1 });
    await context.addInitScript(installStubs,
                                { names: FUNCTIONS, answers: { ...DEFAULTS, ...answers }, voicesLate });
    const page = await context.newPage();
    // The page arrives as one document, the way the web view is given an HTML string; any other
    // request it makes is recorded and refused.
    const requests = [];
    const problems = [];
    await context.route('**/*', (route) => {
        if (route.request().url() === HOME) {
            return route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: html });
        }
        requests.push(route.request().url());
        return route.abort();
    });
    page.on('pageerror', (error) => problems.push(String(error)));
    // The page asks its questions itself; a dialog of the engine's is a fault.
    page.on('dialog', (dialog) => {
        problems.push(`an engine dialog: ${dialog.type()} ${dialog.message()}`);
        dialog.dismiss().catch(() => {});
    });
    page.on('console', (message) => {
        if (message.type() === 'error') problems.push(message.text());
    });
    // Page time stands still from the start and moves only when a test moves it.
    await page.clock.install({ time: new Date('2026-03-01T09:00:00Z') });
    await page.clock.pauseAt(new Date('2026-03-01T09:00:10Z'));
    await page.goto(HOME, { waitUntil: 'load' });
    const view = new PageView(page, context, requests, problems);
    await view.settled();
    return view;
}

export class PageView {
    constructor(page, context, requests, problems) {
        this.page = page;
        this.context = context;
        this.requests = requests;
        this.problems = problems;
    }

    close() { return this.context.close(); }

    answer(name, value) {
        return this.page.evaluate(([n, v]) => { window.__stub.answers[n] = v; }, [name, value]);
    }

    // Answers the oldest waiting call of `name` with `value`.
    release(name, value) {
        return this.page.evaluate(([n, v]) => {
            const at = window.__stub.pending.findIndex((p) => p.name === n);
            if (at < 0) throw new Error(`no waiting call of ${n}`);
            window.__stub.pending.splice(at, 1)[0].resolve(v);
        }, [name, value]);
    }

    async calls(name) {
        const all = await this.page.evaluate(() => window.__stub.calls);
        return all.filter((c) => c.name === name).map((c) => c.args);
    }

    spoken() { return this.page.evaluate(() => window.__stub.spoken.filter((s) => !s.cancel)); }
    violations() { return this.page.evaluate(() => window.__stub.violations); }

    text(selector) { return this.page.locator(selector).textContent(); }
    beadState() { return this.page.locator('#bead').getAttribute('data-state'); }

    // Lets the page's promise chains run: a few real turns of the event loop, no page time.
    async settled() {
        for (let i = 0; i < 3; i++) await this.page.evaluate(() => Promise.resolve());
    }

    // Retries an assertion for a short real while: answers reach the page asynchronously.
    async eventually(check, timeout = 10000) {
        const end = Date.now() + timeout;
        for (;;) {
            try {
                return await check();
            } catch (error) {
                if (Date.now() > end) throw error;
                await new Promise((r) => setTimeout(r, 20));
            }
        }
    }

    walkAskOpen() { return this.page.locator('#walkAsk').evaluate((d) => d.open); }

    // Waits for the walk-away question and answers it with a click on one of its two buttons.
    async answerWalkAway(yes) {
        await this.eventually(async () => assert.equal(await this.walkAskOpen(), true));
        await this.page.click(yes ? '#walkYes' : '#walkNo');
    }

    async saysAs(selector, expected) {
        await this.eventually(async () => assert.equal(await this.text(selector), expected));
    }

    async shows(state, words) {
        await this.eventually(async () => {
            assert.equal(await this.beadState(), state);
            assert.equal(await this.text('#said'), words);
        });
    }
}
