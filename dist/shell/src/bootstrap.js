// The start-up of the shell page behind the screen: start the host's
// telemetry once the page has painted, hand the browser storage over, read
// the bootstrap state and start the bootstrap run.
import { invoke, listen } from './bridge.js';
import { invokeNative } from './page_library.js';
import { snapshotStorage } from './storage_snapshot.js';

function nextFrame() {
  return new Promise((resolve) => requestAnimationFrame(resolve));
}

export async function waitForPageReady() {
  if (document.readyState !== 'complete') {
    await new Promise((resolve) => window.addEventListener('load', resolve, { once: true }));
  }
  await nextFrame();
  await nextFrame();
  try {
    await invoke('telemetry_page_ready');
  } catch (error) {
    console.warn('[telemetry] Initialization request failed', error);
  }
}

// onState(state) receives every bootstrap state, from the host's events and
// from the first read.
export async function runBootstrap(onState) {
  const local = snapshotStorage(localStorage);
  const session = snapshotStorage(sessionStorage);
  listen('bootstrap-state', onState);
  const staged = await invokeNative('stage_legacy_storage', { payload: { local, session } });
  if (staged?.clearSource === true) {
    localStorage.clear();
    sessionStorage.clear();
  }
  onState(await invokeNative('get_bootstrap_state'));
  await invokeNative('start_bootstrap');
}
