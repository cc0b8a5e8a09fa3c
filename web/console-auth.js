// The technician console's embedded browser and the credentials it keeps
// for us. Messages are exchanged only over the console's own embedding
// channel: nothing is posted to other windows, to an opener or to "*", and
// nothing that arrives from another window is read, so a page that frames
// or opens this one can neither feed it credentials nor collect them.

const realTimers = {
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (id) => clearTimeout(id),
  now: () => Date.now(),
};

// The console asks for a stored credential at most this often per kind,
// waits this long for the reply, and this long for its own reload with a
// ticket before the page shows its own prompt.
export const AUTH_ASK_INTERVAL_MS = 30000;
export const AUTH_REPLY_MS = 5000;
export const AUTH_NAVIGATING_WAIT_MS = 20000;

export class ConsoleChannel {
  constructor(host, timers = realTimers) {
    this.host = host;
    this.timers = timers;
    this.listeners = new Map();
    host.addEventListener('message', (e) => this.receive(e && 'data' in e ? e.data : e));
  }

  receive(data) {
    let message = data;
    if (typeof message === 'string') {
      try {
        message = JSON.parse(message);
      } catch {
        return;
      }
    }
    if (!message || typeof message !== 'object' || typeof message.type !== 'string') return;
    const set = this.listeners.get(message.type);
    if (set) for (const fn of [...set]) fn(message);
  }

  post(message) {
    try {
      this.host.postMessage(message);
      return true;
    } catch {
      return false;
    }
  }

  // Calls fn for every message of that type (compared exactly); returns
  // the function that stops it.
  on(type, fn) {
    if (!this.listeners.has(type)) this.listeners.set(type, new Set());
    this.listeners.get(type).add(fn);
    return () => this.listeners.get(type).delete(fn);
  }

  // Posts a message and waits for the first reply of replyType that match
  // accepts; null after timeoutMs.
  request(message, replyType, timeoutMs, match = () => true) {
    return new Promise((resolve) => {
      let timer = 0;
      const off = this.on(replyType, (reply) => {
        if (!match(reply)) return;
        off();
        this.timers.clearTimeout(timer);
        resolve(reply);
      });
      timer = this.timers.setTimeout(() => {
        off();
        resolve(null);
      }, timeoutMs);
      if (!this.post(message)) {
        off();
        this.timers.clearTimeout(timer);
        resolve(null);
      }
    });
  }
}

// The console's channel when this page runs inside it, else null. The
// console's browser exposes its host object on window.chrome.webview.
export function findConsoleChannel(global = globalThis, timers = realTimers) {
  const host = global.chrome && global.chrome.webview;
  if (!host || typeof host.postMessage !== 'function' || typeof host.addEventListener !== 'function') return null;
  return new ConsoleChannel(host, timers);
}

// Asking the console for stored credentials and telling it how they fared.
export class ConsoleAuth {
  constructor(channel, timers = realTimers) {
    this.channel = channel;
    this.timers = timers;
    this.lastAsked = new Map();
  }

  get available() {
    return !!this.channel;
  }

  // kind "ticket", "passcode" or "password": the console's reply
  // {token, password, navigating}, or null (no console, asked too recently,
  // or no answer in time).
  async ask(kind) {
    if (!this.channel) return null;
    const now = this.timers.now();
    const last = this.lastAsked.get(kind);
    if (last !== undefined && now - last < AUTH_ASK_INTERVAL_MS) return null;
    this.lastAsked.set(kind, now);
    const reply = await this.channel.request({ type: 'marlune-auth-needed', kind }, 'marlune-auth', AUTH_REPLY_MS);
    if (!reply) return null;
    return {
      token: typeof reply.token === 'string' ? reply.token : '',
      password: typeof reply.password === 'string' ? reply.password : '',
      navigating: reply.navigating === true,
    };
  }

  // A PIN or password typed in the form was accepted.
  accepted(kind, value, remember) {
    if (this.channel) this.channel.post({ type: 'marlune-auth-ok', kind, value, remember: !!remember });
  }

  // A stored PIN or password was refused.
  refused(kind) {
    if (this.channel) this.channel.post({ type: 'marlune-auth-bad', kind });
  }

  // Resolves after the console's reload has had its time.
  waitForNavigation() {
    return new Promise((resolve) => this.timers.setTimeout(resolve, AUTH_NAVIGATING_WAIT_MS));
  }
}
