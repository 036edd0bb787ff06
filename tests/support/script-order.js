'use strict';
// The order in which the page loads its scripts: the bridge, the configuration
// script, the library modules (each may read those before it while it loads)
// and the main script last. The page tests hold index.html and the real
// window to it.
module.exports = [
  'bridge.js', 'app-config.js', 'lib/icons.js', 'lib/markdown.js',
  'lib/artifact-preview.js', 'lib/artifact-pane.js', 'lib/files.js', 'lib/artifact-build.js',
  'lib/changelog.js', 'lib/vault.js', 'lib/reasoning.js', 'lib/speech.js', 'lib/providers.js',
  'lib/chat.js', 'lib/projects.js', 'lib/backup.js', 'lib/memory.js', 'lib/learn.js', 'web-text.js',
  'lib/web-tools.js', 'lib/provider-icons.js', 'lib/projects-ui.js', 'lib/palette.js', 'lib/compare.js',
  'lib/compare-ui.js', 'lib/chat-export.js', 'lib/mcp-catalog.js', 'renderer.js',
];
