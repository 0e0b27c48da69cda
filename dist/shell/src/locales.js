// The shell page's texts in 29 locales, and the choice of one. The table's
// order matters: the first key that matches the browser language wins.

export const TEXTS = {
  en_US: { loading: 'Loading', failed: 'Loading failed. Check your network and try again.', retry: 'Retry', exit: 'Exit' },
  zh_CN: { loading: '正在加载', failed: '加载失败，请检查网络后重试', retry: '重试', exit: '退出' },
  zh_TW: { loading: '正在載入', failed: '載入失敗，請檢查網路後重試', retry: '重試', exit: '結束' },
  fr_FR: { loading: 'Chargement', failed: 'Échec du chargement. Vérifiez votre réseau et réessayez.', retry: 'Réessayer', exit: 'Quitter' },
  de_DE: { loading: 'Wird geladen', failed: 'Laden fehlgeschlagen. Überprüfen Sie Ihr Netzwerk und versuchen Sie es erneut.', retry: 'Erneut versuchen', exit: 'Beenden' },
  ru_RU: { loading: 'Загрузка', failed: 'Не удалось загрузить. Проверьте подключение к сети и повторите попытку.', retry: 'Повторить', exit: 'Выход' },
  es_ES: { loading: 'Cargando', failed: 'Error al cargar. Comprueba tu red e inténtalo de nuevo.', retry: 'Reintentar', exit: 'Salir' },
  pt_PT: { loading: 'A carregar', failed: 'Falha ao carregar. Verifique a sua rede e tente novamente.', retry: 'Tentar novamente', exit: 'Sair' },
  ar_SA: { loading: 'جارٍ التحميل', failed: 'فشل التحميل. تحقق من اتصالك بالشبكة وحاول مرة أخرى.', retry: 'إعادة المحاولة', exit: 'خروج' },
  tr_TR: { loading: 'Yükleniyor', failed: 'Yükleme başarısız. Ağ bağlantınızı kontrol edip tekrar deneyin.', retry: 'Tekrar dene', exit: 'Çıkış' },
  it_IT: { loading: 'Caricamento', failed: 'Caricamento non riuscito. Controlla la rete e riprova.', retry: 'Riprova', exit: 'Esci' },
  ja_JP: { loading: '読み込み中', failed: '読み込みに失敗しました。ネットワークを確認して、もう一度お試しください。', retry: '再試行', exit: '終了' },
  ko_KR: { loading: '로드 중', failed: '로드하지 못했습니다. 네트워크를 확인한 후 다시 시도하세요.', retry: '다시 시도', exit: '종료' },
  bg_BG: { loading: 'Зареждане', failed: 'Зареждането не бе успешно. Проверете мрежата си и опитайте отново.', retry: 'Опитай отново', exit: 'Изход' },
  hr_HR: { loading: 'Učitavanje', failed: 'Učitavanje nije uspjelo. Provjerite mrežu i pokušajte ponovno.', retry: 'Pokušaj ponovno', exit: 'Izlaz' },
  cs_CZ: { loading: 'Načítání', failed: 'Načtení se nezdařilo. Zkontrolujte síť a zkuste to znovu.', retry: 'Zkusit znovu', exit: 'Ukončit' },
  da_DK: { loading: 'Indlæser', failed: 'Indlæsningen mislykkedes. Kontrollér dit netværk, og prøv igen.', retry: 'Prøv igen', exit: 'Afslut' },
  nl_NL: { loading: 'Laden', failed: 'Laden mislukt. Controleer je netwerk en probeer het opnieuw.', retry: 'Opnieuw proberen', exit: 'Afsluiten' },
  el_GR: { loading: 'Φόρτωση', failed: 'Η φόρτωση απέτυχε. Ελέγξτε το δίκτυό σας και δοκιμάστε ξανά.', retry: 'Επανάληψη', exit: 'Έξοδος' },
  hu_HU: { loading: 'Betöltés', failed: 'A betöltés nem sikerült. Ellenőrizze a hálózatot, és próbálja újra.', retry: 'Újra', exit: 'Kilépés' },
  id_ID: { loading: 'Memuat', failed: 'Gagal memuat. Periksa jaringan Anda dan coba lagi.', retry: 'Coba lagi', exit: 'Keluar' },
  nb_NO: { loading: 'Laster inn', failed: 'Innlastingen mislyktes. Kontroller nettverket og prøv igjen.', retry: 'Prøv igjen', exit: 'Avslutt' },
  pl_PL: { loading: 'Ładowanie', failed: 'Ładowanie nie powiodło się. Sprawdź połączenie sieciowe i spróbuj ponownie.', retry: 'Ponów', exit: 'Zakończ' },
  ro_RO: { loading: 'Se încarcă', failed: 'Încărcarea a eșuat. Verificați rețeaua și încercați din nou.', retry: 'Reîncercați', exit: 'Ieșire' },
  sr_Latn_RS: { loading: 'Učitavanje', failed: 'Učitavanje nije uspelo. Proverite mrežu i pokušajte ponovo.', retry: 'Pokušaj ponovo', exit: 'Izlaz' },
  sv_SE: { loading: 'Läser in', failed: 'Inläsningen misslyckades. Kontrollera nätverket och försök igen.', retry: 'Försök igen', exit: 'Avsluta' },
  th_TH: { loading: 'กำลังโหลด', failed: 'โหลดไม่สำเร็จ โปรดตรวจสอบเครือข่ายแล้วลองอีกครั้ง', retry: 'ลองอีกครั้ง', exit: 'ออก' },
  uk_UA: { loading: 'Завантаження', failed: 'Не вдалося завантажити. Перевірте мережу та спробуйте ще раз.', retry: 'Повторити', exit: 'Вихід' },
  vi_VN: { loading: 'Đang tải', failed: 'Tải không thành công. Hãy kiểm tra mạng và thử lại.', retry: 'Thử lại', exit: 'Thoát' },
};

export const LOCALE_KEYS = Object.keys(TEXTS);
const FALLBACK_LOCALE = 'en_US';
const RIGHT_TO_LEFT = new Set(['ar_SA']);

// stored: the value of localStorage's `lang` (or null); language: the
// browser's language tag.
export function pickLocale(stored, language) {
  if (LOCALE_KEYS.includes(stored)) return stored;
  const tag = String(language ?? '').toLowerCase();
  if (tag.startsWith('zh-tw') || tag.startsWith('zh-hant')) return 'zh_TW';
  const prefix = `${tag.slice(0, 2)}_`;
  return LOCALE_KEYS.find((key) => key.toLowerCase().startsWith(prefix)) ?? FALLBACK_LOCALE;
}

export function documentLanguage(locale) {
  return { lang: locale.replaceAll('_', '-'), dir: RIGHT_TO_LEFT.has(locale) ? 'rtl' : 'ltr' };
}
