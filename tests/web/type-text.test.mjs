import { test } from 'node:test';
import assert from 'node:assert/strict';
import { splitTypingText, typingMessages, TYPE_TEXT_MAX, TYPE_TEXT_PIECE } from '../../web/type-text.js';

test('texts go in pieces of 1024, at most 10000 in all', () => {
  const { pieces, truncated } = splitTypingText('x'.repeat(12000));
  assert.equal(truncated, true);
  assert.deepEqual(pieces.map((p) => p.length), [...Array(9).fill(TYPE_TEXT_PIECE), TYPE_TEXT_MAX - 9 * TYPE_TEXT_PIECE]);
  assert.equal(splitTypingText('x'.repeat(TYPE_TEXT_MAX)).truncated, false);
  assert.deepEqual(splitTypingText(''), { pieces: [], truncated: false });
});

test('a CR LF pair is never split between pieces', () => {
  const text = `${'a'.repeat(1023)}\r\n${'b'.repeat(10)}`;
  const { pieces } = splitTypingText(text);
  assert.deepEqual(pieces.map((p) => p.length), [1023, 12]);
  assert.ok(pieces[1].startsWith('\r\n'));
  assert.equal(pieces.join(''), text);
  // Nor at the 10000 limit.
  const long = `${'a'.repeat(9999)}\r\nzz`;
  const cut = splitTypingText(long).pieces.join('');
  assert.equal(cut, 'a'.repeat(9999));
});

test('a surrogate pair is never split', () => {
  const text = `${'a'.repeat(1023)}😀b`;
  const { pieces } = splitTypingText(text);
  assert.deepEqual(pieces, ['a'.repeat(1023), '😀b']);
});

test('a one-line text loses its trailing line break; several lines keep theirs', () => {
  const cases = [
    ['hello\n', 'hello'],
    ['hello\r\n', 'hello'],
    ['hello\r', 'hello'],
    ['hello', 'hello'],
    ['one\ntwo\n', 'one\ntwo\n'],
    ['one\r\ntwo\r\n', 'one\r\ntwo\r\n'],
    ['\n', ''],
  ];
  for (const [input, want] of cases) assert.equal(splitTypingText(input).pieces.join(''), want, JSON.stringify(input));
});

test('messages are "type-text" when the host types through its layout, else "text"', () => {
  assert.deepEqual(typingMessages('ab', true).messages, ['{"type":"type-text","text":"ab"}']);
  assert.deepEqual(typingMessages('ab', false).messages, ['{"type":"text","text":"ab"}']);
});
