'use strict';
// The document builders with the real vendor bundles, loaded as the page
// loads them, and an independent read-back of what they build: `unzip -t`,
// every XML part parsed, then openpyxl, python-docx or the slides' XML.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { loadScripts } = require('./load.js');

// Debian's interpreter, where python3-openpyxl and python3-docx live.
const PYTHON = '/usr/bin/python3';
const READER = path.join(__dirname, 'office-read.py');

function builders() {
  const ctx = loadScripts(['vendor/docx.iife.js', 'vendor/exceljs.min.js', 'vendor/pptxgen.bundle.js', 'lib/artifact-build.js'], {
    setTimeout, clearTimeout, setImmediate, clearImmediate, TextEncoder, TextDecoder, Blob, crypto: globalThis.crypto,
  });
  return {
    build: ctx.OrvixLib.artifactBuild,
    libs: { PptxGenJS: ctx.PptxGenJS, docx: ctx.docx, ExcelJS: ctx.ExcelJS },
  };
}

let dir = null;
let seq = 0;
function save(bytes, ext) {
  if (!dir) dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvix-office-'));
  const file = path.join(dir, 'f' + (++seq) + '.' + ext);
  fs.writeFileSync(file, bytes);
  return file;
}

// Checks the archive and every XML part, then reads the document back.
function readBack(bytes, ext) {
  const file = save(bytes, ext);
  execFileSync('unzip', ['-tq', file], { stdio: 'pipe' });
  return JSON.parse(execFileSync(PYTHON, [READER, file], { encoding: 'utf8', maxBuffer: 256 * 1024 * 1024 }));
}

// One part of the package as text.
function part(bytes, ext, name) {
  return execFileSync('unzip', ['-p', save(bytes, ext), name], { encoding: 'utf8', maxBuffer: 64 * 1024 * 1024 });
}

function cleanup() {
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
  dir = null;
}

module.exports = { builders, readBack, part, cleanup };
