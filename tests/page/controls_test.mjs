// The controls around the bead: sign-in, countries, strict blocking, the leak check, the
// built-in tunnel's narrower page, the home button and keyboard focus.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pagesForThisFile, quietState, assets } from './harness.mjs';

const withPage = pagesForThisFile();

const KEY = '0123456789abcdef'.repeat(4);

test('signing in: what reaches qm_sign_in and what the page says', async (t) => {
    const upper = KEY.toUpperCase();
    const signedIn = 'Signed in. Your key is kept on this computer, and the tunnel now runs to the ' +
                     'date your plan is paid to.';
    const notKey = 'That was not a key. Nothing changed.';
    const cases = [
        ['a bare key, with blanks around it', `  ${KEY}\t`, KEY, true, signedIn],
        ['a link with the key after ?k=', `https://${assets.site}/in?k=${KEY}`, KEY, true, signedIn],
        ['a link with the key after &k=', `https://${assets.site}/in?a=1&k=${KEY}#x`, KEY, true, signedIn],
        ['a link with upper-case digits is passed whole',
         `https://${assets.site}/in?k=${upper}`, `https://${assets.site}/in?k=${upper}`, false, notKey],
        ['65 digits do not end at a word boundary', `https://${assets.site}/in?k=${KEY}0`,
         `https://${assets.site}/in?k=${KEY}0`, false, notKey],
        ['an error answer is shown, not taken for a refusal', KEY, KEY,
         { ok: false, error: 'could not write bead' }, 'That could not be done: could not write bead'],
    ];
    for (const [name, typed, sent, answer, words] of cases) {
        await t.test(name, () => withPage({ answers: { qm_sign_in: answer } }, async (view) => {
            assert.equal(await view.page.locator('#signin').isVisible(), false);
            await view.page.click('#signinOpen');
            assert.equal(await view.page.evaluate(() => document.activeElement.id), 'signinKey');
            await view.page.fill('#signinKey', typed);
            await view.page.press('#signinKey', 'Enter');
            await view.saysAs('#said', words);
            assert.deepEqual(await view.calls('qm_sign_in'), [[sent]]);
            assert.equal(await view.page.inputValue('#signinKey'), '', 'the field is emptied');
            assert.equal(await view.page.locator('#signin').isVisible(), answer !== true);
            assert.equal(await view.text('#signinOpen'), answer === true ? 'Signed In' : 'Sign In');
            assert.equal(view.page.url(), 'http://page.invalid/', 'the form is never sent');
        }));
    }
});

test('countries: listing, a down exit, choosing, and no list at all', async (t) => {
    await t.test('the chosen exit is selected and a down one is marked', () => withPage(
        { answers: { qm_exits: { chosen: 'is', ok: true, exits: [
            { id: 'de', name: 'Germany', up: true }, { id: 'is', name: 'Iceland', up: false }] } } },
        async (view) => {
            await view.eventually(async () => assert.equal(await view.page.locator('#country').isVisible(), true));
            const options = await view.page.locator('#country option').evaluateAll(
                (all) => all.map((o) => [o.value, o.textContent, o.selected]));
            assert.deepEqual(options, [['de', 'Germany', false], ['is', 'Iceland (down just now)', true]]);
            await view.page.selectOption('#country', 'de');
            await view.saysAs('#said', 'The tunnel now comes out in Germany.');
            await view.page.selectOption('#country', 'is');
            await view.saysAs('#said', 'The tunnel now comes out in Iceland (down just now).');
            assert.deepEqual(await view.calls('qm_choose'), [['de'], ['is']]);
        }));

    await t.test('while the tunnel is on the choice counts from the next connect', () => withPage(
        { answers: { qm_state: { ...quietState, up: true }, qm_exits: { chosen: '', ok: true, exits: [
            { id: 'de', name: 'Germany', up: true }, { id: 'nl', name: 'Netherlands', up: true }] } } },
        async (view) => {
            await view.eventually(async () => assert.equal(await view.page.locator('#country').inputValue(), 'de'));
            await view.page.selectOption('#country', 'nl');
            await view.saysAs('#said', 'The tunnel now comes out in Netherlands when you next connect.');
        }));

    for (const [name, answer] of [
        ['an empty list', { chosen: '', exits: [], ok: true }],
        ['an error', { ok: false, error: 'the service did not answer' }],
    ]) {
        await t.test(`${name} hides the list`, () => withPage({ answers: { qm_exits: answer } }, async (view) => {
            await view.eventually(async () => assert.equal((await view.calls('qm_exits')).length, 1));
            await view.settled();
            assert.equal(await view.page.locator('#country').isVisible(), false);
        }));
    }
});

test('strict blocking says what it did, claims blocking only where a list is loaded, and an error instead of pretending', async (t) => {
    const claims = "Strict blocking is on: makers' and apps' own reporting home is refused too.";
    const noList = 'Strict blocking is on, but this exit has no blocklist yet, so nothing more is refused.';
    const next = ' It takes effect when you next connect.';
    const exits = (chosen, ...blocklists) => ({ chosen, ok: true, exits: [
        { id: 'de', name: 'Germany', up: true, blocklist: blocklists[0] },
        { id: 'is', name: 'Iceland', up: true, blocklist: blocklists[1] }] });
    const cases = [
        // name, strict before, tunnel on, exits answer, qm_strict's answer, what the page says
        ['on with a list', false, false, exits('', true, false), { ok: true }, claims],
        ['on with a list, tunnel on', false, true, exits('de', true, false), { ok: true }, claims + next],
        ['on, the chosen exit without a list', false, false, exits('is', true, false), { ok: true }, noList],
        ['on, tunnel on, no list', false, true, exits('', false, true), { ok: true }, noList + next],
        ['on, the list\'s flag a text, not true', false, false, exits('', 'true', true), { ok: true }, noList],
        ['on, no exits known', false, false, { ok: false, error: 'the service did not answer' }, { ok: true }, noList],
        ['off with a list', true, false, exits('', true, true), { ok: true }, 'Strict blocking is off.'],
        ['off without a list, tunnel on', true, true, exits('', false, false), { ok: true },
         'Strict blocking is off.' + next],
        ['a failed save', false, false, exits('', true, true), { ok: false, error: 'could not write bead' },
         'That could not be done: could not write bead'],
    ];
    for (const [name, was, up, listed, answer, words] of cases) {
        await t.test(name, () => withPage(
            { answers: { qm_state: { ...quietState, strict: was, up }, qm_exits: listed, qm_strict: answer } },
            async (view) => {
                await view.eventually(async () => assert.equal(await view.page.isChecked('#strict'), was));
                await view.eventually(async () => assert.equal((await view.calls('qm_exits')).length, 1));
                await view.settled();
                await view.page.click('#strictChip');
                await view.saysAs('#said', words);
                assert.deepEqual(await view.calls('qm_strict'), [[!was]]);
            }));
    }
});

test('the local network chip: only where the tunnel offers it, at once, and never pretending', async (t) => {
    const ON = "Local network is on: printers, file servers and screens on this computer's own network are " +
               'reached while the tunnel is on. Everything else still goes through the tunnel.';
    const OFF = 'Local network is off: while the tunnel is on, this computer does not reach its own network either.';
    const blocks = 'While the tunnel is on, nothing leaves this computer outside it.';
    const blocksButLocal = 'While the tunnel is on, nothing leaves this computer outside it but what goes to its own network.';
    const offers = { ...quietState, blocksOutside: true, offersLocalNetwork: true };

    await t.test('hidden where the tunnel cannot let it through', () => withPage(
        { answers: { qm_state: { ...quietState, blocksOutside: true, localNetwork: false } } }, async (view) => {
            await view.saysAs('#note', blocks);
            await view.settled();
            assert.equal(await view.page.locator('#localChip').isVisible(), false);
        }));

    const cases = [
        // name, qm_state, the box before, its answer, what is said, the box and the note after
        ['on, tunnel off', offers, false, { ok: true }, ON, true, blocksButLocal],
        ['off, tunnel on', { ...offers, up: true, localNetwork: true }, true, { ok: true }, OFF, false, blocks],
        ['refused while on', { ...offers, up: true }, false, { ok: false, error: 'This computer did not allow it.' },
         'That could not be done: This computer did not allow it.', false, blocks],
    ];
    for (const [name, state, was, answer, words, box, note] of cases) {
        await t.test(name, () => withPage({ answers: { qm_state: state, qm_local_network: answer } }, async (view) => {
            await view.saysAs('#note', was ? blocksButLocal : blocks);
            assert.equal(await view.page.isChecked('#localNetwork'), was);
            // What the program answers after the change is what it did.
            if (answer.ok) await view.answer('qm_state', { ...state, localNetwork: !was });
            await view.page.click('#localChip');
            await view.saysAs('#said', words);
            assert.deepEqual(await view.calls('qm_local_network'), [[!was]]);
            await view.saysAs('#note', note);
            assert.equal(await view.page.isChecked('#localNetwork'), box);
        }));
    }
});

test('the leak check says what the service saw', async (t) => {
    const cases = [
        [{ address: '198.51.100.7', ok: true, tunnel: true },
         'No leak: the internet sees you at 198.51.100.7, which is our tunnel, and every name you look up goes through it.'],
        [{ address: '203.0.113.9', ok: true, tunnel: false },
         'Not protected: the internet sees your own address, 203.0.113.9. Turn the tunnel on.'],
        [{ ok: false, error: 'the service did not answer' },
         'The check could not run: the service did not answer'],
    ];
    for (const [answer, words] of cases) {
        await t.test(words.split(':')[0], () => withPage({ answers: { qm_check: { defer: true } } }, async (view) => {
            await view.page.click('#check');
            await view.saysAs('#said', 'Checking.');
            await view.release('qm_check', answer);
            await view.saysAs('#said', words);
        }));
    }
});

test('qm_state sets the note, the strict box, the sign-in label and the built-in class', async (t) => {
    const outside = 'While the tunnel is on, nothing leaves this computer outside it.';
    const through = 'While the tunnel is on, everything goes through it. If it drops, this computer ' +
                    'goes back to its own network.';
    for (const builtIn of [false, true]) {
        await t.test(builtIn ? 'the built-in tunnel' : 'WireGuard', () => withPage(
            { answers: { qm_state: { ...quietState, builtIn, blocksOutside: builtIn, signedIn: builtIn, strict: true } } },
            async (view) => {
                await view.saysAs('#note', builtIn ? outside : through);
                await view.eventually(async () => assert.equal((await view.calls('qm_exits')).length, 1));
                await view.settled();
                assert.equal(await view.page.locator('#country').isVisible(), !builtIn);
                assert.equal(await view.page.locator('#strictChip').isVisible(), !builtIn);
                assert.equal(await view.page.locator('#check').isVisible(), true, 'the leak check stays');
                assert.equal(await view.page.isChecked('#strict'), true);
                assert.equal(await view.text('#signinOpen'), builtIn ? 'Signed In' : 'Sign In');
            }));
    }
});

test('the home button opens the product site', async () => {
    await withPage({}, async (view) => {
        await view.page.click('#home');
        assert.deepEqual(await view.calls('qm_open'), [[`https://${assets.site}/`]]);
        assert.equal(await view.page.getAttribute('#signinKey', 'aria-label'),
                     `The key to your file, or the sign-in link from ${assets.site}`);
    });
});

test('keyboard focus shows an amber ring, a mouse click does not', async () => {
    await withPage({}, async (view) => {
        const ring = (selector) => view.page.locator(selector).evaluate((el) => {
            const s = getComputedStyle(el);
            return `${s.outlineStyle} ${s.outlineWidth} ${s.outlineColor} ${s.outlineOffset}`;
        });
        const amber = 'rgb(232, 176, 75)';
        await view.eventually(async () => assert.equal(await view.page.locator('#country').isVisible(), true));
        await view.page.click('#check');
        assert.equal((await ring('#check')).split(' ')[0], 'none', 'no ring after a click');

        // Back from the leak check with the keyboard: strict box, country list, bead, home.
        const expected = [['strictChip', '3px'], ['country', '3px'], ['bead', '8px'], ['home', '4px']];
        for (const [id, offset] of expected) {
            await view.page.keyboard.press('Shift+Tab');
            assert.equal(await ring(`#${id}`), `solid 2px ${amber} ${offset}`, id);
            if (id === 'strictChip') {
                // The box inside the chip draws no second ring of its own.
                assert.equal((await ring('#strict')).split(' ')[0], 'none');
            }
        }
        await view.page.keyboard.press('Tab');
        await view.page.keyboard.press('Enter');
        assert.equal((await view.calls('qm_connect')).length, 1, 'Enter on the bead toggles');
    });
});

test('in the smallest window the bead and an open sign-in form stay clear of the footer', async () => {
    await withPage({ viewport: { width: 360, height: 560 } }, async (view) => {
        await view.page.click('#signinOpen');
        const box = (selector) => view.page.locator(selector).boundingBox();
        const footer = await box('footer');
        const bead = await box('#bead');
        assert.ok(bead.y >= 0, `the bead starts at ${bead.y}`);
        for (const selector of ['#signinKey', '#signin button']) {
            const b = await box(selector);
            assert.ok(b.y + b.height <= footer.y, `${selector} ends at ${b.y + b.height}, the footer starts at ${footer.y}`);
        }
    });
});

test('On at login: the box shows where the start entry really is, and says what it did', async (t) => {
    const cases = [
        ['turned on', false, { ok: true, onAtLogin: true }, true, 'Quillmere now starts when you log in.'],
        ['turned off', true, { ok: true, onAtLogin: false }, false, 'Quillmere no longer starts when you log in.'],
        ['an entry that could not be written leaves it off', false,
         { error: 'could not write /home/a/.config/autostart/quillmere.desktop', ok: false, onAtLogin: false }, false,
         'That could not be done: could not write /home/a/.config/autostart/quillmere.desktop'],
        ['one that could not be removed leaves it on', true,
         { error: 'could not delete /home/a/.config/autostart/quillmere.desktop', ok: false, onAtLogin: true }, true,
         'That could not be done: could not delete /home/a/.config/autostart/quillmere.desktop'],
        ['a call that failed leaves it as it was', false, { reject: 'gone' }, false, 'That could not be done: gone'],
    ];
    for (const [name, was, answer, after, words] of cases) {
        await t.test(name, () => withPage(
            { answers: { qm_state: { ...quietState, onAtLogin: was }, qm_at_login: answer } }, async (view) => {
                await view.eventually(async () => assert.equal(await view.page.isChecked('#atLogin'), was));
                await view.page.click('#atLoginChip');
                await view.saysAs('#said', words);
                assert.deepEqual(await view.calls('qm_at_login'), [[!was]]);
                assert.equal(await view.page.isChecked('#atLogin'), after);
            }));
    }
});

test('a tunnel left on that could not connect at login is told once', () => withPage(
    { answers: { qm_state: { ...quietState, loginError: 'our server could not be reached' } } }, async (view) => {
        const told = 'The tunnel you left on could not connect at login: our server could not be reached';
        await view.shows('off', told);
        // Something else said meanwhile is not undone by the next poll.
        await view.page.click('#strictChip');
        // No exit list is known here, so no blocklist either.
        const strictSaid = 'Strict blocking is on, but this exit has no blocklist yet, so nothing more is refused.';
        await view.saysAs('#said', strictSaid);
        const asked = (await view.calls('qm_state')).length;
        await view.page.clock.runFor(5000);
        await view.eventually(async () => assert.ok((await view.calls('qm_state')).length > asked));
        await view.settled();
        assert.equal(await view.text('#said'), strictSaid);
    }));
