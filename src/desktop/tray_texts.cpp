/*
 * Picks the tray's words for a language from a table fixed at compile time. The lookup cuts the
 * language down to its leading bytes, compares them with each entry's code in turn and hands back
 * a copy of the matching texts. English stands outside the table and answers when nothing matches.
 * The texts are views of string literals, so a returned copy stays valid for the whole run.
 */
#include "desktop/tray_texts.h"

namespace quillet::desktop {
namespace {

// The code is compared whole with a prefix of at most two bytes, so an entry with a longer code
// would never be chosen.
struct LanguageTexts {
  std::string_view code;
  TrayTexts texts;
};

// The body quotes the exit label word for word, here and in each translation, so a changed label
// must be changed in the body too.
constexpr TrayTexts kEnglish{
    .open = "Open Quillet Driver",
    .exit = "Exit Quillet Driver",
    .title = "Quillet Driver is running in the background",
    .body =
        "Quillet Driver is still running in the notification area near the clock. Click its icon to reopen it, "
        "or choose Exit Quillet Driver to quit. You can turn off background mode from the icon's menu.",
    .background = "Keep running in the background",
};

// Each code appears once, so the order of the entries does not affect the result; a repeated code
// would leave the later entry unreachable.
constexpr LanguageTexts kTranslations[] = {
    {"it",
     {.open = "Apri Quillet Driver",
      .exit = "Esci da Quillet Driver",
      .title = "Quillet Driver è attivo in background",
      .body = "Quillet Driver resta attivo nell’area di notifica accanto all’orologio. Fai clic sulla sua icona per "
              "riaprirlo, oppure scegli Esci da Quillet Driver per chiuderlo. Puoi disattivare l’esecuzione in "
              "background dal menu dell’icona.",
      .background = "Resta attivo in background"}},
    {"fr",
     {.open = "Ouvrir Quillet Driver",
      .exit = "Quitter Quillet Driver",
      .title = "Quillet Driver fonctionne en arrière-plan",
      .body = "Quillet Driver reste actif dans la zone de notification, près de l’horloge. Cliquez sur son icône pour "
              "le rouvrir, ou choisissez Quitter Quillet Driver pour le fermer. Vous pouvez désactiver le "
              "fonctionnement en arrière-plan depuis le menu de l’icône.",
      .background = "Continuer en arrière-plan"}},
    {"es",
     {.open = "Abrir Quillet Driver",
      .exit = "Salir de Quillet Driver",
      .title = "Quillet Driver sigue en segundo plano",
      .body = "Quillet Driver sigue abierto en el área de notificación, junto al reloj. Haz clic en su icono para "
              "volver a abrirlo o elige Salir de Quillet Driver para cerrarlo. Puedes desactivar el modo en segundo "
              "plano desde el menú del icono.",
      .background = "Seguir en segundo plano"}},
    {"de",
     {.open = "Quillet Driver öffnen",
      .exit = "Quillet Driver beenden",
      .title = "Quillet Driver läuft im Hintergrund",
      .body = "Quillet Driver läuft im Infobereich neben der Uhr weiter. Klicke auf das Symbol, um es wieder zu "
              "öffnen, oder wähle „Quillet Driver beenden“, um es zu schließen. Den Hintergrundbetrieb kannst du im "
              "Menü des Symbols ausschalten.",
      .background = "Im Hintergrund weiterlaufen"}},
    {"pt",
     {.open = "Abrir Quillet Driver",
      .exit = "Sair de Quillet Driver",
      .title = "Quillet Driver continua em segundo plano",
      .body = "Quillet Driver continua em execução na área de notificação, junto ao relógio. Clique no ícone para "
              "voltar a abrir a aplicação ou escolha Sair de Quillet Driver para a fechar. Pode desativar o modo em "
              "segundo plano no menu do ícone.",
      .background = "Continuar em segundo plano"}},
};

}  // namespace

TrayTexts tray_menu_texts(std::string_view language) {
  // "pt-BR" becomes "pt" and finds the Portuguese texts. A language shorter than two bytes is
  // taken as it is, without an exception, and matches no entry.
  const std::string_view code = language.substr(0, 2);
  for (const LanguageTexts& translation : kTranslations) {
    if (translation.code == code) return translation.texts;
  }
  // "en" comes here as well, after passing every entry.
  return kEnglish;
}

}  // namespace quillet::desktop
