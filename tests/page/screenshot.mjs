// Pictures of the page in Chromium at the window's size, for a person to look at:
//   node tests/page/screenshot.mjs OUT_FOLDER     (with the variables that ctest sets)
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launch, openPage, quietState } from './harness.mjs';

const out = process.argv[2];
if (!out) {
    process.stderr.write('usage: node screenshot.mjs OUT_FOLDER\n');
    process.exit(2);
}
mkdirSync(out, { recursive: true });

const scenes = {
    off: { answers: {}, act: async () => {} },
    on: {
        answers: { qm_state: { ...quietState, up: true, signedIn: true, blocksOutside: true } },
        act: async () => {},
    },
    reminder: {
        answers: { qm_companion_state: { notes: 2, ok: true, reminders: 1 } },
        act: async (view) => view.page.evaluate(() => window.qmDue(['Call Ada about the flat.'])),
    },
    unavailable: {
        answers: { qm_state: { ...quietState, missing: 'WireGuard for Windows is not installed on this computer.',
                               missingLink: 'https://www.wireguard.com/install/' } },
        act: async () => {},
    },
};

const browser = await launch();
try {
    for (const [name, scene] of Object.entries(scenes)) {
        const view = await openPage(browser, { answers: scene.answers });
        await view.settled();
        await scene.act(view);
        await view.page.clock.runFor(1200);
        await view.settled();
        await view.page.screenshot({ path: join(out, `page-${name}.png`) });
        await view.close();
    }
} finally {
    await browser.close();
}
