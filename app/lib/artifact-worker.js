// Builds one Word, Excel or PowerPoint file off the page thread. The bridge
// starts a worker per file: it loads the builders and the library the format
// needs, builds, hands the bytes back and is ended, so a large document
// neither freezes the page nor keeps its memory afterwards. Not a page
// module: it runs in the worker's own global scope.
'use strict';

self.onmessage = async (event) => {
  const { vendor, args } = event.data || {};
  try {
    importScripts('artifact-build.js', '../' + vendor.src);
  } catch (_) {
    self.postMessage({ loaded: false });
    return;
  }
  if (!self[vendor.global]) {
    self.postMessage({ loaded: false });
    return;
  }
  try {
    const libs = { PptxGenJS: self.PptxGenJS, docx: self.docx, ExcelJS: self.ExcelJS };
    const bytes = await self.OrvixLib.artifactBuild.buildBytes(libs, JSON.parse(args));
    self.postMessage({ loaded: true, bytes }, [bytes.buffer]);
  } catch (err) {
    self.postMessage({ loaded: true, error: { name: err && err.name, message: err && err.message != null ? String(err.message) : String(err) } });
  }
};
