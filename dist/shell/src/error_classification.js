// Turns an error value (an Error, a host error object or its JSON text) into
// an application error code. A Windows policy block outranks everything.
import { AppErrorCode } from './app_error_codes.js';
import { errorEntry, isObjectValue } from './error_registry.js';

const POLICY_MARKS = ['(os error 4551)', '(0x800711c7)'];
const NESTED_KEYS = ['message', 'cause', 'error', 'original'];
const WALKED_KEYS = ['cause', 'error', 'original'];

const OPERATION_CODES = new Map([
  ['create_nic', AppErrorCode.SOFTETHER_NIC_FAILED],
  ['create_bridge', AppErrorCode.SOFTETHER_BRIDGE_FAILED],
  ['create_cascade', AppErrorCode.SOFTETHER_CASCADE_FAILED],
  ['bridge_cleanup', AppErrorCode.BRIDGE_CLEANUP_FAILED],
  ['network_address', AppErrorCode.NETWORK_ADDRESS_FAILED],
  ['network_route', AppErrorCode.NETWORK_ROUTE_FAILED],
  ['default_route_missing', AppErrorCode.DEFAULT_ROUTE_MISSING],
  ['network_priority', AppErrorCode.NETWORK_PRIORITY_FAILED],
  ['easytier_start', AppErrorCode.EASYTIER_START_FAILED],
  ['runner_crash', AppErrorCode.RUNNER_CRASHED],
]);

const SOFTETHER_CODES = new Map([
  [3, AppErrorCode.SOFTETHER_DISCONNECTED],
  [33, AppErrorCode.SOFTETHER_UNSUPPORTED],
  [36, AppErrorCode.SOFTETHER_ACCOUNT_MISSING],
  [37, AppErrorCode.SOFTETHER_ACCOUNT_INACTIVE],
  [38, AppErrorCode.SOFTETHER_INVALID_PARAMETER],
]);
const SOFTETHER_SOURCES = new Set(['softether-rpc', 'softether-bridge']);
const SOFTETHER_NIC_CODE = 31;

function parseJson(text) {
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch {
    return { ok: false };
  }
}

export function policyBlockedMessage(value) {
  const visited = new Set();
  const search = (current) => {
    if (current === undefined || current === null || visited.has(current)) return undefined;
    visited.add(current);
    if (typeof current === 'string') {
      const parsed = parseJson(current);
      if (parsed.ok) return search(parsed.value);
      const lower = current.toLowerCase();
      return POLICY_MARKS.some((mark) => lower.includes(mark)) ? current : undefined;
    }
    if (!isObjectValue(current)) return undefined;
    if (current.source === 'win32' && current.code === 4551) {
      const program = typeof current.program === 'string' ? `${current.program}: ` : '';
      const message = typeof current.message === 'string' ? current.message : '';
      const mark = message.includes('(os error 4551)') ? '' : ' (os error 4551)';
      return program + message + mark;
    }
    for (const key of NESTED_KEYS) {
      const found = search(current[key]);
      if (found !== undefined) return found;
    }
    return undefined;
  };
  return search(value);
}

export function classifyAppError(value, fallback) {
  if (policyBlockedMessage(value) !== undefined) return AppErrorCode.WINDOWS_POLICY_BLOCKED;
  let answer = fallback ?? undefined;
  let rank = 0;
  const offer = (code, codeRank) => {
    if (codeRank > rank) {
      answer = code;
      rank = codeRank;
    }
  };
  const visited = new Set();
  const walk = (current, inheritedSource, inheritedOperation) => {
    if (current === undefined || current === null || visited.has(current)) return;
    visited.add(current);
    if (typeof current === 'string') {
      const parsed = parseJson(current);
      if (parsed.ok) walk(parsed.value, inheritedSource, inheritedOperation);
      return;
    }
    if (!isObjectValue(current)) return;
    const source = typeof current.source === 'string' ? current.source : inheritedSource;
    const operation = typeof current.operation === 'string' ? current.operation : inheritedOperation;
    if (OPERATION_CODES.has(operation)) offer(OPERATION_CODES.get(operation), 2);
    if (SOFTETHER_SOURCES.has(source) && typeof current.code === 'number') {
      if (SOFTETHER_CODES.has(current.code)) {
        offer(SOFTETHER_CODES.get(current.code), 3);
      } else if (current.code === SOFTETHER_NIC_CODE &&
                 (operation === 'create_nic' || fallback === AppErrorCode.SOFTETHER_NIC_FAILED)) {
        offer(AppErrorCode.SOFTETHER_NIC_FAILED, 3);
      } else {
        offer(AppErrorCode.SOFTETHER_FAILED, 1);
      }
    }
    for (const key of WALKED_KEYS) walk(current[key], source, operation);
  };
  walk(value, '', '');
  return answer;
}

// The code a record carries: a policy block, else the code the object was
// already recorded with, else the given one.
export function resolveAppErrorCode(value, given) {
  if (policyBlockedMessage(value) !== undefined) return AppErrorCode.WINDOWS_POLICY_BLOCKED;
  const entry = errorEntry(value);
  if (entry && entry.appErrorCode !== undefined && entry.appErrorCode !== null) return entry.appErrorCode;
  return given ?? undefined;
}
