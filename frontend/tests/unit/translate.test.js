import { describe, expect, it } from 'vitest';

import { dictionary } from '../../src/texts/dictionary.js';
import { LANGUAGES } from '../../src/texts/languages.js';
import { createDictionary, createTranslator, fillPlaceholders } from '../../src/texts/translate.js';

const english = createTranslator(dictionary, 'en');
const italian = createTranslator(dictionary, 'it');
const german = createTranslator(dictionary, 'de');
const french = createTranslator(dictionary, 'fr');

describe('placeholders', () => {
  it.each([
    ['Offers: {offers}.', { offers: 0 }, 'Offers: 0.'],
    ['{count} of {total}', { count: 2 }, '2 of {total}'],
    ['{a} {a}', { a: 'x' }, 'x x'],
    ['{1st} {not-a-name}', { '1st': 'x' }, '{1st} {not-a-name}'],
    ['{toString}', {}, '{toString}'],
  ])('%s with %o gives %s', (text, values, expected) => {
    expect(fillPlaceholders(text, values)).toBe(expected);
  });
});

describe('lookup', () => {
  it('finds a text by key and by English wording', () => {
    expect(italian.t('app.scheduledScanSummary', { offers: 3, checked: 2, total: 4 }))
      .toBe('Offerte: 3. Fonti controllate: 2/4.');
    expect(italian.message('Stop scan')).toBe('Interrompi la scansione');
    expect(german.message('This PC')).toBe('Dieser PC');
  });

  it('falls back to English for a missing translation and leaves unknown texts alone', () => {
    const partial = createDictionary([[['x.one', { en: 'One', it: '' }], ['x.two', { en: 'Two' }]]]);
    const translator = createTranslator(partial, 'it');
    expect(translator.t('x.one')).toBe('One');
    expect(translator.message('Two')).toBe('Two');
    expect(translator.message('A text the table does not hold.')).toBe('A text the table does not hold.');
  });

  it('lets the first of several entries with one wording supply the translation', () => {
    const shared = createDictionary([[['a.first', { en: 'Same', it: 'Primo' }]], [['b.second', { en: 'Same', it: 'Secondo' }]]]);
    expect(createTranslator(shared, 'it').message('Same')).toBe('Primo');
  });
});

describe('back-end review lines', () => {
  // Sent word for word by the back end when a pinned package digest is still a placeholder.
  const unknownDigest = 'This version of Quillet Driver does not yet know the reviewed digest of this package, so it cannot '
    + 'verify the package and does not download it.';

  it('shows a package this build cannot verify in every language', () => {
    for (const { code } of LANGUAGES.filter((language) => language.code !== 'en')) {
      expect(createTranslator(dictionary, code).message(unknownDigest), code).not.toBe(unknownDigest);
    }
  });
});

describe('back-end texts with values', () => {
  const digest = 'ab'.repeat(32);
  it.each([
    ['chipset summary',
      '12 identified AMD chipset components compared with current AMD release notes; 3 newer components in one chipset bundle (7.01.08.129). Other AMD components and graphics are outside this source\'s coverage.',
      '12 componenti del chipset AMD identificati confrontati con le note di rilascio AMD attuali; 3 componenti più recenti in un unico pacchetto chipset (7.01.08.129). Gli altri componenti AMD e la grafica non rientrano nella copertura di questa fonte.'],
    ['chipset component note',
      'Newer component version published by AMD for this identified chipset component. Included in AMD Chipset Software 7.1.8.129 (one shared bundle). The published component version is compared with the installed driver version. Package INF applicability must be verified before installation.',
      'Versione più recente del componente pubblicata da AMD per questo componente del chipset identificato. Inclusa in AMD Chipset Software 7.1.8.129 (un unico pacchetto condiviso). La versione pubblicata del componente viene confrontata con la versione del driver installato. L\'applicabilità dell\'INF del pacchetto deve essere verificata prima dell\'installazione.'],
    ['chipset download with its digest',
      `The AMD chipset bundle was downloaded once and its publisher verified. No driver was installed. SHA-256: ${digest}`,
      `Il pacchetto chipset AMD è stato scaricato una volta e il suo editore è stato verificato. Nessun driver è stato installato. SHA-256: ${digest}`],
    ['Micro-Star download whose activity was not saved',
      'The MSI archive was downloaded and the selected driver INF authenticated. No driver was installed. The verified download was retained, but activity could not be saved.',
      'L\'archivio MSI è stato scaricato e l\'INF del driver selezionato è stato autenticato. Nessun driver è stato installato. Il download verificato è stato conservato, ma non è stato possibile salvare l\'attività.'],
    ['Micro-Star download with its digest',
      `The MSI archive was downloaded and the selected driver INF authenticated. No driver was installed. SHA-256: ${digest}`,
      `L'archivio MSI è stato scaricato e l'INF del driver selezionato è stato autenticato. Nessun driver è stato installato. SHA-256: ${digest}`],
    ['restart evidence followed by an unknown sentence',
      'MSI LAN restart evidence could not be verified. The marker file is missing.',
      'Non è stato possibile verificare le prove del riavvio per la LAN MSI. The marker file is missing.'],
    ['restart evidence whose rest is longer than the pattern limit',
      `MSI LAN restart evidence could not be verified. ${'x'.repeat(4100)}`,
      `Non è stato possibile verificare le prove del riavvio per la LAN MSI. ${'x'.repeat(4100)}`],
    ['restore-point wait',
      'Restoring needs a new restore point, but Windows limits how often one can be created. Try again in about 23 h 5 min. No driver was changed.',
      'Il ripristino richiede un nuovo punto di ripristino, ma Windows limita la frequenza con cui è possibile crearne uno. Riprova tra circa 23 h 5 min. Nessun driver è stato modificato.'],
    ['device scan activity', '1 devices identified. No drivers were changed.', '1 dispositivi identificati. Nessun driver è stato modificato.'],
    ['search activity', '0 update candidates. 1/8 sources checked. Availability is limited to the sources checked.',
      '0 aggiornamenti candidati. 1/8 fonti verificate. La disponibilità è limitata alle fonti verificate.'],
    ['NVIDIA summary with no NVIDIA device',
      '0/0 connected NVIDIA GPU configurations checked against the official Game Ready source: 0 newer, 0 same version, 0 older offers, 0 for GPUs without an NVIDIA driver, 0 incomparable versions and 0 without an offer. These comparisons cover this channel only. AMD, Intel, motherboard, RTX 20-series notebook, Studio and beta coverage is not provided by this adapter. No connected NVIDIA display device was found.',
      '0/0 configurazioni GPU NVIDIA collegate confrontate con la fonte ufficiale Game Ready: 0 più recenti, 0 stessa versione, 0 offerte meno recenti, 0 per GPU senza driver NVIDIA, 0 versioni non confrontabili e 0 senza offerta. Questi confronti riguardano solo questo canale. La copertura di AMD, Intel, schede madri, notebook RTX serie 20, Studio e beta non è fornita da questo adattatore. Non è stato trovato alcun dispositivo video NVIDIA collegato.'],
    ['catalog discovery with no busy or stopped part', '0 of 36 model queries checked; 36 failed. Search matches are not verified driver updates.',
      '0 di 36 ricerche per modello verificate; 36 non riuscite. I risultati della ricerca non sono aggiornamenti driver verificati.'],
  ])('translates the %s', (_, text, expected) => {
    expect(italian.message(text)).toBe(expected);
  });

  it.each([
    ['a chipset version of three groups',
      '12 identified AMD chipset components compared with current AMD release notes; 3 newer components in one chipset bundle (7.01.08). Other AMD components and graphics are outside this source\'s coverage.'],
    ['a digest of the wrong length',
      `The AMD chipset bundle was downloaded once and its publisher verified. No driver was installed. SHA-256: ${digest}0`],
    ['a wait of three minute digits',
      'Installation needs a new restore point, but Windows limits how often one can be created. Try again in about 1 h 100 min. Downloading still works.'],
    ['a count that is no number', 'many devices identified. No drivers were changed.'],
    ['a count of thirteen digits', '1234567890123 devices identified. No drivers were changed.'],
    ['catalog discovery with a busy part',
      '2 of 3 model queries checked; 1 failed. Microsoft Update Catalog was still busy for 1 of them after every retry; their devices were not checked. Search matches are not verified driver updates.'],
  ])('leaves %s in English', (_, text) => {
    expect(italian.message(text)).toBe(text);
  });

  it('translates the rest of a restart-evidence text when it is a LAN installation text', () => {
    const table = createDictionary([[
      ['msii.unverified', { en: 'MSI LAN restart evidence could not be verified.', it: 'Prove non verificate.' }],
      ['msii.retry', { en: 'Restart Windows and check again.', it: 'Riavvia e controlla.' }],
    ]]);
    expect(createTranslator(table, 'it').message('MSI LAN restart evidence could not be verified. Restart Windows and check again.'))
      .toBe('Prove non verificate. Riavvia e controlla.');
  });
});

describe('formatting', () => {
  it.each([
    [0, '0 B'],
    [1023, '1,023 B'],
    [1024, '1 KB'],
    [1536, '1.5 KB'],
    [5_242_880, '5 MB'],
    [1024 ** 5 * 3, '3,072 TB'],
    [-1, 'Not reported'],
    [Number.NaN, 'Not reported'],
  ])('byte size %d is %s in English', (value, expected) => {
    expect(english.bytes(value)).toBe(expected);
  });

  it('formats for the language and reports what cannot be formatted', () => {
    expect(german.bytes(1536)).toBe('1,5 KB');
    expect(german.number(1234.5)).toBe('1.234,5');
    expect(italian.number('12')).toBe('Non segnalato');
    expect(english.date('soon')).toBe('Time not reported');
    expect(english.time(Number.NaN)).toBe('Time not reported');
    expect(english.date(0, { timeZone: 'UTC', dateStyle: 'medium' })).toBe('Jan 1, 1970');
    expect(french.bytes(5_242_880)).toBe('5 Mo');
    expect(french.bytes(512)).toBe('512 o');
  });

  it('keeps the formats of different options apart when one translator formats many values', () => {
    const translator = createTranslator(new Map(), 'en');
    const seen = [1, 2].map(() => [
      translator.number(1536.25),
      translator.number(1536.25, { maximumFractionDigits: 0 }),
      translator.bytes(1536),
      translator.date(0, { timeZone: 'UTC', dateStyle: 'medium' }),
      translator.date(0, { timeZone: 'UTC', dateStyle: 'long' }),
    ]);
    expect(seen).toEqual([1, 2].map(() => ['1,536.25', '1,536', '1.5 KB', 'Jan 1, 1970', 'January 1, 1970']));
  });
});

describe('plurals', () => {
  // French counts 0 and 1 as singular, English only 1; a text with no singular entry keeps its one form.
  const sources = (translator, checked) =>
    translator.plural('updates.sourcesChecked', checked, { checked: translator.number(checked), total: 3 });
  it.each([
    [french, 0, '0 source vérifiée sur 3'],
    [french, 1, '1 source vérifiée sur 3'],
    [french, 2, '2 sources vérifiées sur 3'],
    [english, 0, '0 of 3 sources checked'],
    [english, 1, '1 of 3 sources checked'],
  ])('%#: says how many sources were checked with %d', (translator, checked, text) => {
    expect(sources(translator, checked)).toBe(text);
  });

  it.each([
    [english, 1, '1 field redacted or normalized.'],
    [english, 0, '0 fields redacted or normalized.'],
    [english, 1200, '1,200 fields redacted or normalized.'],
    [french, 0, '0 champ masqué ou normalisé.'],
    [german, 1, '1 Feld geschwärzt oder vereinheitlicht.'],
    [italian, 2, '2 campi oscurati o normalizzati.'],
  ])('%#: counts %d redacted fields', (translator, count, start) => {
    expect(translator.plural('workspace.activity.redacted', count).startsWith(start)).toBe(true);
  });
});
