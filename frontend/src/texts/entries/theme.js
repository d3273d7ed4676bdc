// The theme picker.
export const themeTexts = [
  ['theme.title', {
    en: "Color theme",
    it: "Tema colori",
    fr: "Thème de couleurs",
    es: "Tema de color",
    de: "Farbschema",
    pt: "Tema de cores",
  }],
  ['theme.description', {
    en: "Make it yours. Your choice is saved on this PC.",
    it: "Rendilo tuo. La scelta viene salvata su questo PC.",
    fr: "Personnalisez-le. Votre choix est enregistré sur ce PC.",
    es: "Hazlo tuyo. Tu elección se guarda en este equipo.",
    de: "Gestalten Sie es nach Ihrem Geschmack. Ihre Wahl wird auf diesem PC gespeichert.",
    pt: "Personalize-o. A sua escolha fica guardada neste PC.",
  }],
];
