// A clock whose time moves only when the test says so, and a fake host that
// answers the record library's commands.
import { createPageTelemetry } from '../../../dist/shell/src/page_telemetry.js';

export function settle() {
  return new Promise((resolve) => setImmediate(resolve));
}

export function createFakeClock(startMs = 1_700_000_000_000) {
  let now = 0;
  let nextId = 1;
  const timers = new Map();
  return {
    nowMs: () => startMs + now,
    monotonicMs: () => now,
    elapsedMs: () => now,
    setTimeout(callback, delay) {
      const id = nextId++;
      timers.set(id, { at: now + delay, callback });
      return id;
    },
    clearTimeout(id) {
      timers.delete(id);
    },
    // Moves time forward, firing due timers in order and letting the work
    // they start settle.
    async advance(ms) {
      const end = now + ms;
      await settle();
      for (;;) {
        const due = [...timers.entries()].filter(([, timer]) => timer.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        timers.delete(due[0]);
        now = due[1].at;
        due[1].callback();
        await settle();
      }
      now = end;
      await settle();
    },
  };
}

// handlers: command -> (args) => answer (may throw or return a promise).
// Every telemetry_append batch is kept with the time it was sent.
export function createFakeHost(clock, handlers = {}) {
  const calls = [];
  const batches = [];
  const host = {
    calls,
    batches,
    contextAvailable: true,
    appendAvailable: true,
    async invoke(command, args) {
      calls.push({ command, args });
      if (command === 'telemetry_context') {
        if (!host.contextAvailable) throw 'telemetry unavailable';
        return { base: { app_version: '2.0.1', source: 'host-base' } };
      }
      if (command === 'telemetry_append') {
        if (!host.appendAvailable) throw 'telemetry unavailable';
        batches.push({ at: clock.elapsedMs(), events: args.events });
        return null;
      }
      if (handlers[command]) return handlers[command](args);
      throw `Command ${command} not found`;
    },
    records: () => batches.flatMap((batch) => batch.events),
  };
  return host;
}

export function createTestTelemetry(handlers) {
  const clock = createFakeClock();
  const host = createFakeHost(clock, handlers);
  const telemetry = createPageTelemetry({ ...clock, invoke: host.invoke });
  // Sends everything queued and answers the records the host received.
  const sent = async () => {
    await clock.advance(5_000);
    return host.records();
  };
  return { clock, host, telemetry, sent };
}
