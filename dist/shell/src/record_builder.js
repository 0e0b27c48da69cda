// Builds one page record in the host's flat record envelope.
import { resolveAppErrorCode } from './error_classification.js';
import { errorFields } from './error_fields.js';
import { contextKeysFrom, messageOfEvent, normalizeEventName, optionalKeysFrom } from './record_fields.js';
import { safeJson, textOf } from './safe_json.js';

const SCHEMA_VERSION = 1;

// source: { sourceInstanceId, sequence, occurredAt }; call: { module, context,
// level, event, fields, error }.
export function buildRecord(source, call) {
  const event = normalizeEventName(call.module, call.event);
  const { message, error: errorField, ...rest } = call.fields ?? {};
  const error = call.error ?? errorField;
  const givenCode = Number.isSafeInteger(rest.appErrorCode) ? rest.appErrorCode : undefined;
  const code = resolveAppErrorCode(error, givenCode);
  const described = errorFields(error, code);

  const details = { ...rest };
  if (code !== undefined) details.appErrorCode = code;
  if (described.full) details.error = error;

  const record = {
    schema_version: SCHEMA_VERSION,
    event_id: `${source.sourceInstanceId}:${source.sequence}`,
    occurred_at: source.occurredAt,
    source_seq: source.sequence,
    source_instance_id: source.sourceInstanceId,
    source: 'web',
    module: call.module,
    event,
    level: call.level,
    message: typeof message === 'string' ? message : messageOfEvent(event),
    ...call.context,
    ...contextKeysFrom(rest),
    ...described.keys,
    details_json: safeJson(details),
    ...optionalKeysFrom(rest),
  };
  if (code !== undefined) {
    record.error_code = String(code);
  } else if (rest.errorCode !== undefined && rest.errorCode !== null) {
    record.error_code = textOf(rest.errorCode);
  }
  return record;
}
