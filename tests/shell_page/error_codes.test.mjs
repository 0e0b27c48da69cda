import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { AppErrorCode } from '../../dist/shell/src/app_error_codes.js';
import { classifyAppError, policyBlockedMessage, resolveAppErrorCode } from '../../dist/shell/src/error_classification.js';
import { rememberError } from '../../dist/shell/src/error_registry.js';

describe('the code table', () => {
  test('has 85 codes numbered from 001 in each family without gaps except 14009', () => {
    const codes = Object.values(AppErrorCode).sort((a, b) => a - b);
    assert.equal(codes.length, 85);
    assert.equal(new Set(codes).size, 85);
    const byFamily = new Map();
    for (const code of codes) {
      const family = Math.floor(code / 1000);
      byFamily.set(family, [...(byFamily.get(family) ?? []), code % 1000]);
    }
    assert.deepEqual([...byFamily.keys()], [10, 11, 12, 13, 14, 15, 16]);
    assert.deepEqual([...byFamily.values()].map((numbers) => numbers.length), [2, 22, 15, 18, 12, 4, 12]);
    for (const [family, numbers] of byFamily) {
      const expected = Array.from({ length: numbers.length + (family === 14 ? 1 : 0) }, (_, i) => i + 1)
        .filter((number) => !(family === 14 && number === 9));
      assert.deepEqual(numbers, expected, `family ${family}`);
    }
  });
});

const cyclic = { operation: 'network_route' };
cyclic.cause = cyclic;

const classification = [
  ['a policy block in plain text, whatever the fallback', 'spawn failed (OS ERROR 4551)', 13004, 10002],
  ['a policy block as the HRESULT', 'blocked (0x800711C7)', undefined, 10002],
  ['a win32 policy block nested under original', { original: { cause: { source: 'win32', code: 4551, message: 'x' } } }, 12001, 10002],
  ['a win32 policy block inside JSON text', JSON.stringify({ error: { source: 'win32', code: 4551 } }), undefined, 10002],
  ['win32 with another code is no block', { source: 'win32', code: 5 }, 12001, 12001],
  ['SoftEther code 36 in JSON text', JSON.stringify({ source: 'softether-rpc', code: 36 }), undefined, 13012],
  ['SoftEther bridge code 3', { source: 'softether-bridge', code: 3 }, undefined, 13011],
  ['code 31 of create_nic', { source: 'softether-rpc', code: 31, operation: 'create_nic' }, undefined, 13007],
  ['code 31 with the NIC fallback', { source: 'softether-rpc', code: 31, operation: 'connect' }, 13007, 13007],
  ['code 31 with another fallback', { source: 'softether-rpc', code: 31, operation: 'connect' }, 12001, 13004],
  ['an unknown SoftEther code', { source: 'softether-rpc', code: 999 }, undefined, 13004],
  ['an operation of the table', { operation: 'create_cascade' }, 12001, 13015],
  ['rank 3 of a cause beats rank 2 of its parent',
    { operation: 'network_route', cause: { source: 'softether-rpc', code: 3 } }, undefined, 13011],
  ['the source is inherited by a cause', { source: 'softether-rpc', cause: { code: 38 } }, undefined, 13006],
  ['a CommandError text carried by an Error',
    new Error('x', { cause: JSON.stringify({ code: 33, source: 'softether-rpc', operation: 'connect' }) }), undefined, 13005],
  ['nothing matches: the fallback', { message: 'boom' }, 16001, 16001],
  ['nothing matches and no fallback', 'plain failure', undefined, undefined],
  ['a cycle through cause ends', cyclic, undefined, 13016],
];

describe('classifyAppError', () => {
  for (const [name, value, fallback, expected] of classification) {
    test(name, () => assert.equal(classifyAppError(value, fallback), expected));
  }
});

describe('policyBlockedMessage', () => {
  test('names the program and adds the OS error mark once', () => {
    assert.equal(policyBlockedMessage({ error: { source: 'win32', code: 4551, program: 'sc.exe', message: 'Blocked' } }),
      'sc.exe: Blocked (os error 4551)');
    assert.equal(policyBlockedMessage({ source: 'win32', code: 4551, message: 'Blocked (os error 4551)' }),
      'Blocked (os error 4551)');
  });
  test('finds none in a value without a block or with a cycle', () => {
    assert.equal(policyBlockedMessage(cyclic), undefined);
    assert.equal(policyBlockedMessage(42), undefined);
  });
});

describe('resolveAppErrorCode', () => {
  test('prefers a policy block, then the code an object was recorded with, then the given one', () => {
    const recorded = new Error('again');
    rememberError(recorded, { id: 'id-1', recorded: true, appErrorCode: 14001 });
    const fresh = new Error('fresh');
    rememberError(fresh, { id: 'id-2', recorded: true, appErrorCode: undefined });
    assert.equal(resolveAppErrorCode('x (os error 4551)', 12001), 10002);
    assert.equal(resolveAppErrorCode(recorded, 12001), 14001);
    assert.equal(resolveAppErrorCode(fresh, 12001), 12001);
    assert.equal(resolveAppErrorCode('text', undefined), undefined);
  });
});
