// The page at the window's smallest, default and some other sizes, with the companion open and a
// long reply in it: the sheet never covers the bead or its sentence, the footer stays inside the
// window, and nothing that must be read is cut off. Screenshots are kept as the test's output.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { pagesForThisFile, quietState, SIZES } from './harness.mjs';

const withPage = pagesForThisFile();
const shots = process.env.QM_PAGE_SHOTS;
if (shots) mkdirSync(shots, { recursive: true });

const longReply = 'You told me: ' + 'the spare key is under the blue flower pot by the back door, '.repeat(6);

// The rectangles of what must be read, in window coordinates.
function boxes(page) {
    return page.evaluate(() => {
        const rect = (e) => {
            const r = e.getBoundingClientRect();
            return { top: r.top, bottom: r.bottom, left: r.left, right: r.right };
        };
        const $ = (id) => document.getElementById(id);
        return {
            width: window.innerWidth, height: window.innerHeight,
            bead: rect($('bead')), said: rect($('said')), sheet: rect($('companion')),
            footer: [...document.querySelectorAll('footer > *')].map(rect),
            input: rect($('companionIn')),
            // Whatever shows in the main column ends above the sheet.
            shown: [...document.querySelector('main').children]
                .filter((e) => getComputedStyle(e).visibility !== 'hidden' && getComputedStyle(e).display !== 'none'
                        && e.getBoundingClientRect().height > 0)
                .map(rect),
            mainClips: (() => {
                // What of the bead and its sentence the main column hides (it clips while talking).
                const main = rect(document.querySelector('main'));
                return [rect($('bead')), rect($('said'))].some((r) => r.bottom > main.bottom + 0.5);
            })(),
        };
    });
}

const overlap = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
const inside = (r, b) => r.left >= -0.5 && r.top >= -0.5 && r.right <= b.width + 0.5 && r.bottom <= b.height + 0.5;

test('every window size keeps the bead, its sentence, the sheet and the footer apart and in sight', async (t) => {
    for (const [width, height] of SIZES) {
        await t.test(`${width} x ${height}`, () => withPage({
            viewport: { width, height },
            // Every chip of the row shown, the local network's too, and the longest note.
            answers: { qm_state: { ...quietState, blocksOutside: true, offersLocalNetwork: true, localNetwork: true },
                       qm_companion: { ask: '', notes: 1, ok: true, protect: false, quiet: false, reminders: 0, say: longReply },
                       qm_companion_state: { notes: 1, ok: true, reminders: 2 } },
        }, async (view) => {
            await view.eventually(async () => assert.equal(await view.page.locator('#localChip').isVisible(), true));
            await view.settled();
            const start = await boxes(view.page);
            const footerTop = Math.min(...start.footer.map((chip) => chip.top));
            for (const item of start.shown) {
                assert.ok(inside(item, start) && item.bottom <= footerTop, `the main column runs into the footer: ${JSON.stringify(start)}`);
            }
            await view.page.click('#companionOpen');
            await view.page.fill('#companionIn', 'where is the spare key');
            await view.page.press('#companionIn', 'Enter');
            await view.saysAs('#companionSaid', longReply);
            await view.settled();
            if (shots) await view.page.screenshot({ path: `${shots}/page-${width}x${height}.png` });
            const b = await boxes(view.page);
            const where = JSON.stringify(b);
            assert.ok(!overlap(b.sheet, b.said), `the sheet covers the sentence: ${where}`);
            assert.ok(!overlap(b.sheet, b.bead), `the sheet covers the bead: ${where}`);
            assert.equal(b.mainClips, false, `the bead or its sentence is cut off: ${where}`);
            for (const item of b.shown) assert.ok(item.bottom <= b.sheet.top, `something shows cut by the sheet: ${where}`);
            assert.ok(inside(b.sheet, b), `the sheet leaves the window: ${where}`);
            // The line to type in is in sight; what does not fit in the sheet scrolls inside it.
            assert.ok(b.input.top >= b.sheet.top && b.input.bottom <= b.sheet.bottom, `the input is out of sight: ${where}`);
            for (const chip of b.footer) {
                assert.ok(inside(chip, b), `the footer is cut off: ${where}`);
                assert.ok(!overlap(chip, b.sheet), `the sheet covers the footer: ${where}`);
            }
            // Closed again, the page is as it was: the sentence under the bead, the footer whole.
            await view.page.click('#companionOpen');
            const closed = await boxes(view.page);
            for (const chip of closed.footer) assert.ok(inside(chip, closed), `the footer is cut off: ${JSON.stringify(closed)}`);
            assert.ok(closed.said.top >= closed.bead.bottom);
        }));
    }
});
