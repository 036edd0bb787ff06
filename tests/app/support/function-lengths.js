'use strict';
// Prints, as JSON, every function of one script with its first line and its
// length in lines (first to last line, nested functions included), longest
// first. The parser is the one node carries itself (acorn), reachable only
// with --expose-internals:
//   node --expose-internals tests/app/support/function-lengths.js app/renderer.js
const fs = require('node:fs');
const acorn = require('internal/deps/acorn/acorn/dist/acorn');
const walk = require('internal/deps/acorn/acorn-walk/dist/walk');

// The name a function is known by: its own, its variable's, its property's
// or its method's.
function nameOf(node, parent) {
  if (node.id) return node.id.name;
  if (!parent) return '(anonymous)';
  if (parent.type === 'VariableDeclarator' && parent.id.type === 'Identifier') return parent.id.name;
  if ((parent.type === 'Property' || parent.type === 'MethodDefinition') && parent.key) {
    return parent.key.name || String(parent.key.value);
  }
  if (parent.type === 'AssignmentExpression' && parent.left.type === 'MemberExpression' && parent.left.property) {
    return parent.left.property.name || '(anonymous)';
  }
  return '(anonymous)';
}

function functionLengths(source) {
  const ast = acorn.parse(source, { ecmaVersion: 'latest', sourceType: 'script', locations: true });
  const out = [];
  walk.fullAncestor(ast, (node, _state, ancestors) => {
    if (!/Function/.test(node.type)) return;
    const parent = ancestors[ancestors.length - 2];
    out.push({
      name: nameOf(node, parent),
      line: node.loc.start.line,
      lines: node.loc.end.line - node.loc.start.line + 1,
      // Functions inside other functions (the script's own closure counts).
      depth: ancestors.filter((a) => a !== node && /Function/.test(a.type)).length,
    });
  });
  return out.sort((a, b) => b.lines - a.lines);
}

process.stdout.write(JSON.stringify(functionLengths(fs.readFileSync(process.argv[2], 'utf8'))));
