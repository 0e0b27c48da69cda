// Correlation of one unit of work: a trace shared with the caller and a span
// of its own whose parent is the caller's span.
import { newHexId } from './ids.js';

const SPAN_KEYS = ['trace_id', 'span_id', 'parent_span_id'];

function isNonEmptyText(value) {
  return typeof value === 'string' && value.length > 0;
}

export function newSpanContext(context) {
  const given = context ?? {};
  const span = {};
  for (const [key, value] of Object.entries(given)) {
    if (!SPAN_KEYS.includes(key)) span[key] = value;
  }
  span.trace_id = isNonEmptyText(given.trace_id) ? given.trace_id : newHexId();
  if (isNonEmptyText(given.span_id)) span.parent_span_id = given.span_id;
  span.span_id = newHexId().slice(0, 16);
  return Object.freeze(span);
}
