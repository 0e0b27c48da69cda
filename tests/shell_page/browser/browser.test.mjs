// The built shell page in headless Chromium with a fake host bridge: each
// bootstrap state renders as it should and Retry and Exit call their commands.
// Run inside a network namespace of its own (see CMakeLists.txt).
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { chromiumAvailable, launchChromium, openPage } from './cdp_pipe.mjs';
import { fakeHostScript } from './fake_host.mjs';
import { startPageServer } from './page_server.mjs';

const pageDir = resolve(process.env.SHELL_PAGE_DIR ?? '');
const artifacts = process.env.SHELL_PAGE_ARTIFACTS;
const mustRun = process.env.CI === 'true';
const canRun = Boolean(process.env.SHELL_PAGE_DIR) && chromiumAvailable();
if (!canRun && mustRun) throw new Error('CI needs chromium and SHELL_PAGE_DIR for the shell page browser test');

const ICON = { width: 2, height: 2, rgba: Buffer.from([255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 0]).toString('base64') };

// What the screen shows, read from the DOM.
const SCREEN = `(() => {
  const one = (selector) => document.querySelector(selector);
  const text = (selector) => one(selector)?.textContent ?? null;
  const bar = one('.progress');
  return {
    heading: text('main.shell h1.brand-name'),
    message: text('p.message'),
    live: one('p.message')?.getAttribute('aria-live'),
    spinner: one('.e-spinner.e-spinner--lg.e-spinner--role.spinner')?.getAttribute('aria-hidden') ?? null,
    progress: bar ? {
      classes: bar.className,
      width: bar.style.width,
      valueNow: one('.progress-track').getAttribute('aria-valuenow'),
      text: text('.progress-text'),
    } : null,
    buttons: [...document.querySelectorAll('.actions button')].map((button) => [button.className, button.textContent]),
    logo: one('img.brand-logo')?.getAttribute('src')?.slice(0, 22) ?? null,
    lang: document.documentElement.lang,
    dir: document.documentElement.dir,
  };
})()`;

describe('the shell page in Chromium', { skip: !canRun && 'chromium or the built page is missing' }, () => {
  let browser;
  let server;

  before(async () => {
    server = await startPageServer(pageDir);
    browser = await launchChromium();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });

  async function open(scenario = {}) {
    const page = await openPage(browser);
    await page.send('Page.addScriptToEvaluateOnNewDocument', { source: fakeHostScript(scenario) });
    await page.send('Page.navigate', { url: `${server.origin}/` });
    return page;
  }

  async function started(page) {
    await page.waitFor(`window.__fakeHost?.commands().includes('start_bootstrap')`);
    return page.evaluate(SCREEN);
  }

  async function show(page, state, until) {
    await page.evaluate(`window.__fakeHost.emit('bootstrap-state', ${JSON.stringify(state)})`);
    await page.waitFor(until);
    return page.evaluate(SCREEN);
  }

  function keep(name, png) {
    if (!artifacts) return;
    mkdirSync(artifacts, { recursive: true });
    writeFileSync(join(artifacts, `${name}.png`), png);
  }

  test('starts the bootstrap and shows the checking state', async () => {
    const page = await open({ localStorage: { theme: 'dark', '': 'no name' }, sessionStorage: { tab: '1' } });
    const screen = await started(page);
    assert.deepEqual(screen, {
      heading: 'Tarvelix Technician', message: 'Loading', live: 'polite', spinner: 'true', progress: null,
      buttons: [], logo: null, lang: 'en-US', dir: 'ltr',
    });
    const calls = await page.evaluate('window.__fakeHost.calls');
    const commands = await page.evaluate('window.__fakeHost.commands()');
    assert.deepEqual(commands, ['telemetry_page_ready', 'stage_legacy_storage', 'get_bootstrap_state', 'start_bootstrap']);
    const call = (name) => calls.find((candidate) => candidate.cmd === name);
    assert.deepEqual(call('telemetry_page_ready').args, {});
    assert.deepEqual(call('stage_legacy_storage').args.payload, { local: { theme: 'dark' }, session: { tab: '1' } });
    for (const name of ['stage_legacy_storage', 'get_bootstrap_state', 'start_bootstrap']) {
      assert.match(call(name).args.logContext.trace_id, /^[0-9a-f]{32}$/, name);
    }
    await page.waitFor(`window.__fakeHost.records().some((r) => r.event === 'shell.render.frame.ready')`);
    const records = await page.evaluate('window.__fakeHost.records()');
    const events = new Set(records.map((record) => record.event));
    for (const event of ['shell.startup.started', 'shell.startup.mark', 'shell.startup.navigation', 'shell.startup.resource',
      'shell.mounted', 'native.request.started', 'native.request.finished']) {
      assert.ok(events.has(event), event);
    }
    assert.deepEqual(records.filter((record) => record.level === 'error').map((record) => record.event), []);
    const marks = records.filter((record) => record.event === 'shell.startup.mark').map((record) => JSON.parse(record.details_json).name);
    assert.ok(marks.includes('startup.html.started') && marks.includes('startup.shell.import.started'), marks.join());
    const staged = records.find((record) => record.event === 'native.request.started' && record.operation === 'stage_legacy_storage');
    assert.equal(JSON.stringify(staged).includes('dark'), false, 'storage values stay out of the records');
    keep('checking', await page.screenshot());
    await page.close();
  });

  test('shows download progress, rounded, clamped or moving while unknown', async () => {
    const page = await open({ icon: ICON });
    await started(page);
    const known = await show(page, { kind: 'downloading', brandName: 'Tarvelix Technician', version: '1.2.3', progress: 33.4 },
      `document.querySelector('.progress-text')?.textContent === '33%'`);
    assert.deepEqual(known.progress, { classes: 'progress', width: '33.4%', valueNow: '33.4', text: '33%' });
    assert.equal(known.spinner, 'true');
    assert.equal(known.message, 'Loading');
    assert.equal(known.logo, 'data:image/png;base64,');
    keep('downloading', await page.screenshot());
    const full = await show(page, { kind: 'downloading', brandName: 'B', version: '1', progress: 142 },
      `document.querySelector('.progress-text')?.textContent === '100%'`);
    assert.deepEqual(full.progress, { classes: 'progress', width: '100%', valueNow: '100', text: '100%' });
    const unknown = await show(page, { kind: 'downloading', brandName: 'B', version: '1', progress: null },
      `document.querySelector('.progress.indeterminate') !== null`);
    assert.deepEqual(unknown.progress, { classes: 'progress indeterminate', width: '', valueNow: null, text: '' });
    await page.close();
  });

  test('shows a host error with its brand and Retry and Exit, which call their commands', async () => {
    const page = await open();
    await started(page);
    const screen = await show(page, { kind: 'error', brandName: 'Tarvelix Technician', version: null, progress: null },
      `document.querySelectorAll('.actions button').length === 2`);
    assert.equal(screen.heading, 'Tarvelix Technician');
    assert.equal(screen.spinner, null);
    assert.equal(screen.progress, null);
    assert.equal(screen.message, 'Loading failed. Check your network and try again.');
    assert.deepEqual(screen.buttons, [['button button-primary', 'Retry'], ['button button-secondary', 'Exit']]);
    keep('error', await page.screenshot());
    await page.evaluate(`document.querySelector('.button-primary').click()`);
    await page.evaluate(`document.querySelector('.button-secondary').click()`);
    await page.waitFor(`window.__fakeHost.commands().includes('exit_app')`);
    const commands = await page.evaluate('window.__fakeHost.commands()');
    assert.deepEqual(commands.slice(-2), ['retry_bootstrap', 'exit_app']);
    const back = await show(page, { kind: 'checking', brandName: 'Tarvelix Technician', version: null, progress: null },
      `document.querySelector('.spinner') !== null`);
    assert.deepEqual(back.buttons, []);
    await page.close();
  });

  test('shows a failure it caught itself with an empty heading, and Retry still works', async () => {
    const page = await open({ failures: { stage_legacy_storage: 'invalid args' } });
    await page.waitFor(`document.querySelectorAll('.actions button').length === 2`);
    const screen = await page.evaluate(SCREEN);
    assert.equal(screen.heading, '');
    assert.equal(screen.message, 'Loading failed. Check your network and try again.');
    await page.waitFor(`window.__fakeHost.records().some((r) => r.event === 'shell.bootstrap.failed')`);
    await page.evaluate(`document.querySelector('.button-primary').click()`);
    await page.waitFor(`window.__fakeHost.commands().includes('retry_bootstrap')`);
    assert.equal((await page.evaluate('window.__fakeHost.commands()')).includes('start_bootstrap'), false);
    await page.close();
  });

  test('a failing button call changes nothing on screen', async () => {
    const page = await open({ failures: { retry_bootstrap: 'busy' } });
    await started(page);
    await show(page, { kind: 'error', brandName: 'X', version: null, progress: null }, `document.querySelector('.actions')`);
    await page.evaluate(`document.querySelector('.button-primary').click()`);
    await page.waitFor(`window.__fakeHost.records().some((r) => r.event === 'native.request.failed')`);
    assert.deepEqual((await page.evaluate(SCREEN)).buttons.length, 2);
    await page.close();
  });

  test('clears both storages when the host says so and keeps the chosen locale', async () => {
    const page = await open({ localStorage: { lang: 'de_DE', k: 'v' }, sessionStorage: { s: '1' }, answers: { stage_legacy_storage: { clearSource: true } } });
    const screen = await started(page);
    assert.equal(await page.evaluate('localStorage.length + sessionStorage.length'), 0);
    assert.equal(screen.message, 'Wird geladen');
    assert.equal(screen.lang, 'de-DE');
    await page.close();
  });

  test('lays Arabic out right to left', async () => {
    const page = await open({ language: 'ar' });
    const screen = await started(page);
    assert.equal(screen.lang, 'ar-SA');
    assert.equal(screen.dir, 'rtl');
    assert.equal(await page.evaluate(`getComputedStyle(document.querySelector('.shell')).direction`), 'rtl');
    await page.close();
  });
});
