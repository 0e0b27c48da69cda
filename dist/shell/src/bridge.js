// The page's only way to the host. The window shell provides `window.__host`
// before any page script runs:
//
//   __host.invoke(cmd, args) -> Promise
//       Calls the named command with one JSON object of arguments. Resolves
//       with the command's JSON answer; rejects with the command's JSON error
//       value itself (a text or an object, never wrapped in an Error).
//   __host.listen(event, handler) -> function
//       Calls handler(payload) for every event of that name sent to this
//       window; the returned function stops listening.
//   __host.windowIcon() -> Promise<{ width, height, rgba }>
//       The application's default window icon: its size and its pixels as
//       base64 of width * height * 4 bytes (R, G, B, A). The host releases the
//       icon before answering. Rejects (for example "not available") when the
//       backend has no icon.
//
// The same files run in the real window and in tests, which provide a fake
// `__host`.

function host() {
  const bridge = globalThis.__host;
  if (!bridge) throw 'host bridge not available';
  return bridge;
}

export async function invoke(command, args = {}) {
  return host().invoke(command, args);
}

export function listen(event, handler) {
  return host().listen(event, handler);
}

export async function windowIcon() {
  return host().windowIcon();
}
