// Fallbacks shared by every screen.
export const commonTexts = [
  ['common.notReported', {
    en: "Not reported",
    it: "Non segnalato",
    fr: "Non indiqué",
    es: "No indicado",
    de: "Nicht angegeben",
    pt: "Não indicado",
  }],
  ['common.unavailable', {
    en: "Unavailable",
    it: "Non disponibile",
    fr: "Indisponible",
    es: "No disponible",
    de: "Nicht verfügbar",
    pt: "Indisponível",
  }],
  ['common.unknown', {
    en: "Unknown",
    it: "Sconosciuto",
    fr: "Inconnu",
    es: "Desconocido",
    de: "Unbekannt",
    pt: "Desconhecido",
  }],
  ['common.timeNotReported', {
    en: "Time not reported",
    it: "Ora non segnalata",
    fr: "Heure non indiquée",
    es: "Hora no indicada",
    de: "Zeit nicht angegeben",
    pt: "Hora não indicada",
  }],
];
