// Preparing a sending run, the parts without a window: the PDF lookup, the
// accent question and the settings read before a run.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include <nlohmann/json.hpp>

#include "mail/send_run.h"
#include "shell/plain_mail.h"
#include "shell/settings.h"
#include "support/support.h"

namespace fs = std::filesystem;

namespace {

void touch(const fs::path& p) { testsupport::write_file(p, "%PDF-1.4\n%%EOF\n"); }

// Only the path matters to the accent tests; the file itself need not exist.
mail::MailRecipient entry_with_pdf(const fs::path& pdf) {
  mail::MailRecipient r;
  r.email = "a@b.co";
  r.pdf = pdf;
  return r;
}

}  // namespace

TEST(SendRunPdfLookup, ExactNameWinsThenNameOrderAndNoOtherPersonsDocument) {
  testsupport::TempDir d;
  for (const char* f : {"Ana.pdf", "Anabel.pdf", "Ana [2].pdf", "Ana 2.pdf", "Jose Perez (1).pdf", "ANA GARCIA.PDF",
                        "SIN_NOMBRE.pdf", "Anaïs.pdf", "Luis (2).pdf", "Berta.txt", "Eva.pdf.txt"})
    touch(d / f);
  // A folder bearing the exact name must be passed over, so Luis gets the file Luis (2).pdf.
  fs::create_directory(d / "Luis.pdf");
  // Without an exact file: the first fitting name in name order.
  testsupport::TempDir e;
  // The blank sorts before the dot and the underscore, so Ana (1).PDF comes first among these
  // names. Its upper-case ending fits as well.
  for (const char* f : {"Ana_2024.pdf", "Anabel.pdf", "Ana (1).PDF", "Ana.backup.pdf"}) touch(e / f);

  // The name is trimmed and compared without regard to case or accents, and an empty one looks for
  // SIN_NOMBRE. A part of a name finds nothing, so An and Anab get no document, and the asterisk
  // is no wildcard. Eva fails because her file ends in .txt.
  struct Case {
    const fs::path* folder;
    const char* raw;
    const char* expected;  // "" for none
  } cases[] = {
      {&d.path(), "Ana", "Ana.pdf"},
      {&d.path(), "  Ana ", "Ana.pdf"},
      {&e.path(), "Ana", "Ana (1).PDF"},
      {&e.path(), "ana", "Ana (1).PDF"},
      {&d.path(), "Ana [2]", "Ana [2].pdf"},
      {&d.path(), "José Pérez", "Jose Perez (1).pdf"},
      {&d.path(), "ana garcia", "ANA GARCIA.PDF"},
      {&d.path(), "", "SIN_NOMBRE.pdf"},
      {&d.path(), "Luis", "Luis (2).pdf"},
      {&d.path(), "An", ""},
      {&d.path(), "Anab", ""},
      {&d.path(), "Ana*", ""},
      {&d.path(), "a/b", ""},
      {&d.path(), "Berta", ""},
      {&d.path(), "Eva", ""},
      {&e.path(), "Anabel", "Anabel.pdf"},
  };
  for (const auto& c : cases) {
    auto got = mail::find_participant_pdf(*c.folder, c.raw);
    if (std::string(c.expected).empty())
      EXPECT_FALSE(got) << c.raw << " -> " << (got ? got->string() : "");
    else
      EXPECT_EQ(got ? got->filename().string() : "(none)", c.expected) << c.raw;
  }
  EXPECT_FALSE(mail::find_participant_pdf(d / "missing", "Ana"));
  // The name may be followed by a separator such as the hyphen, but not by a further letter, and ï
  // must count as one although it is not ASCII.
  EXPECT_FALSE(mail::pdf_name_fits("Anaïs.pdf", "Ana"));
  EXPECT_TRUE(mail::pdf_name_fits("Ana-final.pdf", "Ana"));
}

TEST(SendRunAccents, ElevenAccentedListEightAndCountTheRest) {
  testsupport::TempDir d;
  fs::path accented_dir = d / "Año";
  std::vector<mail::MailRecipient> list;
  // An accent in the folder only does not count.
  list.push_back(entry_with_pdf(accented_dir / "Plain.pdf"));
  const char* names[] = {"José.pdf", "Ramón.pdf", "Iñaki.pdf", "Lucía.pdf", "Sofía.pdf", "Andrés.pdf",
                         "Raúl.pdf", "Inés.pdf",  "Óscar.pdf", "Jesús.pdf", "Begoña.pdf"};
  // These take positions 1 to 11, between two plain names at 0 and 12, so the first and last
  // result show that accented_entries returns positions in the list.
  for (const char* n : names) list.push_back(entry_with_pdf(d / n));
  list.push_back(entry_with_pdf(d / "Zoe.pdf"));
  auto accented = mail::accented_entries(list);
  ASSERT_EQ(accented.size(), 11u);
  EXPECT_EQ(accented.front(), 1u);
  EXPECT_EQ(accented.back(), 11u);
  // Of the eleven files eight are listed by name and the remaining three are only counted.
  std::string q = mail::accent_question(list, accented);
  EXPECT_EQ(q,
            "Se encontraron archivos adjuntos cuyo nombre contiene tildes u otros caracteres acentuados:\n\n"
            "• José.pdf\n• Ramón.pdf\n• Iñaki.pdf\n• Lucía.pdf\n• Sofía.pdf\n• Andrés.pdf\n• Raúl.pdf\n• Inés.pdf\n"
            "• ... y 3 archivo(s) más"
            "\n\n¿Deseas enviarlos así, conservando la tilde?\n\nSi eliges No, esos correos NO se enviarán y podrás "
            "quitar la tilde de sus archivos para intentarlo después.");
  // Exactly eight: no count line.
  accented.resize(8);
  EXPECT_EQ(mail::accent_question(list, accented).find("archivo(s) más"), std::string::npos);
}

TEST(SendRunSettings, OneReaderOfTheAccount) {
  using json = nlohmann::ordered_json;
  // The run's port: 0 (none configured) when missing or blank.
  struct Case {
    const char* st;
    int port;
  } ok[] = {{R"({})", 0},          {R"({"smtp_port": ""})", 0},      {R"({"smtp_port": null})", 0},
            {R"({"smtp_port": 465})", 465}, {R"({"smtp_port": " 587 "})", 587}, {R"({"smtp_port": 25.0})", 25}};
  for (const auto& c : ok)
    EXPECT_EQ(mail::run_port(shell::read_smtp_account(json::parse(c.st), shell::PasswordForm::clear)), c.port) << c.st;
  // Refused are text that is no number, a blank inside the digits, a list, and whole numbers
  // outside 0 to 65535.
  for (const char* bad : {R"({"smtp_port": "abc"})", R"({"smtp_port": "58 7"})", R"({"smtp_port": [1]})",
                          R"({"smtp_port": -1})", R"({"smtp_port": 70000})"})
    EXPECT_THROW(mail::run_port(shell::read_smtp_account(json::parse(bad), shell::PasswordForm::clear)),
                 std::runtime_error)
        << bad;
  // Values too large for the usual integer types must reach the range message instead of wrapping.
  // 4294967296 is 2 to the 32nd: cut to 32 bits it would be 0, which here means that no port is
  // configured.
  for (const char* far : {R"({"smtp_port": "99999999999999999999"})", R"({"smtp_port": 99999999999999999999})",
                          R"({"smtp_port": 1e308})", R"({"smtp_port": 4294967296})"}) {
    try {
      mail::run_port(shell::read_smtp_account(json::parse(far), shell::PasswordForm::clear));
      ADD_FAILURE() << far;
    } catch (const std::runtime_error& e) {
      EXPECT_TRUE(std::string(e.what()).ends_with(" está fuera del rango válido (0 a 65535).")) << e.what();
    }
  }
  // The shell's senders take 465 for a missing port and fail on a blank one.
  EXPECT_EQ(shell::read_smtp_account(json::parse("{}")).port, 465);
  // A blank port does not throw at this point: the port stays empty and port_error carries the
  // reason, which leaves the failure to the sender.
  EXPECT_FALSE(shell::read_smtp_account(json::parse(R"({"smtp_port": ""})")).port);
  EXPECT_FALSE(shell::read_smtp_account(json::parse(R"({"smtp_port": ""})")).port_error.empty());

  // Host and user are trimmed, but the password is not, since blanks may belong to it. The sender
  // name is missing on purpose, to show its default.
  const auto a = shell::read_smtp_account(
      json::parse(R"({"smtp_host": " h ", "smtp_user": " u ", "smtp_pass": " p w ", "use_tls": false})"),
      shell::PasswordForm::clear);
  EXPECT_EQ(a.host, "h");
  EXPECT_EQ(a.user, "u");
  EXPECT_EQ(a.password, " p w ");  // as stored, blanks kept
  EXPECT_EQ(a.from_name, "KOLVENTRA");
  EXPECT_FALSE(a.use_tls);
  // use_tls missing or null: TLS stays on.
  EXPECT_TRUE(shell::read_smtp_account(json::parse("{}")).use_tls);
  EXPECT_TRUE(shell::read_smtp_account(json::parse(R"({"use_tls": null})")).use_tls);
}

// ---- "Enviar correos" under Xvfb, with scripted prompts ----
