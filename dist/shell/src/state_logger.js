// A logger for repeated states: an unchanged state is counted, not written,
// and the count goes out as a "<event>.repeated" summary.
import { normalizeEventName } from './record_fields.js';
import { safeJson } from './safe_json.js';

const SUMMARY_INTERVAL_MS = 30_000;
const SLOT_LIMIT = 64;

function normalizedCopy(value) {
  return JSON.parse(safeJson(value));
}

// createLogger: the logger factory; nowMs: the wall clock.
export function createStateLoggerFactory(createLogger, nowMs) {
  return function createStateLogger(module, context = {}) {
    const logger = createLogger(module, context);
    const slots = new Map();

    function writeSummary(slot) {
      if (slot.repeats <= 0) return;
      logger.debug(`${slot.event}.repeated`, {
        ...slot.meta,
        state: slot.state,
        repeat_count: slot.repeats,
        first_occurred_at: slot.firstAt,
        last_occurred_at: slot.lastAt,
      });
    }

    function report(eventName, state, level = 'info', meta = {}) {
      const event = normalizeEventName(module, eventName);
      const stateCopy = normalizedCopy(state);
      const metaCopy = normalizedCopy(meta ?? {});
      metaCopy.user_id = metaCopy.user_id ?? context.user_id ?? '';
      const compareKey = safeJson([level, stateCopy]);
      const slotKey = safeJson([event, metaCopy.state_key, metaCopy.user_id, metaCopy.connect_id ?? context.connect_id]);
      const nowMsValue = nowMs();
      const now = Math.trunc(nowMsValue) * 1000;
      const slot = slots.get(slotKey);

      if (slot && slot.compareKey === compareKey) {
        slot.repeats += 1;
        slot.lastAt = now;
        slot.meta = metaCopy;
        if (nowMsValue - slot.writtenAtMs >= SUMMARY_INTERVAL_MS) {
          writeSummary(slot);
          Object.assign(slot, { repeats: 0, firstAt: now, writtenAtMs: nowMsValue });
        }
        return;
      }
      if (slot) {
        writeSummary(slot);
      } else if (slots.size >= SLOT_LIMIT) {
        const [oldestKey, oldest] = slots.entries().next().value;
        writeSummary(oldest);
        slots.delete(oldestKey);
      }
      const members = stateCopy !== null && typeof stateCopy === 'object' ? stateCopy : {};
      const fields = { ...metaCopy, ...members };
      if (slot) fields.previous = slot.state;
      (logger[level] ?? logger.info)(event, fields);
      slots.set(slotKey, {
        event, compareKey, state: stateCopy, meta: metaCopy,
        repeats: 0, firstAt: now, lastAt: now, writtenAtMs: nowMsValue,
      });
    }

    report.flush = () => {
      for (const slot of slots.values()) writeSummary(slot);
      slots.clear();
    };
    return report;
  };
}
