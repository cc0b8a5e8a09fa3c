#!/usr/bin/env node
// Drives headless chromium (Debian's, through playwright-core) for the peer
// tests: opens the harness page and evaluates what the test asks in it.
//
//   page_driver.js URL [chromium flags...]
//   stdin, one JSON command per line:
//     {"eval":"expression"}  -> {"value":...} or {"error":"..."}
//     {"cmd":"close"}        -> closes the page, {"closed":true}
//     {"cmd":"quit"}         -> exits
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const readline = require('readline');
const { chromium } = require(path.join(__dirname, '..', '..', 'node', 'node_modules', 'playwright-core'));

const CHROMIUM = process.env.MARLUNE_CHROMIUM || '/usr/bin/chromium';

async function main() {
  const [url, ...flags] = process.argv.slice(2);
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'marlune-chromium-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--autoplay-policy=no-user-gesture-required', '--use-fake-device-for-media-stream',
      ...flags,
    ],
  });
  const out = (obj) => process.stdout.write(JSON.stringify(obj) + '\n');
  let page = context.pages()[0] || (await context.newPage());
  try {
    await page.goto(url, { timeout: 20000 });
  } catch (e) {
    out({ ready: false, error: String(e) });
  }
  out({ ready: true });
  const rl = readline.createInterface({ input: process.stdin });
  for await (const line of rl) {
    if (!line.trim()) continue;
    let msg;
    try {
      msg = JSON.parse(line);
    } catch (e) {
      out({ error: 'bad command' });
      continue;
    }
    if (msg.eval !== undefined) {
      try {
        out({ value: await page.evaluate(msg.eval) });
      } catch (e) {
        out({ error: String(e && e.message ? e.message : e) });
      }
    } else if (msg.cmd === 'close') {
      await page.close();
      out({ closed: true });
    } else {
      break;
    }
  }
  await context.close();
  fs.rmSync(userDataDir, { recursive: true, force: true });
}

main().catch((e) => {
  console.error(e && e.stack ? e.stack : String(e));
  process.exit(1);
});
