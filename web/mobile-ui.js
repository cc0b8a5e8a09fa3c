// Touch viewers: a button that opens the device's keyboard and forwards
// what is typed, and the pointer dot of the trackpad mode.

// A viewer whose main pointer is a finger.
export function isTouchViewer() {
  return typeof matchMedia === 'function' && matchMedia('(pointer: coarse)').matches && (navigator.maxTouchPoints || 0) > 0;
}

export class SoftKeyboard {
  constructor({ button, sendText, pressKey }) {
    this.button = button;
    this.sendText = sendText;
    this.pressKey = pressKey;
    this.field = document.createElement('input');
    this.field.className = 'soft-keyboard-field';
    this.field.setAttribute('autocapitalize', 'off');
    this.field.setAttribute('autocomplete', 'off');
    this.field.setAttribute('aria-hidden', 'true');
    document.body.appendChild(this.field);
    this.field.addEventListener('input', (e) => this.onInput(e));
    this.field.addEventListener('keydown', (e) => {
      // Keys without text of their own.
      const named = { Backspace: 'Backspace', Enter: 'Enter', Tab: 'Tab', Escape: 'Escape', ArrowLeft: 'ArrowLeft', ArrowRight: 'ArrowRight', ArrowUp: 'ArrowUp', ArrowDown: 'ArrowDown' };
      if (named[e.key]) {
        e.preventDefault();
        e.stopPropagation();
        this.pressKey([named[e.key]]);
      }
    });
    button.addEventListener('click', () => this.field.focus());
    button.hidden = !isTouchViewer();
  }

  onInput(e) {
    const text = this.field.value;
    this.field.value = '';
    if (e.inputType === 'deleteContentBackward') {
      this.pressKey(['Backspace']);
      return;
    }
    if (text) this.sendText(JSON.stringify({ type: 'text', text }));
  }
}

// The dot that shows where the PC's pointer is in trackpad mode.
export function showPointerDot(dot, video, pos) {
  const r = video.getBoundingClientRect();
  dot.hidden = false;
  dot.style.left = `${r.left + pos.x * r.width}px`;
  dot.style.top = `${r.top + pos.y * r.height}px`;
}
