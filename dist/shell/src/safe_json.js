// JSON text of any value without throwing: values that plain JSON cannot
// write are written as their string form or as a short description.

function isErrorObject(value) {
  return value instanceof Error;
}

function errorObject(error) {
  return { ...error, name: error.name, message: error.message, stack: error.stack, cause: error.cause };
}

function byteValues(view) {
  return Array.from(new Uint8Array(view.buffer, view.byteOffset, view.byteLength));
}

function isEntryList(value) {
  return value instanceof Map || value instanceof Set ||
    (typeof URLSearchParams !== 'undefined' && value instanceof URLSearchParams) ||
    (typeof FormData !== 'undefined' && value instanceof FormData);
}

// A plain, writable form of `value`; `ancestors` holds the objects above it.
function plain(value, ancestors) {
  switch (typeof value) {
    case 'bigint':
      return value.toString();
    case 'function':
    case 'symbol':
      return String(value);
    case 'number':
      return Number.isFinite(value) ? value : String(value);
    case 'object':
      break;
    default:
      return value;
  }
  if (value === null) return null;
  if (ancestors.includes(value)) return '[Circular]';
  if (typeof value.toJSON === 'function') return plain(value.toJSON(), ancestors);
  if (typeof Blob !== 'undefined' && value instanceof Blob) return { type: value.type, bytes: value.size };
  if (value instanceof ArrayBuffer) return { bytes: value.byteLength };
  if (ArrayBuffer.isView(value)) return byteValues(value);
  const inner = [...ancestors, value];
  if (isEntryList(value)) return Array.from(value, (entry) => plain(entry, inner));
  if (Array.isArray(value)) return value.map((item) => plain(item, inner));
  const source = isErrorObject(value) ? errorObject(value) : value;
  const result = {};
  for (const [key, member] of Object.entries(source)) {
    const written = plain(member, inner);
    if (written !== undefined) result[key] = written;
  }
  return result;
}

export function textOf(value) {
  if (typeof value === 'string') return value;
  if (isErrorObject(value)) return value.message;
  return String(value);
}

export function safeJson(value) {
  try {
    return JSON.stringify(plain(value, [])) ?? 'null';
  } catch (failure) {
    let reason;
    try {
      reason = textOf(failure);
    } catch {
      reason = 'unwritable value';
    }
    return JSON.stringify({ serialization_error: reason });
  }
}
