'use strict';
// Prints what Node's built-in URL makes of each case in fixtures/url_cases.txt,
// as one JSON array in file order. Each case line is a JSON string literal,
// or a JSON array of the input and a base URL to parse it against; blank
// lines and lines starting with "#" are skipped.
const fs = require('node:fs');
const path = require('node:path');

const file = path.join(__dirname, 'fixtures', 'url_cases.txt');
const out = [];
for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
  if (!line.trim() || line.startsWith('#')) continue;
  const entry = JSON.parse(line);
  const [input, base] = Array.isArray(entry) ? entry : [entry];
  let result;
  try {
    const u = base === undefined ? new URL(input) : new URL(input, base);
    result = {
      href: u.href, origin: u.origin, host: u.host, hostname: u.hostname, port: u.port,
      pathname: u.pathname, search: u.search, hash: u.hash, username: u.username, password: u.password,
    };
  } catch {
    result = 'fail';
  }
  out.push(base === undefined ? { input, result } : { input, base, result });
}
process.stdout.write(JSON.stringify(out));
