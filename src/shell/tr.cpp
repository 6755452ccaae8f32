/*
 * Keeps the Spanish interface texts in one table and turns a key into the sentence to show. A
 * plain lookup gives the stored text with its placeholders still in braces; the lookup with values
 * hands that text on to format_named, which swaps each {name} for what TrValues finds under it.
 * Nothing here fails on a gap: a key without a text and a placeholder without a value both come
 * out as written. The table is built on first use and only read afterwards, so callers need no
 * set-up.
 */
#include "shell/tr.h"

namespace shell {

// The table is a local static, so the first caller builds it, even one that runs before main, and
// C++ makes threads that arrive together wait for that one construction.
const TrTable& TR() {
  // One outer entry, "es", holding all the texts. Keys must stay unique: a map built from a list
  // keeps one entry per key, and the other text would vanish without an error. A placeholder in a
  // text has to match, letter for letter, the name its caller gives the value.
  static const TrTable table{{"es", TrTexts{
      // Main window
      {"app_title", "Varlinde"},
      {"menu_title", "MENÚ"},
      {"preview_box", "Vista previa"},
      {"choose", "Elegir…"},
      {"load", "Cargar…"},
      {"btn_template", "Descargar plantilla"},
      {"btn_email", "Configurar correo"},
      {"btn_send", "Enviar correos"},
      {"btn_pause", "Pausar"},
      {"btn_resume", "Reanudar"},
      {"btn_cancel", "Cancelar"},
      {"btn_preview", "Vista previa"},
      {"btn_rename", "Renombrar"},
      {"btn_smart_mode", "Procesamiento inteligente"},
      {"smart_column_label", "Columna para renombrar:"},
      {"btn_undo", "Deshacer"},
      {"btn_reset", "Reiniciar"},
      {"btn_certgen", "Gestor de archivos"},
      {"col_old", "Archivo actual"},
      {"col_new", "Nuevo nombre"},
      {"col_status", "Estado"},
      {"participants_box", "Lectura de datos"},
      {"count_pdfs", "Archivos"},
      {"count_names", "Registros"},

      // Status chip
      {"status_ready", "Listo"},
      {"err_title", "Error"},
      {"no_log_title", "No hay log"},
      {"status_preview_line", "Vista previa · Listos: {ok} · Sin nombre: {no} · Extra: {extra}"},
      {"status_renamed_line", "Renombrado · OK: {ok} · Errores: {err}"},
      {"status_undo_line", "Deshacer · Revertidos: {ok} · Errores: {err}"},

      // Message-box titles
      {"warn_title", "Atención"},
      {"confirm_title", "Confirmar"},
      {"done_title", "Listo"},

      // Participants, files, rename and undo
      {"template_saved", "Plantilla guardada en:\n{path}"},
      {"pick_excel_title", "Selecciona el Excel"},
      {"select_valid_excel", "Selecciona un Excel válido."},
      {"excel_no_participants", "No encontré filas válidas (NOMBRE es obligatorio)."},
      {"select_valid_folder", "Selecciona una carpeta válida."},
      {"row_ready", "LISTO"},
      {"row_no_name", "SIN NOMBRE"},
      {"row_skip", "(no se renombra)"},
      {"preview_summary_title", "Vista previa"},
      {"preview_need", "Primero ejecuta 'Vista previa' y asegúrate que haya archivos LISTO."},
      {"rename_q", "¿Renombrar {n} PDFs?\n\nSe guardará un log para deshacer."},
      {"renamed_msg", "Renombrados: {ok}\nErrores: {err}\nLog:\n{log}"},
      {"smart_report_title", "Reporte de procesamiento inteligente"},
      {"smart_report_saved", "Reporte guardado en:\n{path}"},
      {"no_log_msg", "No encontré logs en:\n{path}"},
      {"undo_title", "Deshacer"},
      {"undo_q", "¿Deshacer usando este log?\n{log}"},
      {"read_log_fail", "No pude leer el log.\n{e}"},
      {"undo_msg", "Revertidos: {ok}\nErrores: {err}"},

      // Mail settings, sending and mail reports
      {"smtp_title", "Email / SMTP"},
      {"smtp_server", "Servidor SMTP"},
      {"smtp_port", "Puerto"},
      {"smtp_user", "Usuario"},
      {"smtp_pass", "Contraseña"},
      {"smtp_from_name", "Nombre remitente"},
      {"smtp_from_email", "Correo remitente"},
      {"smtp_tls", "Usar TLS"},
      {"mail_subject_label", "Asunto"},
      {"mail_body_label", "Cuerpo"},
      {"smtp_save", "Guardar"},
      {"smtp_saved", "Configuración Email/SMTP guardada."},
      {"send_mode_title", "Modo de envío"},
      {"send_mode_question", "¿Cómo deseas enviar los correos?"},
      {"send_with_attachments", "Enviar con adjuntos"},
      {"send_without_attachments", "Enviar sin adjuntos"},
      {"send_mode_cancel", "Cancelar"},
      {"send_need", "Carga los datos en Excel con los correos y asegúrate de haber seleccionado los archivos correctos."},
      {"send_need_email_only", "Carga un Excel con EMAIL para continuar."},
      {"send_missing_smtp", "Configura Email/SMTP primero."},
      {"send_confirm", "¿Enviar {n} correos ahora?"},
      {"send_done", "Correos enviados: {ok}\nErrores: {err}"},
      {"send_done_cancelled", "Correos enviados: {ok}\nErrores: {err}\nCancelados: {cancelled}"},
      {"report_title", "Reporte de envío de correos"},
      {"report_saved", "Reporte guardado en:\n{path}"},
      {"mail_status_sent", "ENVIADO"},
      {"mail_status_error", "ERROR"},
      {"mail_status_cancelled", "CANCELADO"},

      // Content matching
      {"smart_preview_summary", "PDFs: {pdfs}\nCoincidencias correctas: {ok}\nErrores para revisión: {err}\n\nNo se renombrarán los archivos con error.\nRevise la vista previa antes de ejecutar el renombramiento."},
      {"smart_report_filename", "Reporte_Renombramiento_Inteligente_{stamp}.xlsx"},

      // Looked up only by operations nothing calls yet
      {"no_pdfs", "No encontré PDFs en esa carpeta."},
      {"mail_status_no_email", "SIN CORREO"},
      {"mail_status_no_pdf", "SIN PDF"},

      // Mail result boxes and the mail report's column headings
      {"info_title", "Información"},
      {"col_name", "Nombre"},
      {"col_email", "Correo"},
  }}};
  return table;
}

// Linear search in the order given, so the first of two values with the same name wins. The
// pointer leads into values_ and holds only while this TrValues lives unchanged.
const std::string* TrValues::find(std::string_view name) const {
  for (const auto& [k, v] : values_)
    if (k == name) return &v;
  return nullptr;
}

std::string tr(std::string_view key) {
  // Dereferenced without a check because the table is built with its "es" entry and is const from
  // then on.
  const TrTexts& es = TR().find("es")->second;
  // std::less<> lets the map compare a string_view directly, without building a std::string for
  // each lookup.
  auto it = es.find(key);
  return it == es.end() ? std::string(key) : it->second;
}

// The key is the second argument here, but the first in the overload that takes values.
std::string tr(std::string_view /*lang*/, std::string_view key) { return tr(key); }

// With n given as "3", "send_confirm" becomes "¿Enviar 3 correos ahora?". An unknown key goes
// through the same replacement, as its own text.
std::string tr(std::string_view key, const TrValues& values) { return format_named(tr(key), values); }

// Plain ASCII ranges, so the locale has no say and the bytes of an accented letter end a name.
static bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A single pass in which i marks the first byte of text not yet copied to out. With n = "5", "{n}
// de {x}" gives "5 de {x}".
std::string format_named(std::string_view text, const TrValues& values) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t open = text.find('{', i);
    if (open == std::string_view::npos) break;
    size_t j = open + 1;
    while (j < text.size() && is_name_char(text[j])) ++j;
    out.append(text.substr(i, open - i));
    // A placeholder needs at least one name character and a closing brace right after the name;
    // "{}", "{a b}" and an unclosed "{ok" fail this and stay as text.
    if (j > open + 1 && j < text.size() && text[j] == '}') {
      if (const std::string* v = values.find(text.substr(open + 1, j - open - 1))) {
        out += *v;
      } else {
        // The length j + 1 - open takes in both braces.
        out.append(text.substr(open, j + 1 - open));
      }
      i = j + 1;
    } else {
      // Only the brace is copied and the scan resumes right behind it, so a placeholder that
      // starts there is still found: with ok = "2", "{{ok}" gives "{2".
      out += '{';
      i = open + 1;
    }
  }
  // Adds the tail after the last brace, or the whole text when it has none. When i equals the
  // size, substr returns an empty view and does not throw.
  out.append(text.substr(i));
  return out;
}

}  // namespace shell
