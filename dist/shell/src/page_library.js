// The page library as the shell page uses it: one record library per page
// load, reaching the host through the bridge, and invokeNative over it.
import { invoke } from './bridge.js';
import { createNativeCalls } from './native_calls.js';
import { createPageTelemetry, DROPPED_REPORT_INTERVAL_MS } from './page_telemetry.js';

const telemetry = createPageTelemetry({
  invoke,
  nowMs: () => Date.now(),
  monotonicMs: () => performance.now(),
  setTimeout: (callback, delay) => setTimeout(callback, delay),
  clearTimeout: (timer) => clearTimeout(timer),
});
setInterval(telemetry.reportDropped, DROPPED_REPORT_INTERVAL_MS);

export const createLogger = telemetry.createLogger;
export const invokeNative = createNativeCalls(invoke, telemetry);
