import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { safeJson } from '../../dist/shell/src/safe_json.js';
import { createTestTelemetry, settle } from './support/fake_env.mjs';

const MiB = 1024 * 1024;

describe('records', () => {
  test('carry the envelope, a sequence from 1 and the normalised event name', async () => {
    const { telemetry, sent } = createTestTelemetry();
    const logger = telemetry.createLogger('shell.bootstrap');
    logger.info('boot started');
    logger.debug('native.call:slow-path', { message: 'Given text' });
    const [first, second] = await sent();
    assert.equal(first.schema_version, 1);
    assert.equal(first.source, 'web');
    assert.equal(first.source_seq, 1);
    assert.match(first.source_instance_id, /^[0-9a-f]{32}$/);
    assert.equal(first.event_id, `${first.source_instance_id}:1`);
    assert.equal(first.event, 'shell.bootstrap.boot.started');
    assert.equal(first.message, 'shell bootstrap boot started');
    assert.equal(first.module, 'shell.bootstrap');
    assert.equal(first.level, 'info');
    assert.equal(first.occurred_at, 1_700_000_000_000 * 1000);
    assert.equal(first.app_version, '2.0.1', 'base attributes are merged in');
    assert.equal(second.event, 'native.call.slow.path');
    assert.equal(second.message, 'Given text');
    assert.equal(second.event_id, `${first.source_instance_id}:2`);
  });

  const optionalKeys = [
    ['durationMs -5 gives 0', { durationMs: -5 }, { duration_ms: 0 }],
    ['duration_ms wins over elapsedMs and rounds', { duration_ms: 2.6, elapsedMs: 9 }, { duration_ms: 3 }],
    ['a set but non-finite duration gives none', { duration_ms: 'slow', elapsedMs: 9 }, { duration_ms: undefined }],
    ['retryCount 2.7 gives attempt 2', { retryCount: 2.7 }, { attempt: 2 }],
    ['outcome text, then reboot, then cancelled', { outcome: 'failed', needReboot: true, cancelled: true }, { outcome: 'cancelled' }],
    ['rebootRequired', { outcome: 'success', rebootRequired: true }, { outcome: 'reboot_required' }],
    ['copied texts and numbers', { plugin: 'vpn', path: '/x', state: 1, repeat_count: 3 }, { plugin: 'vpn', path: '/x', state: undefined, repeat_count: 3 }],
    ['context keys from snake and camel fields', { trace_id: 't', orderId: 'o', requestId: 7 }, { trace_id: 't', order_id: 'o', request_id: undefined }],
    ['errorCode when no code resolved', { errorCode: 42 }, { error_code: '42' }],
    ['a safe-integer appErrorCode', { appErrorCode: 12003 }, { error_code: '12003' }],
  ];
  test('read their optional keys from the fields', async () => {
    const { telemetry, sent } = createTestTelemetry();
    const logger = telemetry.createLogger('m', { user_id: 'u1' });
    for (const [name, fields] of optionalKeys) logger.info(name.replaceAll(' ', '_'), fields);
    const records = await sent();
    optionalKeys.forEach(([name, , expected], index) => {
      const record = records[index];
      assert.equal(record.user_id, 'u1', 'the logger context');
      for (const [key, value] of Object.entries(expected)) assert.equal(record[key], value, `${name}: ${key}`);
    });
    assert.deepEqual(JSON.parse(records[0].details_json), { durationMs: -5 });
    assert.deepEqual(JSON.parse(records.at(-1).details_json), { appErrorCode: 12003 });
  });

  test('describe an error object in full once, again when its code changes, under one id', async () => {
    const { telemetry, sent } = createTestTelemetry();
    const logger = telemetry.createLogger('m');
    const error = new Error('disk full', { cause: new Error('quota') });
    error.code = 'ENOSPC';
    logger.error('first', {}, error);
    logger.error('second', { error });
    logger.error('third', { appErrorCode: 16001 }, error);
    logger.warn('text', {}, 'plain text');
    const [first, second, third, text] = await sent();
    assert.match(first.error_id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.equal(first.error_type, 'Error');
    assert.equal(first.error_message, 'disk full');
    assert.equal(first.error_code, 'ENOSPC');
    assert.match(first.error_stack, /disk full/);
    assert.equal(JSON.parse(first.error_cause).message, 'quota');
    assert.equal(JSON.parse(first.details_json).error.message, 'disk full');
    assert.deepEqual(Object.keys(second).filter((key) => key.startsWith('error')), ['error_id']);
    assert.equal(second.error_id, first.error_id);
    assert.equal(JSON.parse(second.details_json).error, undefined);
    assert.equal(third.error_id, first.error_id);
    assert.equal(third.error_message, 'disk full');
    assert.equal(third.error_code, '16001');
    assert.equal(text.error_type, 'string');
    assert.equal(text.error_message, 'plain text');
  });

  test('mark a circular cause chain', async () => {
    const { telemetry, sent } = createTestTelemetry();
    const error = new Error('a');
    const cause = { message: 'b' };
    error.cause = cause;
    cause.cause = error;
    telemetry.createLogger('m').error('loop', {}, error);
    const [record] = await sent();
    assert.deepEqual(record.error_cause.split(' <- ').at(-1), '[Circular]');
  });

  test('that cannot be built are counted as dropped and never throw', async () => {
    const { telemetry, sent } = createTestTelemetry();
    const logger = telemetry.createLogger('m');
    logger.info('bad', { errorCode: Object.create(null) });
    telemetry.reportDropped();
    const records = await sent();
    assert.equal(records.length, 1);
    assert.equal(records[0].event, 'telemetry.records.dropped');
    assert.equal(records[0].level, 'warn');
    assert.deepEqual(JSON.parse(records[0].details_json), { count: 1 });
  });
});

describe('the flusher', () => {
  const record = (size) => ({ message: 'x'.repeat(size) });
  const batching = [
    ['250 small records go as 200 and then 50, 1 s after the first batch', Array(250).fill(10), [200, 50], [100, 1100]],
    ['a single 9 MiB record goes alone', [9 * MiB], [1], [100]],
    ['records that together pass 8 MiB are split', [5 * MiB, 5 * MiB], [1, 1], [100, 1100]],
    ['records that fit 8 MiB travel together', [4 * MiB, 3 * MiB], [2], [100]],
  ];
  for (const [name, sizes, expectedBatches, expectedTimes] of batching) {
    test(name, async () => {
      const { telemetry, host, sent } = createTestTelemetry();
      const logger = telemetry.createLogger('m');
      for (const size of sizes) logger.info('event', record(size));
      await sent();
      assert.deepEqual(host.batches.map((batch) => batch.events.length), expectedBatches);
      assert.deepEqual(host.batches.map((batch) => batch.at), expectedTimes);
      const ids = host.records().map((sentRecord) => sentRecord.source_seq);
      assert.deepEqual(ids, sizes.map((_, index) => index + 1), 'each record once, oldest first');
    });
  }

  test('sends an error record at once and others after 100 ms together', async () => {
    const { telemetry, host, clock } = createTestTelemetry();
    const logger = telemetry.createLogger('m');
    logger.info('a');
    logger.info('b');
    await clock.advance(99);
    assert.equal(host.batches.length, 0);
    await clock.advance(1);
    assert.deepEqual(host.batches.map((batch) => batch.events.length), [2]);
    logger.error('c');
    await clock.advance(0);
    assert.deepEqual(host.batches.map((batch) => [batch.at, batch.events.length]), [[100, 2], [100, 1]]);
  });

  test('keeps records while the host has no telemetry and retries every second', async () => {
    const { telemetry, host, clock } = createTestTelemetry();
    host.contextAvailable = false;
    const logger = telemetry.createLogger('m');
    logger.info('early');
    await clock.advance(3_150);
    const attempts = host.calls.filter((call) => call.command === 'telemetry_context').length;
    assert.equal(attempts, 4, 'at 100, 1100, 2100 and 3100 ms');
    host.contextAvailable = true;
    logger.info('later');
    await clock.advance(1_000);
    assert.deepEqual(host.records().map((sentRecord) => sentRecord.event), ['m.early', 'm.later']);
  });

  test('keeps a batch that the host refused and sends it later', async () => {
    const { telemetry, host, clock } = createTestTelemetry();
    host.appendAvailable = false;
    telemetry.createLogger('m').info('kept');
    await clock.advance(100);
    host.appendAvailable = true;
    await clock.advance(1_000);
    assert.deepEqual(host.batches.map((batch) => [batch.at, batch.events.length]), [[1100, 1]]);
  });

  test('drops the oldest records past 32 MiB and reports how many', async () => {
    const { telemetry, host, clock } = createTestTelemetry();
    host.contextAvailable = false;
    const logger = telemetry.createLogger('m');
    // Each record is a little over 1 MiB: 31 fit, and each later one pushes
    // out the oldest.
    for (let i = 0; i < 34; i += 1) logger.info('big', record(MiB));
    telemetry.reportDropped();
    host.contextAvailable = true;
    await clock.advance(10_000);
    const sequence = host.records().map((sentRecord) => sentRecord.source_seq);
    assert.deepEqual(sequence, Array.from({ length: 32 }, (_, i) => i + 4));
    const report = host.records().at(-1);
    assert.equal(report.event, 'telemetry.records.dropped');
    assert.deepEqual(JSON.parse(report.details_json), { count: 3 });
  });

  test('shares one telemetry_context call and keeps its answer', async () => {
    const { telemetry, host } = createTestTelemetry();
    await Promise.all([telemetry.getTelemetryContext(), telemetry.getTelemetryContext()]);
    await telemetry.getTelemetryContext();
    assert.equal(host.calls.filter((call) => call.command === 'telemetry_context').length, 1);
  });

  test('runs one flush at a time', async () => {
    const { telemetry } = createTestTelemetry();
    telemetry.createLogger('m').info('a');
    const first = telemetry.flushRecords();
    assert.equal(telemetry.flushRecords(), first);
    await first;
    await settle();
  });
});

describe('the state logger', () => {
  test('writes an unchanged state once and summarises its repeats before the next state', async () => {
    const { telemetry, sent } = createTestTelemetry();
    const states = telemetry.createStateLogger('usb.watch', { user_id: 'u' });
    for (let i = 0; i < 100; i += 1) states('devices', { count: 1 }, 'info', { state_key: 'k' });
    states('devices', { count: 2 }, 'info', { state_key: 'k' });
    const records = await sent();
    assert.deepEqual(records.map((r) => r.event), ['usb.watch.devices', 'usb.watch.devices.repeated', 'usb.watch.devices']);
    const [first, summary, changed] = records.map((r) => JSON.parse(r.details_json));
    assert.deepEqual(first, { state_key: 'k', user_id: 'u', count: 1 });
    assert.equal(summary.repeat_count, 99);
    assert.deepEqual(summary.state, { count: 1 });
    assert.equal(records[1].level, 'debug');
    assert.deepEqual(changed.previous, { count: 1 });
  });

  test('writes a summary every 30 s while the state stays the same', async () => {
    const { telemetry, clock, sent } = createTestTelemetry();
    const states = telemetry.createStateLogger('m');
    states('s', 'same');
    await clock.advance(29_999);
    states('s', 'same');
    await clock.advance(1);
    states('s', 'same');
    states('s', 'same');
    states.flush();
    const records = await sent();
    assert.deepEqual(records.map((r) => [r.event, r.repeat_count]),
      [['m.s', undefined], ['m.s.repeated', 2], ['m.s.repeated', 1]]);
  });

  test('keeps 64 slots and summarises the oldest to make room', async () => {
    const { telemetry, sent } = createTestTelemetry();
    const states = telemetry.createStateLogger('m');
    for (let slot = 0; slot < 64; slot += 1) states('s', 1, 'debug', { state_key: `k${slot}` });
    states('s', 1, 'debug', { state_key: 'k0' });
    states('s', 1, 'debug', { state_key: 'k64' });
    const records = await sent();
    assert.equal(records.length, 66);
    assert.equal(records[64].event, 'm.s.repeated');
    assert.equal(JSON.parse(records[64].details_json).state_key, 'k0');
  });
});

describe('timeAsync', () => {
  test('records started and finished in a new span of the logger context', async () => {
    const { telemetry, sent } = createTestTelemetry();
    const logger = telemetry.createLogger('vpn', { trace_id: 'a'.repeat(32), span_id: 'b'.repeat(16) });
    let seenSpan;
    const result = await logger.timeAsync('connect', async (span) => { seenSpan = span; return 7; }, { orderId: 'o1' });
    assert.equal(result, 7);
    const [started, finished] = await sent();
    assert.deepEqual([started.event, finished.event], ['vpn.connect.started', 'vpn.connect.finished']);
    assert.equal(finished.outcome, 'success');
    assert.equal(JSON.parse(finished.details_json).result, 7);
    assert.equal(seenSpan.trace_id, 'a'.repeat(32));
    assert.equal(seenSpan.parent_span_id, 'b'.repeat(16));
    assert.equal(seenSpan.order_id, 'o1');
    assert.equal(finished.span_id, seenSpan.span_id);
  });

  test('records a failure with the classified code and rethrows', async () => {
    const { telemetry, sent } = createTestTelemetry();
    const failure = new Error('rpc failed', { cause: JSON.stringify({ source: 'softether-rpc', code: 36 }) });
    await assert.rejects(
      telemetry.createLogger('vpn').timeAsync('connect', async () => { throw failure; }, {}, 13004),
      (thrown) => thrown === failure);
    const failed = (await sent()).at(-1);
    assert.equal(failed.event, 'vpn.connect.failed');
    assert.equal(failed.outcome, 'failed');
    assert.equal(failed.error_code, '13012');
  });
});

describe('safe JSON', () => {
  const circular = { name: 'root' };
  circular.self = circular;
  const shared = { v: 1 };
  const unwritable = { get boom() { throw new Error('getter failed'); } };
  const cases = [
    ['big integers as decimal text', 12345678901234567890n, '"12345678901234567890"'],
    ['non-finite numbers and functions as their string form', [NaN, Infinity, function f() {}], '["NaN","Infinity","function f() {}"]'],
    ['maps and sets as their entries', [new Map([['a', 1]]), new Set(['x'])], '[[["a",1]],["x"]]'],
    ['binary data', [new ArrayBuffer(3), new Uint8Array([1, 2]), new Blob(['abc'], { type: 'text/plain' })], '[{"bytes":3},[1,2],{"type":"text/plain","bytes":3}]'],
    ['an own ancestor as [Circular]', circular, '{"name":"root","self":"[Circular]"}'],
    ['a shared value that is no ancestor is written twice', [shared, shared], '[{"v":1},{"v":1}]'],
    ['an error with its name and message', Object.assign(new TypeError('bad'), { stack: 's', extra: 1 }), '{"extra":1,"name":"TypeError","message":"bad","stack":"s"}'],
    ['an unwritable value', unwritable, '{"serialization_error":"getter failed"}'],
    ['a value that writes nothing', undefined, 'null'],
  ];
  for (const [name, value, expected] of cases) test(name, () => assert.equal(safeJson(value), expected));
});
