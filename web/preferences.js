// The viewer's preferences per display, each declared once here: its
// default and the values it may take. The page, the settings panel, the
// picture's view and touch input all read them from this table, and what
// is stored for a display is read back through it, so a value the table
// does not allow (an older or damaged entry) gives the default.

export const DISPLAY_PREFS_PREFIX = 'marlune.display.';

// The frame-rate control's value when the rate follows the viewer's screen
// (no rate chosen: none is stored).
export const FPS_AUTO = 'auto';

// kept false: the choice lasts for the page only (the sound is never stored).
export const PREFERENCES = {
  codec: { default: 'auto', values: ['auto', 'H264', 'H265'] },
  dataSaver: { default: false, values: [false, true] },
  audio: { default: false, values: [false, true], kept: false },
  touch: { default: 'trackpad', values: ['trackpad', 'touch'] },
  view: { default: 'fit', values: ['fit', 'actual'] },
  hud: { default: false, values: [false, true] },
  fps: { default: FPS_AUTO, values: [30, 60, 90, 120] },
};

// value when the preference allows it, else its default.
export function preferenceValue(key, value) {
  const pref = PREFERENCES[key];
  return pref.values.includes(value) ? value : pref.default;
}

function readJson(storage, key) {
  try {
    return JSON.parse(storage.getItem(key) || 'null');
  } catch {
    return null;
  }
}

// A display's preferences: the defaults, then what was stored for it. The
// frame rate is defaultFps (the screen's) unless one was chosen.
export function loadDisplayPrefs(storage, displayId, defaultFps) {
  const stored = (storage && readJson(storage, DISPLAY_PREFS_PREFIX + displayId)) || {};
  const prefs = {};
  for (const [key, pref] of Object.entries(PREFERENCES)) {
    if (key !== 'fps') prefs[key] = pref.kept === false ? pref.default : preferenceValue(key, stored[key]);
  }
  const chosen = PREFERENCES.fps.values.includes(stored.fps);
  prefs.fps = chosen ? stored.fps : defaultFps;
  prefs.fpsChosen = chosen;
  return prefs;
}

export function saveDisplayPrefs(storage, displayId, prefs) {
  const out = {};
  for (const [key, pref] of Object.entries(PREFERENCES)) {
    if (pref.kept !== false) out[key] = prefs[key];
  }
  if (!prefs.fpsChosen) delete out.fps;
  try {
    storage.setItem(DISPLAY_PREFS_PREFIX + displayId, JSON.stringify(out));
  } catch {
    // kept for this page only
  }
}
