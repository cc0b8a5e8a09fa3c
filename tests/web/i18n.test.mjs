import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chooseLanguage, LANGUAGES, setLanguage, STRINGS, t } from '../../web/i18n.js';

test('the ten languages have identical keys and placeholders', () => {
  assert.deepEqual(Object.keys(STRINGS).sort(), [...LANGUAGES].sort());
  assert.equal(LANGUAGES.length, 10);
  const keys = Object.keys(STRINGS.en).sort();
  const placeholders = (text) => (text.match(/\{\w+\}/g) || []).sort();
  for (const code of LANGUAGES) {
    assert.deepEqual(Object.keys(STRINGS[code]).sort(), keys, code);
    for (const key of keys) {
      assert.equal(typeof STRINGS[code][key], 'string', `${code}.${key}`);
      assert.notEqual(STRINGS[code][key].trim(), '', `${code}.${key}`);
      assert.deepEqual(placeholders(STRINGS[code][key]), placeholders(STRINGS.en[key]), `${code}.${key}`);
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

test('texts fill their placeholders and fall back to English', () => {
  setLanguage('it');
  assert.equal(t('displayNumber', { n: 2 }), 'Schermo 2');
  setLanguage('xx');
  assert.equal(t('displayNumber', { n: '<b>' }), 'Display <b>');
  assert.equal(t('no-such-key'), 'no-such-key');
});

test('every text the page names exists', async () => {
  const { readdirSync, readFileSync } = await import('node:fs');
  const dir = new URL('../../web/', import.meta.url);
  const used = new Set();
  for (const file of readdirSync(dir)) {
    const text = readFileSync(new URL(file, dir), 'utf8');
    if (file.endsWith('.js')) for (const m of text.matchAll(/(?<![\w.])t\('([A-Za-z_]+)'/g)) used.add(m[1]);
    if (file.endsWith('.js') || file.endsWith('.html')) for (const m of text.matchAll(/data-i18n(?:-title|-aria)?="([A-Za-z_]+)"/g)) used.add(m[1]);
  }
  assert.ok(used.size > 100);
  const missing = [...used].filter((key) => !(key in STRINGS.en));
  assert.deepEqual(missing, []);
});
