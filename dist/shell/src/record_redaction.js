// Command arguments as page records show them: no secrets. Browser storage
// values and password fields are replaced by a fixed mask; key names stay.
export const SECRET_MASK = '[redacted]';

function isPlainObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function maskValues(map) {
  return isPlainObject(map) ? Object.fromEntries(Object.keys(map).map((key) => [key, SECRET_MASK])) : map;
}

function maskPasswords(value) {
  if (Array.isArray(value)) return value.map(maskPasswords);
  if (!isPlainObject(value)) return value;
  return Object.fromEntries(Object.entries(value).map(([key, member]) => [
    key,
    /password/i.test(key) && member !== undefined && member !== null ? SECRET_MASK : maskPasswords(member),
  ]));
}

export function redactArguments(command, args) {
  const masked = maskPasswords(args);
  if (command === 'stage_legacy_storage' && isPlainObject(masked?.payload)) {
    const { local, session } = masked.payload;
    return { ...masked, payload: { ...masked.payload, local: maskValues(local), session: maskValues(session) } };
  }
  return masked;
}
