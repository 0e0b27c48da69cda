// The parts of a page record that are read from a call's fields.

const CONTEXT_FIELDS = ['trace_id', 'span_id', 'parent_span_id', 'request_id', 'order_id', 'connect_id', 'user_id'];
const CAMEL_CONTEXT_FIELDS = [['orderId', 'order_id'], ['connectId', 'connect_id'], ['requestId', 'request_id']];
const TEXT_FIELDS = ['plugin', 'operation', 'state', 'method', 'reason', 'path'];
const NUMBER_FIELDS = ['repeat_count', 'first_occurred_at', 'last_occurred_at'];

// "boot started" in "shell.bootstrap" -> "shell.bootstrap.boot.started".
export function normalizeEventName(module, event) {
  const name = String(event).includes('.') ? String(event) : `${module}.${event}`;
  return name.replace(/[:\s-]+/g, '.');
}

export function messageOfEvent(event) {
  return event.replace(/[._:-]+/g, ' ');
}

// Correlation keys that the fields carry, in snake_case.
export function contextKeysFrom(fields) {
  const keys = {};
  for (const key of CONTEXT_FIELDS) {
    if (typeof fields[key] === 'string') keys[key] = fields[key];
  }
  for (const [camel, snake] of CAMEL_CONTEXT_FIELDS) {
    if (typeof fields[camel] === 'string') keys[snake] = fields[camel];
  }
  return keys;
}

// The first of `names` that is set, when it is a finite number.
function firstNumber(fields, names) {
  const name = names.find((candidate) => fields[candidate] !== undefined && fields[candidate] !== null);
  const value = name === undefined ? undefined : fields[name];
  return typeof value === 'number' && Number.isFinite(value) ? value : undefined;
}

// outcome, duration_ms, attempt and the copied texts and numbers.
export function optionalKeysFrom(fields) {
  const keys = {};
  if (typeof fields.outcome === 'string') keys.outcome = fields.outcome;
  if (fields.needReboot === true || fields.rebootRequired === true) keys.outcome = 'reboot_required';
  if (fields.cancelled === true) keys.outcome = 'cancelled';
  const duration = firstNumber(fields, ['duration_ms', 'durationMs', 'elapsedMs']);
  if (duration !== undefined) keys.duration_ms = Math.max(0, Math.round(duration));
  const attempt = firstNumber(fields, ['attempt', 'retryCount']);
  if (attempt !== undefined) keys.attempt = Math.max(0, Math.trunc(attempt));
  for (const key of TEXT_FIELDS) {
    if (typeof fields[key] === 'string') keys[key] = fields[key];
  }
  for (const key of NUMBER_FIELDS) {
    if (typeof fields[key] === 'number') keys[key] = fields[key];
  }
  return keys;
}
