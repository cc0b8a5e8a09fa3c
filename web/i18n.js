// The helpers that pick a language and fill the page. Each language's
// texts are a module of their own under i18n/, with the English file's
// keys; English is always here (every other language falls back to it),
// another language is loaded when the page chooses it.

import en from './i18n/en.js';

export const LANGUAGES = ['en', 'zh-Hans', 'zh-Hant', 'ja', 'ko', 'de', 'fr', 'es', 'pt', 'it'];

// The texts of the languages loaded so far.
export const STRINGS = { en };

// Picks the language for the browser's preferred languages: the first one
// we have, by prefix (Chinese for Taiwan, Hong Kong and Macau, or written
// as Hant, is Traditional Chinese); English otherwise.
export function matchLanguage(tag) {
  const lower = String(tag || '').toLowerCase();
  if (/^zh-(hant|tw|hk|mo)/.test(lower)) return 'zh-Hant';
  if (lower === 'zh' || lower.startsWith('zh-')) return 'zh-Hans';
  for (const code of ['ja', 'ko', 'de', 'fr', 'es', 'pt', 'it', 'en']) {
    if (lower === code || lower.startsWith(`${code}-`)) return code;
  }
  return '';
}

export function chooseLanguage(preferred) {
  for (const tag of preferred || []) {
    const code = matchLanguage(tag);
    if (code) return code;
  }
  return 'en';
}

let language = 'en';
// Only the latest choice takes effect when loads finish out of order.
let choice = 0;
const loading = new Map();

// Loads the texts of a language of LANGUAGES once; false when its file
// could not be loaded (the page then stays in English).
export function loadLanguage(code) {
  if (STRINGS[code]) return Promise.resolve(true);
  if (!LANGUAGES.includes(code)) return Promise.resolve(false);
  if (!loading.has(code)) {
    const load = import(`./i18n/${code}.js`).then(
      (module) => {
        STRINGS[code] = module.default;
        return true;
      },
      (e) => {
        loading.delete(code);
        console.warn(`texts for ${code} not loaded`, e);
        return false;
      },
    );
    loading.set(code, load);
  }
  return loading.get(code);
}

// Makes code the page's language; an unknown code gives English. A loaded
// language takes effect at once, another one when its texts are in (the
// promise resolves with the language in use then).
export function setLanguage(code) {
  const wanted = LANGUAGES.includes(code) ? code : 'en';
  const mine = ++choice;
  if (STRINGS[wanted]) {
    language = wanted;
    return Promise.resolve(language);
  }
  return loadLanguage(wanted).then((loaded) => {
    if (mine === choice) language = loaded ? wanted : 'en';
    return language;
  });
}

export function currentLanguage() {
  return language;
}

// The text for key in the current language (English when it has none),
// with {name} placeholders filled from params. The result is plain text.
export function t(key, params = undefined) {
  const table = STRINGS[language] || STRINGS.en;
  let text = Object.prototype.hasOwnProperty.call(table, key) ? table[key] : STRINGS.en[key];
  if (text === undefined) return key;
  if (params) text = text.replace(/\{(\w+)\}/g, (all, name) => (name in params ? String(params[name]) : all));
  return text;
}

// Fills the elements that name a text: data-i18n (content),
// data-i18n-title (tooltip and accessible name), data-i18n-aria.
export function applyTranslations(root) {
  for (const el of root.querySelectorAll('[data-i18n]')) el.textContent = t(el.dataset.i18n);
  for (const el of root.querySelectorAll('[data-i18n-title]')) {
    el.title = t(el.dataset.i18nTitle);
    el.setAttribute('aria-label', el.title);
  }
  for (const el of root.querySelectorAll('[data-i18n-aria]')) el.setAttribute('aria-label', t(el.dataset.i18nAria));
  if (root.documentElement) root.documentElement.lang = language;
}
