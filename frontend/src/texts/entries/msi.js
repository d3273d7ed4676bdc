// Micro-Star download results sent by the back end.
export const msiTexts = [
  ['msi.archiveDownloaded', {
    en: "The MSI archive was downloaded and the selected driver INF authenticated. No driver was installed.",
    it: "L'archivio MSI è stato scaricato e l'INF del driver selezionato è stato autenticato. Nessun driver è stato installato.",
    fr: "L'archive MSI a été téléchargée et l'INF du pilote sélectionné a été authentifié. Aucun pilote n'a été installé.",
    es: "Se ha descargado el archivo comprimido de MSI y se ha autenticado el INF del controlador seleccionado. No se ha instalado ningún controlador.",
    de: "Das MSI-Archiv wurde heruntergeladen und die INF des ausgewählten Treibers authentifiziert. Es wurde kein Treiber installiert.",
    pt: "O arquivo da MSI foi transferido e o INF do controlador selecionado foi autenticado. Não foi instalado nenhum controlador.",
  }],
  ['msi.activityNotSaved', {
    en: "The verified download was retained, but activity could not be saved.",
    it: "Il download verificato è stato conservato, ma non è stato possibile salvare l'attività.",
    fr: "Le téléchargement vérifié a été conservé, mais l'activité n'a pas pu être enregistrée.",
    es: "La descarga verificada se ha conservado, pero no se ha podido guardar la actividad.",
    de: "Der geprüfte Download wurde behalten, aber die Aktivität konnte nicht gespeichert werden.",
    pt: "A transferência verificada foi mantida, mas não foi possível guardar a atividade.",
  }],
];
