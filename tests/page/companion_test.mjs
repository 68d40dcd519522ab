// The companion sheet, spoken replies, due reminders, and outside text kept as text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pagesForThisFile, quietState, ABOUT } from './harness.mjs';

const withPage = pagesForThisFile();

const reply = (fields) => ({ ask: '', notes: 0, ok: true, protect: false, quiet: false, reminders: 0, say: '', ...fields });

async function sendLine(view, line) {
    if (!(await view.page.locator('#companion').isVisible())) await view.page.click('#companionOpen');
    await view.page.fill('#companionIn', line);
    await view.page.press('#companionIn', 'Enter');
}

test('the sheet opens with the focus in its field and closes quietly', async () => {
    await withPage({}, async (view) => {
        assert.equal(await view.page.getAttribute('#companionOpen', 'aria-expanded'), 'false');
        await view.page.click('#companionOpen');
        assert.equal(await view.page.getAttribute('#companionOpen', 'aria-expanded'), 'true');
        assert.equal(await view.page.evaluate(() => document.activeElement.id), 'companionIn');
        assert.equal(await view.text('#companionAbout'), ABOUT);
        await view.page.press('#companionIn', 'Enter');
        assert.deepEqual(await view.calls('qm_companion'), [], 'an empty line asks nothing');
        await view.page.click('#companionOpen');
        assert.equal(await view.page.locator('#companion').isVisible(), false);
        assert.ok((await view.page.evaluate(() => window.__stub.spoken)).some((s) => s.cancel),
                  'closing stops any speech');
    });
});

test('companion flows', async (t) => {
    const cases = [
        { name: 'a reply is shown and spoken with a local English voice',
          answers: { qm_companion: reply({ say: 'Noted.', notes: 2, reminders: 1 }) },
          shown: 'Noted.', spoken: ['Noted.'],
          about: `${ABOUT} Notes kept: 2. Reminders waiting: 1.` },
        { name: 'quiet: nothing shown, nothing said',
          answers: { qm_companion: reply({ quiet: true, say: 'ignored' }) },
          shown: '', spoken: [], about: ABOUT },
        { name: 'a question passed on to Brisane, who answers',
          answers: { qm_companion: reply({ ask: 'why is the sky dark?' }), qm_ask: { ok: true, say: 'Because of the night.' } },
          shown: 'Because of the night.', spoken: ['Because of the night.'], asked: [['why is the sky dark?']] },
        { name: 'a question Brisane cannot take',
          answers: { qm_companion: reply({ ask: 'why?' }), qm_ask: { ok: false } },
          shown: "I can't reach Brisane just now.", spoken: ["I can't reach Brisane just now."], asked: [['why?']] },
        { name: 'an error answer',
          answers: { qm_companion: { ok: false, error: 'could not write companion' } },
          shown: 'That could not be done: could not write companion', spoken: [], about: ABOUT },
        { name: 'protect turns the tunnel on',
          answers: { qm_companion: reply({ protect: true, say: 'Turning it on.' }) },
          shown: 'Turning it on.', spoken: ['Turning it on.'], connects: 1 },
        { name: 'protect while the tunnel is already on does not toggle it',
          answers: { qm_state: { ...quietState, up: true }, qm_companion: reply({ protect: true, say: 'It is on.' }) },
          shown: 'It is on.', spoken: ['It is on.'], connects: 0 },
    ];
    for (const c of cases) {
        await t.test(c.name, () => withPage({ answers: c.answers }, async (view) => {
            await view.settled();
            await sendLine(view, '  remember the milk  ');
            await view.saysAs('#companionSaid', c.shown);
            assert.deepEqual(await view.calls('qm_companion'), [['remember the milk']]);
            assert.equal(await view.page.inputValue('#companionIn'), '');
            const spoken = await view.spoken();
            assert.deepEqual(spoken.map((s) => s.text), c.spoken);
            for (const s of spoken) assert.deepEqual([s.voice, s.lang, s.rate], ['Local English', 'EN-gb', 0.95]);
            if (c.about) assert.equal(await view.text('#companionAbout'), c.about);
            assert.deepEqual(await view.calls('qm_ask'), c.asked || []);
            if (c.connects !== undefined) {
                await view.eventually(async () => assert.equal((await view.calls('qm_connect')).length, c.connects));
            }
        }));
    }
});

test('the ellipsis shows while waiting, and replies are not spoken with the voice switched off', async () => {
    await withPage({ answers: { qm_companion: { defer: true } } }, async (view) => {
        await view.page.click('#companionOpen');
        await view.page.uncheck('#companionVoice');
        await sendLine(view, 'hello');
        await view.saysAs('#companionSaid', '\u2026');
        await view.release('qm_companion', reply({ say: 'Hello.' }));
        await view.saysAs('#companionSaid', 'Hello.');
        assert.deepEqual(await view.spoken(), []);
    });
});

test('deleting what it knows', async (t) => {
    for (const [name, answer, words] of [
        ['deleted', { ok: true }, 'Deleted.'],
        ['failed', { ok: false, error: 'could not write companion' }, 'That could not be done: could not write companion'],
    ]) {
        await t.test(name, () => withPage({ answers: { qm_companion_state: { notes: 3, ok: true, reminders: 0 },
                                                       qm_companion_forget: answer } }, async (view) => {
            await view.page.click('#companionOpen');
            await view.saysAs('#companionAbout', `${ABOUT} Notes kept: 3. Reminders waiting: 0.`);
            await view.page.click('#companionForget');
            await view.saysAs('#companionSaid', words);
            assert.equal((await view.calls('qm_companion_forget')).length, 1);
            if (answer.ok) assert.equal(await view.text('#companionAbout'), ABOUT);
        }));
    }
});

test('due reminders: two lines said as one text, then the next touch settles the window', async () => {
    await withPage({}, async (view) => {
        assert.equal((await view.calls('qm_companion_state')).length, 1, 'the page reports it has loaded');
        await view.answer('qm_companion_state', { notes: 0, ok: true, reminders: 1 });
        await view.page.evaluate(() => window.qmDue(['Call Ada.', 'Water the plants.']));
        assert.equal(await view.page.locator('#companion').isVisible(), true);
        await view.saysAs('#companionSaid', 'Call Ada. Water the plants.');
        assert.deepEqual((await view.spoken()).map((s) => s.text), ['Call Ada. Water the plants.']);
        await view.saysAs('#companionAbout', `${ABOUT} Notes kept: 0. Reminders waiting: 1.`);
        assert.equal((await view.calls('qm_companion_state')).length, 2);

        assert.deepEqual(await view.calls('qm_settle'), []);
        await view.page.keyboard.press('Shift');
        await view.eventually(async () => assert.equal((await view.calls('qm_settle')).length, 1));
        await view.page.mouse.click(5, 300);
        await view.page.keyboard.press('Shift');
        await view.settled();
        assert.equal((await view.calls('qm_settle')).length, 1, 'one touch per delivery');
    });
});

test('a reminder arriving while a key is being typed does not take the focus', async () => {
    await withPage({}, async (view) => {
        await view.page.click('#signinOpen');
        await view.page.keyboard.type('0123');
        await view.page.evaluate(() => window.qmDue(['Stretch.']));
        await view.saysAs('#companionSaid', 'Stretch.');
        assert.equal(await view.page.evaluate(() => document.activeElement.id), 'signinKey');
    });
});

test('text from the program and the service is shown as text, never as markup', async () => {
    const markup = '<img src=x onerror="window.__ran=1"><b>bold</b>';
    await withPage({
        answers: {
            qm_connect: { ok: false, error: markup },
            qm_exits: { chosen: '', ok: true, exits: [{ id: 'de', name: markup, up: true }] },
            qm_companion: reply({ say: markup }),
            qm_check: { address: markup, ok: true, tunnel: false },
        },
    }, async (view) => {
        await view.page.click('#bead');
        await view.saysAs('#said', `The tunnel could not connect: ${markup}`);
        await sendLine(view, 'hi');
        await view.saysAs('#companionSaid', markup);
        await view.page.evaluate((m) => window.qmDue([m, m]), markup);
        await view.saysAs('#companionSaid', `${markup} ${markup}`);
        await view.eventually(async () => assert.equal(await view.page.locator('#country option').textContent(), markup));
        await view.page.click('#companionOpen');
        await view.page.click('#check');
        await view.saysAs('#said', `Not protected: the internet sees your own address, ${markup}. Turn the tunnel on.`);
        assert.equal(await view.page.locator('img, b').count(), 0);
        assert.equal(await view.page.evaluate(() => window.__ran), undefined);
    });
    // A missing piece's sentence and link are outside text too.
    await withPage({ answers: { qm_state: { ...quietState, missing: markup, missingLink: 'javascript:window.__ran=1' } } },
                   async (view) => {
        await view.shows('unavailable', markup);
        await view.page.click('#note a');
        assert.equal(await view.page.evaluate(() => window.__ran), undefined);
        assert.deepEqual(await view.calls('qm_open'), [['javascript:window.__ran=1']]);
        assert.equal(await view.page.locator('img, b').count(), 0);
    });
});

test('the voices come after start: the page asks for them at once, and the first words wait for them', async () => {
    await withPage({ voicesLate: true }, async (view) => {
        assert.ok(await view.page.evaluate(() => window.__stub.voicesAsked) > 0, 'asked at start');
        await view.page.evaluate(() => window.qmDue(['Reminder: call Ada']));
        await view.saysAs('#companionSaid', 'Reminder: call Ada');
        assert.deepEqual(await view.spoken(), []);
        await view.page.evaluate(() => window.__stub.voicesArrive());
        await view.eventually(async () => assert.deepEqual(await view.spoken(), [
            { text: 'Reminder: call Ada', voice: 'Local English', lang: 'EN-gb', rate: 0.95 }]));
    });
    // A system that never fills the list: the words wait a moment, then stay on the screen only.
    await withPage({ voicesLate: true }, async (view) => {
        await view.page.evaluate(() => window.qmDue(['Reminder: call Ada']));
        await view.page.clock.runFor(2000);
        await view.page.evaluate(() => window.qmDue(['Reminder: stretch']));
        await view.settled();
        assert.deepEqual(await view.spoken(), []);
    });
});

test('a delivered reminder stays until the user is back: a later reply is added after it', async () => {
    await withPage({ answers: { qm_companion: reply({ ask: 'why?' }), qm_ask: { defer: true } } }, async (view) => {
        await sendLine(view, 'why?');
        await view.page.evaluate(() => window.qmDue(['Reminder: call Ada.']));
        await view.page.evaluate(() => window.qmDue(['Reminder: stretch.']));
        await view.release('qm_ask', { ok: true, say: 'Because.' });
        await view.saysAs('#companionSaid', 'Reminder: call Ada. Reminder: stretch. Because.');
        const said = await view.page.evaluate(() => window.__stub.spoken);
        const first = said.findIndex((s) => s.text === 'Reminder: call Ada.');
        assert.deepEqual(said.slice(first).map((s) => s.text ?? 'cancel'),
                         ['Reminder: call Ada.', 'Reminder: stretch.', 'Because.'], 'nothing is cut off');
        // Once the user has touched the window, the next reply takes the line as usual.
        await view.answer('qm_ask', { ok: true, say: 'Still because.' });
        await sendLine(view, 'why again?');
        await view.saysAs('#companionSaid', 'Still because.');
    });
});
