// The bead: the states it shows and their sentences, press and hold, walking away, reduced motion.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pagesForThisFile, SAY, ABOUT, quietState } from './harness.mjs';

const withPage = pagesForThisFile();

const onState = { ...quietState, up: true };

test('what qm_state reports is what the bead shows', async (t) => {
    const cases = [
        ['nothing up', quietState, 'off', SAY.off],
        ['up', onState, 'on', SAY.on],
        ['an error object counts as nothing missing and everything false',
         { ok: false, error: 'the bead could not be read' }, 'off', SAY.off],
        ['something missing, with its own sentence',
         { ...onState, missing: 'WireGuard for Windows is not installed.' },
         'unavailable', 'WireGuard for Windows is not installed.'],
    ];
    for (const [name, state, bead, words] of cases) {
        await t.test(name, () => withPage({ answers: { qm_state: state } }, async (view) => {
            await view.shows(bead, words);
        }));
    }
});

// What each condition of the tunnel shows, and what a click on it asks: the bead is lit only while
// the tunnel carries, and a tunnel that is on but carries nothing says so in its own words.
const BLOCKED = 'The tunnel dropped, so nothing leaves this computer until you turn it off. Click to disconnect.';
const RENEWING = 'Renewing the tunnel. Nothing leaves this computer meanwhile.';
const STALLED = 'The tunnel carries nothing just now; Quillmere is renewing it. Nothing leaves this computer meanwhile. Click to turn it off.';
const STALLED_BY_HAND = 'The tunnel carries nothing just now. Click to renew it.';
const held = { ...onState, blocksOutside: true, renews: true };
const letsLocal = { offersLocalNetwork: true, localNetwork: true };
const conditions = [
    // name, qm_state, bead, words, the call a click makes
    ['carrying', { ...held, tunnel: 'carrying' }, 'on', SAY.on, 'qm_disconnect'],
    ['renewing', { ...held, tunnel: 'renewing' }, 'renewing', RENEWING, 'qm_disconnect'],
    ['stalled, renewed by the program', { ...held, tunnel: 'stalled' }, 'stalled', STALLED, 'qm_disconnect'],
    ['stalled without its block', { ...held, blocksOutside: false, tunnel: 'stalled' }, 'stalled',
     'The tunnel carries nothing just now; Quillmere is renewing it. Click to turn it off.', 'qm_disconnect'],
    ['stalled, renewed by a click', { ...held, renews: false, tunnel: 'stalled' }, 'stalled', STALLED_BY_HAND,
     'qm_connect'],
    ['blocked with the link gone', { ...held, tunnel: 'blocked' }, 'blocked', BLOCKED, 'qm_disconnect'],
    // The block lets the computer's own network through: the promise says so.
    ['renewing, the local network let through', { ...held, ...letsLocal, tunnel: 'renewing' }, 'renewing',
     'Renewing the tunnel. Nothing leaves this computer meanwhile but what goes to its own network.', 'qm_disconnect'],
    ['blocked, the local network let through', { ...held, ...letsLocal, tunnel: 'blocked' }, 'blocked',
     'The tunnel dropped, so nothing but what goes to its own network leaves this computer until you turn it off. ' +
     'Click to disconnect.', 'qm_disconnect'],
    ['due for the new day, renewed by a click', { ...held, renews: false, tunnel: 'due' }, 'due',
     'Tunnel on, but only until the end of today (UTC). Click to renew it.', 'qm_connect'],
    ['off', { ...quietState, tunnel: 'off' }, 'off', SAY.off, 'qm_connect'],
    ['up says on but the condition says off', { ...held, tunnel: 'off' }, 'off', SAY.off, 'qm_connect'],
];

test("the tunnel's condition decides the bead, its words and what a click does", async (t) => {
    for (const [name, state, bead, words, click] of conditions) {
        await t.test(name, () => withPage({ answers: { qm_state: state } }, async (view) => {
            await view.shows(bead, words);
            assert.equal(await view.page.locator('#bead').evaluate((b) => getComputedStyle(b).animationName),
                         bead === 'on' || bead === 'due' ? 'breathe' : 'none', 'only a carrying tunnel breathes');
            await view.page.click('#bead');
            await view.eventually(async () => assert.equal((await view.calls(click)).length, 1));
        }));
    }
});

test('the condition is read again at every poll, and a renewal by a click that fails says so', async () => {
    await withPage({ answers: { qm_state: { ...held, tunnel: 'carrying' }, qm_connect: { defer: true } } },
                   async (view) => {
        await view.shows('on', SAY.on);
        await view.answer('qm_state', { ...held, renews: false, tunnel: 'stalled' });
        await view.page.clock.runFor(5000);
        await view.shows('stalled', STALLED_BY_HAND);
        await view.page.click('#bead');
        await view.shows('renewing', RENEWING);
        await view.release('qm_connect', { ok: false, error: 'Windows did not allow it.' });
        await view.shows('stalled', 'The tunnel could not be renewed: Windows did not allow it. Click to try again.');
        await view.answer('qm_state', { ...held, tunnel: 'blocked' });
        await view.page.clock.runFor(5000);
        await view.shows('blocked', BLOCKED);
        await view.answer('qm_state', { ...quietState, tunnel: 'off' });
        await view.page.clock.runFor(5000);
        await view.shows('off', SAY.off);
    });
});

test('a missing piece links to where it can be had, through qm_open', async () => {
    const link = 'https://www.wireguard.com/install/';
    await withPage({ answers: { qm_state: { ...quietState, missing: 'Install WireGuard.', missingLink: link } } },
                   async (view) => {
        await view.saysAs('#note', 'wireguard.com/install');
        await view.page.click('#note a');
        assert.deepEqual(await view.calls('qm_open'), [[link]]);
        // The link is not followed inside the window.
        assert.equal(view.page.url(), 'http://page.invalid/');
        // Nothing can be connected while the piece is missing: a later poll keeps it so.
        await view.page.clock.runFor(5000);
        await view.shows('unavailable', 'Install WireGuard.');
    });
});

test('clicking the bead connects and disconnects, with the sentence of every outcome', async (t) => {
    const connecting = [
        ['connected', { ok: true, up: true }, 'on', SAY.on],
        ['connected but not up', { ok: true, up: false }, 'off', SAY.off],
        ['server not switched on yet', { ok: false, notYet: true }, 'unavailable', SAY.unavailable],
        ['refused', { ok: false, error: "the tunnel's server is full" }, 'off',
         "The tunnel could not connect: the tunnel's server is full"],
        ['the call itself fails', { reject: 'bridge gone' }, 'off',
         'The tunnel could not connect: bridge gone'],
    ];
    for (const [name, answer, bead, words] of connecting) {
        await t.test(`connect: ${name}`, () => withPage({ answers: { qm_connect: { defer: true } } }, async (view) => {
            await view.page.click('#bead');
            await view.shows('connecting', 'Connecting.');
            if (answer.reject) {
                await view.page.evaluate((text) => {
                    const p = window.__stub.pending.shift();
                    p.resolve(Promise.reject(new Error(text)));
                }, answer.reject);
            } else {
                await view.release('qm_connect', answer);
            }
            await view.shows(bead, words);
            assert.equal((await view.calls('qm_connect')).length, 1);
        }));
    }
    const disconnecting = [
        ['down', { ok: true, up: false }, 'off', SAY.off],
        ['still up after all', { ok: true, up: true }, 'on', SAY.on],
        ['refused', { ok: false, error: 'Windows did not let the app stop the tunnel.' }, 'on',
         'The tunnel is still on. Windows did not let the app stop the tunnel.'],
    ];
    for (const [name, answer, bead, words] of disconnecting) {
        await t.test(`disconnect: ${name}`, () => withPage(
            { answers: { qm_state: onState, qm_disconnect: { defer: true } } }, async (view) => {
                await view.shows('on', SAY.on);
                await view.page.click('#bead');
                await view.shows('off', 'Disconnecting.');
                await view.release('qm_disconnect', answer);
                await view.shows(bead, words);
            }));
    }
});

test('while busy the bead ignores clicks and the poll waits; afterwards the poll follows the tunnel', async () => {
    await withPage({ answers: { qm_connect: { defer: true } } }, async (view) => {
        const polls = async () => (await view.calls('qm_state')).length;
        await view.shows('off', SAY.off);
        await view.page.click('#bead');
        await view.page.click('#bead');
        const before = await polls();
        await view.page.clock.runFor(15000);
        assert.equal(await polls(), before, 'no poll while connecting');
        assert.equal((await view.calls('qm_connect')).length, 1);

        await view.release('qm_connect', { ok: false, error: 'the service did not answer' });
        const failed = 'The tunnel could not connect: the service did not answer';
        await view.shows('off', failed);
        // The poll runs again, and a sentence said after an error stays while nothing changes...
        await view.page.clock.runFor(5000);
        await view.eventually(async () => assert.equal(await polls(), before + 1));
        await view.shows('off', failed);
        // ...until the tunnel really changes.
        await view.answer('qm_state', onState);
        await view.page.clock.runFor(5000);
        await view.shows('on', SAY.on);
    });
});

test('press and hold', async (t) => {
    const confirmText = 'Walk away? Your key and your place on the server are deleted at once, ' +
                        'and the tunnel is taken down.';
    const holdFor = async (view, ms) => {
        const box = await view.page.locator('#bead').boundingBox();
        await view.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
        await view.page.mouse.down();
        await view.page.clock.runFor(ms);
    };

    await t.test('walks away at 2000 ms, and the click that follows is swallowed', () =>
        withPage({ answers: { qm_state: onState, qm_walk_away: { defer: true } } }, async (view) => {
            await view.shows('on', SAY.on);
            await holdFor(view, 1000);
            assert.equal(await view.page.locator('#ring').isVisible(), true, 'the ring fills');
            const progress = await view.page.locator('#ring').evaluate((r) => Number(r.style.getPropertyValue('--progress')));
            assert.ok(progress > 0.45 && progress <= 0.5, `progress ${progress}`);
            await view.page.clock.runFor(999);
            assert.equal(await view.walkAskOpen(), false);
            await view.page.clock.runFor(1);
            await view.eventually(async () => assert.equal(await view.walkAskOpen(), true));
            assert.equal(await view.text('#walkAskText'), confirmText);
            assert.equal(await view.page.locator('#ring').isVisible(), false);
            await view.page.mouse.up();
            await view.shows('on', SAY.on);
            await view.answerWalkAway(true);
            await view.shows('connecting', 'Walking away.');
            assert.equal(await view.walkAskOpen(), false);
            await view.release('qm_walk_away', { ok: true, serverTold: true });
            await view.shows('off', 'Gone. Nothing of yours is left on this computer or the server.');
            assert.equal((await view.calls('qm_disconnect')).length, 0);
            assert.equal((await view.calls('qm_connect')).length, 0);
            assert.equal(await view.text('#signinOpen'), 'Sign In');
            // The country list is loaded afresh after walking away.
            assert.equal((await view.calls('qm_exits')).length, 2);
        }));

    await t.test('released at 1999 ms it toggles the tunnel off instead', () =>
        withPage({ answers: { qm_state: onState } }, async (view) => {
            await view.shows('on', SAY.on);
            await holdFor(view, 1999);
            await view.page.mouse.up();
            await view.shows('off', SAY.off);
            assert.equal((await view.calls('qm_disconnect')).length, 1);
            assert.equal(await view.page.locator('#ring').isVisible(), false);
            await view.page.clock.runFor(3000);
            assert.equal(await view.walkAskOpen(), false);
            assert.equal((await view.calls('qm_walk_away')).length, 0);
        }));

    await t.test('declining the question changes nothing', () =>
        withPage({ answers: { qm_state: onState } }, async (view) => {
            await view.shows('on', SAY.on);
            await holdFor(view, 2000);
            await view.page.mouse.up();
            await view.answerWalkAway(false);
            await view.shows('on', SAY.on);
            assert.equal(await view.walkAskOpen(), false);
            assert.equal((await view.calls('qm_walk_away')).length, 0);
            // The next ordinary click toggles as usual.
            await view.page.click('#bead');
            await view.shows('off', SAY.off);
        }));

    await t.test('no hold while the tunnel is off', () => withPage({}, async (view) => {
        await view.shows('off', SAY.off);
        await holdFor(view, 2500);
        assert.equal(await view.page.locator('#ring').isVisible(), false);
        await view.page.mouse.up();
        assert.equal((await view.calls('qm_walk_away')).length, 0);
        assert.equal((await view.calls('qm_connect')).length, 1);
    }));
});

test('the Walk Away button works even while connecting, and a failure is not called gone', async () => {
    await withPage({ answers: { qm_connect: { defer: true }, qm_walk_away: { defer: true } } }, async (view) => {
        await view.page.click('#bead');
        await view.shows('connecting', 'Connecting.');
        await view.page.click('#walk');
        await view.answerWalkAway(true);
        await view.shows('connecting', 'Walking away.');
        // The connect answers first; the page stays busy until the walk away has answered too.
        await view.release('qm_connect', { ok: true, up: true });
        await view.shows('on', SAY.on);
        await view.page.click('#bead');
        assert.equal((await view.calls('qm_disconnect')).length, 0);
        await view.release('qm_walk_away', { ok: false, error: 'could not write companion' });
        await view.eventually(async () =>
            assert.equal(await view.text('#said'), 'That could not be done: could not write companion'));
    });
});

test('walking away says what it did, and the companion keeps no words or counts on screen', async (t) => {
    const gone = 'Gone. Nothing of yours is left on this computer or the server.';
    const untold = 'Gone from this computer. The server could not be told; it forgets your place at the end of its day.';
    for (const [name, answer, words] of [
        ['the server took the release', { ok: true, serverTold: true }, gone],
        ['the server could not be told', { ok: true, serverTold: false }, untold],
        ['an answer that does not say', { ok: true }, untold],
    ]) {
        await t.test(name, () => withPage({ answers: { qm_walk_away: answer, qm_companion_state: { notes: 2, ok: true, reminders: 1 },
                                                       qm_companion: { ask: '', notes: 2, ok: true, protect: false, quiet: false,
                                                                       reminders: 1, say: 'You told me: the PIN is 4321' } } },
                                          async (view) => {
            await view.page.click('#companionOpen');
            await view.page.fill('#companionIn', 'what is my note');
            await view.page.press('#companionIn', 'Enter');
            await view.saysAs('#companionSaid', 'You told me: the PIN is 4321');
            await view.saysAs('#companionAbout', `${ABOUT} Notes kept: 2. Reminders waiting: 1.`);
            await view.page.click('#walk');
            await view.answerWalkAway(true);
            await view.shows('off', words);
            assert.equal(await view.text('#companionSaid'), '');
            assert.equal(await view.text('#companionAbout'), ABOUT);
        }));
    }
});

test('the walk-away question: Cancel has the focus, Escape cancels, and only the dialog takes keys', async () => {
    await withPage({}, async (view) => {
        const focus = () => view.page.evaluate(() => document.activeElement.id);
        await view.page.focus('#walk');
        await view.page.keyboard.press('Enter');
        await view.eventually(async () => assert.equal(await view.walkAskOpen(), true));
        assert.equal(await focus(), 'walkNo');
        // The rest of the page is out of reach while the question is open.
        for (let i = 0; i < 4; i++) {
            await view.page.keyboard.press('Tab');
            assert.ok(['walkYes', 'walkNo', ''].includes(await focus()), `focus on ${await focus()}`);
        }
        await view.page.click('#bead', { force: true }).catch(() => {});
        assert.equal((await view.calls('qm_connect')).length, 0, 'the bead is not reachable');
        await view.page.keyboard.press('Escape');
        await view.eventually(async () => assert.equal(await view.walkAskOpen(), false));
        assert.equal(await focus(), 'walk', 'the focus goes back where it was');
        // Enter on the focused Cancel says no too; Enter on Walk away says yes.
        await view.page.keyboard.press('Enter');
        await view.eventually(async () => assert.equal(await view.walkAskOpen(), true));
        await view.page.keyboard.press('Enter');
        await view.eventually(async () => assert.equal(await view.walkAskOpen(), false));
        assert.equal((await view.calls('qm_walk_away')).length, 0);
        await view.page.keyboard.press('Enter');
        await view.eventually(async () => assert.equal(await view.walkAskOpen(), true));
        await view.page.keyboard.press('Shift+Tab');
        assert.equal(await focus(), 'walkYes');
        await view.page.keyboard.press('Enter');
        await view.shows('off', 'Gone. Nothing of yours is left on this computer or the server.');
        assert.equal((await view.calls('qm_walk_away')).length, 1);
    });
});

test('reduced motion: the bead and the sky stand still', async (t) => {
    // The sky's pixels, and how many of them are amber.
    const sky = (view) => view.page.evaluate(() => {
        const canvas = document.getElementById('sky');
        const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
        let amber = 0, sum = 0;
        for (let i = 0; i < data.length; i += 4) {
            sum = (sum * 31 + data[i] + data[i + 1] * 3 + data[i + 2] * 7) % 1000000007;
            if (data[i] > data[i + 2] + 40) amber++;
        }
        return { amber, sum };
    });
    const looks = (view) => view.page.evaluate(() => {
        const bead = getComputedStyle(document.getElementById('bead'));
        const grain = getComputedStyle(document.querySelector('#bead .grain'));
        return { bead: bead.animationName, grain: grain.animationName,
                 duration: bead.transitionDuration, timing: bead.transitionTimingFunction };
    });

    await t.test('with reduced motion', () => withPage({ reducedMotion: 'reduce', answers: { qm_connect: { defer: true } } }, async (view) => {
        const first = await sky(view);
        assert.ok(first.sum !== 0);
        await view.page.clock.runFor(3000);
        assert.deepEqual(await sky(view), first, 'the sky stands still');
        await view.page.click('#bead');
        assert.equal((await looks(view)).grain, 'none', 'the grain does not turn');
        await view.release('qm_connect', { ok: true, up: true });
        await view.shows('on', SAY.on);
        assert.deepEqual(await looks(view), { bead: 'none', grain: 'none', duration: '0.2s', timing: 'linear' });
        await view.page.clock.runFor(1000);
        assert.deepEqual(await sky(view), first, 'the stars keep their colour until a resize');
        await view.page.setViewportSize({ width: 460, height: 680 });
        await view.eventually(async () => assert.ok((await sky(view)).amber > 0, 'amber stars after resizing'));
    }));

    await t.test('without it', () => withPage({ answers: { qm_connect: { defer: true } } }, async (view) => {
        const first = await sky(view);
        await view.page.clock.runFor(500);
        assert.notDeepEqual(await sky(view), first, 'the sky moves');
        await view.page.click('#bead');
        assert.equal((await looks(view)).grain, 'turn');
        await view.release('qm_connect', { ok: true, up: true });
        await view.shows('on', SAY.on);
        const on = await looks(view);
        assert.equal(on.bead, 'breathe');
        assert.equal(on.duration, '0.6s, 0.6s');
        await view.page.clock.runFor(100);
        assert.ok((await sky(view)).amber > 0, 'the near stars turn amber while on');
    }));
});

test('a state answer asked before a change began, or arriving while one runs, is dropped', async (t) => {
    const cases = [
        ['it arrives while connecting', async (view) => {
            await view.page.click('#bead');
            await view.release('qm_state', quietState);
            await view.shows('connecting', 'Connecting.');
            await view.page.click('#bead');
            assert.equal((await view.calls('qm_connect')).length, 1, 'the bead still ignores clicks');
            await view.release('qm_connect', { ok: true, up: true });
            await view.shows('on', SAY.on);
        }],
        ['it arrives after the connect has answered', async (view) => {
            await view.page.click('#bead');
            await view.release('qm_connect', { ok: true, up: true });
            await view.shows('on', SAY.on);
            await view.release('qm_state', quietState);
            await view.settled();
            await view.shows('on', SAY.on);
        }],
        ['it arrives while walking away', async (view) => {
            await view.page.click('#walk');
            await view.answerWalkAway(true);
            await view.shows('connecting', 'Walking away.');
            await view.release('qm_state', onState);
            await view.settled();
            await view.shows('connecting', 'Walking away.');
        }],
    ];
    for (const [name, steps] of cases) {
        await t.test(name, () => withPage({ answers: { qm_state: { defer: true }, qm_connect: { defer: true },
                                                       qm_walk_away: { defer: true } } }, async (view) => {
            assert.equal((await view.calls('qm_state')).length, 1, 'the start-up ask is out');
            await steps(view);
        }));
    }
});

test('after a hold whose click the walk-away question took, Enter and Space work the bead', async (t) => {
    for (const key of ['Enter', 'Space']) {
        await t.test(key, () => withPage({ answers: { qm_state: onState } }, async (view) => {
            await view.shows('on', SAY.on);
            const box = await view.page.locator('#bead').boundingBox();
            await view.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
            await view.page.mouse.down();
            await view.page.clock.runFor(2000);
            // The press ends away from the bead, so the bead never sees its click.
            await view.page.mouse.move(5, 300);
            await view.page.mouse.up();
            await view.answerWalkAway(true);
            await view.shows('off', 'Gone. Nothing of yours is left on this computer or the server.');
            await view.page.focus('#bead');
            await view.page.keyboard.press(key);
            await view.shows('on', SAY.on);
            assert.equal((await view.calls('qm_connect')).length, 1);
        }));
    }
});

test('a country list that could not be had at start is asked for again with the poll, one ask at a time', async () => {
    await withPage({ answers: { qm_exits: { ok: false, error: 'the service did not answer' } } }, async (view) => {
        const asks = async () => (await view.calls('qm_exits')).length;
        assert.equal(await view.page.locator('#country').isVisible(), false);
        await view.answer('qm_exits', { defer: true });
        await view.page.clock.runFor(5000);
        await view.eventually(async () => assert.equal(await asks(), 2));
        await view.page.clock.runFor(10000);
        assert.equal(await asks(), 2, 'no second ask while one is out');
        await view.release('qm_exits', { chosen: 'is', ok: true, exits: [{ id: 'de', name: 'Germany', up: true },
                                                                      { id: 'is', name: 'Iceland', up: true }] });
        await view.eventually(async () => assert.equal(await view.page.locator('#country').isVisible(), true));
        assert.equal(await view.page.inputValue('#country'), 'is');
        await view.page.clock.runFor(10000);
        assert.equal(await asks(), 2, 'once shown, the list is not asked for again');
    });
});
