// Remembers, per error object, the id and code under which it was recorded,
// so that one failure is described in full only once across records.
const entries = new WeakMap();

export function isObjectValue(value) {
  return value !== null && (typeof value === 'object' || typeof value === 'function');
}

// { id, recorded, appErrorCode } or undefined.
export function errorEntry(value) {
  return isObjectValue(value) ? entries.get(value) : undefined;
}

// Values that are not objects are never registered.
export function rememberError(value, entry) {
  if (isObjectValue(value)) entries.set(value, entry);
}
