// The shell page's start-up timing and its uncaught failures as records.
import { createLogger } from './page_library.js';

const logger = createLogger('shell.bootstrap');
const RESOURCE_FIELDS = ['startTime', 'duration', 'initiatorType', 'fetchStart', 'requestStart', 'responseStart',
  'responseEnd', 'transferSize', 'encodedBodySize', 'decodedBodySize'];
const NAVIGATION_FIELDS = ['domInteractive', 'domContentLoadedEventEnd', 'loadEventEnd'];

// Compared by scheme and host: the built-in origin is not a special scheme,
// so its serialised origin is "null" for every such URL.
function ownOriginPath(name) {
  const url = new URL(name, location.href);
  return url.protocol === location.protocol && url.host === location.host ? url.pathname : null;
}

function timingFields(entry, path) {
  const fields = { path, timeOrigin: performance.timeOrigin };
  const names = entry.entryType === 'navigation' ? [...RESOURCE_FIELDS, ...NAVIGATION_FIELDS] : RESOURCE_FIELDS;
  for (const name of names) fields[name] = entry[name];
  return fields;
}

function onMark(entry) {
  if (!entry.name.startsWith('startup.')) return;
  logger.info('shell.startup.mark', { name: entry.name, navigationElapsedMs: entry.startTime, timeOrigin: performance.timeOrigin });
}

function onTiming(entry) {
  const path = ownOriginPath(entry.name);
  if (path !== null) logger.info(`shell.startup.${entry.entryType}`, timingFields(entry, path));
}

function onPaint(entry) {
  logger.info('shell.paint', { name: entry.name, navigationElapsedMs: entry.startTime, timeOrigin: performance.timeOrigin });
}

// Observes only the entry types this browser has, including earlier entries;
// all observers stop when the page is hidden for unloading.
function observeTimeline() {
  const supported = globalThis.PerformanceObserver?.supportedEntryTypes ?? [];
  const observers = [];
  for (const [type, handler] of [['mark', onMark], ['navigation', onTiming], ['resource', onTiming], ['paint', onPaint]]) {
    if (!supported.includes(type)) continue;
    const observer = new PerformanceObserver((list) => list.getEntries().forEach(handler));
    observer.observe({ type, buffered: true });
    observers.push(observer);
  }
  window.addEventListener('pagehide', () => observers.forEach((observer) => observer.disconnect()), { once: true });
}

export function recordStartup() {
  logger.info('shell.startup.started', { navigationElapsedMs: performance.now(), timeOrigin: performance.timeOrigin });
  observeTimeline();
  window.addEventListener('error', (event) => logger.error('shell.unhandled.error', {}, event.error ?? event.message));
  window.addEventListener('unhandledrejection', (event) => logger.error('shell.unhandled.rejection', {}, event.reason));
}

export function recordMounted() {
  logger.info('shell.mounted', { navigationElapsedMs: performance.now() });
  requestAnimationFrame(() => requestAnimationFrame(() => {
    logger.info('shell.render.frame.ready', { navigationElapsedMs: performance.now(), visibility: document.visibilityState });
  }));
}

export function recordComponentError(error, operation) {
  logger.error('shell.vue.error', { operation }, error);
}
