// The mail keys of the settings store: defaults, the fill-in step and the
// stored form of the SMTP password.
#include "mail/mail_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/secret.h"
#include "support/support.h"

namespace {

using shell::Settings;

Settings stored() { return Settings::parse(testsupport::read_file(shell::settings_path(shell::APP_NAME))); }

TEST(MailSettings, DefaultsAreFreshEachTime) {
  Settings d = mail::smtp_settings_defaults("es");
  EXPECT_EQ(d, Settings({{"smtp_host", ""},
                         {"smtp_port", 465},
                         {"smtp_user", ""},
                         {"smtp_pass", ""},
                         {"from_name", "KOLVENTRA"},
                         {"from_email", ""},
                         {"use_tls", true},
                         {"mail_subject", "Notificación"},
                         {"mail_body", "Adjunto encontrará el archivo solicitado."}}));
  d["smtp_host"] = "cambiado";
  EXPECT_EQ(mail::smtp_settings_defaults("en")["smtp_host"], "");
}

TEST(MailSettings, FillInWithoutAFileCreatesTheDefaults) {
  testsupport::TempHome home;
  Settings conf = mail::get_smtp_conf();
  const Settings file = stored();
  std::vector<std::string> keys;
  for (const auto& [k, v] : file.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"mail_subject_es", "mail_body_es", "mail_custom_es", "smtp_host", "smtp_port",
                                      "smtp_user", "smtp_pass", "from_name", "from_email", "use_tls"}));
  EXPECT_EQ(file["mail_subject_es"], "Notificación");
  EXPECT_EQ(file["mail_body_es"], "Adjunto encontrará el archivo solicitado.");
  EXPECT_EQ(file["mail_custom_es"], false);
  EXPECT_EQ(file["smtp_port"], 465);
  EXPECT_EQ(file["smtp_pass"], "");
  EXPECT_EQ(conf, file);
  for (const char* never : {"send_copy_sender", "signature_image", "signature_size", "signature"})
    EXPECT_FALSE(file.contains(never)) << never;
}

TEST(MailSettings, PresentKeysKeepTheirValues) {
  testsupport::TempHome home;
  Settings st = {{"security_enabled", true}, {"from_name", ""},           {"smtp_port", ""},      {"use_tls", "no"},
                 {"mail_body_es", ""},       {"send_copy_sender", false}, {"signature", "Equipo"}};
  ASSERT_TRUE(shell::save_settings(shell::APP_NAME, st).first);
  Settings loaded = shell::load_settings();
  mail::fill_in_mail_settings(loaded);
  const Settings file = stored();
  EXPECT_EQ(loaded, file);
  EXPECT_EQ(file["security_enabled"], true);
  EXPECT_EQ(file["from_name"], "");
  EXPECT_EQ(file["smtp_port"], "");
  EXPECT_EQ(file["use_tls"], "no");
  EXPECT_EQ(file["mail_body_es"], "");
  EXPECT_EQ(file["send_copy_sender"], false);
  EXPECT_EQ(file["signature"], "Equipo");
  EXPECT_EQ(file["mail_subject_es"], "Notificación");
  EXPECT_EQ(file.begin().key(), "security_enabled");  // order of the object kept, new keys after
}

TEST(MailSettings, PasswordIsStoredProtectedAndReadPlain) {
  testsupport::TempHome home;
  // A file of an earlier version with the password in the clear.
  ASSERT_TRUE(shell::save_settings(shell::APP_NAME, {{"smtp_pass", " vieja clave "}, {"smtp_host", "h"}}).first);
  Settings conf = mail::get_smtp_conf();
  EXPECT_EQ(conf["smtp_pass"], " vieja clave ");
  const std::string on_disk = stored()["smtp_pass"];
  EXPECT_TRUE(shell::is_protected_password(on_disk)) << on_disk;
  EXPECT_EQ(testsupport::read_file(shell::settings_path()).find("vieja clave"), std::string::npos);

  // A second pass leaves the protected form as it is and still reads it.
  Settings again = shell::load_settings();
  mail::fill_in_mail_settings(again);
  EXPECT_EQ(stored()["smtp_pass"], on_disk);
  EXPECT_EQ(mail::plain_smtp_password(again), " vieja clave ");
  EXPECT_EQ(mail::get_smtp_conf()["smtp_pass"], " vieja clave ");
}

// A stored password whose key is damaged (here a FIFO, which once hung the
// dialog) or gone reads as empty; the dialog's and the run's fill-in step
// tell the user it must be typed again, and the next save works.
TEST(MailSettings, APasswordThatCannotBeOpenedIsReported) {
  testsupport::TempHome home;
  ASSERT_TRUE(shell::save_settings(shell::APP_NAME, {{"smtp_pass", shell::protect_password("clave")}}).first);
  const auto key = shell::app_data_dir() / platform::SECRET_KEY_FILE;
  std::filesystem::remove(key);
  ASSERT_EQ(::mkfifo(key.c_str(), 0600), 0);
  const auto r = testsupport::in_child([&] {
    std::string notice;
    Settings conf = mail::get_smtp_conf(shell::APP_NAME, &notice);
    if (conf["smtp_pass"] != "") return 1;
    if (!notice.starts_with("La clave de protección de contraseñas estaba dañada: se guardó aparte como \"" +
                            key.string() + ".corrupt-") ||
        !notice.ends_with("\" y se creó una nueva. La contraseña SMTP guardada ya no se puede leer. Escríbela de "
                          "nuevo en la configuración de correo y pulsa «Guardar»."))
      return 2;
    // Asked again, the key is sound but not the one it was sealed with.
    notice.clear();
    mail::get_smtp_conf(shell::APP_NAME, &notice);
    if (notice != "La contraseña SMTP guardada no se puede leer: se guardó con una clave de protección que ya no "
                  "está. Escríbela de nuevo en la configuración de correo y pulsa «Guardar».")
      return 3;
    // Typed again and saved: it reads, and nothing is said.
    if (!shell::save_settings(shell::APP_NAME, {{"smtp_pass", shell::protect_password("nueva")}}).first) return 4;
    notice.clear();
    if (mail::get_smtp_conf(shell::APP_NAME, &notice)["smtp_pass"] != "nueva" || !notice.empty()) return 5;
    return 0;
  }, 20);
  EXPECT_EQ(r.status, 0);
}

TEST(MailSettings, FailedFillInSaveIsReported) {
  testsupport::TempHome home;
  // A folder where the file should be: the write cannot replace it.
  const auto file = shell::settings_path(shell::APP_NAME);
  std::filesystem::create_directories(file / "bloqueo");
  std::string failure;
  Settings conf = mail::get_smtp_conf(shell::APP_NAME, &failure);
  EXPECT_NE(failure.find("No se pudo guardar"), std::string::npos) << failure;
  EXPECT_EQ(conf["smtp_port"], 465);  // the values are still there for the caller

  std::filesystem::remove_all(file);
  failure.clear();
  mail::get_smtp_conf(shell::APP_NAME, &failure);
  EXPECT_EQ(failure, "");
}

}  // namespace
