// AMD chipset results sent by the back end.
export const chipsetTexts = [
  ['chipset.summary', {
    en: "{compared} identified AMD chipset components compared with current AMD release notes; {newer} newer components in one chipset bundle ({version}). Other AMD components and graphics are outside this source's coverage.",
    it: "{compared} componenti del chipset AMD identificati confrontati con le note di rilascio AMD attuali; {newer} componenti più recenti in un unico pacchetto chipset ({version}). Gli altri componenti AMD e la grafica non rientrano nella copertura di questa fonte.",
    fr: "{compared} composants de chipset AMD identifiés comparés aux notes de version AMD actuelles ; {newer} composants plus récents dans un seul ensemble chipset ({version}). Les autres composants AMD et la partie graphique ne sont pas couverts par cette source.",
    es: "{compared} componentes del chipset AMD identificados comparados con las notas de la versión actuales de AMD; {newer} componentes más recientes en un único paquete de chipset ({version}). Los demás componentes de AMD y los gráficos quedan fuera de la cobertura de esta fuente.",
    de: "{compared} erkannte AMD-Chipsatzkomponenten mit den aktuellen AMD-Versionshinweisen verglichen; {newer} neuere Komponenten in einem Chipsatzpaket ({version}). Andere AMD-Komponenten und Grafik liegen außerhalb des Bereichs dieser Quelle.",
    pt: "{compared} componentes do chipset AMD identificados comparados com as notas de versão atuais da AMD; {newer} componentes mais recentes num único pacote de chipset ({version}). Os restantes componentes AMD e os gráficos estão fora da cobertura desta origem.",
  }],
  ['chipset.componentNote', {
    en: "Newer component version published by AMD for this identified chipset component. Included in AMD Chipset Software {version} (one shared bundle). The published component version is compared with the installed driver version. Package INF applicability must be verified before installation.",
    it: "Versione più recente del componente pubblicata da AMD per questo componente del chipset identificato. Inclusa in AMD Chipset Software {version} (un unico pacchetto condiviso). La versione pubblicata del componente viene confrontata con la versione del driver installato. L'applicabilità dell'INF del pacchetto deve essere verificata prima dell'installazione.",
    fr: "Version de composant plus récente publiée par AMD pour ce composant de chipset identifié. Incluse dans AMD Chipset Software {version} (un seul ensemble partagé). La version publiée du composant est comparée à la version du pilote installé. L'applicabilité de l'INF du paquet doit être vérifiée avant l'installation.",
    es: "Versión más reciente del componente publicada por AMD para este componente del chipset identificado. Incluida en AMD Chipset Software {version} (un único paquete compartido). La versión publicada del componente se compara con la versión del controlador instalado. La aplicabilidad del INF del paquete debe verificarse antes de la instalación.",
    de: "Neuere Komponentenversion, die AMD für diese erkannte Chipsatzkomponente veröffentlicht hat. Enthalten in AMD Chipset Software {version} (ein gemeinsames Paket). Die veröffentlichte Komponentenversion wird mit der installierten Treiberversion verglichen. Die Anwendbarkeit der Paket-INF muss vor der Installation geprüft werden.",
    pt: "Versão mais recente do componente publicada pela AMD para este componente do chipset identificado. Incluída no AMD Chipset Software {version} (um único pacote partilhado). A versão publicada do componente é comparada com a versão do controlador instalado. A aplicabilidade do INF do pacote tem de ser verificada antes da instalação.",
  }],
  ['chipset.bundleDownloaded', {
    en: "The AMD chipset bundle was downloaded once and its publisher verified. No driver was installed.",
    it: "Il pacchetto chipset AMD è stato scaricato una volta e il suo editore è stato verificato. Nessun driver è stato installato.",
    fr: "L'ensemble chipset AMD a été téléchargé une fois et son éditeur a été vérifié. Aucun pilote n'a été installé.",
    es: "El paquete de chipset de AMD se ha descargado una vez y se ha verificado su editor. No se ha instalado ningún controlador.",
    de: "Das AMD-Chipsatzpaket wurde einmal heruntergeladen und sein Herausgeber geprüft. Es wurde kein Treiber installiert.",
    pt: "O pacote de chipset da AMD foi transferido uma vez e o respetivo editor foi verificado. Não foi instalado nenhum controlador.",
  }],
];
