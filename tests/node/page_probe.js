#!/usr/bin/env node
// Loads one page in Debian's chromium, headless, driven by playwright-core,
// and prints one JSON line: the answer's status, the final URL, the value of
// an expression evaluated in the page, the dialogs the page opened and its
// uncaught errors.
//
//   page_probe.js URL [EXPRESSION] [--wait EXPRESSION] [--fill SELECTOR=TEXT --click SELECTOR]
//                 [--header NAME=VALUE]
//
// --header sends the header with every request of the page (a front-end's
// API token, for one).
// --wait waits (at most 20 s) until the expression is truthy before the
// value is read; --fill and --click act on the page first, in order.
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { chromium } = require('playwright-core');

const CHROMIUM = process.env.MARLUNE_CHROMIUM || '/usr/bin/chromium';

async function main() {
  const args = process.argv.slice(2);
  const url = args.shift();
  const actions = [];
  let expression = 'document.title';
  const headers = {};
  while (args.length) {
    const a = args.shift();
    if (a === '--header') {
      const h = args.shift();
      headers[h.slice(0, h.indexOf('='))] = h.slice(h.indexOf('=') + 1);
    } else if (a === '--wait' || a === '--fill' || a === '--click') actions.push([a, args.shift()]);
    else expression = a;
  }
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'marlune-probe-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: CHROMIUM,
    headless: true,
    extraHTTPHeaders: headers,
    args: ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync', '--no-proxy-server'],
  });
  const dialogs = [];
  const errors = [];
  let result = {};
  try {
    const page = context.pages()[0] || (await context.newPage());
    page.on('dialog', (d) => { dialogs.push(d.message()); d.dismiss().catch(() => {}); });
    page.on('pageerror', (e) => errors.push(String(e)));
    const response = await page.goto(url, { waitUntil: 'load', timeout: 20000 });
    for (const [kind, value] of actions) {
      if (kind === '--wait') {
        await page.waitForFunction(value, null, { timeout: 20000 });
      } else if (kind === '--fill') {
        const at = value.indexOf('=');
        await page.fill(value.slice(0, at), value.slice(at + 1), { timeout: 20000 });
      } else {
        await page.click(value, { timeout: 20000 });
      }
    }
    const answer = await page.evaluate(expression);
    result = { status: response ? response.status() : 0, url: page.url(), value: answer };
  } catch (e) {
    result = { error: String(e) };
  }
  result.dialogs = dialogs;
  result.errors = errors;
  process.stdout.write(JSON.stringify(result) + '\n');
  await context.close();
  fs.rmSync(userDataDir, { recursive: true, force: true });
}

main().catch((e) => {
  process.stdout.write(JSON.stringify({ error: String(e) }) + '\n');
  process.exit(1);
});
