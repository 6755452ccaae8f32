// The mail settings dialog under a real X server: sizes and fields on a small
// and a large screen, saving, the signature preview and the attachment list.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "mail/signature.h"
#include "mail/smtp_dialog.h"
#include "mail/smtp_test_peer.h"
#include "main_window/main_window.h"
#include "shell/plain_mail.h"
#include "shell/settings.h"
#include "support/support.h"
#include "tk/prompts.h"
#include "tk/tk.h"

namespace fs = std::filesystem;
using testsupport::python;

namespace {

// A screen of its own for a test, with a temporary home and scripted answers to the prompts. The
// order of the members matters: the interpreter needs the X server already running, and
// destruction in reverse order closes the interpreter before the server goes away.
struct Screen {
  testsupport::TempHome home;
  testsupport::Xvfb x;
  tk::Interp in;
  std::shared_ptr<tk::ScriptedPrompts> prompts = std::make_shared<tk::ScriptedPrompts>();
  Screen(int w, int h) : x(w, h), in(true) {
    tk::apply_yeti_theme(in);
    tk::set_prompts(prompts);
  }
  // The prompts are installed for the program as a whole, not for one interpreter, so they are
  // withdrawn here and do not reach the next test.
  ~Screen() { tk::set_prompts(nullptr); }
  fs::path settings_file() { return shell::settings_path("Varlinde"); }
  void write_settings(const std::string& json) { testsupport::write_file(settings_file(), json); }
  std::unique_ptr<mail::SMTPDialog> open() {
    auto d = std::make_unique<mail::SMTPDialog>(in, ".", [] { return std::string("es"); }, "Varlinde");
    // Runs the pending events so that the dialog is mapped and laid out before a test measures it.
    in.update();
    return d;
  }
  std::string text(const std::string& w) { return in.call({w, "cget", "-text"}); }
};

// Python's view of the settings file: key order and values.
std::string py_settings(const fs::path& file, const std::string& expr) {
  // The expression is pasted into the script as source, with d as the loaded settings. Lists are
  // therefore printed in Python's notation, and expected texts have True and single quotes where
  // JSON has true and double quotes.
  auto r = python("import json,sys\nd=json.load(open(sys.argv[1],encoding='utf-8'))\nprint(" + expr + ")",
                  {file.string()});
  // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
  EXPECT_EQ(r.status, 0) << r.err;
  while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

// An RGBA test picture with an opaque, a half-transparent and a clear band.
void write_picture(const fs::path& file, int w, int h) {
  // The fixed seed makes the noise in the blue channel repeatable. For a width of 60, columns 0 to
  // 35 are opaque, 36 to 48 half-transparent and 49 to 59 clear.
  auto r = python(
      "import sys,random\nfrom PIL import Image\nw,h=int(sys.argv[2]),int(sys.argv[3])\nrandom.seed(7)\n"
      "im=Image.new('RGBA',(w,h))\npx=im.load()\n"
      "for y in range(h):\n  for x in range(w):\n"
      "    a=255 if x<w*0.6 else (0 if x>w*0.8 else 128)\n"
      "    px[x,y]=((x*7+y*3)%256,(x*x+y)%256,random.randrange(256),a)\n"
      "im.save(sys.argv[1])",
      {file.string(), std::to_string(w), std::to_string(h)});
  ASSERT_EQ(r.status, 0) << r.err;
}

// The expected sizes are kept as text, just as Tk returns them, so they can be compared without
// parsing.
struct LayoutCase {
  int screen_w, screen_h;
  bool compact;
  std::string geometry, minsize, left_width, right_width, body_lines;
};

// googletest finds this by argument-dependent lookup and prints the screen size instead of the raw
// bytes of the case.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.screen_w << "x" << c.screen_h; }

class DialogLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(DialogLayout, SizeFieldsAndInitialValues) {
  const auto& p = GetParam();
  Screen s(p.screen_w, p.screen_h);
  // The settings and the picture must be in place before open(), because the dialog loads them
  // while it is being built.
  fs::create_directories(s.settings_file().parent_path());
  const fs::path sig = s.home.path() / "firma.png";
  write_picture(sig, 60, 30);
  // The password is stored in protected form, so the field check further down also proves that the
  // dialog opens it. "send_copy_sender" is left out on purpose to see its default.
  s.write_settings(R"({"smtp_host": "mail.example.org", "smtp_port": 587, "smtp_user": "ana",
    "smtp_pass": ")" + shell::protect_password("clave secreta") + R"(", "from_name": "", "use_tls": false,
    "mail_subject_es": "Hola", "mail_body_es": "Línea 1\nLínea 2", "signature_image": ")" + sig.string() +
                   R"(", "signature_size": "Grande"})");
  auto d = s.open();
  auto& in = s.in;

  EXPECT_EQ(d->_compact_ui, p.compact);
  EXPECT_EQ(in.call({"wm", "title", d->top}), "Email / SMTP");
  // The offsets centre the window: (1366 - 980) / 2 = 193 and (768 - 696) / 2 = 36 on the small
  // screen, (1920 - 1120) / 2 = 400 and (1080 - 760) / 2 = 160 on the large one.
  EXPECT_EQ(in.call({"wm", "geometry", d->top}), p.geometry);
  EXPECT_EQ(in.call({"wm", "minsize", d->top}), p.minsize);
  EXPECT_EQ(in.call({"wm", "resizable", d->top}), "1 1");
  // The grab on the dialog's window is what makes it modal.
  EXPECT_EQ(in.call({"grab", "current"}), d->top);

  // Labels and buttons.
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"lab_smtp_server", "Servidor SMTP"}, {"lab_smtp_port", "Puerto"},       {"lab_smtp_user", "Usuario"},
      {"lab_smtp_pass", "Contraseña"},      {"lab_smtp_from_name", "Nombre remitente"},
      {"lab_smtp_from_email", "Correo remitente"}, {"lab_mail_to", "Para"}, {"lab_mail_cc", "CC"},
      {"lab_mail_bcc", "CCO"},              {"tls_chk", "Usar TLS"},         {"copy_chk", "Enviar copia al remitente"},
      {"subj_lab", "Asunto"},               {"body_lab", "Cuerpo"},          {"btn_save", "Guardar"},
      {"btn_test", "Probar conexión"},      {"header", ""}};
  // at() throws for a key that is not there, so a missing widget is reported instead of an empty
  // entry being added to the map.
  for (const auto& [name, text] : texts) EXPECT_EQ(s.text(d->_ui.at(name)), text) << name;
  EXPECT_EQ(s.text(d->btn_send_manual), "Enviar correo");
  // Seen from left to right: "Enviar correo", "Probar conexión", "Guardar".
  auto form_entry = [&](int row) {
    // These entries are looked up by their cell: the frame is the parent of the port label, and
    // the entries stand in its column 1.
    return in.call({"grid", "slaves", in.call({"winfo", "parent", d->_ui["lab_smtp_port"]}), "-row",
                    std::to_string(row), "-column", "1"});
  };
  // Positions relative to the screen can be compared even between widgets with different parents.
  auto x_of = [&](const std::string& w) { return std::stoi(in.call({"winfo", "rootx", w})); };
  EXPECT_LT(x_of(d->btn_send_manual), x_of(d->_ui["btn_test"]));
  EXPECT_LT(x_of(d->_ui["btn_test"]), x_of(d->_ui["btn_save"]));
  // Every control is on screen whole, also on the small one, with both state labels filled.
  std::vector<std::string> many;
  // Twelve files make the attachment list long and fill its label; the signature label is already
  // filled from the settings. That is the tightest case for the space on the small screen.
  for (int i = 0; i < 12; ++i) many.push_back("/tmp/adjunto" + std::to_string(i) + ".pdf");
  s.prompts->file_answers.push_back(many);
  in.call({d->btn_attach, "invoke"});
  in.update();
  EXPECT_EQ(s.text(d->lbl_attach), "📎 12 adjuntos");
  // The edges are in screen coordinates too, to match the rootx and rooty of the controls below.
  const int win_bottom = std::stoi(in.call({"winfo", "rooty", d->top})) + std::stoi(in.call({"winfo", "height", d->top}));
  const int win_right = std::stoi(in.call({"winfo", "rootx", d->top})) + std::stoi(in.call({"winfo", "width", d->top}));
  for (const auto& w : {d->btn_send_manual, d->_ui["btn_save"], d->_ui["btn_test"], d->btn_attach, d->btn_remove_attach,
                        d->btn_signature, d->cmb_signature_size, d->lbl_attach, d->lbl_signature, d->body_text,
                        d->to_entry, form_entry(5)}) {
    EXPECT_EQ(in.call({"winfo", "ismapped", w}), "1") << w;
    // Entries and the body may be narrower than asked for; nothing else is cut short.
    if (w != d->to_entry && w != d->body_text) {
      // Tk gives a widget less than its requested width when space runs out, and its text is then
      // cut off.
      EXPECT_GE(std::stoi(in.call({"winfo", "width", w})), std::stoi(in.call({"winfo", "reqwidth", w}))) << w;
    }
    EXPECT_LE(std::stoi(in.call({"winfo", "rooty", w})) + std::stoi(in.call({"winfo", "height", w})), win_bottom) << w;
    EXPECT_LE(std::stoi(in.call({"winfo", "rootx", w})) + std::stoi(in.call({"winfo", "width", w})), win_right) << w;
  }

  // Field widths and body height.
  for (const auto& e : {d->to_entry, d->cc_entry, d->bcc_entry, d->subject_entry})
    EXPECT_EQ(in.call({e, "cget", "-width"}), p.right_width);
  // Six entries stand in rows 0 to 5; row 3 is the password, masked with "*".
  for (int row = 0; row < 6; ++row) EXPECT_EQ(in.call({form_entry(row), "cget", "-width"}), p.left_width);
  EXPECT_EQ(in.call({form_entry(3), "cget", "-show"}), "*");
  EXPECT_EQ(in.call({d->body_text, "cget", "-height"}), p.body_lines);

  // Values from the file.
  EXPECT_EQ(in.get_var(d->v_host), "mail.example.org");
  EXPECT_EQ(in.get_var(d->v_port), "587");
  EXPECT_EQ(in.get_var(d->v_pass), "clave secreta");
  // A name stored as empty stays empty; the default name is filled in only when the key is absent.
  EXPECT_EQ(in.get_var(d->v_from_name), "");
  EXPECT_EQ(in.get_var(d->v_tls), "0");
  EXPECT_EQ(in.get_var(d->v_copy_sender), "1");  // absent: on
  EXPECT_EQ(in.get_var(d->v_subj), "Hola");
  EXPECT_EQ(in.get_var(d->v_to), "");
  EXPECT_EQ(in.get_var(d->signature_size), "Grande");
  EXPECT_EQ(d->body_contents(), "Línea 1\nLínea 2\n");  // the preview's line break
  EXPECT_EQ(s.text(d->lbl_signature), "🖼 Firma cargada");
  // "Grande" is a fixed box of 320 x 115. The 60 x 30 picture is stretched to fill it, without
  // keeping its proportions.
  EXPECT_EQ(in.call({"image", "width", d->signature_preview}), "320");
  EXPECT_EQ(in.call({"image", "height", d->signature_preview}), "115");
  EXPECT_EQ(in.split_list(in.call({d->body_text, "image", "names"})).size(), 1u);
  in.update();
  testsupport::screenshot(p.compact ? "smtp_dialog_1366x768.png" : "smtp_dialog_1920x1080.png");
}

// The generator gives the cases plain names, since googletest allows only letters, digits and
// underscores there.
INSTANTIATE_TEST_SUITE_P(Screens, DialogLayout,
                         ::testing::Values(LayoutCase{1366, 768, true, "980x696+193+36", "760 430", "42", "62", "12"},
                                           LayoutCase{1920, 1080, false, "1120x760+400+160", "820 460", "55", "85",
                                                      "20"}),
                         [](const auto& info) { return info.param.compact ? "Compact" : "Normal"; });

TEST(SmtpDialog, OpeningWithoutSettingsFileCreatesTheFilledInKeys) {
  Screen s(1366, 768);
  auto d = s.open();
  // Closed without saving, so whatever is in the file was written by opening the dialog.
  d.reset();
  // Items are compared as a list to fix their order as well. The copy and signature keys are not
  // among them; they are first written by "Guardar".
  EXPECT_EQ(py_settings(s.settings_file(), "list(d.items())"),
            "[('mail_subject_es', 'Notificación'), ('mail_body_es', 'Adjunto encontrará el archivo solicitado.'), "
            "('mail_custom_es', False), ('smtp_host', ''), ('smtp_port', 465), ('smtp_user', ''), ('smtp_pass', ''), "
            "('from_name', 'KOLVENTRA'), ('from_email', ''), ('use_tls', True)]");
  EXPECT_TRUE(s.prompts->shown.empty());
}

// The TLS toggle reads "use_tls" as every sender does: a stored null is on,
// and so is the key's absence; false is off.
TEST(SmtpDialog, TlsToggleReadsUseTlsAsTheSendersDo) {
  Screen s(1366, 768);
  fs::create_directories(s.settings_file().parent_path());
  // Each pass rewrites the file and opens a new dialog, which is closed at the end of the pass.
  for (const auto& [stored, shown] : std::vector<std::pair<std::string, std::string>>{
           {R"({"use_tls": null})", "1"}, {R"({"use_tls": false})", "0"}, {R"({"use_tls": true})", "1"}}) {
    s.write_settings(stored);
    // The senders' function and the toggle are held to the same expected value, so the two cannot
    // drift apart unnoticed.
    EXPECT_EQ(shell::use_tls_setting(nlohmann::ordered_json::parse(stored)), shown == "1") << stored;
    auto d = s.open();
    EXPECT_EQ(s.in.get_var(d->v_tls), shown) << stored;
  }
}

TEST(SmtpDialog, SaveStoresProtectedPasswordAndKeepsOtherKeysInOrder) {
  Screen s(1920, 1080);
  fs::create_directories(s.settings_file().parent_path());
  s.write_settings(R"({"aaa_first": 1, "smtp_pass": "viejo plano", "security_enabled": true,
    "mail_body_es": "x", "zzz_last": "fin"})");
  auto d = s.open();
  auto& in = s.in;
  // The old plain password is shown as it is.
  EXPECT_EQ(in.get_var(d->v_pass), "viejo plano");
  // Another writer adds a key while the dialog is open.
  auto r = python("import json,sys\np=sys.argv[1]\nd=json.load(open(p))\nd['later']='x'\n"
                  "json.dump(d,open(p,'w'),indent=2,ensure_ascii=False)",
                  {s.settings_file().string()});
  ASSERT_EQ(r.status, 0) << r.err;

  // The spaces around the values tell which fields are trimmed: host, port, user, sender address
  // and subject are, the password is not.
  in.set_var(d->v_host, "  smtp.example.org ");
  in.set_var(d->v_port, " 587 ");
  in.set_var(d->v_user, " bob ");
  in.set_var(d->v_pass, " s3cret ");
  in.set_var(d->v_from_email, " yo@example.org ");
  in.set_var(d->v_subj, " Asunto ");
  in.set_var(d->v_copy_sender, "0");
  in.call({d->body_text, "delete", "1.0", "end"});
  // Only the line breaks at the end should go; the blank line in the middle and the indent before
  // "fin" belong to the text.
  in.call({d->body_text, "insert", "1.0", "Hola\n\n  fin\n\n\n"});
  in.call({d->_ui["btn_save"], "invoke"});

  ASSERT_EQ(s.prompts->shown.size(), 1u);
  EXPECT_EQ(s.prompts->shown[0].kind, "info");
  EXPECT_EQ(s.prompts->shown[0].title, "Listo");
  EXPECT_EQ(s.prompts->shown[0].message, "Configuración Email/SMTP guardada.");
  const auto file = s.settings_file();
  // The order shows how the file grew: its own five keys, the eight filled in on opening, "later"
  // from the other writer, and three added by saving. That "later" is kept means that saving
  // merges into the file as it is now, not as it was when the dialog opened.
  EXPECT_EQ(py_settings(file, "list(d)"),
            "['aaa_first', 'smtp_pass', 'security_enabled', 'mail_body_es', 'zzz_last', 'mail_subject_es', "
            "'mail_custom_es', 'smtp_host', 'smtp_port', 'smtp_user', 'from_name', 'from_email', 'use_tls', 'later', "
            "'send_copy_sender', 'signature_image', 'signature_size']");
  EXPECT_EQ(py_settings(file, "[d['aaa_first'], d['security_enabled'], d['zzz_last'], d['later']]"),
            "[1, True, 'fin', 'x']");
  // The port is saved as a number although the field holds text, and the TLS and copy switches as
  // booleans. "mail_custom_es" is True after a save, while a fresh file starts with False.
  EXPECT_EQ(py_settings(file, "[d['smtp_host'], d['smtp_port'], d['smtp_user'], d['from_email'], d['use_tls'], "
                              "d['send_copy_sender'], d['mail_subject_es'], d['mail_body_es'], d['mail_custom_es'], "
                              "d['signature_image'], d['signature_size']]"),
            "['smtp.example.org', 587, 'bob', 'yo@example.org', True, False, 'Asunto', 'Hola\\n\\n  fin', True, '', "
            "'Mediana']");
  // The password is stored only in protected form, and opens to what was typed.
  std::string stored = py_settings(file, "d['smtp_pass']");
  // The whole raw file is searched, so a plain copy under another key would be found too.
  EXPECT_EQ(testsupport::read_file(file).find("s3cret"), std::string::npos);
  EXPECT_TRUE(shell::is_protected_password(stored));
  // The spaces at both ends come back, as they may be part of a password.
  EXPECT_EQ(shell::unprotect_password(stored), " s3cret ");

  // An empty port is stored as empty text; "abc" warns and writes nothing.
  in.set_var(d->v_port, "  ");
  in.call({d->_ui["btn_save"], "invoke"});
  // repr() keeps the quotes, so an empty text is told apart from None or a number.
  EXPECT_EQ(py_settings(file, "repr(d['smtp_port'])"), "''");
  // Kept to show that the refused saves below leave the content unchanged.
  const std::string before = testsupport::read_file(file);
  in.set_var(d->v_port, "abc");
  in.call({d->_ui["btn_save"], "invoke"});
  // The boxes add up over the test: two confirmations and this warning, which is therefore number
  // 2 counting from 0.
  ASSERT_EQ(s.prompts->shown.size(), 3u);
  EXPECT_EQ(s.prompts->shown[2].kind, "warning");
  EXPECT_EQ(s.prompts->shown[2].title, "Atención");
  EXPECT_EQ(s.prompts->shown[2].message, "El puerto SMTP debe ser numérico.");
  EXPECT_EQ(testsupport::read_file(file), before);
  // Whole but past 64 bits: out of range, and nothing written either.
  in.set_var(d->v_port, "99999999999999999999");
  in.call({d->_ui["btn_save"], "invoke"});
  // Digits alone do not get the "numérico" warning, even when they do not fit an integer type; the
  // message repeats them as typed.
  ASSERT_EQ(s.prompts->shown.size(), 4u);
  EXPECT_EQ(s.prompts->shown[3].message,
            "El puerto SMTP 99999999999999999999 está fuera del rango válido (0 a 65535).");
  EXPECT_EQ(testsupport::read_file(file), before);
}

TEST(SmtpDialog, FailedSaveShowsTheErrorNotTheConfirmation) {
  Screen s(1366, 768);
  auto d = s.open();
  // A folder where the file should be: the write cannot replace it.
  fs::remove(s.settings_file());
  // The entry inside keeps the folder from being empty, so a plain delete could not clear it out
  // of the way either.
  fs::create_directories(s.settings_file() / "blocker");
  s.in.call({d->_ui["btn_save"], "invoke"});
  ASSERT_EQ(s.prompts->shown.size(), 1u);
  EXPECT_EQ(s.prompts->shown[0].kind, "error");
  EXPECT_EQ(s.prompts->shown[0].title, "Error");
  EXPECT_NE(s.prompts->shown[0].message.find("No se pudo guardar"), std::string::npos)
      << s.prompts->shown[0].message;
  EXPECT_EQ(s.prompts->count("info"), 0u);
}

TEST(SmtpDialog, SignatureChoiceSizesAndDeleteKey) {
  Screen s(1920, 1080);
  const fs::path sig = s.home.path() / "logo.png";
  write_picture(sig, 90, 40);
  auto d = s.open();
  auto& in = s.in;
  // The size in force when no setting names one, "Mediana".
  EXPECT_EQ(d->signature_width, 250);
  EXPECT_EQ(d->signature_height, 90);

  // The answer is queued before the click, because the file prompt takes it while the button's
  // command runs.
  s.prompts->file_answers.push_back({sig.string()});
  in.call({d->btn_signature, "invoke"});
  EXPECT_EQ(d->signature_image, sig.string());
  EXPECT_EQ(s.text(d->lbl_signature), "🖼 Firma cargada");
  EXPECT_EQ(in.call({"image", "width", d->signature_preview}), "250");
  EXPECT_EQ(in.call({"image", "height", d->signature_preview}), "90");

  // Two size changes: three line breaks in all, the last preview in the last size.
  for (const char* size : {"Pequeña", "Grande"}) {
    in.set_var(d->signature_size, size);
    // Changing the variable does not raise this event; Tk sends it when a user picks from the
    // list, so it is generated by hand.
    in.call({"event", "generate", d->cmb_signature_size, "<<ComboboxSelected>>"});
  }
  // One break comes from choosing the picture and one from each of the two size changes.
  EXPECT_EQ(d->body_contents(), "Adjunto encontrará el archivo solicitado.\n\n\n");
  // A size change adds a new preview and leaves the earlier ones in the editor.
  EXPECT_EQ(in.split_list(in.call({d->body_text, "image", "names"})).size(), 3u);
  EXPECT_EQ(in.call({"image", "width", d->signature_preview}), "320");
  EXPECT_EQ(in.call({"image", "height", d->signature_preview}), "115");
  // The editor ends with the newest preview.
  auto dump = in.split_list(in.call({d->body_text, "dump", "-image", "1.0", "end"}));
  // The dump gives a key, a name and an index for an image, so three images make nine elements;
  // element 7 is the name of the last one and element 8 its index.
  ASSERT_EQ(dump.size(), 9u);
  // Tk keeps a line break of its own at the end of the text, at "end-1c", so "end-2c" is the last
  // real position. The picture stands there, after its line break.
  EXPECT_EQ(dump[8], in.call({d->body_text, "index", "end-2c"}));
  EXPECT_EQ(in.call({d->body_text, "image", "cget", dump[7], "-image"}), d->signature_preview);
  // A name outside the table leaves the preview size as it was (and renders once more).
  in.set_var(d->signature_size, "Enorme");
  d->on_signature_size_changed();
  EXPECT_EQ(d->signature_width, 320);
  EXPECT_EQ(in.call({"image", "width", d->signature_preview}), "320");

  // Delete in the subject field edits the subject only: the signature stays,
  // and "Guardar" keeps storing it.
  in.set_var(d->v_subj, "Hola");
  // With the cursor before the first letter, Delete removes the "H" and leaves "ola".
  in.call({d->subject_entry, "icursor", "0"});
  // Key events go to the widget with the focus, and no window manager runs here to give it, so it
  // is forced.
  in.call({"focus", "-force", d->subject_entry});
  in.update();
  in.call({"event", "generate", d->subject_entry, "<KeyPress-Delete>", "-when", "now"});
  in.update();
  EXPECT_EQ(in.get_var(d->v_subj), "ola");
  EXPECT_EQ(d->signature_image, sig.string());
  EXPECT_EQ(s.text(d->lbl_signature), "🖼 Firma cargada");
  EXPECT_EQ(s.prompts->count("info"), 0u);
  in.call({d->_ui["btn_save"], "invoke"});
  // Read from the file again, to see what was saved and not only what the dialog holds.
  EXPECT_EQ(shell::load_settings("Varlinde")["signature_image"], sig.string());
  // Delete with the focus outside a text field removes the signature.
  in.call({"focus", "-force", d->btn_attach});
  in.update();
  in.call({"event", "generate", d->btn_attach, "<KeyPress-Delete>", "-when", "now"});
  in.update();
  EXPECT_EQ(d->signature_image, "");
  EXPECT_EQ(s.text(d->lbl_signature), "");
  ASSERT_NE(s.prompts->last("info"), nullptr);
  EXPECT_EQ(s.prompts->last("info")->title, "Firma");
  EXPECT_EQ(s.prompts->last("info")->message, "Firma eliminada. Pulse Guardar para conservar el cambio.");
  // A second Delete has no signature to remove.
  const size_t infos = s.prompts->count("info");
  // The number of boxes must not change, as a repeated message would mean that the key still
  // acted.
  in.call({"event", "generate", d->btn_attach, "<KeyPress-Delete>", "-when", "now"});
  EXPECT_EQ(s.prompts->count("info"), infos);

  // A file that is no image: the path and the label stay, no preview is added.
  const fs::path bad = s.home.path() / "roto.png";
  testsupport::write_file(bad, "no soy una imagen");
  s.prompts->file_answers.push_back({bad.string()});
  in.call({d->btn_signature, "invoke"});
  EXPECT_EQ(d->signature_image, bad.string());
  EXPECT_EQ(s.text(d->lbl_signature), "🖼 Firma cargada");
  // Three previews from the choice and the two sizes, one from the unknown size name, and none
  // from the unreadable file.
  EXPECT_EQ(in.split_list(in.call({d->body_text, "image", "names"})).size(), 4u);
}

TEST(SmtpDialog, AttachmentListRowsAndLabels) {
  Screen s(1366, 768);
  auto d = s.open();
  auto& in = s.in;
  // The rows are asked for anew on every call, since the list is rebuilt when an attachment is
  // added or removed and older paths may be stale.
  auto rows = [&] { return in.split_list(in.call({"winfo", "children", d->attachments_list})); };
  // One queued answer is used up by each click below. The second repeats a path from the first to
  // test for duplicates.
  s.prompts->file_answers.push_back({"/tmp/a/informe.pdf", "/tmp/b/informe.pdf"});
  s.prompts->file_answers.push_back({"/tmp/a/informe.pdf", "/tmp/c/foto ñ.jpg"});
  s.prompts->file_answers.push_back({});  // cancelled
  for (int i = 0; i < 3; ++i) in.call({d->btn_attach, "invoke"});
  // Duplicates are judged by the full path: both files named informe.pdf stay, while the repeated
  // /tmp/a/informe.pdf is added once, so 2 + 2 - 1 = 3.
  EXPECT_EQ(d->attachments, (std::vector<std::string>{"/tmp/a/informe.pdf", "/tmp/b/informe.pdf", "/tmp/c/foto ñ.jpg"}));
  EXPECT_EQ(s.text(d->lbl_attach), "📎 3 adjuntos");
  ASSERT_EQ(rows().size(), 3u);
  // The row shows the file name without its folder.
  EXPECT_EQ(s.text(rows()[2] + ".name"), "📄 foto ñ.jpg");

  // The row's own button removes its entry; then the next rebuild's buttons still work.
  in.call({rows()[0] + ".remove", "invoke"});
  EXPECT_EQ(d->attachments, (std::vector<std::string>{"/tmp/b/informe.pdf", "/tmp/c/foto ñ.jpg"}));
  // The second row goes first, so the one left is still at index 0 for the next line.
  in.call({rows()[1] + ".remove", "invoke"});
  in.call({rows()[0] + ".remove", "invoke"});
  EXPECT_TRUE(d->attachments.empty());
  EXPECT_EQ(s.text(d->lbl_attach), "📎 0 adjuntos");
  // The index lies past the end of a list that is already empty.
  d->remove_attachment(5);  // ignored
  s.prompts->file_answers.push_back({"/tmp/a/x.txt"});
  in.call({d->btn_attach, "invoke"});
  in.call({d->btn_remove_attach, "invoke"});
  EXPECT_TRUE(d->attachments.empty());
  EXPECT_TRUE(rows().empty());
  // Clearing the list with its button also empties the label, whereas removing the rows one by one
  // ends at "0 adjuntos".
  EXPECT_EQ(s.text(d->lbl_attach), "");
}

TEST(SmtpDialog, LongAttachmentNameKeepsTheMessageSection) {
  Screen s(1366, 768);
  auto d = s.open();
  auto& in = s.in;
  // The width as laid out, which is current only after the events have been run; hence the update
  // before each round of measuring.
  auto width = [&](const std::string& w) { return std::stoi(in.call({"winfo", "width", w})); };
  in.update();
  // Taken before the file is added, as the measure for the comparison afterwards.
  const int to_width = width(d->to_entry), panel = width(d->attachments_list);
  s.prompts->file_answers.push_back(
      {"/tmp/a/Informe_final_de_participacion_del_curso_de_excel_avanzado_edicion_2026_grupo_B_definitivo.pdf"});
  in.call({d->btn_attach, "invoke"});
  in.update();
  // The name wraps inside the panel; the fields on the right keep their width.
  EXPECT_EQ(width(d->to_entry), to_width);
  EXPECT_EQ(width(d->attachments_list), panel);
  const std::string row = in.split_list(in.call({"winfo", "children", d->attachments_list})).at(0);
  EXPECT_EQ(in.call({"winfo", "ismapped", row + ".remove"}), "1");
  // At less than its requested width the button would be mapped but cut off.
  EXPECT_GE(width(row + ".remove"), std::stoi(in.call({"winfo", "reqwidth", row + ".remove"})));
  EXPECT_LE(width(row + ".name"), panel);
}

TEST(SmtpDialog, ToolTipsOfTheMailTools) {
  Screen s(1366, 768);
  auto d = s.open();
  auto& in = s.in;
  // The tips share one path, so a tip has to be gone before the next widget can be tested.
  const std::string tip = d->top + ".tooltip";
  for (const auto& [w, text] : std::vector<std::pair<std::string, std::string>>{
           {d->btn_attach, "Adjuntar archivos"},
           {d->btn_remove_attach, "Eliminar todos los adjuntos"},
           {d->btn_signature, "Seleccionar firma de correo"},
           {d->cmb_signature_size, "Tamaño de la firma"}}) {
    in.call({"event", "generate", w, "<Enter>"});
    // The tip does not come up at once. The event loop runs until it exists, for at most 3000 ms.
    EXPECT_TRUE(in.process_until([&] { return in.widget_exists(tip); }, 3000)) << text;
    EXPECT_EQ(s.text(tip + ".l"), text);
    in.call({"event", "generate", w, "<Leave>"});
    in.update();
    EXPECT_FALSE(in.widget_exists(tip));
  }
}

TEST(SmtpDialog, SidebarCommandWaitsUntilTheDialogCloses) {
  Screen s(1366, 768);
  REZoreRavuzur w(s.in);
  s.in.update();
  std::string seen;
  // Scheduled before the command, which does not return while the dialog is open; the callback
  // runs from the event loop inside it.
  s.in.after(300, [&] {
    // The dialog's path is not known from here, so it is found by its class and title. Destroying
    // it is what lets the waiting command go on.
    for (const auto& child : s.in.split_list(s.in.call({"winfo", "children", "."})))
      if (s.in.call({"winfo", "class", child}) == "Toplevel" &&
          s.in.call({"wm", "title", child}) == "Email / SMTP") {
        seen = child;
        s.in.call({"destroy", child});
      }
  });
  w.open_smtp_dialog();
  // Filled only if the dialog was really open while the command was waiting.
  EXPECT_FALSE(seen.empty());
  EXPECT_FALSE(s.in.widget_exists(seen));
}

TEST(SignaturePreview, LanczosMatchesPillow) {
  testsupport::TempDir dir;
  struct Case {
    int src_w, src_h, w, h;
  };
  // The three cases enlarge, shrink to less than half, and shrink only slightly, so the filter is
  // tested with different widths of support.
  for (const Case& c : {Case{97, 41, 250, 90}, Case{400, 150, 180, 65}, Case{333, 120, 320, 115}}) {
    const fs::path src = dir / "src.png", ref = dir / "ref.raw";
    write_picture(src, c.src_w, c.src_h);
    auto r = python("import sys\nfrom PIL import Image\n"
                    "open(sys.argv[2],'wb').write(Image.open(sys.argv[1]).resize((int(sys.argv[3]),int(sys.argv[4])),"
                    "Image.LANCZOS).tobytes())",
                    {src.string(), ref.string(), std::to_string(c.w), std::to_string(c.h)});
    ASSERT_EQ(r.status, 0) << r.err;
    auto ours = mail::load_signature_preview(src, c.w, c.h);
    std::string theirs = testsupport::read_file(ref);
    ASSERT_EQ(ours.width, c.w);
    ASSERT_EQ(ours.height, c.h);
    // Both are RGBA with four bytes to a pixel, 250 * 90 * 4 = 90000 in the first case. The loop
    // below relies on equal sizes.
    ASSERT_EQ(theirs.size(), ours.pixels.size());
    // Compared premultiplied: colour under a clear pixel carries no meaning.
    double worst = 0;
    for (size_t i = 0; i < theirs.size(); i += 4) {
      // The fourth byte of a pixel is its alpha. The bytes from the file are cast because char may
      // be signed, and 200 would then read as -56.
      const double ta = static_cast<unsigned char>(theirs[i + 3]), oa = ours.pixels[i + 3];
      worst = std::max(worst, std::abs(ta - oa));
      for (int k = 0; k < 3; ++k)
        worst = std::max(worst, std::abs(static_cast<unsigned char>(theirs[i + k]) * ta / 255 -
                                         ours.pixels[i + k] * oa / 255));
    }
    // Two steps out of 255 are left for rounding, for alpha and for weighted colour alike. A
    // colour difference of 3 under alpha 128 counts as 3 * 128 / 255, about 1.5.
    EXPECT_LE(worst, 2.0) << c.src_w << "x" << c.src_h << " -> " << c.w << "x" << c.h;
  }
  // A missing file raises an exception instead of giving an empty picture.
  EXPECT_THROW(mail::load_signature_preview(dir / "missing.png", 10, 10), std::runtime_error);
}

}  // namespace

// Under a window manager the result boxes of "Guardar" and "Probar conexión"
// stand above the dialog: they belong to it. A box stacked below would hold
// the grab out of sight and the dialog would look frozen.
struct ScreenSize {
  int w, h;
};
class DialogBoxesUnderWindowManager : public testing::TestWithParam<ScreenSize> {};

TEST_P(DialogBoxesUnderWindowManager, StandAboveTheDialog) {
  const ScreenSize size = GetParam();
  {
    SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h));
    testsupport::TempHome home;
    testsupport::Xvfb x(size.w, size.h);
    testsupport::TempDir logs;
    // Started after the X server it manages and declared after it, so it is also stopped first.
    mailtest::Process wm({"openbox", "--sm-disable"}, logs / "openbox.log");
    bool managed = false;
    // A window manager announces itself with this property on the root window. It is awaited for
    // up to 100 * 50 ms = 5 s, because windows opened earlier would not yet be managed.
    for (int i = 0; i < 100 && !managed; ++i) {
      managed = testsupport::run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).out.find("window id") !=
                std::string::npos;
      if (!managed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(managed) << testsupport::read_file(logs / "openbox.log");
    mailtest::SmtpPeer peer;
    ASSERT_TRUE(peer.started()) << peer.log();

    tk::Interp in(true);
    tk::apply_yeti_theme(in);
    // Real Tk boxes and not scripted answers, since only real windows have a stacking order.
    tk::set_prompts(tk::make_tk_prompts(in));
    mail::SMTPDialog d(in, ".", [] { return std::string("es"); }, "Varlinde");
    in.set_var(d.v_host, "127.0.0.1");
    in.set_var(d.v_port, std::to_string(peer.port()));
    in.set_var(d.v_tls, "0");
    // About one second of events, 40 * 25 ms, for the window manager to map and place the dialog.
    for (int i = 0; i < 40; ++i) {
      in.update();
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // Out-of-range ports are refused at "Guardar" with the run's words, in a
    // box of the dialog like the others.
    struct Press {
      const char* button;
      std::string port, says;
    };
    const std::string port = std::to_string(peer.port());
    // The refused ports come first, so the stored value must still be the default while they are
    // pressed; the first valid save then replaces it, and the connection test follows.
    for (const Press& p : std::vector<Press>{
             {"btn_save", "-1", "El puerto SMTP -1 está fuera del rango válido (0 a 65535)."},
             {"btn_save", "70000", "El puerto SMTP 70000 está fuera del rango válido (0 a 65535)."},
             {"btn_save", "1000000000", "El puerto SMTP 1000000000 está fuera del rango válido (0 a 65535)."},
             {"btn_save", "99999999999999999999",
              "El puerto SMTP 99999999999999999999 está fuera del rango válido (0 a 65535)."},
             {"btn_save", port, "Configuración Email/SMTP guardada."},
             {"btn_test", port, "Conexión SMTP exitosa."}}) {
      const char* button = p.button;
      SCOPED_TRACE(std::string(button) + " " + p.port);
      in.set_var(d.v_port, p.port);
      std::string order, box, message;
      // Once the box is up: the stacking order of the toplevels, then its OK.
      std::function<void(int)> look = [&](int tries) {
        // A box of the main window is looked for as well. It would be closed like the other, so
        // that a wrong parent fails the check below instead of leaving the test waiting.
        for (const std::string& w : {d.top + ".__tk__messagebox", std::string(".__tk__messagebox")})
          if (in.call({"winfo", "exists", w}) == "1" && in.call({"winfo", "ismapped", w}) == "1") box = w;
        if (box.empty() && tries > 0) {
          // Looks again every 100 ms, up to 50 times. The counter is copied because this call has
          // returned by the time the callback runs.
          in.after(100, [&look, tries] { look(tries - 1); });
          return;
        }
        // A mapped box may not be in its final place yet, so the window manager gets another 300
        // ms before the order is read.
        in.after(300, [&] {
          // The order and the text must be read before OK is pressed, because that destroys the
          // box.
          order = in.call({"wm", "stackorder", "."});
          if (!box.empty()) {
            message = in.call({box + ".msg", "cget", "-text"});
            in.call({box + ".ok", "invoke"});
          }
        });
      };
      // Scheduled before the button is pressed: the box holds up that call in its own event loop,
      // and only this callback closes it.
      in.after(200, [&] { look(50); });
      in.call({d._ui.at(button), "invoke"});
      // Tk names the box after its parent, so the path shows that it belongs to the dialog and not
      // to the main window.
      ASSERT_EQ(box, d.top + ".__tk__messagebox") << order;
      const auto stack = in.split_list(order);
      // wm stackorder lists the windows from lowest to highest, so a larger position means nearer
      // to the top.
      const auto pos = [&](const std::string& w) { return std::find(stack.begin(), stack.end(), w) - stack.begin(); };
      EXPECT_LT(pos(d.top), pos(box)) << order;
      // Only the start of the message is compared.
      EXPECT_EQ(message.rfind(p.says, 0), 0u) << message;
      // A refused port leaves the stored one (the default of the opening).
      if (p.says.starts_with("El puerto")) {
        EXPECT_EQ(shell::load_settings("Varlinde")["smtp_port"], 465);
      }
    }
    // Only the valid port was stored.
    EXPECT_EQ(shell::load_settings("Varlinde")["smtp_port"], peer.port());
    // These prompts work through the local interpreter, so they are withdrawn before it goes away.
    tk::set_prompts(nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Screens, DialogBoxesUnderWindowManager,
                         testing::Values(ScreenSize{1366, 768}, ScreenSize{1920, 1080}),
                         [](const auto& p) { return std::to_string(p.param.w) + "x" + std::to_string(p.param.h); });
