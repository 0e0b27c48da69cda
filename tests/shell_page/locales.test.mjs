import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { documentLanguage, LOCALE_KEYS, pickLocale, TEXTS } from '../../dist/shell/src/locales.js';

describe('the text table', () => {
  test('holds the 29 locales in order, each with its four texts', () => {
    assert.deepEqual(LOCALE_KEYS, ['en_US', 'zh_CN', 'zh_TW', 'fr_FR', 'de_DE', 'ru_RU', 'es_ES', 'pt_PT', 'ar_SA',
      'tr_TR', 'it_IT', 'ja_JP', 'ko_KR', 'bg_BG', 'hr_HR', 'cs_CZ', 'da_DK', 'nl_NL', 'el_GR', 'hu_HU', 'id_ID',
      'nb_NO', 'pl_PL', 'ro_RO', 'sr_Latn_RS', 'sv_SE', 'th_TH', 'uk_UA', 'vi_VN']);
    for (const key of LOCALE_KEYS) {
      assert.deepEqual(Object.keys(TEXTS[key]), ['loading', 'failed', 'retry', 'exit'], key);
      for (const text of Object.values(TEXTS[key])) assert.ok(text.length > 0, key);
    }
    assert.deepEqual(TEXTS.en_US, { loading: 'Loading', failed: 'Loading failed. Check your network and try again.', retry: 'Retry', exit: 'Exit' });
    assert.deepEqual(TEXTS.zh_CN, { loading: '正在加载', failed: '加载失败，请检查网络后重试', retry: '重试', exit: '退出' });
  });
});

describe('pickLocale', () => {
  const cases = [
    ['a stored locale key wins over the browser', 'de_DE', 'en-US', 'de_DE'],
    ['a stored value that is no key falls back to the browser', 'german', 'fr-CA', 'fr_FR'],
    ['zh-Hant-TW', null, 'zh-Hant-TW', 'zh_TW'],
    ['zh-TW', null, 'zh-TW', 'zh_TW'],
    ['zh-HK', null, 'zh-HK', 'zh_CN'],
    ['pt-BR', null, 'pt-BR', 'pt_PT'],
    ['sr', null, 'sr', 'sr_Latn_RS'],
    ['no (Norwegian without region)', null, 'no', 'en_US'],
    ['ar', null, 'ar', 'ar_SA'],
    ['no language at all', null, '', 'en_US'],
  ];
  for (const [name, stored, language, expected] of cases) {
    test(name, () => assert.equal(pickLocale(stored, language), expected));
  }

  test('sets the document language and a right-to-left direction for Arabic only', () => {
    assert.deepEqual(documentLanguage('sr_Latn_RS'), { lang: 'sr-Latn-RS', dir: 'ltr' });
    assert.deepEqual(documentLanguage('ar_SA'), { lang: 'ar-SA', dir: 'rtl' });
  });
});
