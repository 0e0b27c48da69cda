// How a record describes an error: in full the first time, by id only once
// the same object was recorded with the same code.
import { errorEntry, rememberError } from './error_registry.js';
import { newUuid } from './ids.js';
import { safeJson, textOf } from './safe_json.js';

function isSet(value) {
  return value !== undefined && value !== null;
}

function causeChain(error) {
  const seen = new Set([error]);
  const items = [];
  let cause = error.cause;
  while (isSet(cause)) {
    if (seen.has(cause)) {
      items.push('[Circular]');
      break;
    }
    seen.add(cause);
    items.push(safeJson(cause));
    cause = cause.cause;
  }
  return items.join(' <- ');
}

// { keys, full }: the record's error keys and whether they describe it in full.
export function errorFields(error, code) {
  if (!isSet(error)) return { keys: {}, full: false };
  const entry = errorEntry(error);
  const id = entry?.id ?? newUuid();
  if (entry?.recorded && (code === undefined || entry.appErrorCode === code)) {
    return { keys: { error_id: id }, full: false };
  }
  rememberError(error, { id, recorded: true, appErrorCode: code });
  const keys = { error_id: id };
  keys.error_type = isSet(error.name) ? textOf(error.name) : typeof error;
  keys.error_message = isSet(error.message) ? textOf(error.message) : textOf(error);
  if (isSet(error.stack)) keys.error_stack = textOf(error.stack);
  if (isSet(error.code)) keys.error_code = textOf(error.code);
  if (isSet(error.cause)) keys.error_cause = causeChain(error);
  return { keys, full: true };
}
