#include "shell/gtk/bridge_script.h"

namespace tarvelix::shell::gtk {

std::string_view bridge_script() {
  // Messages travel as JSON texts: the host reads them with its own JSON
  // reader, and channel objects turn into {"__channel__":K} on the way.
  static constexpr std::string_view script = R"JS((() => {
  'use strict';
  if (window.__host) return;
  const handler = window.webkit.messageHandlers.host;
  const listeners = new Map();
  const channels = new Map();
  let nextChannel = 1;

  const post = (message) => handler.postMessage(JSON.stringify(message));
  const settle = (envelope) => (envelope.ok ? envelope.value : Promise.reject(envelope.error));

  const toBase64 = (bytes) => {
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  };
  const rawBytes = (args) => {
    if (args instanceof ArrayBuffer) return new Uint8Array(args);
    if (ArrayBuffer.isView(args)) return new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
    return null;
  };

  const invoke = (cmd, args = {}) => {
    const bytes = rawBytes(args);
    return post(bytes ? { cmd, bytes_base64: toBase64(bytes) } : { cmd, args }).then(settle);
  };

  const listen = (event, handler) => {
    if (!listeners.has(event)) listeners.set(event, new Set());
    const entry = { handler };
    listeners.get(event).add(entry);
    return () => listeners.get(event)?.delete(entry);
  };

  const channel = (onmessage) => {
    const id = nextChannel++;
    const made = {
      id,
      onmessage,
      close() {
        if (!channels.delete(id)) return;
        post({ close_channel: id }).catch(() => {});
      },
      toJSON: () => ({ __channel__: id }),
    };
    channels.set(id, made);
    return made;
  };

  const windowIcon = () => post({ window_icon: true }).then(settle);

  const report = (error) => setTimeout(() => { throw error; });

  const deliver = (kind, key, payloadText) => {
    const payload = JSON.parse(payloadText);
    if (kind === 'event') {
      for (const { handler } of [...(listeners.get(key) || [])]) {
        try { handler(payload); } catch (error) { report(error); }
      }
    } else if (kind === 'channel') {
      const target = channels.get(Number(key));
      if (target && typeof target.onmessage === 'function') {
        try { target.onmessage(payload); } catch (error) { report(error); }
      }
    }
  };

  Object.defineProperty(window, '__host', {
    value: Object.freeze({ invoke, listen, channel, windowIcon, __deliver: deliver }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)JS";
  return script;
}

std::string_view deliver_function_body() { return "if (window.__host) window.__host.__deliver(kind, key, payload);"; }

}  // namespace tarvelix::shell::gtk
