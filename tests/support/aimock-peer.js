'use strict';
// The independent provider peer: aimock answers OpenAI chat completions and
// Anthropic messages as those servers write them (streaming, tool calls,
// reasoning, errors). This wrapper gives it the same small shape as our own
// peer: start() -> {url, requests, mock, close()}. It binds 127.0.0.1 on an
// ephemeral port and stops by itself after `lifetimeMs`.
//
//   const peer = await start({ chunkSize: 3 });
//   peer.mock.onMessage('xin chào', { content: 'Chào bạn!' });
//   ... requests to peer.url + '/v1/chat/completions' or '/v1/messages' ...
const { LLMock } = require('@copilotkit/aimock');

const DEFAULT_LIFETIME_MS = 120000;

async function start({ chunkSize, latency, lifetimeMs = DEFAULT_LIFETIME_MS } = {}) {
  const options = { port: 0, host: '127.0.0.1', logLevel: 'silent', journalMaxEntries: 0 };
  if (chunkSize != null) options.chunkSize = chunkSize;
  if (latency != null) options.latency = latency;
  const mock = new LLMock(options);
  await mock.start();

  let closing = null;
  function close() {
    if (!closing) {
      clearTimeout(timer);
      closing = mock.stop().catch(() => {});
    }
    return closing;
  }
  const timer = setTimeout(close, lifetimeMs);
  timer.unref();

  return {
    url: mock.url,
    mock,
    // Logged requests: {method, path, headers, body (parsed JSON), status}.
    get requests() {
      return mock.getRequests().map((e) => ({ method: e.method, path: e.path, headers: e.headers, body: e.body,
        status: e.response && e.response.status }));
    },
    close,
  };
}

module.exports = { start };
