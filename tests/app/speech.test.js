'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('./support/load.js');

const S = loadScripts(['lib/speech.js'], { setTimeout }).OrvixLib.speech;

test('markdown becomes the words to say, steps in order', () => {
  const cases = [
    ['heading, bold word, list and link', '# Tiêu đề\n\nMột từ **đậm** ở đây.\n\n- mục [liên kết](https://x.vn/a)\n- mục hai',
      'Tiêu đề. Một từ đậm ở đây. mục liên kết. mục hai'],
    ['a code block is skipped', 'Trước\n\n```js\nconst a = 1;\n```\n\nSau', 'Trước. Sau'],
    ['an unclosed fence runs to the end', 'Đầu\n```\nmã không đóng\nvẫn mã', 'Đầu'],
    ['a table reads cell by cell', '| A | B |\n|---|:-:|\n| 1 | 2 |', 'A, B. 1, 2'],
    ['an image reads as its text', 'Xem ![sơ đồ](a.png) nhé', 'Xem sơ đồ nhé'],
    ['task boxes, numbers and quotes', '- [x] xong\n- [ ] chưa\n1. một\n2) hai\n> trích', 'xong. chưa. một. hai. trích'],
    ['up to three blanks before a marker', '   ## Ba\n    ## Bốn', 'Ba. ## Bốn'],
    ['a stop after other punctuation is dropped', 'Câu hỏi?\nĐúng!\nDanh sách:\n- a', 'Câu hỏi? Đúng! Danh sách: a'],
    ['runs of marks and blanks', '~~gạch~~   `mã`  __x__', 'gạch mã x'],
    ['commas and stops at the ends', '., Xin chào ..', 'Xin chào'],
    ['Windows line ends', 'Một\r\n|-|-|\r\nHai', 'Một. Hai'],
    ['nothing', '', ''],
  ];
  for (const [name, input, want] of cases) assert.equal(S.plainText(input), want, name);
  assert.equal(S.plainText(null), '');
});

test('a separator row needs a bar after its first character', () => {
  assert.equal(S.plainText('a\n---\nb'), 'a. ---. b');
  assert.equal(S.plainText('a\n|\nb'), 'a. b');
  assert.equal(S.plainText('a\n-|-\nb'), 'a. b');
});

test('the voice: exact tag, then the primary language, then the first voice', () => {
  const v = (name, lang) => ({ name, lang });
  const voices = [v('en', 'en-US'), v('vi-north', 'vi-VN'), v('vi-other', 'vi-XX')];
  const cases = [
    ['vi-VN', voices, 'vi-north'],
    ['VI-vn', voices, 'vi-north'],
    ['vi', [v('en', 'en-US'), v('vi-other', 'vi-XX')], 'vi-other'],
    ['vi-VN', [v('kal', 'en-US'), v('awb', 'en-GB')], 'kal'],
    ['', [v('a', 'fr-FR'), v('b', 'en-GB')], 'b'],
    [undefined, [v('a', 'fr-FR'), v('b', 'EN-us')], 'b'],
  ];
  for (const [lang, list, want] of cases) assert.equal(S.pickVoice(list, lang).name, want, String(lang));
  assert.equal(S.pickVoice([], 'vi'), null);
});

// A speech synthesis stand-in: speak() keeps the utterance; end(u) or
// fail(u) fire its events as the web view would; cancel() fires "error" on
// the one being spoken, as engines do.
function fakeSynth(voices) {
  const spoken = [];
  let speaking = null;
  class Utterance {
    constructor(text) {
      this.text = text;
      this.handlers = {};
    }
    addEventListener(type, fn) { (this.handlers[type] = this.handlers[type] || []).push(fn); }
    fire(type) { for (const fn of this.handlers[type] || []) fn({ type }); }
  }
  const synth = {
    getVoices: () => voices,
    speak(u) { spoken.push(u); speaking = u; },
    cancel() { const u = speaking; speaking = null; if (u) u.fire('error'); },
  };
  return { synth, Utterance, spoken, end: (u) => u.fire('end'), fail: (u) => u.fire('error') };
}

const later = () => new Promise((r) => setTimeout(r, 0));

test('one reading at a time; done runs exactly once on every path', async () => {
  const voices = [{ name: 'kal', lang: 'en-US' }, { name: 'awb', lang: 'en-GB' }];
  const f = fakeSynth(voices);
  const sp = S.create({ synth: f.synth, Utterance: f.Utterance, language: () => 'vi-VN' });
  assert.equal(sp.available(), true);
  const log = [];

  sp.speak('# Một', 'chat-a', () => log.push('a'));
  assert.equal(sp.activeChatId(), 'chat-a');
  const [first] = f.spoken;
  assert.equal(first.text, 'Một');
  assert.equal(first.voice.name, 'kal', 'no Vietnamese voice: the first one');
  assert.equal(first.lang, 'en-US');

  // A second reading stops the first, whose done runs once.
  sp.speak('Hai', 'chat-b', () => log.push('b'));
  assert.deepEqual(log, ['a']);
  f.end(first);
  assert.deepEqual(log, ['a'], 'the replaced reading runs nothing more');
  assert.equal(sp.activeChatId(), 'chat-b');

  f.end(f.spoken[1]);
  await later();
  assert.deepEqual(log, ['a', 'b']);
  assert.equal(sp.activeChatId(), undefined);

  sp.speak('Ba', 'chat-c', () => log.push('c'));
  f.fail(f.spoken[2]);
  f.fail(f.spoken[2]);
  assert.deepEqual(log, ['a', 'b', 'c'], 'an error ends it too, once');

  sp.speak('Bốn', 'chat-d', () => log.push('d'));
  sp.stop();
  sp.stop();
  assert.deepEqual(log, ['a', 'b', 'c', 'd']);
  assert.equal(sp.activeChatId(), undefined);

  // Only code: nothing to say, and still an end.
  sp.speak('```\nx\n```', 'chat-e', () => log.push('e'));
  assert.equal(f.spoken.length, 4, 'nothing handed to the synthesis');
  await Promise.resolve();
  assert.deepEqual(log, ['a', 'b', 'c', 'd', 'e']);
});

test('a refused voice leaves the default one; a throwing callback harms nothing', async () => {
  const f = fakeSynth([{ name: 'x', lang: 'en-US' }]);
  const Strict = class extends f.Utterance {
    set voice(_) { throw new Error('refused'); }
  };
  const sp = S.create({ synth: f.synth, Utterance: Strict, language: () => 'en-US' });
  sp.speak('Xin chào', 'c1', () => { throw new Error('boom'); });
  assert.equal(f.spoken.length, 1);
  f.end(f.spoken[0]);
  await later();
  assert.equal(sp.activeChatId(), undefined);
});

test('without voices or without synthesis nothing is available', () => {
  const none = fakeSynth([]);
  assert.equal(S.create({ synth: none.synth, Utterance: none.Utterance }).available(), false);
  assert.equal(S.create({ synth: null, Utterance: null }).available(), false);
});

test('long text is cut into pieces at sentences, then commas, then blanks', () => {
  const sentence = 'Một câu tiếng Việt có dấu ở đây. ';
  const text = sentence.repeat(30).trim();
  const parts = S.pieces(text);
  assert.ok(parts.length > 1);
  assert.ok(parts.every((p) => p.length <= 160 && p.endsWith('.')), 'every piece ends a sentence');
  assert.equal(parts.join(' '), text, 'nothing lost or repeated');
  const commas = S.pieces(('a, ').repeat(150).trim());
  assert.ok(commas.length > 1 && commas.slice(0, -1).every((p) => p.length <= 160 && p.endsWith(',')), 'cut after commas');
  assert.equal(commas.join(' '), ('a, ').repeat(150).trim());
  const solid = 'a' + '😀'.repeat(300);
  const cut = S.pieces(solid);
  assert.equal(cut.join(''), solid);
  assert.ok(cut.every((p) => !/^[\udc00-\udfff]|[\ud800-\udbff]$/.test(p)), 'no letter split in two');
  assert.deepEqual(Array.from(S.pieces('  ngắn  ')), ['ngắn']);
  assert.deepEqual(Array.from(S.pieces('')), []);
});

test('a long reading speaks its pieces one after the other, each after the last ended', async () => {
  const f = fakeSynth([{ name: 'x', lang: 'en-US' }]);
  const sp = S.create({ synth: f.synth, Utterance: f.Utterance, language: () => 'en-US' });
  const text = 'Câu số một của bài. '.repeat(40);
  const log = [];
  sp.speak(text, 'c', () => log.push('done'));
  assert.equal(f.spoken.length, 1, 'one piece handed over at a time');
  const want = S.pieces(S.plainText(text));
  for (let i = 0; i < want.length; i++) {
    assert.equal(f.spoken[i].text, want[i]);
    f.end(f.spoken[i]);
    assert.equal(f.spoken.length, i + 1, 'the next piece waits for a later task');
    await later();
  }
  await later();
  assert.deepEqual(log, ['done']);
  assert.equal(f.spoken.length, want.length);

  // Stopped between pieces: nothing more is spoken.
  sp.speak(text, 'c2', () => log.push('stopped'));
  f.end(f.spoken.at(-1));
  sp.stop();
  const count = f.spoken.length;
  await later();
  assert.equal(f.spoken.length, count);
  assert.deepEqual(log, ['done', 'stopped']);
});
