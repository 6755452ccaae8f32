#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <ios>
#include <vector>

#include "support/support.h"

namespace fs = std::filesystem;

namespace {

using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

int entries(const fs::path& dir) {
  int n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// Removes the hook whatever the test does.
struct Hooked {
  explicit Hooked(platform::fault_injection::Hook h) { platform::fault_injection::set_hook(std::move(h)); }
  ~Hooked() { platform::fault_injection::set_hook({}); }
};

TEST(MoveNoReplace, NeverReplacesAndTheLinkFallbackAgrees) {
  TempDir d;
  write_file(d / "a", "a");
  write_file(d / "b", "b");
  fs::create_directory(d / "dir");
  EXPECT_EQ(platform::move_no_replace(d / "a", d / "b"), std::errc::file_exists);
  EXPECT_EQ(platform::move_no_replace(d / "a", d / "dir"), std::errc::file_exists);
  EXPECT_EQ(platform::detail::move_by_link(d / "a", d / "b"), std::errc::file_exists);
  EXPECT_EQ(read_file(d / "b"), "b");
  EXPECT_FALSE(platform::detail::move_by_link(d / "a", d / "c"));
  EXPECT_FALSE(fs::exists(d / "a"));
  EXPECT_EQ(read_file(d / "c"), "a");
  EXPECT_FALSE(platform::move_no_replace(d / "c", d / "a"));
  EXPECT_EQ(read_file(d / "a"), "a");
  EXPECT_EQ(platform::move_no_replace(d / "falta", d / "x"), std::errc::no_such_file_or_directory);
  // A zero byte would make the path name its folder.
  EXPECT_EQ(platform::move_no_replace(d / "a", d / std::string("\0x", 2)), std::errc::invalid_argument);
  EXPECT_EQ(read_file(d / "a"), "a");

  // A broken link in the way counts as taken.
  fs::create_symlink(d / "nada", d / "roto");
  EXPECT_EQ(platform::move_no_replace(d / "a", d / "roto"), std::errc::file_exists);
  EXPECT_EQ(platform::detail::move_by_link(d / "a", d / "roto"), std::errc::file_exists);
}

TEST(MoveNoReplace, LinksMoveAsLinks) {
  TempDir d, outside;
  write_file(outside / "real.pdf", "fuera");
  fs::create_directory(d / "w");
  fs::create_symlink(outside / "real.pdf", d / "w" / "enlace.pdf");
  fs::create_symlink(outside / "nada.pdf", d / "w" / "roto.pdf");
  for (auto move : {platform::move_no_replace, platform::detail::move_by_link}) {
    ASSERT_FALSE(move(d / "w" / "enlace.pdf", d / "w" / "Ana.pdf"));
    ASSERT_FALSE(move(d / "w" / "roto.pdf", d / "w" / "Beto.pdf"));
    EXPECT_TRUE(fs::is_symlink(d / "w" / "Ana.pdf"));
    EXPECT_EQ(fs::read_symlink(d / "w" / "Ana.pdf"), outside / "real.pdf");
    EXPECT_TRUE(fs::is_symlink(d / "w" / "Beto.pdf"));
    EXPECT_EQ(read_file(outside / "real.pdf"), "fuera");
    EXPECT_EQ(entries(outside.path()), 1);
    ASSERT_FALSE(move(d / "w" / "Ana.pdf", d / "w" / "enlace.pdf"));
    ASSERT_FALSE(move(d / "w" / "Beto.pdf", d / "w" / "roto.pdf"));
  }
}

TEST(WriteFiles, AtomicWriteReplacesOnlyWhenItCompletes) {
  TempDir d;
  const fs::path target = d / "settings.json";
  EXPECT_EQ(platform::write_file_atomically(target, "uno", 0600), "");
  EXPECT_EQ(read_file(target), "uno");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(platform::write_file_atomically(target, "dos"), "");
  EXPECT_EQ(read_file(target), "dos");
  EXPECT_EQ(mode_of(target), 0600u);  // the replaced file's mode

  {
    // The disk fills up half-way: the old file stays whole, no temporary is left.
    Hooked h([](platform::fault_injection::Step s, const fs::path&) {
      return s == platform::fault_injection::Step::write ? ENOSPC : 0;
    });
    const std::string err = platform::write_file_atomically(target, "tres");
    EXPECT_EQ(err, "No se pudo guardar el archivo \"" + target.string() + "\": no queda espacio en el disco");
    EXPECT_NE(platform::write_new_file(d / "otro", "x"), "");
  }
  EXPECT_EQ(read_file(target), "dos");
  EXPECT_EQ(entries(d.path()), 1);

  // A missing folder and a zero byte are Spanish failures, nothing is made.
  EXPECT_EQ(platform::write_file_atomically(d / "falta" / "x.json", "x"),
            "No se pudo guardar el archivo \"" + (d / "falta" / "x.json").string() +
                "\": no existe el archivo o la carpeta");
  EXPECT_NE(platform::write_file_atomically(d / std::string("a\0b", 3), "x"), "");
  EXPECT_EQ(entries(d.path()), 1);

  // A name near the limit still finds room for its temporary name.
  const fs::path longest = d / (std::string(250, 'n') + ".json");
  EXPECT_EQ(platform::write_file_atomically(longest, "largo"), "");
  EXPECT_EQ(read_file(longest), "largo");
  EXPECT_EQ(entries(d.path()), 2);
}

TEST(WriteFiles, NewFileNeverReplacesAnything) {
  TempDir d;
  write_file(d / "log.json", "viejo");
  fs::create_symlink(d / "nada", d / "roto.json");
  for (const char* name : {"log.json", "roto.json"}) {
    bool taken = false;
    EXPECT_NE(platform::write_new_file(d / name, "nuevo", 0644, &taken), "") << name;
    EXPECT_TRUE(taken) << name;
  }
  EXPECT_EQ(read_file(d / "log.json"), "viejo");
  EXPECT_TRUE(fs::is_symlink(d / "roto.json"));
  bool taken = true;
  EXPECT_EQ(platform::write_new_file(d / "otro.json", "x", 0600, &taken), "");
  EXPECT_FALSE(taken);
  EXPECT_EQ(read_file(d / "otro.json"), "x");
  EXPECT_EQ(mode_of(d / "otro.json"), 0600u);
  EXPECT_EQ(entries(d.path()), 3);
}

TEST(WriteFiles, AtomicFileForWritersWithTheirOwnPath) {
  TempDir d;
  write_file(d / "r.pdf", "viejo");
  {
    platform::AtomicFile f(d / "r.pdf");
    ASSERT_TRUE(f.ok()) << f.error();
    EXPECT_EQ(f.temp_path().parent_path(), d.path());
    write_file(f.temp_path(), "sin terminar");
  }  // not committed: the old file stays, the temporary goes
  EXPECT_EQ(read_file(d / "r.pdf"), "viejo");
  EXPECT_EQ(entries(d.path()), 1);
  ASSERT_EQ(::chmod((d / "r.pdf").c_str(), 0640), 0);
  platform::AtomicFile f(d / "r.pdf");
  write_file(f.temp_path(), "nuevo");
  EXPECT_EQ(f.commit(), "");
  EXPECT_EQ(read_file(d / "r.pdf"), "nuevo");
  EXPECT_EQ(mode_of(d / "r.pdf"), 0640u);
  EXPECT_EQ(entries(d.path()), 1);
}

TEST(WriteFiles, AtomicFileCommitNewNeverReplacesWhatAppearedMeanwhile) {
  // Files planted under the picked name (and the next one) after the name
  // search, right before the commit; a link and a folder count as taken too.
  struct Case {
    std::vector<std::string> planted;
    std::string lands_at;
  };
  const std::vector<Case> cases{
      {{}, "r.pdf"},
      {{"r.pdf"}, "r (1).pdf"},
      {{"r.pdf", "r (1).pdf"}, "r (2).pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lands_at);
    TempDir d;
    platform::AtomicFile f(d / "r.pdf", 0640);
    ASSERT_TRUE(f.ok()) << f.error();
    write_file(f.temp_path(), "nuevo");
    std::size_t planted = 0;
    std::string err;
    {
      Hooked h([&](platform::fault_injection::Step s, const fs::path& p) {
        if (s == platform::fault_injection::Step::write && planted < c.planted.size() &&
            p == d / c.planted[planted]) {
          if (planted == 0) write_file(p, "ajeno");
          else fs::create_symlink(d / "nada", p);
          ++planted;
        }
        return 0;
      });
      err = f.commit_under_free_name();
    }
    EXPECT_EQ(err, "");
    EXPECT_EQ(planted, c.planted.size());
    EXPECT_EQ(f.target(), d / c.lands_at);
    EXPECT_EQ(read_file(d / c.lands_at), "nuevo");
    EXPECT_EQ(mode_of(d / c.lands_at), 0640u);
    if (!c.planted.empty()) { EXPECT_EQ(read_file(d / "r.pdf"), "ajeno"); }
    EXPECT_EQ(entries(d.path()), static_cast<int>(c.planted.size()) + 1);  // no temporary left
  }
  // A failure other than a taken name is told, and nothing appears.
  TempDir d;
  platform::AtomicFile f(d / "r.pdf");
  Hooked h([](platform::fault_injection::Step, const fs::path&) { return ENOSPC; });
  EXPECT_EQ(f.commit_under_free_name(), "No se pudo guardar el archivo \"" + (d / "r.pdf").string() +
                                "\": no queda espacio en el disco");
  EXPECT_FALSE(fs::exists(d / "r.pdf"));
}

// Sets the umask for the test's life.
struct Umask {
  explicit Umask(mode_t m) : old(::umask(m)) {}
  ~Umask() { ::umask(old); }
  mode_t old;
};

// Each writer of the layer: (target, bytes, mode) -> failure text.
using Writer = std::function<std::string(const fs::path&, const std::string&, mode_t)>;
const std::vector<std::pair<const char*, Writer>>& writers() {
  static const std::vector<std::pair<const char*, Writer>> w = {
      {"write_file_atomically", [](const fs::path& p, const std::string& b,
                                   mode_t m) { return platform::write_file_atomically(p, b, m); }},
      {"AtomicFile", [](const fs::path& p, const std::string& b, mode_t m) {
         platform::AtomicFile f(p, m);
         if (!f.ok()) return f.error();
         write_file(f.temp_path(), b);
         return f.commit();
       }}};
  return w;
}

TEST(WriteFiles, ModesFollowTheUmaskAndTheReplacedFile) {
  struct Case {
    mode_t umask, old_mode, mode, expected;  // old_mode 0: no file there yet
  };
  const Case cases[] = {
      {077, 0, platform::NEW_FILE_MODE, 0600},     {022, 0, platform::NEW_FILE_MODE, 0644},
      {002, 0, platform::NEW_FILE_MODE, 0664},     {077, 0600, platform::NEW_FILE_MODE, 0600},
      {022, 0600, platform::NEW_FILE_MODE, 0600},  {077, 0664, platform::NEW_FILE_MODE, 0664},
      {022, 0644, platform::PRIVATE_FILE_MODE, 0600}, {0, 0, platform::PRIVATE_FILE_MODE, 0600},
  };
  for (const auto& [name, write] : writers())
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name) + " umask " + std::to_string(c.umask) + " old " + std::to_string(c.old_mode));
      TempDir d;
      const fs::path target = d / "proyecto.zr";
      if (c.old_mode != 0) {
        write_file(target, "viejo");
        ASSERT_EQ(::chmod(target.c_str(), c.old_mode), 0);
      }
      Umask u(c.umask);
      EXPECT_EQ(write(target, "nuevo", c.mode), "");
      EXPECT_EQ(read_file(target), "nuevo");
      EXPECT_EQ(mode_of(target), c.expected);
    }
  // A file that never replaces anything follows the umask as well.
  TempDir d;
  Umask u(077);
  EXPECT_EQ(platform::write_new_file(d / "log.json", "x"), "");
  EXPECT_EQ(mode_of(d / "log.json"), 0600u);
}

// A save to a symbolic link writes through it, as an editor saves: the link
// stays, the file it names (through a chain, relative or absolute, or not yet
// there) gets the new content and keeps its mode; a loop is refused.
TEST(WriteFiles, ALinkAtTheTargetIsWrittenThrough) {
  for (const auto& [name, write] : writers()) {
    SCOPED_TRACE(name);
    TempDir d, outside;
    write_file(outside / "real.json", "viejo");
    ASSERT_EQ(::chmod((outside / "real.json").c_str(), 0640), 0);
    fs::create_symlink(outside / "real.json", d / "medio.json");
    fs::create_symlink("medio.json", d / "config.json");
    EXPECT_EQ(write(d / "config.json", "nuevo", platform::NEW_FILE_MODE), "");
    EXPECT_TRUE(fs::is_symlink(d / "config.json"));
    EXPECT_TRUE(fs::is_symlink(d / "medio.json"));
    EXPECT_EQ(read_file(outside / "real.json"), "nuevo");
    EXPECT_EQ(mode_of(outside / "real.json"), 0640u);
    EXPECT_EQ(entries(d.path()), 2);
    EXPECT_EQ(entries(outside.path()), 1);

    // A link to nothing yet: the file it names is made.
    fs::create_symlink(outside / "nuevo.json", d / "pendiente.json");
    EXPECT_EQ(write(d / "pendiente.json", "hecho", platform::NEW_FILE_MODE), "");
    EXPECT_TRUE(fs::is_symlink(d / "pendiente.json"));
    EXPECT_EQ(read_file(outside / "nuevo.json"), "hecho");

    // A read-only file behind a link is refused like one in its place.
    ASSERT_EQ(::chmod((outside / "real.json").c_str(), 0444), 0);
    EXPECT_EQ(write(d / "config.json", "otro", platform::NEW_FILE_MODE),
              "No se pudo guardar el archivo \"" + (outside / "real.json").string() +
                  "\": el archivo es de solo lectura");
    EXPECT_EQ(read_file(outside / "real.json"), "nuevo");

    fs::create_symlink("b.json", d / "a.json");
    fs::create_symlink("a.json", d / "b.json");
    EXPECT_EQ(write(d / "a.json", "x", platform::NEW_FILE_MODE),
              "No se pudo guardar el archivo \"" + (d / "a.json").string() +
                  "\": demasiados enlaces simbólicos en la ruta");
    EXPECT_TRUE(fs::is_symlink(d / "a.json"));
  }
}

// What a link names that is not a regular file stays as it is: a device node
// (root could otherwise replace it), a FIFO (never opened, so no hang) or a
// folder.
TEST(WriteFiles, ALinkToWhatIsNotAFileIsRefused) {
  for (const auto& [name, write] : writers()) {
    SCOPED_TRACE(name);
    TempDir d, outside;
    ASSERT_EQ(::mkfifo((outside / "tubo").c_str(), 0600), 0);
    fs::create_directory(outside / "carpeta");
    std::vector<std::string> kinds = {"tubo", "carpeta"};
    if (::mknod((outside / "nulo").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0) kinds.push_back("nulo");
    for (const auto& kind : kinds) {
      SCOPED_TRACE(kind);
      const fs::path link = d / (kind + ".json");
      fs::create_symlink(outside / kind, link);
      const auto r = testsupport::in_child(
          [&] {
            return write(link, "nuevo", platform::NEW_FILE_MODE) ==
                           "No se pudo guardar el archivo \"" + link.string() + "\": el enlace lleva a \"" +
                               (outside / kind).string() +
                               "\", que no es un archivo normal (es una carpeta, un dispositivo o una tubería)"
                       ? 0
                       : 1;
          },
          20);
      EXPECT_EQ(r.status, 0);
      struct stat st {};
      ASSERT_EQ(::lstat((outside / kind).c_str(), &st), 0);
      EXPECT_FALSE(S_ISREG(st.st_mode));
      EXPECT_TRUE(fs::is_symlink(link));
    }
    EXPECT_EQ(entries(outside.path()), static_cast<int>(kinds.size()));
  }
}

// One rule for every writer: a file whose mode lets nobody write it (0444)
// is refused also for root, whom the system would let replace it.
TEST(WriteFiles, AReadOnlyModeIsRefusedAlsoForRoot) {
  for (const auto& [name, write] : writers())
    for (mode_t mode : {0444, 0400, 0555}) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(mode));
      TempDir d;
      const fs::path target = d / "reporte.json";
      write_file(target, "viejo");
      ASSERT_EQ(::chmod(target.c_str(), mode), 0);
      EXPECT_EQ(write(target, "nuevo", platform::NEW_FILE_MODE),
                "No se pudo guardar el archivo \"" + target.string() + "\": el archivo es de solo lectura");
      EXPECT_EQ(read_file(target), "viejo");
      EXPECT_EQ(mode_of(target), mode);
      EXPECT_EQ(entries(d.path()), 1);
    }
}

TEST(WriteFiles, AFileTheUserMayNotWriteIsRefusedNotReplaced) {
  // Root may write anything: the check's answer is injected here, and a child
  // that runs as nobody meets the real one.
  for (const auto& [name, write] : writers()) {
    SCOPED_TRACE(name);
    TempDir d;
    const fs::path target = d / "proyecto.zr";
    write_file(target, "viejo");
    Hooked h([](platform::fault_injection::Step s, const fs::path&) {
      return s == platform::fault_injection::Step::access ? EACCES : 0;
    });
    EXPECT_EQ(write(target, "nuevo", platform::NEW_FILE_MODE),
              "No se pudo guardar el archivo \"" + target.string() + "\": el archivo es de solo lectura");
    EXPECT_EQ(read_file(target), "viejo");
    EXPECT_EQ(entries(d.path()), 1);
    // A new file is not asked about.
    EXPECT_EQ(write(d / "nuevo.zr", "x", platform::NEW_FILE_MODE), "");
  }

  TempDir d;
  const fs::path target = d / "solo_lectura.zr";
  write_file(target, "viejo");
  ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
  ASSERT_EQ(::chown(d.path().c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
  const auto r = testsupport::in_child([&] {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 2;
    const std::string err = platform::write_file_atomically(target, "nuevo");
    return err.ends_with(": el archivo es de solo lectura") ? 0 : 1;
  }, 20);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(target), "viejo");
  EXPECT_EQ(entries(d.path()), 1);
}

TEST(FreeName, EntriesCountWhateverTheyAreAndTheSearchEnds) {
  TempDir d;
  std::string err;
  EXPECT_EQ(platform::free_name(d / "a.pdf", err), d / "a.pdf");
  EXPECT_EQ(err, "");
  write_file(d / "a.pdf", "");
  fs::create_symlink(d / "nada", d / "a (1).pdf");  // a broken link is an entry too
  fs::create_directory(d / "a (2).pdf");
  EXPECT_EQ(platform::free_name(d / "a.pdf", err), d / "a (3).pdf");
  // A name the file system refuses is free: the move itself will say why.
  const fs::path too_long = d / (std::string(300, 'x') + ".pdf");
  EXPECT_EQ(platform::free_name(too_long, err), too_long);

  // With every candidate taken the search fails instead of running on.
  write_file(d / "a (3).pdf", "");
  EXPECT_EQ(platform::free_name(d / "a.pdf", err, 3), std::nullopt);
  EXPECT_EQ(err, "No hay un nombre libre para \"" + (d / "a.pdf").string() +
                     "\": ya existen las variantes numeradas de la 1 a la 3.");
  EXPECT_EQ(platform::free_name(d / "a.pdf", err, 4), d / "a (4).pdf");

  // A zero byte would test the folder itself, which always exists.
  EXPECT_EQ(platform::free_name(d / std::string("\0Ana.pdf", 8), err), std::nullopt);
  EXPECT_NE(err.find("carácter nulo"), std::string::npos) << err;
}

TEST(TempFiles, PrivateAndUnpredictable) {
  TempDir d;
  std::string err;
  const fs::path a = platform::create_temp_file(d.path(), "base-", ".pdf", err);
  const fs::path b = platform::create_temp_file(d.path(), "base-", ".pdf", err);
  ASSERT_EQ(err, "");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.parent_path(), d.path());
  EXPECT_TRUE(a.filename().string().starts_with("base-") && a.filename().string().ends_with(".pdf"));
  EXPECT_EQ(mode_of(a), 0600u);
  EXPECT_EQ(platform::create_temp_file(d / "falta", "x", "", err), fs::path());
  EXPECT_EQ(err, "No se pudo crear un archivo temporal en \"" + (d / "falta").string() +
                     "\": no existe el archivo o la carpeta");
  const fs::path mine = platform::private_temp_dir(err);
  ASSERT_EQ(err, "");
  EXPECT_EQ(mode_of(mine), 0700u);
}

TEST(SystemCause, SpanishWithTheNumberForTheRest) {
  EXPECT_EQ(platform::system_cause(ENOSPC), "no queda espacio en el disco");
  EXPECT_EQ(platform::system_cause(ENAMETOOLONG), "el nombre es demasiado largo");
  EXPECT_EQ(platform::system_cause(std::make_error_code(std::errc::permission_denied)), "permiso denegado");
  // The system's own texts are English: only the number is given.
  EXPECT_EQ(platform::system_cause(EPROTO), "error del sistema " + std::to_string(EPROTO));
  EXPECT_EQ(platform::system_cause(std::make_error_code(std::io_errc::stream)), "error 1 de iostream");
  EXPECT_EQ(platform::move_failure("/w/a", "/w/b", std::make_error_code(std::errc::file_exists)),
            "No se pudo renombrar \"/w/a\" a \"/w/b\": ya existe un archivo o una carpeta con ese nombre");
}

}  // namespace
