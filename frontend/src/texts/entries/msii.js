// Micro-Star LAN installation texts sent by the back end.
export const msiiTexts = [
  ['msii.restartEvidenceUnverified', {
    en: "MSI LAN restart evidence could not be verified.",
    it: "Non è stato possibile verificare le prove del riavvio per la LAN MSI.",
    fr: "Les preuves de redémarrage pour le réseau local MSI n'ont pas pu être vérifiées.",
    es: "No se han podido verificar las pruebas de reinicio de la LAN de MSI.",
    de: "Die Neustartnachweise für das MSI-LAN konnten nicht geprüft werden.",
    pt: "Não foi possível verificar as provas de reinício da LAN da MSI.",
  }],
];
