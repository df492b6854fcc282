// The script the shell puts into its own page before the page's scripts
// run: the in-shell marker, `invoke` over the one message handler, page
// channels, window events and the drag region of the frameless window.
#pragma once

namespace kvn::shell {

// The script below spells this name out as messageHandlers.kvn, and the shell does so in the
// signal detail "script-message-with-reply-received::kvn". The three must change together: if only
// this constant changed, the script would find no handler and return before defining the bridge.
inline constexpr const char* kBridgeHandlerName = "kvn";

// invoke posts the arguments as JSON text and settles its promise from the envelope that comes
// back: value when ok is true, otherwise error is thrown. A Channel among the arguments is written
// by toJSON as its number, so the first one travels as {"__kvnChannel":1} and the shell calls
// deliverChannel(1, message) for it. It stays in the map until close(); messages for an unknown id
// are dropped. listen stores its callback only once the shell has returned an id. The early return
// keeps a second run from redefining the fixed window properties, which would throw.
inline constexpr const char* kBridgeScript = R"JS((() => {
  'use strict';
  if (window.__KVN_BRIDGE__) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kvn;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const channels = new Map();
  const listeners = new Map();
  let nextChannel = 1;

  // `read`, when the page gives one, turns the reply's text into its
  // envelope in place of JSON.parse: a poll reads a repeated text once.
  function invoke(cmd, args, read) {
    // Raw bytes travel as a list of byte values, marked as such.
    let message;
    if (args instanceof ArrayBuffer) message = { cmd: String(cmd), bytes: Array.from(new Uint8Array(args)) };
    else if (ArrayBuffer.isView(args))
      message = { cmd: String(cmd), bytes: Array.from(new Uint8Array(args.buffer, args.byteOffset, args.byteLength)) };
    else message = { cmd: String(cmd), payload: JSON.stringify(args === undefined ? {} : args) };
    return post(message).then((text) => {
      const reply = typeof read === 'function' ? read(text) : JSON.parse(text);
      if (reply.ok) return reply.value;
      throw reply.error;
    });
  }

  class Channel {
    constructor(onmessage) {
      this.id = nextChannel++;
      this.onmessage = onmessage || null;
      channels.set(this.id, this);
    }
    close() { channels.delete(this.id); }
    toJSON() { return { __kvnChannel: this.id }; }
  }

  async function listen(event, callback) {
    const id = await invoke('plugin:event|listen', { event });
    listeners.set(id, { event, callback });
    return () => {
      listeners.delete(id);
      return invoke('plugin:event|unlisten', { event, eventId: id });
    };
  }

  const bridge = Object.freeze({
    invoke,
    Channel,
    listen,
    deliverChannel(id, message) {
      const channel = channels.get(id);
      if (channel && typeof channel.onmessage === 'function') channel.onmessage(message);
    },
    deliverEvent(event, payload) {
      for (const entry of listeners.values()) if (entry.event === event) entry.callback({ event, payload });
    },
  });
  Object.defineProperty(window, '__KVN_BRIDGE__', { value: bridge, writable: false, configurable: false });
  Object.defineProperty(window, '__KVN_SHELL__', { value: true, writable: false, configurable: false });

  // The window has no system frame: a press on a drag region moves the
  // window, a double press maximizes or restores it.
  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    if (!e.target.closest('[data-kvn-drag-region]')) return;
    if (e.target.closest('button, a, input, select, textarea, [data-kvn-no-drag]')) return;
    const command = e.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging';
    invoke(command, {}).catch((error) => console.error(error));
  }, true);
})();)JS";

}  // namespace kvn::shell
