import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { describe, test } from 'node:test';

import { createNativeCalls } from '../../dist/shell/src/native_calls.js';
import { SECRET_MASK } from '../../dist/shell/src/record_redaction.js';
import { createTestTelemetry } from './support/fake_env.mjs';

function setUp(handlers = {}) {
  const env = createTestTelemetry(handlers);
  const invokeNative = createNativeCalls(env.host.invoke, env.telemetry);
  const sentContext = (command) => env.host.calls.findLast((call) => call.command === command).args.logContext;
  return { ...env, invokeNative, sentContext };
}

describe('span propagation', () => {
  const TRACE = 'f'.repeat(32);
  const SPAN = '1'.repeat(16);
  const cases = [
    ['no caller context starts a new trace without a parent', undefined,
      (context) => {
        assert.match(context.trace_id, /^[0-9a-f]{32}$/);
        assert.match(context.span_id, /^[0-9a-f]{16}$/);
        assert.equal('parent_span_id' in context, false);
      }],
    ["another call's span continues its trace as the parent", { trace_id: TRACE, span_id: SPAN, parent_span_id: 'old' },
      (context) => {
        assert.equal(context.trace_id, TRACE);
        assert.equal(context.parent_span_id, SPAN);
        assert.notEqual(context.span_id, SPAN);
      }],
    ['an empty trace id is replaced and other caller keys are kept', { trace_id: '', order_id: 'o1', user_id: 'u1' },
      (context) => {
        assert.match(context.trace_id, /^[0-9a-f]{32}$/);
        assert.equal(context.order_id, 'o1');
        assert.equal(context.user_id, 'u1');
      }],
  ];
  for (const [name, callerContext, check] of cases) {
    test(name, async () => {
      const { invokeNative, sentContext, sent } = setUp({ native_thing: () => 'ok' });
      await invokeNative('native_thing', { a: 1 }, callerContext);
      check(sentContext('native_thing'));
      const records = await sent();
      assert.equal(records[0].trace_id, sentContext('native_thing').trace_id, 'records carry the span');
      assert.equal(records[0].span_id, sentContext('native_thing').span_id);
    });
  }
});

describe('invokeNative', () => {
  test('gives queries an observation key over their sorted arguments and others none', async () => {
    const { invokeNative, sentContext, host } = setUp({ query_adapters: () => [], native_service_query: () => ({}), start_bootstrap: () => null });
    await invokeNative('query_adapters', { b: 2, a: { z: 1, y: 2 } });
    const first = sentContext('query_adapters').observation_key;
    await invokeNative('query_adapters', { a: { z: 1, y: 2 }, b: 2, logContext: { trace_id: 'caller-put-this' } });
    assert.equal(first, createHash('sha256').update('{"a":{"z":1,"y":2},"b":2}').digest('hex'));
    assert.equal(sentContext('query_adapters').observation_key, createHash('sha256')
      .update('{"a":{"z":1,"y":2},"b":2,"logContext":{"trace_id":"caller-put-this"}}').digest('hex'));
    assert.notEqual(sentContext('query_adapters').trace_id, 'caller-put-this', 'the caller\'s logContext is replaced');
    await invokeNative('start_bootstrap');
    assert.equal('observation_key' in sentContext('start_bootstrap'), false);
    assert.deepEqual(Object.keys(host.calls.at(-1).args), ['logContext']);
  });

  test('records a command as started and finished', async () => {
    const { invokeNative, sent } = setUp({ get_bootstrap_state: () => ({ kind: 'checking' }) });
    assert.deepEqual(await invokeNative('get_bootstrap_state'), { kind: 'checking' });
    const [started, finished] = await sent();
    assert.deepEqual([started.event, started.level, started.module, started.message, started.operation],
      ['native.request.started', 'debug', 'native.ipc', 'Invoking get_bootstrap_state', 'get_bootstrap_state']);
    assert.deepEqual([finished.event, finished.level, finished.message],
      ['native.request.finished', 'info', 'Native request get_bootstrap_state returned']);
    assert.deepEqual(JSON.parse(finished.details_json).result, { kind: 'checking' });
    assert.equal(typeof finished.duration_ms, 'number');
  });

  test('folds repeated query answers into the native.query state logger', async () => {
    const { invokeNative, sent } = setUp({ ung_list_usb_device: () => ['d1'], ov_client_account_status: () => 'online' });
    for (let i = 0; i < 3; i += 1) await invokeNative('ung_list_usb_device', { hub: 1 });
    await invokeNative('ov_client_account_status', { name: 'a' });
    const records = await sent();
    assert.deepEqual(records.map((r) => [r.module, r.event, r.level]),
      [['native.query', 'native.query.ung_list_usb_device', 'debug']]);
    assert.equal(records[0].message, 'Native query ung_list_usb_device returned');
    assert.deepEqual(JSON.parse(records[0].details_json).result, ['d1']);
  });

  test('unwraps a NativeLogError with a text and reuses the host\'s error id', async () => {
    const hostError = { __native_log_error: 1, original: 'service not found', error_id: 'e'.repeat(32) };
    const { invokeNative, sent } = setUp({ native_service_start: () => { throw hostError; } });
    const thrown = await invokeNative('native_service_start', { name: 'x' }).catch((error) => error);
    assert.ok(thrown instanceof Error);
    assert.equal(String(thrown), 'service not found');
    assert.equal(thrown.cause, 'service not found');
    const failed = (await sent()).at(-1);
    assert.equal(failed.event, 'native.request.failed');
    assert.equal(failed.level, 'error');
    assert.equal(failed.outcome, 'failed');
    assert.equal(failed.error_id, 'e'.repeat(32));
    assert.deepEqual(Object.keys(failed).filter((key) => key.startsWith('error')), ['error_id']);
  });

  test('describes an unwrapped error in full under the host\'s id when a fallback code is given', async () => {
    const original = JSON.stringify({ code: 36, message: 'no account', source: 'softether-rpc', operation: 'connect' });
    const { invokeNative, sent } = setUp({
      ov_client_connect: () => { throw { __native_log_error: 1, original, error_id: 'h1' }; },
    });
    await assert.rejects(invokeNative('ov_client_connect', {}, undefined, 13004));
    const failed = (await sent()).at(-1);
    assert.equal(failed.error_id, 'h1');
    assert.equal(failed.error_code, '13012');
    assert.equal(JSON.parse(failed.details_json).appErrorCode, 13012);
    assert.equal(failed.error_message, original);
  });

  test('throws an object original itself and a plain text as thrown, described under a new id', async () => {
    const testError = { code: 'timeout', message: 'no reply' };
    const { invokeNative, sent } = setUp({
      native_network_quality_test: () => { throw { __native_log_error: 1, original: testError, error_id: null }; },
      exit_app: () => { throw 'exit failed'; },
    });
    await assert.rejects(invokeNative('native_network_quality_test'), (thrown) => thrown === testError);
    await assert.rejects(invokeNative('exit_app'), (thrown) => thrown === 'exit failed');
    const failures = (await sent()).filter((record) => record.event === 'native.request.failed');
    assert.equal(failures[0].error_message, 'no reply');
    assert.equal(failures[0].error_code, 'timeout');
    assert.equal(failures[1].error_message, 'exit failed');
    assert.match(failures[1].error_id, /^[0-9a-f-]{36}$/);
  });

  test('gives a Windows policy block 10002 without a fallback code', async () => {
    const { invokeNative, sent } = setUp({
      native_service_create: () => {
        throw { __native_log_error: 1, original: 'CreateService failed (os error 4551)', error_id: 'h2' };
      },
    });
    await assert.rejects(invokeNative('native_service_create'));
    const failed = (await sent()).at(-1);
    assert.equal(failed.error_code, '10002');
    assert.equal(failed.error_id, 'h2');
  });
});

describe('records of command arguments', () => {
  test('mask storage values and passwords but send the host the real arguments', async () => {
    const args = {
      payload: { local: { token: 'secret-token', lang: 'de_DE' }, session: { s: 'v' } },
    };
    const vpn = { name: 'a', password: 'p@ss', config: { defaultPassword: 'q', host: 'h', nested: [{ adminPassword: 'r' }] } };
    const { invokeNative, host, sent } = setUp({ stage_legacy_storage: () => ({ clearSource: false }), ov_client_create_account: () => null });
    await invokeNative('stage_legacy_storage', args);
    await invokeNative('ov_client_create_account', vpn);
    assert.deepEqual(host.calls.find((call) => call.command === 'stage_legacy_storage').args.payload, args.payload);
    assert.equal(host.calls.find((call) => call.command === 'ov_client_create_account').args.password, 'p@ss');
    const records = await sent();
    const text = JSON.stringify(records);
    for (const secret of ['secret-token', 'de_DE', 'p@ss', '"q"', '"r"', '"v"']) assert.equal(text.includes(secret), false, secret);
    const staged = JSON.parse(records[0].details_json).args.payload;
    assert.deepEqual(staged, { local: { token: SECRET_MASK, lang: SECRET_MASK }, session: { s: SECRET_MASK } });
    const created = JSON.parse(records.find((r) => r.operation === 'ov_client_create_account').details_json).args;
    assert.deepEqual(created, { name: 'a', password: SECRET_MASK, config: { defaultPassword: SECRET_MASK, host: 'h', nested: [{ adminPassword: SECRET_MASK }] } });
  });
});
