// The pages' one way into the desktop shell. The shell (or a test's stand-in) defines
// window.__nativeBridge.invoke before any page script runs; it resolves with the command's
// JSON value and rejects with the error text.
export function invoke(name, args = {}) {
  const bridge = typeof window !== 'undefined' ? window.__nativeBridge : undefined;
  if (!bridge || typeof bridge.invoke !== 'function') {
    return Promise.reject(`Command ${name} unavailable: no native bridge`);
  }
  try {
    return Promise.resolve(bridge.invoke(name, args));
  } catch (err) {
    return Promise.reject(err);
  }
}
