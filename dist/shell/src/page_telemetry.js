// One page's record library: its source instance id and sequence, the
// queue and its flusher, the loggers and the dropped report.
import { newHexId } from './ids.js';
import { createLoggerFactory } from './logger.js';
import { createRecordQueue } from './record_queue.js';
import { createStateLoggerFactory } from './state_logger.js';

export const DROPPED_REPORT_INTERVAL_MS = 30_000;

// env: { invoke, nowMs, monotonicMs, setTimeout, clearTimeout }.
export function createPageTelemetry(env) {
  const sourceInstanceId = newHexId();
  const queue = createRecordQueue(env);
  const createLogger = createLoggerFactory({ ...env, sourceInstanceId }, queue);
  const createStateLogger = createStateLoggerFactory(createLogger, env.nowMs);
  const telemetryLogger = createLogger('telemetry');

  function reportDropped() {
    const count = queue.takeDropped();
    if (count > 0) telemetryLogger.warn('telemetry.records.dropped', { count });
  }

  return {
    sourceInstanceId,
    createLogger,
    createStateLogger,
    queryStateLogger: createStateLogger('native.query'),
    enqueueRecord: queue.enqueueRecord,
    scheduleFlush: queue.scheduleFlush,
    flushRecords: queue.flushRecords,
    getTelemetryContext: queue.getTelemetryContext,
    reportDropped,
  };
}
