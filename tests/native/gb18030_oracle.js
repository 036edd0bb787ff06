'use strict';
// Prints what Node's TextDecoder makes of byte sequences in gb18030, one
// "input output" line each, both in hexadecimal (output as UTF-8). Node's
// gb18030 decoder follows the Encoding Standard; its "gbk" does not (it reads
// no four-byte sequence), so gb18030's answer stands for both labels, as the
// standard gives GBK the gb18030 decoder.
const decoder = new TextDecoder('gb18030');
const lines = [];
const add = (bytes) => {
  const input = Buffer.from(bytes);
  lines.push(input.toString('hex') + ' ' + Buffer.from(decoder.decode(input), 'utf8').toString('hex'));
};
const range = (from, to, step = 1) => {
  const out = [];
  for (let b = from; b <= to; b += step) out.push(b);
  return out;
};
// Every single byte and every pair with a lead byte above ASCII.
for (const a of range(0x00, 0xff)) add([a]);
for (const a of range(0x80, 0xff)) for (const b of range(0x00, 0xff)) add([a, b]);
// Every four-byte sequence of the BMP, some beyond it, and broken ones.
for (const a of range(0x81, 0x84)) for (const b of range(0x30, 0x39)) for (const c of range(0x81, 0xfe)) for (const d of range(0x30, 0x39)) add([a, b, c, d]);
for (const a of [0x85, 0x8f, 0x90, 0x91, 0xa0, 0xe3, 0xe4, 0xfe]) for (const b of range(0x30, 0x39)) for (const c of range(0x81, 0xfe, 5)) for (const d of [0x30, 0x35, 0x39]) add([a, b, c, d]);
for (const a of range(0x81, 0xfe, 5)) for (const b of [0x30, 0x39]) for (const c of [0x2f, 0x30, 0x7f, 0x80, 0x81, 0xff]) for (const d of [0x2f, 0x30, 0x39, 0x3a, 0x80, 0xff]) add([a, b, c, d]);
process.stdout.write(lines.join('\n') + '\n');
