// The fake `window.__host` the page finds in place of the window shell's
// bridge: it records every call, answers from the scenario and lets the test
// send events. Installed before any page script runs.

function installFakeHost(scenario) {
  localStorage.clear();
  sessionStorage.clear();
  for (const [key, value] of Object.entries(scenario.localStorage ?? {})) localStorage.setItem(key, value);
  for (const [key, value] of Object.entries(scenario.sessionStorage ?? {})) sessionStorage.setItem(key, value);
  Object.defineProperty(navigator, 'language', { get: () => scenario.language ?? 'en-US' });

  const listeners = {};
  const calls = [];
  const answers = {
    telemetry_page_ready: null,
    telemetry_context: { base: { app_version: '2.0.1' } },
    telemetry_append: null,
    stage_legacy_storage: { clearSource: false },
    get_bootstrap_state: { kind: 'checking', brandName: 'Tarvelix Technician', version: null, progress: null },
    start_bootstrap: null,
    retry_bootstrap: null,
    exit_app: null,
    ...scenario.answers,
  };
  const failures = scenario.failures ?? {};
  window.__fakeHost = {
    calls,
    emit(event, payload) {
      (listeners[event] ?? []).forEach((handler) => handler(payload));
    },
    commands: () => calls.map((call) => call.cmd).filter((cmd) => !cmd.startsWith('telemetry_') || cmd === 'telemetry_page_ready'),
    records: () => calls.filter((call) => call.cmd === 'telemetry_append').flatMap((call) => call.args.events),
  };
  window.__host = {
    invoke(cmd, args) {
      calls.push({ cmd, args: JSON.parse(JSON.stringify(args ?? {})) });
      if (cmd in failures) return Promise.reject(failures[cmd]);
      return Promise.resolve(answers[cmd] ?? null);
    },
    listen(event, handler) {
      (listeners[event] ??= []).push(handler);
      return () => { listeners[event] = listeners[event].filter((candidate) => candidate !== handler); };
    },
    windowIcon() {
      if (!scenario.icon) return Promise.reject('not available');
      return Promise.resolve(scenario.icon);
    },
  };
}

export function fakeHostScript(scenario) {
  return `(${installFakeHost.toString()})(${JSON.stringify(scenario)});`;
}
