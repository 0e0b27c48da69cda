import assert from 'node:assert/strict';
import { test } from 'node:test';

import { snapshotStorage } from '../../dist/shell/src/storage_snapshot.js';

test('a storage snapshot skips empty or missing keys and sends missing values as empty text', () => {
  const entries = [['lang', 'de_DE'], ['', 'nameless'], [null, 'gone'], ['removed', null]];
  const storage = {
    length: entries.length,
    key: (index) => entries[index][0],
    getItem: (key) => entries.find(([name]) => name === key)?.[1] ?? null,
  };
  assert.deepEqual(snapshotStorage(storage), { lang: 'de_DE', removed: '' });
});
