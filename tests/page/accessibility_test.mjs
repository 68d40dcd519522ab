// The page against the WCAG 2.1 A and AA rules that axe-core can check, in each state it can be
// in, and the whole page worked with the keyboard alone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { pagesForThisFile, quietState, assets, SIZES } from './harness.mjs';

const withPage = pagesForThisFile();

const require = createRequire((process.env.NODE_PATH || process.cwd()) + '/');
const AXE = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const WCAG21_AA = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'];

// Runs axe in the page (through the test's channel, so the page's own policy does not refuse
// it) and returns each rule broken, with the elements that break it.
async function violations(view) {
    await view.page.evaluate(AXE);
    // axe waits on timers of its own, and the page's clock stands still unless moved.
    const running = view.page.evaluate((tags) => window.axe.run(document, {
        runOnly: { type: 'tag', values: tags }, resultTypes: ['violations'],
    }).then((r) => r.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`)),
    WCAG21_AA);
    let ended = false;
    running.finally(() => { ended = true; }).catch(() => {});
    while (!ended) {
        await view.page.clock.runFor(100);
        await Promise.race([running, new Promise((r) => setTimeout(r, 20))]);
    }
    return running;
}

const reply = { ask: '', notes: 1, ok: true, protect: false, quiet: false, reminders: 1, say: 'Noted: the milk.' };
const longReminder = 'Reminder: ' + 'call the plumber about the leak under the kitchen sink, '.repeat(12);

const STATES = [
    { name: 'off', answers: {} },
    { name: 'connecting', answers: { qm_connect: { defer: true } },
      enter: (view) => view.page.click('#bead') },
    { name: 'on', answers: { qm_state: { ...quietState, up: true, signedIn: true, strict: true } } },
    { name: 'unavailable', answers: { qm_state: { ...quietState, missing: "The tunnel's server is not switched on yet.",
                                                  missingLink: `https://www.${assets.site}/status/` } } },
    { name: 'the built-in tunnel', answers: { qm_state: { ...quietState, builtIn: true, blocksOutside: true } } },
    { name: 'sign-in open', answers: {}, enter: (view) => view.page.click('#signinOpen') },
    { name: 'the walk-away question', answers: { qm_state: { ...quietState, up: true } },
      enter: async (view) => {
          await view.page.click('#walk');
          await view.eventually(async () => assert.equal(await view.walkAskOpen(), true));
      } },
    // The reply is asked for, the reminder comes due while it is out, and both stay on screen:
    // enough words that the reply line scrolls.
    { name: 'companion open with a reply and a reminder', answers: { qm_companion: { defer: true } },
      enter: async (view) => {
          await view.page.click('#companionOpen');
          await view.page.fill('#companionIn', 'remember the milk');
          await view.page.press('#companionIn', 'Enter');
          await view.page.evaluate((line) => window.qmDue([line]), longReminder);
          await view.release('qm_companion', reply);
          await view.saysAs('#companionSaid', `${longReminder} ${reply.say}`);
      } },
];

// The local network's chip, turned on while the tunnel is on, with its sentence and the note
// that follows it, at every window size the layout is tested at.
test('the local network chip and its words break no rule at any window size', async (t) => {
    for (const [width, height] of SIZES) {
        await t.test(`${width} x ${height}`, () => withPage({
            viewport: { width, height },
            answers: { qm_state: { ...quietState, up: true, blocksOutside: true, offersLocalNetwork: true } },
        }, async (view) => {
            await view.eventually(async () => assert.equal(await view.page.locator('#localChip').isVisible(), true));
            await view.page.click('#localChip');
            await view.saysAs('#said', "Local network is on: printers, file servers and screens on this computer's " +
                              'own network are reached while the tunnel is on. Everything else still goes through the tunnel.');
            await view.settled();
            assert.deepEqual(await violations(view), []);
        }));
    }
});

test('no WCAG 2.1 A or AA violations in any state of the page', async (t) => {
    for (const state of STATES) {
        await t.test(state.name, () => withPage({ answers: state.answers }, async (view) => {
            await view.eventually(async () => assert.equal((await view.calls('qm_exits')).length, 1));
            await view.settled();
            if (state.enter) await state.enter(view);
            await view.settled();
            assert.deepEqual(await violations(view), []);
        }));
    }
});

// Every size the window is tried at, with the switches on, and with the companion open over the
// row of controls.
test('no WCAG 2.1 A or AA violations at any window size', async (t) => {
    for (const [width, height] of SIZES) {
        await t.test(`${width} x ${height}`, () => withPage(
            { viewport: { width, height },
              answers: { qm_state: { ...quietState, up: true, strict: true, onAtLogin: true } } },
            async (view) => {
                await view.eventually(async () => assert.equal((await view.calls('qm_exits')).length, 1));
                await view.settled();
                assert.equal(await view.page.isChecked('#atLogin'), true);
                assert.deepEqual(await violations(view), []);
                await view.page.click('#companionOpen');
                await view.settled();
                assert.deepEqual(await violations(view), []);
            }));
    }
});

const KEY = '0123456789abcdef'.repeat(4);
const unavailable = { qm_state: { ...quietState, missing: 'Not yet.', missingLink: `https://${assets.site}/status` } };

async function focused(view) {
    return view.page.evaluate(() => {
        const e = document.activeElement;
        return e.id ? `#${e.id}` : `${e.parentElement.id ? `#${e.parentElement.id} ` : ''}${e.tagName.toLowerCase()}`;
    });
}

// Presses Tab until `selector` has the focus; fails if it never gets it.
async function tabTo(view, selector) {
    for (let i = 0; i < 40; i++) {
        if (await view.page.evaluate((s) => document.activeElement.matches(s), selector)) return;
        await view.page.keyboard.press('Tab');
    }
    assert.fail(`Tab never reaches ${selector}`);
}

// In a window tall enough for everything; in a smaller one the controls that do not fit above the
// open companion wait unseen (the layout test covers that).
test('Tab visits every control once, in the order they are read', async () => {
    await withPage({ answers: unavailable, viewport: { width: 1280, height: 900 } }, async (view) => {
        await view.eventually(async () => assert.equal(await view.page.locator('#country').isVisible(), true));
        await view.page.click('#signinOpen');
        await view.page.click('#companionOpen');
        await view.page.focus('#home');
        const stops = [await focused(view)];
        for (let i = 0; i < 16; i++) {
            await view.page.keyboard.press('Tab');
            stops.push(await focused(view));
        }
        assert.deepEqual(stops, ['#home', '#bead', '#country', '#strict', '#check', '#atLogin', '#note a', '#signinKey',
                                 '#signin button', '#companionSaid', '#companionIn', '#companionVoice',
                                 '#companionForget', '#companionOpen', '#signinOpen', '#walk', 'body']);
    });
});

// What a control did: every bridge call, the words on the page, the boxes, the open forms and
// where the focus is.
function outcome(view) {
    return view.page.evaluate(() => {
        const $ = (id) => document.getElementById(id);
        return {
            calls: window.__stub.calls, said: $('said').textContent, reply: $('companionSaid').textContent,
            strict: $('strict').checked, atLogin: $('atLogin').checked, local: $('localNetwork').checked,
            voice: $('companionVoice').checked,
            signin: !$('signin').hidden, companion: !$('companion').hidden, focus: document.activeElement.id,
        };
    });
}

// Each control worked from the keyboard must do what a click on it does: Enter for every button,
// Space too where the page handles presses itself (the bead, Walk Away), Space for the boxes.
// `open` is the footer chip that shows the control and `type` what goes into the form's field
// first; `asks` is the page function the control must call; `click` is the pointer's way where
// it is not a click, null where there is none.
const CONTROLS = [
    { target: '#home', keys: ['Enter'], asks: 'qm_open' },
    { target: '#bead', keys: ['Enter', 'Space'], asks: 'qm_connect' },
    { target: '#bead', name: 'the bead while on', keys: ['Enter', 'Space'], asks: 'qm_disconnect',
      answers: { qm_state: { ...quietState, up: true } } },
    { target: '#country', keys: ['ArrowDown'], asks: 'qm_choose', click: async (page) => {
          await page.focus('#country');
          await page.selectOption('#country', 'is');
      } },
    { target: '#strict', keys: ['Space'], asks: 'qm_strict' },
    { target: '#localNetwork', keys: ['Space'], asks: 'qm_local_network',
      answers: { qm_state: { ...quietState, offersLocalNetwork: true } } },
    { target: '#check', keys: ['Enter'], asks: 'qm_check' },
    { target: '#atLogin', keys: ['Space'], asks: 'qm_at_login' },
    { target: '#note a', keys: ['Enter'], asks: 'qm_open', answers: unavailable },
    { target: '#signinOpen', keys: ['Enter'] },
    { target: '#signin button', open: '#signinOpen', type: KEY, keys: ['Enter'], asks: 'qm_sign_in' },
    { target: '#companionOpen', keys: ['Enter'] },
    { target: '#companionIn', open: '#companionOpen', type: 'remember the milk', keys: ['Enter'],
      asks: 'qm_companion', click: null },
    { target: '#companionVoice', open: '#companionOpen', keys: ['Space'] },
    { target: '#companionForget', open: '#companionOpen', keys: ['Enter'], asks: 'qm_companion_forget' },
    { target: '#walk', keys: ['Enter', 'Space'], asks: 'qm_walk_away', confirm: true },
];

test('every control works from the keyboard as it does with a click', async (t) => {
    // One way of showing and working a control, on a fresh page; answers what the working did.
    const outcomeOf = async (control, { show, work }) => {
        let after;
        await withPage({ answers: control.answers }, async (view) => {
            await view.eventually(async () => assert.equal(await view.page.locator('#country').isVisible(), true));
            await show(view);
            await view.settled();
            const before = await outcome(view);
            await work(view);
            if (control.asks) {
                await view.eventually(async () => assert.equal((await view.calls(control.asks)).length, 1));
            }
            await view.settled();
            after = await outcome(view);
            assert.notDeepEqual({ ...after, focus: '' }, { ...before, focus: '' }, 'it did something');
        });
        return after;
    };
    for (const control of CONTROLS) {
        const byKeys = (key) => ({
            show: async (view) => {
                if (!control.open) return;
                await tabTo(view, control.open);
                await view.page.keyboard.press('Enter');
                if (control.type) await view.page.keyboard.type(control.type);
            },
            work: async (view) => {
                await tabTo(view, control.target);
                await view.page.keyboard.press(key);
                if (!control.confirm) return;
                // The question opens on Cancel; its yes is one Shift+Tab away.
                await view.eventually(async () => assert.equal(await view.walkAskOpen(), true));
                await view.page.keyboard.press('Shift+Tab');
                await view.page.keyboard.press(key);
            },
        });
        const byPointer = {
            show: async (view) => {
                if (!control.open) return;
                await view.page.click(control.open);
                if (control.type) await view.page.keyboard.type(control.type);
            },
            work: async (view) => {
                await (control.click ? control.click(view.page) : view.page.click(control.target));
                if (control.confirm) await view.answerWalkAway(true);
            },
        };
        await t.test(control.name || control.target, async () => {
            const clicked = control.click === null ? null : await outcomeOf(control, byPointer);
            for (const key of control.keys) {
                const pressed = await outcomeOf(control, byKeys(key));
                if (clicked) assert.deepEqual(pressed, clicked, key);
            }
        });
    }
});
