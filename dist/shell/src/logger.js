// Loggers: each call builds one record and queues it. Building never throws
// towards the caller; a record that cannot be built counts as dropped.
import { classifyAppError } from './error_classification.js';
import { buildRecord } from './record_builder.js';
import { contextKeysFrom, normalizeEventName } from './record_fields.js';
import { newSpanContext } from './span_context.js';

// env: { sourceInstanceId, nowMs(), monotonicMs() }; queue: the record queue.
export function createLoggerFactory(env, queue) {
  let sequence = 0;

  function write(module, context, level, event, fields, error) {
    try {
      sequence += 1;
      const source = { sourceInstanceId: env.sourceInstanceId, sequence, occurredAt: Math.trunc(env.nowMs()) * 1000 };
      queue.enqueueRecord(buildRecord(source, { module, context, level, event, fields, error }));
    } catch {
      queue.countDropped();
    }
  }

  function createLogger(module, context = {}) {
    const start = () => env.monotonicMs();
    const elapsed = (startTime) => Math.max(0, env.monotonicMs() - startTime);
    const logger = {
      debug: (event, fields) => write(module, context, 'debug', event, fields),
      info: (event, fields) => write(module, context, 'info', event, fields),
      warn: (event, fields, error) => write(module, context, 'warn', event, fields, error),
      error: (event, fields, error) => write(module, context, 'error', event, fields, error),
      withContext: (extra) => createLogger(module, { ...context, ...extra }),
      start,
      elapsed,
      done: (event, startTime, fields) =>
        logger.info(event, { outcome: 'success', ...fields, duration_ms: elapsed(startTime) }),
      failed: (event, startTime, error, fields) =>
        logger.error(event, { outcome: 'failed', ...fields, duration_ms: elapsed(startTime) }, error),
      async timeAsync(name, work, fields = {}, fallbackCode) {
        const event = normalizeEventName(module, name);
        const span = newSpanContext({ ...context, ...contextKeysFrom(fields) });
        const spanLogger = createLogger(module, span);
        spanLogger.info(`${event}.started`, fields);
        const startTime = start();
        try {
          const result = await work(span);
          spanLogger.done(`${event}.finished`, startTime, { ...fields, result });
          return result;
        } catch (error) {
          const failure = fallbackCode === undefined || fallbackCode === null
            ? fields
            : { ...fields, appErrorCode: classifyAppError(error, fallbackCode) };
          spanLogger.failed(`${event}.failed`, startTime, error, failure);
          throw error;
        }
      },
    };
    return logger;
  }

  return createLogger;
}
