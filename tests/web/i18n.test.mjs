import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { chooseLanguage, currentLanguage, LANGUAGES, setLanguage, STRINGS, t } from '../../web/i18n.js';

const WEB = new URL('../../web/', import.meta.url);

async function languageFile(code) {
  return (await import(new URL(`i18n/${code}.js`, WEB).href)).default;
}

test('each language file has exactly the English file\'s keys and placeholders', async () => {
  const files = readdirSync(new URL('i18n/', WEB)).sort();
  assert.deepEqual(files, LANGUAGES.map((code) => `${code}.js`).sort());
  assert.equal(LANGUAGES.length, 10);
  const en = await languageFile('en');
  assert.equal(en, STRINGS.en);
  const keys = Object.keys(en).sort();
  const placeholders = (text) => (text.match(/\{\w+\}/g) || []).sort();
  for (const code of LANGUAGES) {
    const table = await languageFile(code);
    assert.deepEqual(Object.keys(table).sort(), keys, code);
    for (const key of keys) {
      assert.equal(typeof table[key], 'string', `${code}.${key}`);
      assert.notEqual(table[key].trim(), '', `${code}.${key}`);
      assert.deepEqual(placeholders(table[key]), placeholders(en[key]), `${code}.${key}`);
    }
  }
});

test('the language follows the browser by prefix, English otherwise', () => {
  const cases = [
    [['zh-TW'], 'zh-Hant'],
    [['zh-HK'], 'zh-Hant'],
    [['zh-Hant-TW'], 'zh-Hant'],
    [['zh-CN'], 'zh-Hans'],
    [['zh'], 'zh-Hans'],
    [['pt-BR'], 'pt'],
    [['de-CH', 'en'], 'de'],
    [['nl-NL', 'fr-FR'], 'fr'],
    [['nl'], 'en'],
    [[], 'en'],
  ];
  for (const [list, want] of cases) assert.equal(chooseLanguage(list), want, list.join(','));
});

test('a chosen language is loaded before it is used; texts fill their placeholders', async () => {
  assert.equal(STRINGS.it, undefined, 'only English comes with the module');
  assert.equal(await setLanguage('it'), 'it');
  assert.equal(currentLanguage(), 'it');
  assert.equal(t('displayNumber', { n: 2 }), 'Schermo 2');
  assert.equal(t('displayNumber'), 'Schermo {n}');
  // A loaded language is taken at once.
  const again = setLanguage('en');
  assert.equal(currentLanguage(), 'en');
  assert.equal(await again, 'en');
  assert.equal(t('displayNumber', { n: '<b>' }), 'Display <b>');
});

test('a text the language lacks, an unknown language and an unknown key fall back', async () => {
  await setLanguage('de');
  const kept = STRINGS.de.displayNumber;
  delete STRINGS.de.displayNumber;
  try {
    assert.equal(t('displayNumber', { n: 3 }), 'Display 3');
    assert.equal(t('connectingTitle'), STRINGS.de.connectingTitle);
    assert.notEqual(STRINGS.de.connectingTitle, STRINGS.en.connectingTitle);
  } finally {
    STRINGS.de.displayNumber = kept;
  }
  for (const code of ['xx', '', undefined, '../app', 'EN']) {
    assert.equal(await setLanguage(code), 'en', String(code));
    assert.equal(t('connectingTitle'), STRINGS.en.connectingTitle);
  }
  assert.equal(t('no-such-key'), 'no-such-key');
});

test('a language whose file cannot be loaded leaves English, and the last choice wins', async () => {
  LANGUAGES.push('xx-Missing');
  try {
    await setLanguage('it');
    assert.equal(await setLanguage('xx-Missing'), 'en');
    assert.equal(t('connectingTitle'), STRINGS.en.connectingTitle);
  } finally {
    LANGUAGES.pop();
  }
  // Two choices in a row: the earlier one's load ends last but changes nothing.
  const first = setLanguage('ja');
  const second = setLanguage('en');
  await Promise.all([first, second]);
  assert.equal(currentLanguage(), 'en');
  assert.ok(STRINGS.ja, 'the earlier choice is still loaded for later');
});

test('every text the page names exists', () => {
  const used = new Set();
  for (const entry of readdirSync(WEB, { withFileTypes: true })) {
    if (!entry.isFile()) continue;
    const file = entry.name;
    const text = readFileSync(new URL(file, WEB), 'utf8');
    if (file.endsWith('.js')) for (const m of text.matchAll(/(?<![\w.])t\('([A-Za-z_]+)'/g)) used.add(m[1]);
    if (file.endsWith('.js') || file.endsWith('.html')) for (const m of text.matchAll(/data-i18n(?:-title|-aria)?="([A-Za-z_]+)"/g)) used.add(m[1]);
  }
  assert.ok(used.size > 100);
  const missing = [...used].filter((key) => !(key in STRINGS.en));
  assert.deepEqual(missing, []);
});
