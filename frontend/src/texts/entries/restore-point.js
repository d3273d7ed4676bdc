// Restore-point texts sent by the back end.
export const restorePointTexts = [
  ['restorePoint.installWait', {
    en: "Installation needs a new restore point, but Windows limits how often one can be created. Try again in about {hours} h {minutes} min. Downloading still works.",
    it: "L'installazione richiede un nuovo punto di ripristino, ma Windows limita la frequenza con cui è possibile crearne uno. Riprova tra circa {hours} h {minutes} min. Il download funziona comunque.",
    fr: "L'installation nécessite un nouveau point de restauration, mais Windows limite la fréquence à laquelle il est possible d'en créer un. Réessayez dans environ {hours} h {minutes} min. Le téléchargement reste possible.",
    es: "La instalación necesita un nuevo punto de restauración, pero Windows limita la frecuencia con la que se puede crear uno. Inténtalo de nuevo dentro de unas {hours} h {minutes} min. La descarga sigue funcionando.",
    de: "Die Installation benötigt einen neuen Wiederherstellungspunkt, aber Windows begrenzt, wie oft einer erstellt werden kann. Versuchen Sie es in etwa {hours} h {minutes} min erneut. Das Herunterladen funktioniert weiterhin.",
    pt: "A instalação precisa de um novo ponto de restauro, mas o Windows limita a frequência com que é possível criar um. Tente novamente dentro de cerca de {hours} h {minutes} min. A transferência continua a funcionar.",
  }],
  ['restorePoint.restoreWait', {
    en: "Restoring needs a new restore point, but Windows limits how often one can be created. Try again in about {hours} h {minutes} min. No driver was changed.",
    it: "Il ripristino richiede un nuovo punto di ripristino, ma Windows limita la frequenza con cui è possibile crearne uno. Riprova tra circa {hours} h {minutes} min. Nessun driver è stato modificato.",
    fr: "La restauration nécessite un nouveau point de restauration, mais Windows limite la fréquence à laquelle il est possible d'en créer un. Réessayez dans environ {hours} h {minutes} min. Aucun pilote n'a été modifié.",
    es: "La restauración necesita un nuevo punto de restauración, pero Windows limita la frecuencia con la que se puede crear uno. Inténtalo de nuevo dentro de unas {hours} h {minutes} min. No se ha cambiado ningún controlador.",
    de: "Die Wiederherstellung benötigt einen neuen Wiederherstellungspunkt, aber Windows begrenzt, wie oft einer erstellt werden kann. Versuchen Sie es in etwa {hours} h {minutes} min erneut. Es wurde kein Treiber geändert.",
    pt: "O restauro precisa de um novo ponto de restauro, mas o Windows limita a frequência com que é possível criar um. Tente novamente dentro de cerca de {hours} h {minutes} min. Não foi alterado nenhum controlador.",
  }],
];
