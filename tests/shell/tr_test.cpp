/*
 * Checks the lookup of texts by key and the filling of {name} placeholders, with the same Spanish
 * text expected whichever language is passed. An unknown key comes back as given, even when values
 * come with it.
 */
#include <gtest/gtest.h>

#include "shell/tr.h"

namespace {

TEST(Tr, MissingKeysComeBackUnchangedWhateverTheLanguage) {
  EXPECT_EQ(shell::tr("btn_send"), "Enviar correos");
  EXPECT_EQ(shell::tr("en", "btn_send"), "Enviar correos");
  EXPECT_EQ(shell::tr("", "btn_send"), "Enviar correos");
  // The match is exact: another letter case or a stray space makes a different key.
  for (const char* key : {"Reporte", "folder_label", "BTN_SEND", " btn_send", "btn_send ", ""})
    EXPECT_EQ(shell::tr(key), key);
  EXPECT_EQ(shell::tr("no_such_key", {{"n", "3"}}), "no_such_key");
}

TEST(Tr, NamedPlaceholdersAreFilled) {
  EXPECT_EQ(shell::tr("rename_q"), "¿Renombrar {n} PDFs?\n\nSe guardará un log para deshacer.");
  EXPECT_EQ(shell::tr("rename_q", {{"n", "3"}}), "¿Renombrar 3 PDFs?\n\nSe guardará un log para deshacer.");
  std::vector<std::pair<std::string, std::string>> values{{"ok", "5"}, {"no", "1"}, {"extra", "0"}};
  EXPECT_EQ(shell::tr("status_preview_line", values), "Vista previa · Listos: 5 · Sin nombre: 1 · Extra: 0");
  std::map<std::string, std::string> path{{"path", "/tmp/{n} x"}, {"unused", "z"}};
  // A value holding braces is inserted as it is, not filled again.
  EXPECT_EQ(shell::tr("template_saved", path), "Plantilla guardada en:\n/tmp/{n} x");
  // A placeholder given no value stays visible rather than failing.
  EXPECT_EQ(shell::tr("send_done", {{"ok", "2"}}), "Correos enviados: 2\nErrores: {err}");
  // Only the first {a} is filled; the lone brace, the empty pair, the name with a space and the
  // unclosed one are copied as they stand.
  EXPECT_EQ(shell::format_named("{a}{ {} {b c} {a", {{"a", "1"}}), "1{ {} {b c} {a");
}

}  // namespace
