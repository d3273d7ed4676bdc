// Looking texts up by key or by English wording, filling placeholders, and formatting numbers,
// times and byte sizes for the chosen language. The back end speaks English; its texts are
// translated through the same wording lookup, with a few patterns for texts that carry values.

import { LANGUAGES } from './languages.js';

const PLACEHOLDER = /\{([A-Za-z][A-Za-z0-9_]*)\}/g;

export function fillPlaceholders(text, values) {
  if (!values) return text;
  return text.replace(PLACEHOLDER, (whole, name) => (Object.hasOwn(values, name) ? String(values[name]) : whole));
}

// Entries arrive as families of [key, texts] pairs, merged in a fixed order.
export function createDictionary(families) {
  return new Map(families.flat());
}

function textIn(texts, language) {
  return texts[language] || texts.en;
}

// One map per dictionary and language, from English wording to that language's text; the first
// entry with a given wording supplies its translation.
const wordingMaps = new WeakMap();

function wordingMap(dictionary, language) {
  let perLanguage = wordingMaps.get(dictionary);
  if (!perLanguage) {
    perLanguage = new Map();
    wordingMaps.set(dictionary, perLanguage);
  }
  let map = perLanguage.get(language);
  if (!map) {
    map = new Map();
    for (const texts of dictionary.values()) {
      if (!map.has(texts.en)) map.set(texts.en, textIn(texts, language));
    }
    perLanguage.set(language, map);
  }
  return map;
}

// After a language's texts arrive, its wording map is made again from them.
export function forgetWordings(dictionary, language) {
  wordingMaps.get(dictionary)?.delete(language);
}

// The Micro-Star LAN installation texts by English wording, for the restart-evidence pattern.
const lanInstallMaps = new WeakMap();

function lanInstallEntries(dictionary) {
  let map = lanInstallMaps.get(dictionary);
  if (!map) {
    map = new Map();
    for (const [key, texts] of dictionary) {
      if (key.startsWith('msii.') && !map.has(texts.en)) map.set(texts.en, texts);
    }
    lanInstallMaps.set(dictionary, map);
  }
  return map;
}

// The chipset and Micro-Star download texts are matched by pattern only up to this length.
export const MAX_PATTERN_TEXT = 4096;

// The back end's sentences that carry counts: entries whose keys start with this, whose every
// placeholder stands for a whole number of at most this many digits.
export const COUNT_TEMPLATE_PREFIX = 'backend.counts.';
const COUNT_DIGITS = 12;
const countTemplates = new WeakMap();

function countTemplateEntries(dictionary) {
  let list = countTemplates.get(dictionary);
  if (!list) {
    list = [];
    for (const [key, texts] of dictionary) {
      if (!key.startsWith(COUNT_TEMPLATE_PREFIX)) continue;
      const names = [...texts.en.matchAll(PLACEHOLDER)].map((match) => match[1]);
      const groups = Object.fromEntries(names.map((name) => [name, `\\d{1,${COUNT_DIGITS}}`]));
      list.push({ pattern: templatePattern(texts.en, groups), names, texts });
    }
    countTemplates.set(dictionary, list);
  }
  return list;
}

const VERSION = '\\d{1,5}(?:\\.\\d{1,5}){3}';
const SHA256_SUFFIX = /^ SHA-256: [0-9A-Fa-f]{64}$/;

const CHIPSET_SUMMARY =
  '{compared} identified AMD chipset components compared with current AMD release notes; {newer} newer components in one chipset bundle ({version}). Other AMD components and graphics are outside this source\'s coverage.';
const CHIPSET_COMPONENT =
  'Newer component version published by AMD for this identified chipset component. Included in AMD Chipset Software {version} (one shared bundle). The published component version is compared with the installed driver version. Package INF applicability must be verified before installation.';
const CHIPSET_DOWNLOADED = 'The AMD chipset bundle was downloaded once and its publisher verified. No driver was installed.';
const MSI_DOWNLOADED =
  'The MSI archive was downloaded and the selected driver INF authenticated. No driver was installed.';
const MSI_ACTIVITY_NOT_SAVED = 'The verified download was retained, but activity could not be saved.';
const MSI_LAN_RESTART_UNVERIFIED = 'MSI LAN restart evidence could not be verified.';
const RESTORE_POINT_WAITS = [
  'Installation needs a new restore point, but Windows limits how often one can be created. Try again in about {hours} h {minutes} min. Downloading still works.',
  'Restoring needs a new restore point, but Windows limits how often one can be created. Try again in about {hours} h {minutes} min. No driver was changed.',
];
const RESTORE_POINT_WAIT_GAP = '{hours} h {minutes} min';

const escapeRegExp = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// Turns an English template into a whole-text pattern whose groups capture its placeholders.
function templatePattern(template, groups) {
  const source = template
    .split(PLACEHOLDER)
    .map((segment, index) => (index % 2 === 1 ? `(${groups[segment]})` : escapeRegExp(segment)))
    .join('');
  return new RegExp(`^${source}$`);
}

const CHIPSET_SUMMARY_PATTERN = templatePattern(CHIPSET_SUMMARY, { compared: '\\d{1,5}', newer: '\\d{1,5}', version: VERSION });
const CHIPSET_COMPONENT_PATTERN = templatePattern(CHIPSET_COMPONENT, { version: VERSION });
const RESTORE_POINT_GAP_PATTERN = /^(\d{1,6}) h (\d{1,2}) min$/;

// Byte units by language; a language not listed writes the English ones.
const BYTE_UNITS = {
  en: ['B', 'KB', 'MB', 'GB', 'TB'],
  fr: ['o', 'Ko', 'Mo', 'Go', 'To'],
};

const DATE_OPTIONS = { dateStyle: 'medium', timeStyle: 'short' };
const TIME_OPTIONS = { timeStyle: 'short' };

export function createTranslator(dictionary, language) {
  const { locale } = LANGUAGES.find((entry) => entry.code === language);
  const lookUp = (text) => wordingMap(dictionary, language).get(text);
  const translated = (text) => lookUp(text) ?? text;

  function t(key, values) {
    return fillPlaceholders(textIn(dictionary.get(key), language), values);
  }

  function translateWithSuffix(text, head, suffixPattern) {
    if (!text.startsWith(head)) return undefined;
    const rest = text.slice(head.length);
    return suffixPattern.test(rest) ? translated(head) + rest : undefined;
  }

  function chipset(text) {
    let match = CHIPSET_SUMMARY_PATTERN.exec(text);
    if (match) return fillPlaceholders(translated(CHIPSET_SUMMARY), { compared: match[1], newer: match[2], version: match[3] });
    match = CHIPSET_COMPONENT_PATTERN.exec(text);
    if (match) return fillPlaceholders(translated(CHIPSET_COMPONENT), { version: match[1] });
    return translateWithSuffix(text, CHIPSET_DOWNLOADED, SHA256_SUFFIX);
  }

  function msiDownload(text) {
    if (text === `${MSI_DOWNLOADED} ${MSI_ACTIVITY_NOT_SAVED}`) {
      return `${translated(MSI_DOWNLOADED)} ${translated(MSI_ACTIVITY_NOT_SAVED)}`;
    }
    return translateWithSuffix(text, MSI_DOWNLOADED, SHA256_SUFFIX);
  }

  function msiLanRestart(text) {
    const head = `${MSI_LAN_RESTART_UNVERIFIED} `;
    if (!text.startsWith(head)) return undefined;
    const rest = text.slice(head.length);
    const restEntry = lanInstallEntries(dictionary).get(rest);
    return `${translated(MSI_LAN_RESTART_UNVERIFIED)} ${restEntry ? textIn(restEntry, language) : rest}`;
  }

  function restorePointWait(text) {
    for (const template of RESTORE_POINT_WAITS) {
      const [prefix, suffix] = template.split(RESTORE_POINT_WAIT_GAP);
      if (text.length < prefix.length + suffix.length || !text.startsWith(prefix) || !text.endsWith(suffix)) continue;
      const match = RESTORE_POINT_GAP_PATTERN.exec(text.slice(prefix.length, text.length - suffix.length));
      if (match) return fillPlaceholders(translated(template), { hours: match[1], minutes: match[2] });
    }
    return undefined;
  }

  function counted(text) {
    for (const { pattern, names, texts } of countTemplateEntries(dictionary)) {
      const match = pattern.exec(text);
      if (match) return fillPlaceholders(textIn(texts, language), Object.fromEntries(names.map((name, index) => [name, match[index + 1]])));
    }
    return undefined;
  }

  function message(text) {
    if (typeof text !== 'string') return text;
    const direct = lookUp(text);
    if (direct !== undefined) return direct;
    // Only the chipset, Micro-Star download and count patterns are bounded; the other two are a
    // fixed head or a bounded middle, and still apply to a longer text.
    const bounded = text.length <= MAX_PATTERN_TEXT ? chipset(text) ?? msiDownload(text) ?? counted(text) : undefined;
    return bounded ?? msiLanRestart(text) ?? restorePointWait(text) ?? text;
  }

  // Building a formatter costs far more than using one (the first in a page loads the locale's
  // data), so each set of options gets one formatter per translator; the plain number formatter
  // is built with the translator, as the plural rules are, so that the first long list drawn does
  // not pay for it.
  const formatters = new Map();
  function formatterFor(Format, options) {
    const key = `${Format.name}:${options === undefined ? '' : JSON.stringify(options)}`;
    let formatter = formatters.get(key);
    if (formatter === undefined) {
      formatter = new Format(locale, options);
      formatters.set(key, formatter);
    }
    return formatter;
  }
  formatterFor(Intl.NumberFormat);

  // The first date or time formatter in a page loads the locale's calendar data, a cost as large
  // as the rest of the Devices page's first render; the default ones are built while the browser
  // is idle after the page is shown instead of when a page first shows a time.
  if (typeof requestIdleCallback === 'function') {
    requestIdleCallback(() => {
      formatterFor(Intl.DateTimeFormat, TIME_OPTIONS);
      formatterFor(Intl.DateTimeFormat, DATE_OPTIONS);
    });
  }

  function number(value, options) {
    if (typeof value !== 'number' || !Number.isFinite(value)) return t('common.notReported');
    return formatterFor(Intl.NumberFormat, options).format(value);
  }

  function toDate(value) {
    const moment = value instanceof Date ? value : new Date(Number(value) * 1000);
    return typeof value === 'number' || value instanceof Date ? moment : null;
  }

  function formatTime(value, options) {
    const moment = toDate(value);
    if (!moment || Number.isNaN(moment.getTime())) return t('common.timeNotReported');
    return formatterFor(Intl.DateTimeFormat, options).format(moment);
  }

  const units = BYTE_UNITS[language] ?? BYTE_UNITS.en;

  function bytes(value) {
    if (typeof value !== 'number' || !Number.isFinite(value) || value < 0) return t('common.notReported');
    let unit = 0;
    while (unit < units.length - 1 && value >= 1024 ** (unit + 1)) unit += 1;
    const scaled = value / 1024 ** unit;
    return `${number(scaled, { maximumFractionDigits: unit === 0 ? 0 : 1 })} ${units[unit]}`;
  }

  // A text whose words follow a count: the entry `key` holds the language's plural form, the
  // entry `key.one` (where one exists) its singular, chosen by the language's own rule (French
  // says "0 source" and "1 source", English "0 sources").
  const pluralRules = new Intl.PluralRules(locale);
  function plural(key, count, values) {
    const one = `${key}.one`;
    return t(dictionary.has(one) && pluralRules.select(count) === 'one' ? one : key, { count: number(count), ...values });
  }

  return {
    locale: language,
    t,
    message,
    number,
    date: (value, options = DATE_OPTIONS) => formatTime(value, options),
    time: (value, options = TIME_OPTIONS) => formatTime(value, options),
    bytes,
    plural,
  };
}
