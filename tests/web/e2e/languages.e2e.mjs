// The page in the browser's language, loaded from its own file before any
// text shows.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchChromium, login, waitPlaying } from './harness.mjs';
import { startHost } from './host.mjs';
import { STRINGS } from '../../../web/i18n.js';

const VIEWPORT = { width: 1280, height: 720 };

async function texts(code) {
  return (await import(`../../../web/i18n/${code}.js`)).default;
}

// Records every title the connection overlay shows, from the page's start.
function recordTitles() {
  window.__titles = [];
  new MutationObserver(() => {
    const title = document.querySelector('#overlay-title');
    if (title && title.textContent && window.__titles.at(-1) !== title.textContent) window.__titles.push(title.textContent);
  }).observe(document, { subtree: true, childList: true, characterData: true });
}

const skip = process.env.DISPLAY ? false : 'no test X server (DISPLAY is not set)';

describe('languages', { skip }, () => {
  let browser;
  let host;

  before(async () => {
    browser = await launchChromium();
    host = await startHost();
  });

  after(async () => {
    if (browser) await browser.close();
    if (host) await host.stop();
  });

  for (const [locale, code] of [['it-IT', 'it'], ['zh-TW', 'zh-Hant']]) {
    test(`a ${locale} browser sees the page in ${code} from its first text`, async () => {
      const table = await texts(code);
      const context = await browser.newContext({ viewport: VIEWPORT, locale });
      try {
        const page = await context.newPage();
        await page.addInitScript(recordTitles);
        const served = [];
        page.on('response', (r) => {
          if (new URL(r.url()).pathname.startsWith('/i18n/')) served.push([new URL(r.url()).pathname, r.status(), r.headers()['content-type']]);
        });
        await login(page, host);
        await waitPlaying(page);
        const shown = await page.evaluate(() => ({
          lang: document.documentElement.lang,
          titles: window.__titles,
          disconnect: document.querySelector('#toolbar [data-action=disconnect]').title,
          pin: document.querySelector('#auth-form [data-i18n=authPinLabel]').textContent,
        }));
        assert.equal(shown.lang, code);
        assert.ok(shown.titles.length > 0);
        for (const title of shown.titles) assert.ok(Object.values(table).includes(title), `overlay title ${title}`);
        assert.equal(shown.disconnect, table.disconnect);
        assert.equal(shown.pin, table.authPinLabel);
        assert.notEqual(table.disconnect, STRINGS.en.disconnect);
        assert.deepEqual(served.sort(), [[`/i18n/${code}.js`, 200, 'text/javascript'], ['/i18n/en.js', 200, 'text/javascript']].sort());
      } finally {
        await context.close();
      }
    });
  }
});
