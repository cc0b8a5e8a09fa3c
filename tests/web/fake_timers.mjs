// A clock for the client's timing rules: timers fire when the test moves
// time on, in order, never by themselves.
export class FakeTimers {
  constructor() {
    this.time = 0;
    this.queue = [];
    this.seq = 0;
    this.setTimeout = (fn, ms) => this.add(fn, ms, 0);
    this.clearTimeout = (id) => this.remove(id);
    this.setInterval = (fn, ms) => this.add(fn, ms, ms);
    this.clearInterval = (id) => this.remove(id);
    this.now = () => this.time;
  }

  add(fn, ms, every) {
    const id = ++this.seq;
    this.queue.push({ id, at: this.time + Math.max(0, ms), fn, every });
    return id;
  }

  remove(id) {
    this.queue = this.queue.filter((t) => t.id !== id);
  }

  get pending() {
    return this.queue.length;
  }

  // The delays of the timers now waiting, from now.
  delays() {
    return this.queue.map((t) => t.at - this.time).sort((a, b) => a - b);
  }

  // Moves time on by ms, running every timer due on the way; awaits what
  // the callbacks start, so promise chains settle in between.
  async advance(ms) {
    const end = this.time + ms;
    for (;;) {
      await settle();
      this.queue.sort((a, b) => a.at - b.at || a.id - b.id);
      const next = this.queue[0];
      if (!next || next.at > end) break;
      this.time = next.at;
      if (next.every) next.at += next.every;
      else this.queue.shift();
      next.fn();
    }
    this.time = end;
    await settle();
  }

  // Runs only the next timer; returns the delay it waited, or null.
  async next() {
    await settle();
    this.queue.sort((a, b) => a.at - b.at || a.id - b.id);
    const t = this.queue[0];
    if (!t) return null;
    const waited = t.at - this.time;
    await this.advance(waited);
    return waited;
  }
}

export async function settle() {
  for (let i = 0; i < 10; i++) await Promise.resolve();
}
