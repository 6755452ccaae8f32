/*
 * Runs the settings store against temporary home folders and checks values, exact bytes and what
 * is left on disk. A test usually plants or saves settings.json, reads it through load_settings
 * and saves again. A file that cannot be used reads as an empty object and, if it is a regular
 * file, is set aside at the next save. Python's json module serves as the reference for what must
 * be readable and how it is written. Reads that could exhaust memory or block run in a child
 * process, and TempHome has to come first because the store's path follows the environment.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform/secret.h"
#include "shell/plain_mail.h"
#include "shell/security.h"
#include "shell/settings.h"
#include "support/support.h"

namespace fs = std::filesystem;
using shell::Settings;
using testsupport::read_file;
using testsupport::write_file;

namespace {

// Matches by prefix because the rest of the name varies. Directory order is unspecified, so
// callers look at the first entry only after checking that there is exactly one.
std::vector<fs::path> corrupt_copies(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with("settings.json.corrupt-")) out.push_back(e.path());
  return out;
}

// Goes through three states of APPDATA: set by TempHome, empty and unset. The last two must both
// lead to the folder in the home directory.
TEST(SettingsStore, DataFolderFollowsAppdataAndFallsBackToHome) {
  testsupport::TempHome home;
  EXPECT_EQ(shell::settings_path(), home.path() / "AppData" / "Varlinde" / "settings.json");
  // An empty value is the tricky one: taken literally it would give a path relative to the current
  // directory.
  setenv("APPDATA", "", 1);
  EXPECT_EQ(shell::app_data_dir(), home.path() / ".Varlinde");
  unsetenv("APPDATA");
  EXPECT_EQ(shell::app_data_dir(), home.path() / ".Varlinde");
  EXPECT_TRUE(fs::is_directory(home.path() / ".Varlinde"));

  // No file yet: an empty object, the folder made, no file.
  EXPECT_EQ(shell::load_settings(), Settings::object());
  // Loading may create the folder but must not write a file, so a first start leaves no settings
  // behind.
  EXPECT_FALSE(fs::exists(home.path() / ".Varlinde" / "settings.json"));
}

// Python builds the object, we read its compact form, save it, and the bytes
// must equal json.dumps(obj, indent=2, ensure_ascii=False).
TEST(SettingsStore, BytesWrittenEqualPythonsJsonDumps) {
  testsupport::TempHome home;
  // The fixed seed makes every run use the same numbers. Random 64-bit patterns spread the floats
  // over the whole exponent range, with NaN and infinities filtered out, and rounded values add
  // the short decimals people type. Standard output carries the compact form and the file named in
  // the argument the expected bytes.
  const char* code = R"(
import json, random, struct, sys
r = random.Random(7)
floats = [1e-05, 1.0, 1234567.891, 0.1, -0.0, 0.0, 1e15, 1e16, 9999999999999998.0, 123456789012345.6,
          0.0001, 0.00012, 5e-324, 1.7976931348623157e308, 2.5e-300, 1e22, -3.14]
while len(floats) < 3000:
    f = struct.unpack('<d', r.getrandbits(64).to_bytes(8, 'little'))[0]
    if f == f and abs(f) != float('inf'): floats.append(f)
floats += [round(r.uniform(-1e6, 1e6), r.randint(0, 6)) for _ in range(1000)]
obj = {"smtp_host": "smtp.ejemplo.com", "smtp_port": 465, "use_tls": True, "vacío": {}, "lista": [],
       "mail_subject_es": "Notificación 📧", "control": "\x00\x01\x08\t\n\x0b\x0c\r\x1f\x7f \"q\" \\ / \u2028",
       "anidado": {"a": [1, {"b": None, "c": []}, "x"], "d": {}}, "grande": 18446744073709551615,
       "negativo": -9223372036854775808, "security_recovery_expires": 1735689600.123456, "floats": floats}
sys.stdout.write(json.dumps(obj))
open(sys.argv[1], 'wb').write(json.dumps(obj, indent=2, ensure_ascii=False).encode('utf-8'))
)";
  fs::path expected = home.path() / "expected.json";
  auto r = testsupport::python(code, {expected.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // The order of the keys has to survive this parse, since the saved file is compared byte by
  // byte.
  Settings data = Settings::parse(r.out);
  auto [ok, err] = shell::save_settings(shell::APP_NAME, data);
  ASSERT_TRUE(ok) << err;
  std::string ours = read_file(shell::settings_path()), theirs = read_file(expected);
  EXPECT_EQ(ours.size(), theirs.size());
  // Compared as a plain truth value so that a failure does not print two files with thousands of
  // numbers.
  EXPECT_TRUE(ours == theirs);
  // Shows only the surroundings of the first difference: for byte 100 it prints bytes 60 to 139 of
  // each side, and for one within the first 40 bytes it starts at 0.
  if (ours != theirs) {
    size_t i = 0;
    while (i < ours.size() && i < theirs.size() && ours[i] == theirs[i]) ++i;
    ADD_FAILURE() << "first difference at byte " << i << ":\n ours: " << ours.substr(i > 40 ? i - 40 : 0, 80)
                  << "\n python: " << theirs.substr(i > 40 ? i - 40 : 0, 80);
  }
  EXPECT_EQ(shell::load_settings(), data);

  ASSERT_TRUE(shell::save_settings(shell::APP_NAME, Settings::object()).first);
  // An empty object gets no line break inside or after it, again as Python writes it.
  EXPECT_EQ(read_file(shell::settings_path()), "{}");
}

TEST(SettingsStore, UnreadableFileReadsEmptyAndIsKeptAsideOnce) {
  // Each entry fails in its own way: a byte-order mark, text cut short, an array, a bare string,
  // invalid UTF-8 and an empty file. The array and the string are valid JSON, but settings must be
  // an object.
  const std::vector<std::string> bad = {"\xEF\xBB\xBF{\"smtp_host\": \"a\"}", "{\"smtp_host\": ", "[1, 2]",
                                        "\"texto\"", "{\"a\": \"\xFF\"}", ""};
  for (const auto& content : bad) {
    SCOPED_TRACE(content);
    // A new home for each case, so the count of copies starts from zero.
    testsupport::TempHome home;
    fs::path path = shell::settings_path();
    write_file(path, content);
    EXPECT_EQ(shell::load_settings(), Settings::object());

    // The user's next change starts from the empty map; saving it is the moment when the
    // unreadable file would otherwise be lost.
    Settings s = shell::load_settings();
    s["smtp_host"] = "nuevo";
    ASSERT_TRUE(shell::save_settings(shell::APP_NAME, s).first);
    auto copies = corrupt_copies(path.parent_path());
    ASSERT_EQ(copies.size(), 1u);
    // The copy must hold the original bytes, so that its content can still be recovered by hand.
    EXPECT_EQ(read_file(copies[0]), content);
    EXPECT_EQ(shell::load_settings()["smtp_host"], "nuevo");

    // The file is readable by now, so a second save must not set anything aside.
    s["smtp_port"] = 587;
    ASSERT_TRUE(shell::save_settings(shell::APP_NAME, s).first);
    EXPECT_EQ(corrupt_copies(path.parent_path()).size(), 1u);
  }
}

TEST(SettingsStore, FailedSaveReportsAndKeepsTheOldFile) {
  testsupport::TempHome home;
  Settings good = {{"from_name", "KOLVENTRA"}};
  ASSERT_TRUE(shell::save_settings(shell::APP_NAME, good).first);
  std::string before = read_file(shell::settings_path());

  // (A NaN is no failure: it is written as Python writes it, see below.)
  for (Settings bad : {Settings{{"x", "\xC3("}}, Settings{{"y", {{"z", "\xFF"}}}}, Settings::array()}) {
    // Three values that cannot be saved: invalid UTF-8 at the top, the same one level down, and an
    // array instead of an object. Comparing the file afterwards shows that a refusal never leaves
    // it half written.
    auto [ok, err] = shell::save_settings(shell::APP_NAME, bad);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(read_file(shell::settings_path()), before);
  }
  // No temporary file is left beside the store.
  for (const auto& e : fs::directory_iterator(shell::app_data_dir()))
    EXPECT_EQ(e.path().filename(), "settings.json");

  // A folder where the file should be: reported, and the folder stays.
  testsupport::TempHome other;
  // A folder takes the file's place, and the subfolder keeps it from being empty. Its survival
  // shows that the save did not clear the way by deleting.
  fs::create_directories(shell::settings_path() / "sub");
  auto [ok, err] = shell::save_settings(shell::APP_NAME, good);
  EXPECT_FALSE(ok);
  EXPECT_NE(err.find("settings.json"), std::string::npos) << err;
  EXPECT_TRUE(fs::is_directory(shell::settings_path() / "sub"));

  // A file where the data folder should be: a Spanish sentence and its cause.
  testsupport::TempHome blocked;
  // AppData is a file here, so the folder below it cannot be created and the save fails before it
  // gets to settings.json.
  write_file(blocked.path() / "AppData", "");
  auto [saved, why] = shell::save_settings(shell::APP_NAME, good);
  EXPECT_FALSE(saved);
  EXPECT_EQ(why, "No se pudo guardar la configuración:\nNo se pudo crear la carpeta de datos \"" +
                     (blocked.path() / "AppData" / "Varlinde").string() +
                     "\": una parte de la ruta no es una carpeta");
}

// What the start reads of the store: the whole map and the protection state.
int start_reads_empty() {
  // Written as an exit status for in_child: 0 means an empty map and protection off. The JSON
  // planted below starts with security_enabled set to true, so a partial read would show up as 1.
  return shell::load_settings() == Settings::object() && !shell::get_security_settings().enabled ? 0 : 1;
}

// Each block plants a store that could crash, fill memory or hang at start. The first reads run in
// a child, so such an outcome ends only the child and is reported through its status; afterwards a
// normal save must work again.
TEST(SettingsStore, HostileStoresReadAsUnreadableWithoutEndingTheProgram) {
  {
    // One member nested 70,000 levels deep: refused before it is built.
    testsupport::TempHome home;
    std::string deep = "{\"security_enabled\": true, \"x\": ";
    for (int i = 0; i < 70000; ++i) deep += "{\"a\": ";
    // One closing brace for each of the 70,000 nested objects and one for the outer object, so the
    // text is well formed and depth is the only reason to refuse it.
    deep += "1" + std::string(70001, '}');
    write_file(shell::settings_path(), deep);
    EXPECT_EQ(testsupport::in_child(start_reads_empty).status, 0);
    Settings s = shell::load_settings();
    s["smtp_host"] = "nuevo";
    ASSERT_TRUE(shell::save_settings(shell::APP_NAME, s).first);
    auto copies = corrupt_copies(shell::app_data_dir());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(read_file(copies[0]), deep);
  }
  {
    // 1 GB (sparse): not read at all, and set aside whole at the next save.
    testsupport::TempHome home;
    write_file(shell::settings_path(), "{\"security_enabled\": true, \"relleno\": \"");
    // Extends the file with a hole instead of written data, so it reports 1 GB while taking hardly
    // any disk space.
    fs::resize_file(shell::settings_path(), 1ull << 30);
    auto r = testsupport::in_child(start_reads_empty);
    EXPECT_EQ(r.status, 0);
    // The limit is 400 MB in KB, well under the file's size, so reading the whole file into memory
    // would exceed it.
    EXPECT_LT(r.peak_kb, 400 * 1024);
    Settings s = shell::load_settings();
    s["smtp_host"] = "nuevo";
    ASSERT_TRUE(shell::save_settings(shell::APP_NAME, s).first);
    auto copies = corrupt_copies(shell::app_data_dir());
    ASSERT_EQ(copies.size(), 1u);
    // Only the size is compared, as reading the copy back would load the full gigabyte into the
    // test.
    EXPECT_EQ(fs::file_size(copies[0]), 1ull << 30);
    EXPECT_EQ(shell::load_settings()["smtp_host"], "nuevo");
  }
  {
    // Under the size bound, but 15 MB of empty lists would cost some 300 MB
    // at every start: refused within the cap, and set aside whole.
    testsupport::TempHome home;
    std::string lists = "{\"security_enabled\": true, \"x\": [";
    while (lists.size() < (15u << 20)) lists += "[],";
    // The four characters added are the last empty list and the brackets closing the array and the
    // object. They account for the 4 in the size check at the end of this block.
    write_file(shell::settings_path(), lists + "[]]}");
    auto r = testsupport::in_child(start_reads_empty, 20, 1ull << 30);
    EXPECT_EQ(r.status, 0);
    // 200 MB lies below the 300 MB the finished values would take, so passing means that building
    // stopped early.
    EXPECT_LT(r.peak_kb, 200 * 1024);
    Settings s = shell::load_settings();
    s["smtp_host"] = "nuevo";
    ASSERT_TRUE(shell::save_settings(shell::APP_NAME, s).first);
    auto copies = corrupt_copies(shell::app_data_dir());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(fs::file_size(copies[0]), lists.size() + 4);
  }
  {
    // A FIFO in its place would block every start on open(2).
    testsupport::TempHome home;
    ASSERT_EQ(::mkfifo(shell::settings_path().c_str(), 0600), 0);
    EXPECT_EQ(testsupport::in_child(start_reads_empty, 20).status, 0);
    // Built from scratch instead of loaded, because a load in this process would meet the FIFO
    // outside the protection of a child.
    Settings s = Settings::object();
    s["smtp_host"] = "nuevo";
    auto r = testsupport::in_child([&] { return shell::save_settings(shell::APP_NAME, s).first ? 0 : 1; }, 20);
    EXPECT_EQ(r.status, 0);
    // Reading in the parent is possible now: the save has put a regular file where the FIFO stood.
    EXPECT_EQ(shell::load_settings()["smtp_host"], "nuevo");
    // A FIFO holds no content worth keeping, so unlike an unreadable file it leaves no copy.
    EXPECT_TRUE(corrupt_copies(shell::app_data_dir()).empty());
  }
}

TEST(SettingsStore, StoredNumbersAreHeldToTheirRanges) {
  testsupport::TempHome home;
  // `stored` is pasted into the file as raw JSON, so the same key can hold an integer, a float or
  // a quoted string. The count read back lies between 0 and 5: 3.9 is cut to 3, negative values
  // give 0, and the quoted 1e400, beyond a double, gives 5.
  struct Case {
    const char* stored;
    long long attempts;
  };
  // Every count from the limit (5) up means "no more tries".
  for (const Case& c : {Case{"1e308", 5}, Case{"-1e308", 0}, Case{"99999999999999999999", 5},
                        Case{"-9223372036854775808", 0}, Case{"3.9", 3}, Case{"\"1e400\"", 5}}) {
    SCOPED_TRACE(c.stored);
    write_file(shell::settings_path(), std::string("{\"security_recovery_attempts\": ") + c.stored + "}");
    EXPECT_EQ(shell::get_security_settings().recovery_attempts, c.attempts);
  }
  // Limits the value to 2 to the 40th on either side. Converting 1e308 straight to an integer
  // would be undefined behaviour in C++, so the bound has to be applied first.
  EXPECT_EQ(shell::whole_number(Settings(1e308)), 1LL << 40);
  EXPECT_EQ(shell::whole_number(Settings(-1e308)), -(1LL << 40));
  // The largest unsigned 64-bit value would turn into -1 if merely cast to a signed one; it has to
  // end at the upper bound instead.
  EXPECT_EQ(shell::whole_number(Settings(18446744073709551615ull)), 1LL << 40);

  // Ports: out of range says so, whatever form the number was stored in.
  struct Port {
    // Kept as a JSON value so that its type reaches the reader unchanged: 465 stored as text is
    // accepted, while 2.5 is refused as not whole.
    Settings stored;
    int port;
    std::string error;
  };
  // The message repeats the stored value so the user can recognise it, with 1e20 shown as 1e+20,
  // the way Python prints it.
  const std::string range = " está fuera del rango válido (0 a 65535).";
  for (const Port& p : {Port{587, 587, ""}, Port{"465", 465, ""}, Port{70000, 0, "El puerto SMTP guardado (70000)" + range},
                        Port{"99999999999999999999", 0, "El puerto SMTP guardado (99999999999999999999)" + range},
                        Port{1e20, 0, "El puerto SMTP guardado (1e+20)" + range},
                        Port{18446744073709551615ull, 0, "El puerto SMTP guardado (18446744073709551615)" + range},
                        Port{-1, 0, "El puerto SMTP guardado (-1)" + range},
                        Port{"abc", 0, "El puerto SMTP guardado no es un número entero: \"abc\"."},
                        Port{2.5, 0, "El puerto SMTP guardado no es un número entero."}}) {
    SCOPED_TRACE(p.stored.dump());
    const auto a = shell::read_smtp_account({{"smtp_port", p.stored}});
    EXPECT_EQ(a.port_error, p.error);
    // The port is compared only for accepted values; for the others the error text is the result
    // that counts.
    if (p.error.empty()) {
      EXPECT_EQ(a.port, p.port);
    }
  }
}

// 1e999 is valid JSON that Python reads as an infinity: the store stays
// readable (the start-up password stays on), the value is shown as Python
// shows it, and saving writes what Python's writer writes, which reads again.
TEST(SettingsStore, AnInfiniteNumberKeepsTheStoreAsPythonReadsIt) {
  testsupport::TempHome home;
  write_file(shell::settings_path(),
             "{\"security_enabled\": true, \"security_password\": \"clave\", \"signature_size\": 1e999, "
             "\"security_recovery_expires\": -1e999}");
  Settings s = shell::load_settings();
  ASSERT_EQ(s.size(), 4u);
  // Had the infinity made the store unreadable, it would load as empty and the program would start
  // without asking for its password.
  EXPECT_TRUE(shell::get_security_settings().enabled);
  EXPECT_EQ(shell::setting_text(s, "signature_size"), "inf");
  EXPECT_EQ(shell::setting_text(s, "security_recovery_expires"), "-inf");
  s["smtp_host"] = "mail.ejemplo.com";
  ASSERT_TRUE(shell::save_settings(shell::APP_NAME, s).first);
  // Python makes the same change to the same text, so its output is the exact file expected,
  // including how it spells the two infinities.
  auto py = testsupport::python(
      "import json, sys\n"
      "d = json.loads(sys.stdin.read())\n"
      "d['smtp_host'] = 'mail.ejemplo.com'\n"
      "sys.stdout.write(json.dumps(d, indent=2, ensure_ascii=False))\n",
      {},
      "{\"security_enabled\": true, \"security_password\": \"clave\", \"signature_size\": 1e999, "
      "\"security_recovery_expires\": -1e999}");
  ASSERT_EQ(py.status, 0) << py.err;
  EXPECT_EQ(read_file(shell::settings_path()), py.out);
  // Four members plus the new host. The saved file now contains words that strict JSON does not
  // allow, so this shows the store can read its own output.
  EXPECT_EQ(shell::load_settings().size(), 5u);
  EXPECT_TRUE(corrupt_copies(shell::app_data_dir()).empty());
}

// Python reads an integer of hundreds of digits and a lone surrogate escape;
// neither may cost the store its other settings (the start-up password).
TEST(SettingsStore, ValuesPythonReadsKeepTheStore) {
  // Integers of 400 digits in both signs, far beyond a double, and lone surrogates, alone and
  // inside a Windows path. Such a path can come from a file name that was not valid text.
  for (const std::string& value : {std::string(400, '9'), "-" + std::string(400, '9'), std::string("\"\\ud800\""),
                                  std::string("\"C:\\\\Datos\\\\informe \\udce9.xlsx\"")}) {
    SCOPED_TRACE(value);
    testsupport::TempHome home;
    const std::string text =
        "{\"security_enabled\": true, \"security_password\": \"clave\", \"last_excel\": " + value + "}";
    // Asks Python first: only if it reads all three members is the store obliged to do the same.
    auto py = testsupport::python("import json, sys\nprint(len(json.loads(sys.stdin.read())))\n", {}, text);
    ASSERT_EQ(py.status, 0) << py.err;
    ASSERT_EQ(py.out, "3\n");
    write_file(shell::settings_path(), text);
    Settings s = shell::load_settings();
    ASSERT_EQ(s.size(), 3u);
    EXPECT_TRUE(shell::get_security_settings().enabled);
    ASSERT_TRUE(shell::save_settings(shell::APP_NAME, s).first);
    EXPECT_TRUE(corrupt_copies(shell::app_data_dir()).empty());
    // Loaded once more after the save, because writing the odd value in a form that cannot be read
    // back would lose the settings one start later.
    EXPECT_EQ(shell::load_settings().size(), 3u);
  }
  // Python's own limit on an integer's digits stays a refusal.
  testsupport::TempHome home;
  // One digit more than the 4300 Python converts by default, so here an empty result is the
  // matching behaviour.
  write_file(shell::settings_path(), "{\"a\": " + std::string(4301, '9') + "}");
  EXPECT_TRUE(shell::load_settings().empty());
}

TEST(SettingsStore, PasswordIsStoredProtectedAndOldPlainValuesStillRead) {
  testsupport::TempHome home;
  // An old store with a plain password.
  write_file(shell::settings_path(), "{\n  \"smtp_user\": \"ana\",\n  \"smtp_pass\": \"viejo-123\"\n}");
  Settings s = shell::load_settings();
  // The value carries no mark of protection, so it is returned as it stands. This keeps older
  // stores working until the password is saved again.
  EXPECT_FALSE(shell::is_protected_password(s["smtp_pass"]));
  EXPECT_EQ(shell::unprotect_password(s["smtp_pass"]), "viejo-123");

  const std::string plain = "Clave-ñ-📧 secreta";
  s["smtp_pass"] = shell::protect_password(plain);
  ASSERT_TRUE(shell::save_settings(shell::APP_NAME, s).first);
  std::string bytes = read_file(shell::settings_path());
  // Searches the raw file for both passwords: the new one must not appear in clear, and the old
  // plain one must be gone.
  EXPECT_EQ(bytes.find("Clave"), std::string::npos);
  EXPECT_EQ(bytes.find("viejo"), std::string::npos);
  Settings back = shell::load_settings();
  std::string stored = back["smtp_pass"];
  EXPECT_TRUE(stored.starts_with(platform::SECRET_PREFIX));
  EXPECT_EQ(shell::unprotect_password(stored), plain);
  // An empty password stays empty, so a store without one holds no protected value that would have
  // to be opened.
  EXPECT_EQ(shell::protect_password(""), "");

  struct stat st;
  ASSERT_EQ(stat((shell::app_data_dir() / platform::SECRET_KEY_FILE).c_str(), &st), 0);
  // The mask drops the file type bits. Mode 0600 limits the key file to its owner, which matters
  // because the stored password can be opened with it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A protected value that cannot be opened is the empty password, never the text itself.
  std::string damaged = stored;
  // Changes a single character in the middle and picks the replacement so that it always differs:
  // an A becomes B, anything else becomes A.
  damaged[damaged.size() / 2] = damaged[damaged.size() / 2] == 'A' ? 'B' : 'A';
  for (const std::string& v : {damaged, std::string(platform::SECRET_PREFIX) + "no-es-base64!",
                               std::string(platform::SECRET_PREFIX)})
    EXPECT_EQ(shell::unprotect_password(v), "") << v;
  // Without the key file the value cannot be opened any more, although the value itself is intact.
  fs::remove(shell::app_data_dir() / platform::SECRET_KEY_FILE);
  EXPECT_EQ(shell::unprotect_password(stored), "");
  // Opening a value must not create a key as a side effect: a new one could not open what the old
  // one protected.
  EXPECT_FALSE(fs::exists(shell::app_data_dir() / platform::SECRET_KEY_FILE));
}

}  // namespace
