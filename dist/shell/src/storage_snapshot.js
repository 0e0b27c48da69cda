// A copy of a browser storage as a map of texts, for the hand-over to the
// downloaded web interface.
export function snapshotStorage(storage) {
  const snapshot = {};
  for (let index = 0; index < storage.length; index += 1) {
    const key = storage.key(index);
    if (!key) continue;
    snapshot[key] = storage.getItem(key) ?? '';
  }
  return snapshot;
}
