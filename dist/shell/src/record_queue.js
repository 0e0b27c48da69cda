// The page's record queue, bounded by bytes, and the flusher that hands
// batches to the host after merging in the host's base attributes.

const QUEUE_LIMIT_BYTES = 33_554_432;
const BATCH_LIMIT_RECORDS = 200;
const BATCH_LIMIT_BYTES = 8_388_608;
const BATCH_OVERHEAD_BYTES = 16;
const ERROR_FLUSH_DELAY_MS = 0;
const FLUSH_DELAY_MS = 100;
const RETRY_DELAY_MS = 1_000;

const encoder = new TextEncoder();

function jsonBytes(value) {
  return encoder.encode(JSON.stringify(value)).length;
}

// env: { invoke(command, args), setTimeout, clearTimeout }.
export function createRecordQueue(env) {
  let queue = [];
  let queuedBytes = 0;
  let dropped = 0;
  let flushTimer = null;
  let flushInProgress = null;
  let telemetryContext = null;
  let contextRequest = null;

  function getTelemetryContext() {
    if (telemetryContext) return Promise.resolve(telemetryContext);
    if (!contextRequest) {
      contextRequest = Promise.resolve()
        .then(() => env.invoke('telemetry_context', {}))
        .then((context) => {
          telemetryContext = context;
          return context;
        })
        .finally(() => {
          contextRequest = null;
        });
    }
    return contextRequest;
  }

  function scheduleFlush(delay = FLUSH_DELAY_MS) {
    if (flushTimer !== null && delay > 0) return;
    if (flushTimer !== null) env.clearTimeout(flushTimer);
    flushTimer = env.setTimeout(() => {
      flushTimer = null;
      flushRecords().catch(() => {});
    }, delay);
  }

  function chooseBatch(base) {
    const batch = [];
    let size = BATCH_OVERHEAD_BYTES;
    for (const entry of queue) {
      if (batch.length >= BATCH_LIMIT_RECORDS) break;
      const merged = { ...base, ...entry.record };
      const measure = jsonBytes(merged) + 1;
      if (batch.length > 0 && size + measure > BATCH_LIMIT_BYTES) break;
      batch.push(merged);
      size += measure;
    }
    return batch;
  }

  async function flushOnce() {
    try {
      const context = await getTelemetryContext();
      const batch = chooseBatch(context?.base ?? {});
      if (batch.length === 0) return;
      await env.invoke('telemetry_append', { events: batch });
      const sent = new Set(batch.map((record) => record.event_id));
      queue = queue.filter((entry) => !sent.has(entry.record.event_id));
      queuedBytes = queue.reduce((sum, entry) => sum + entry.size, 0);
    } catch {
      // Everything stays queued for the next attempt.
    } finally {
      flushInProgress = null;
      if (queue.length > 0) scheduleFlush(RETRY_DELAY_MS);
    }
  }

  function flushRecords() {
    if (!flushInProgress) flushInProgress = flushOnce();
    return flushInProgress;
  }

  function enqueueRecord(record) {
    const size = jsonBytes(record);
    while (queue.length > 0 && queuedBytes + size > QUEUE_LIMIT_BYTES) {
      queuedBytes -= queue.shift().size;
      dropped += 1;
    }
    queue.push({ record, size });
    queuedBytes += size;
    scheduleFlush(record.level === 'error' ? ERROR_FLUSH_DELAY_MS : FLUSH_DELAY_MS);
  }

  function countDropped() {
    dropped += 1;
  }

  // The number of records lost since the last call.
  function takeDropped() {
    const count = dropped;
    dropped = 0;
    return count;
  }

  return {
    enqueueRecord,
    scheduleFlush,
    flushRecords,
    getTelemetryContext,
    countDropped,
    takeDropped,
  };
}
