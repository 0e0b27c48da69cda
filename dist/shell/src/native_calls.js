// invokeNative: every native call of the page library. It gives the call a
// span of the caller's trace, passes it to the host as `logContext`, records
// the call and turns the host's NativeLogError back into the operation's own
// error while keeping the host's error id.
import { classifyAppError } from './error_classification.js';
import { isObjectValue, rememberError } from './error_registry.js';
import { isQueryCommand } from './query_commands.js';
import { redactArguments } from './record_redaction.js';
import { textOf } from './safe_json.js';
import { newSpanContext } from './span_context.js';

const UNFOLDED_QUERY = 'ov_client_account_status';

// The operation's own error carried as text keeps that text as its text form.
class NativeCommandError extends Error {
  constructor(original) {
    super(textOf(original), { cause: original });
    this.name = 'NativeCommandError';
  }

  toString() {
    return this.message;
  }
}

// SHA-256 of the argument object's JSON text with its top-level keys sorted.
async function observationKey(args) {
  const sorted = {};
  for (const key of Object.keys(args).sort((a, b) => a.localeCompare(b))) sorted[key] = args[key];
  const bytes = new TextEncoder().encode(JSON.stringify(sorted));
  const digest = await globalThis.crypto.subtle.digest('SHA-256', bytes);
  return Array.from(new Uint8Array(digest), (byte) => byte.toString(16).padStart(2, '0')).join('');
}

function unwrapNativeLogError(thrown) {
  if (!isObjectValue(thrown) || thrown.__native_log_error !== 1 || !('original' in thrown)) return thrown;
  const { original } = thrown;
  const error = isObjectValue(original) ? original : new NativeCommandError(original);
  if (typeof thrown.error_id === 'string' && thrown.error_id.length > 0) {
    rememberError(error, { id: thrown.error_id, recorded: true, appErrorCode: undefined });
  }
  return error;
}

function withoutEmptyMembers(object) {
  return Object.fromEntries(Object.entries(object).filter(([, value]) => value !== undefined && value !== null));
}

// invoke: the bridge's command call; telemetry: the page's record library.
export function createNativeCalls(invoke, telemetry) {
  return async function invokeNative(command, args = {}, context, fallbackCode) {
    const span = newSpanContext(context);
    const logger = telemetry.createLogger('native.ipc', span);
    const startTime = logger.start();
    const query = isQueryCommand(command);
    const recordedArgs = redactArguments(command, args);
    let key;
    if (query) {
      try {
        // Hashed from the recorded form, so a password never reaches the
        // host's records even as a digest.
        key = await observationKey(recordedArgs);
      } catch {
        key = undefined;
      }
    } else {
      logger.debug('native.request.started', { message: `Invoking ${command}`, operation: command, args: recordedArgs });
    }

    const logContext = withoutEmptyMembers({ ...span, observation_key: key });
    let result;
    try {
      result = await invoke(command, { ...args, logContext });
    } catch (thrown) {
      const error = unwrapNativeLogError(thrown);
      const fields = { operation: command, args: recordedArgs, message: `Native request ${command} failed` };
      if (fallbackCode !== undefined && fallbackCode !== null) fields.appErrorCode = classifyAppError(error, fallbackCode);
      logger.failed('native.request.failed', startTime, error, fields);
      throw error;
    }

    if (!query) {
      logger.info('native.request.finished', {
        operation: command, args: recordedArgs, result,
        message: `Native request ${command} returned`, duration_ms: logger.elapsed(startTime),
      });
    } else if (command !== UNFOLDED_QUERY) {
      telemetry.queryStateLogger(command, { args: recordedArgs, result }, 'debug', {
        ...span, state_key: key, operation: command, message: `Native query ${command} returned`,
      });
    }
    return result;
  };
}
