// The remote file browser's side on the technician's machine, through the
// console: file operations there and transfers between it and the PC.

// Listing is quick; other operations may walk whole folders.
export const LOCAL_LIST_TIMEOUT_MS = 30000;
export const LOCAL_OTHER_TIMEOUT_MS = 120000;

export function localTimeout(op) {
  return op === 'roots' || op === 'list' ? LOCAL_LIST_TIMEOUT_MS : LOCAL_OTHER_TIMEOUT_MS;
}

export class ConsoleFileSystem extends EventTarget {
  constructor(channel) {
    super();
    this.channel = channel;
    this.seq = 0;
    if (channel) {
      channel.on('marlune-fs-transfer-status', (m) => {
        if (typeof m.id === 'string') this.dispatchEvent(new CustomEvent('transfer', { detail: m }));
      });
    }
  }

  get available() {
    return !!this.channel;
  }

  nextId() {
    this.seq++;
    return `l${this.seq}`;
  }

  // One operation on the technician's machine ("roots", "list", "mkdir",
  // "rename", "delete", ...): resolves {ok, data, error, code}.
  async local(op, fields = {}) {
    if (!this.channel) return { ok: false, error: 'no-console', code: 'no-console' };
    const id = this.nextId();
    const reply = await this.channel.request({ type: 'marlune-fs-local', id, op, ...fields }, 'marlune-fs-local-result', localTimeout(op), (m) => m.id === id);
    if (!reply) return { ok: false, error: 'timeout', code: 'timeout' };
    return { ok: reply.ok === true, data: reply.data, error: typeof reply.error === 'string' ? reply.error : '', code: typeof reply.code === 'string' ? reply.code : '' };
  }

  // Starts a transfer ("upload": technician to PC, "download": PC to
  // technician); progress arrives as "transfer" events with its id.
  transfer({ direction, items, target, overwrite = 'ask' }) {
    if (!this.channel) return '';
    const id = this.nextId();
    this.channel.post({ type: 'marlune-fs-transfer', id, direction, items, target, overwrite });
    return id;
  }

  cancel(id) {
    if (this.channel) this.channel.post({ type: 'marlune-fs-cancel', id });
  }
}
