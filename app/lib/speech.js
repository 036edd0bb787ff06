// Read-aloud: an answer's markdown turned into speakable text, a voice for
// the user's language, and at most one reading for the whole application.
// The web view's own speech synthesis speaks; nothing leaves the machine.
(function () {
  'use strict';

  // Markdown to the words a voice should say, in a fixed order of steps:
  // code is skipped, table cells are read with commas, lines end in stops.
  function plainText(markdown) {
    let t = String(markdown == null ? '' : markdown).replace(/\r\n?/g, '\n');
    t = t.replace(/```[\s\S]*?(?:```|$)/g, ' ');
    t = t.replace(/^[ \t:|-][ \t:|-]*\|[ \t:|-]*$/gm, '');
    t = t.replace(/!\[([^\]\n]*)\]\([^)\n]*\)/g, '$1');
    t = t.replace(/\[([^\]\n]*)\]\([^)\n]*\)/g, '$1');
    t = t.replace(/^[ \t]{0,3}(?:#{1,6}[ \t]+|>[ \t]?|[-*+][ \t]+(?:\[[ xX]\][ \t]+)?|\d+[.)][ \t]+)/gm, '');
    t = t.replace(/^[ \t]*\||\|[ \t]*$/gm, '');
    t = t.replace(/[ \t]*\|[ \t]*/g, ', ');
    t = t.replace(/[`*_~]+/g, '');
    t = t.replace(/\s*\n\s*/g, '. ');
    t = t.replace(/([.!?:;,])(?:\s*\.)+/g, '$1');
    t = t.replace(/\s{2,}/g, ' ');
    return t.replace(/^[\s,.]+|[\s,.]+$/g, '');
  }

  // The web view synthesizes an utterance whole, on its main thread, before
  // the first sound: a long answer in one piece would freeze the window for
  // seconds. Pieces end at a sentence where they can, else at a comma or a
  // blank, and are spoken one after the other.
  const PIECE = 160;

  function pieces(text) {
    const out = [];
    let rest = String(text == null ? '' : text).trim();
    while (rest.length > PIECE) {
      const head = rest.slice(0, PIECE + 1);
      let cut = -1;
      for (const re of [/[.!?;:]\s/g, /,\s/g, /\s/g]) {
        let m;
        while ((m = re.exec(head))) cut = m.index + 1;
        if (cut > 0) break;
      }
      if (cut <= 0) {
        cut = PIECE;
        // Never split a letter written as two code units.
        const code = rest.charCodeAt(cut - 1);
        if (code >= 0xd800 && code <= 0xdbff) cut -= 1;
      }
      out.push(rest.slice(0, cut).trim());
      rest = rest.slice(cut).trim();
    }
    if (rest) out.push(rest);
    return out;
  }

  // The exact language first, then its primary part, then whatever voice
  // comes first: a reading in the wrong accent beats no reading.
  function pickVoice(voices, language) {
    const list = Array.from(voices || []).filter(Boolean);
    if (!list.length) return null;
    const want = String(language || 'en').toLowerCase();
    const primary = want.split('-')[0];
    const tag = (v) => String(v.lang || '').toLowerCase();
    return list.find((v) => tag(v) === want)
      || list.find((v) => tag(v).startsWith(primary))
      || list[0];
  }

  // env: {synth, Utterance, language()}; the page's own by default, read on
  // each call so that a test can put its stand-ins in place.
  function create(env) {
    const synthOf = () => (env && env.synth) || self.speechSynthesis || null;
    const UtteranceOf = () => (env && env.Utterance) || self.SpeechSynthesisUtterance || null;
    const languageOf = () => (env && env.language ? env.language() : (self.navigator && self.navigator.language)) || 'en';
    let current = null;

    function voices() {
      const synth = synthOf();
      try {
        return synth && typeof synth.getVoices === 'function' ? synth.getVoices() || [] : [];
      } catch (_) {
        return [];
      }
    }

    function available() {
      return !!synthOf() && !!UtteranceOf() && voices().length > 0;
    }

    function runDone(reading) {
      try {
        if (typeof reading.done === 'function') reading.done();
      } catch (_) { /* a caller's callback never breaks the next reading */ }
    }

    // An end or error of a reading that was replaced or stopped runs nothing.
    function finish(reading) {
      if (current !== reading) return;
      current = null;
      runDone(reading);
    }

    function stop() {
      const reading = current;
      if (!reading) return;
      current = null;
      const synth = synthOf();
      try {
        if (synth) synth.cancel();
      } catch (_) { /* already silent */ }
      runDone(reading);
    }

    // Each piece starts once the one before it has ended, in a later task:
    // a piece queued in the web view while another plays, or handed over
    // while the engine is still finishing the last one, never reports its
    // end.
    function next(reading) {
      if (current !== reading) return;
      const synth = synthOf();
      const Utterance = UtteranceOf();
      const text = reading.rest.shift();
      if (!synth || !Utterance || !text) {
        // Nothing (more) to say still ends, so the caller's button comes back.
        Promise.resolve().then(() => finish(reading));
        return;
      }
      const utterance = new Utterance(text);
      reading.utterance = utterance;
      if (reading.voice) {
        try {
          utterance.voice = reading.voice;
          utterance.lang = reading.voice.lang;
        } catch (_) { /* the default voice reads instead */ }
      }
      utterance.addEventListener('end', () => {
        if (reading.utterance === utterance) setTimeout(() => next(reading), 0);
      });
      utterance.addEventListener('error', () => { if (reading.utterance === utterance) finish(reading); });
      try {
        synth.speak(utterance);
      } catch (_) {
        Promise.resolve().then(() => finish(reading));
      }
    }

    function speak(text, chatId, done) {
      stop();
      const reading = { chatId, done, utterance: null, rest: pieces(plainText(text)), voice: pickVoice(voices(), languageOf()) };
      current = reading;
      next(reading);
    }

    function activeChatId() {
      return current ? current.chatId : undefined;
    }

    return { plainText, pieces, pickVoice, available, speak, stop, activeChatId };
  }

  self.OrvixLib = Object.assign({}, self.OrvixLib || {}, {
    speech: Object.assign(create(null), { create }),
  });
})();
