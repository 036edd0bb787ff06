'use strict';
// Loads interface scripts the way the page does: plain scripts, one shared
// global, each module joining OrvixLib. Returns the context's global object.
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const APP = path.join(__dirname, '..', '..', '..', 'app');
const NM = path.join(__dirname, '..', '..', '..', 'node_modules');

// Names under which the page loads vendor files that come from npm.
const VENDOR = {
  'vendor/katex.min.js': path.join(NM, 'katex', 'dist', 'katex.min.js'),
  'vendor/docx.iife.js': path.join(NM, 'docx', 'dist', 'index.iife.js'),
  'vendor/exceljs.min.js': path.join(NM, 'exceljs', 'dist', 'exceljs.min.js'),
  'vendor/pptxgen.bundle.js': path.join(NM, 'pptxgenjs', 'dist', 'pptxgen.bundle.js'),
};

function sourcePath(rel) {
  return VENDOR[rel] || path.join(APP, rel);
}

// The page's own scripts in its order, read from index.html: less the
// configuration script (each test page sets ORVIX_CONFIG itself), files not in
// the tree yet, and those named in `except` (stood in by the test page).
function pageScripts({ except = [] } = {}) {
  const html = fs.readFileSync(path.join(APP, 'index.html'), 'utf8');
  return Array.from(html.matchAll(/<script src="([^"]+)"><\/script>/g), (m) => m[1])
    .filter((rel) => rel !== 'app-config.js' && !except.includes(rel) && fs.existsSync(sourcePath(rel)));
}

// globals: extra globals for the context (a DOM window, for example).
function loadScripts(files, globals = {}) {
  const context = vm.createContext(Object.assign({ console }, globals));
  if (!context.self) context.self = context;
  if (!context.window) context.window = context;
  return runScripts(files, context);
}

// Runs more scripts in a context that loadScripts made.
function runScripts(files, context) {
  for (const rel of files) {
    const code = fs.readFileSync(sourcePath(rel), 'utf8');
    vm.runInContext(code, context, { filename: rel });
  }
  return context;
}

module.exports = { loadScripts, runScripts, pageScripts, APP, sourcePath };
