// Small marks for providers and model families: neutral monograms from
// assets/providers/, or a letter badge when there is no mark. One-colour marks
// are drawn as a mask in the text colour so they follow the theme.
(function () {
  'use strict';

  const ASSET_DIR = 'assets/providers/';
  const ONE_COLOUR = new Set(['anthropic', 'cline', 'cursor', 'githubcopilot', 'grok', 'groq', 'kimi', 'lmstudio',
    'ollama', 'openai', 'orvix', 'xai']);

  // First matching row wins; ids are tested as they are, so a provider prefix
  // (anthropic/claude-…) defeats the "begins with" rows on purpose.
  const FAMILIES = [
    [/^claude/i, 'claude'],
    [/^(?:gpt|o\d|chatgpt|codex|text-|davinci)/i, 'openai'],
    [/^(?:gemini|gemma|palm)/i, 'gemini'],
    [/^grok/i, 'grok'],
    [/(?:^|[-/])(?:llama|meta-)/i, 'meta'],
    [/deepseek/i, 'deepseek'],
    [/^(?:qwen|qwq)/i, 'qwen'],
    [/^(?:mistral|mixtral|codestral|ministral|pixtral)/i, 'mistral'],
    [/kimi|moonshot/i, 'kimi'],
    [/^(?:glm|chatglm|zhipu)/i, 'zhipu'],
    [/minimax|abab/i, 'minimax'],
    [/^command/i, 'cohere'],
    [/^(?:sonar|pplx)/i, 'perplexity'],
    [/nemotron/i, 'nvidia'],
  ];

  function family(model) {
    const id = String(model == null ? '' : model);
    for (const [re, name] of FAMILIES) if (re.test(id)) return name;
    return '';
  }

  function providerIcon(name, fallback = '', size = 20) {
    const span = document.createElement('span');
    span.setAttribute('aria-hidden', 'true');
    span.style.width = size + 'px';
    span.style.height = size + 'px';
    const logo = typeof name === 'string' && /^[a-z0-9-]+$/.test(name) ? name : '';
    if (!logo) {
      span.className = 'pi letter';
      const text = String(fallback == null ? '' : fallback).trim();
      span.textContent = text ? Array.from(text)[0].toUpperCase() : '?';
      return span;
    }
    const url = 'url("' + ASSET_DIR + logo + '.svg")';
    if (ONE_COLOUR.has(logo)) {
      span.className = 'pi mono';
      span.style.setProperty('-webkit-mask-image', url);
      span.style.setProperty('mask-image', url);
    } else {
      span.className = 'pi';
      span.style.backgroundImage = url;
    }
    return span;
  }

  self.OrvixLib = Object.assign({}, self.OrvixLib || {}, {
    icons: { family, providerIcon, ONE_COLOUR },
  });
})();
