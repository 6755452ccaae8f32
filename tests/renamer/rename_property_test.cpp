// Plan -> run -> undo over generated folders: collisions, case and NFC/NFD
// twins, cycles and swaps, long names, links in and out of the folder, files
// that appear and vanish between the preview and the run. VARLINDE_RENAME_CASES
// sets how many seeds run (a few hundred by default).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <algorithm>
#include <map>
#include <random>
#include <set>

#include <nlohmann/json.hpp>

#include "renamer/rename_plan.h"
#include "renamer/rename_run.h"
#include "renamer/undo.h"
#include "support/support.h"

namespace {

using namespace renamer;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

// Name -> what the entry is: its bytes, "->target" for a link, "<marker>" for
// a folder, with its inode.
using Snapshot = std::map<std::string, std::string>;

// The result describes one level only. A folder is identified by the text of its file "m", so
// folders made by these tests need one.
Snapshot snapshot(const fs::path& dir) {
  Snapshot out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    std::string what;
    // Links must be tested first, because is_directory follows them and would report a link to a
    // folder as the folder itself.
    if (e.is_symlink()) what = "->" + fs::read_symlink(e.path()).string();
    else if (e.is_directory()) what = "<" + read_file(e.path() / "m") + ">";
    else what = read_file(e.path());
    // The inode tells apart two links to the same place; a rename keeps it.
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    out[name] = what + " #" + std::to_string(st.st_ino);
  }
  return out;
}

// Names are dropped and duplicates kept, so a pure rename leaves the result equal, while a lost,
// copied or overwritten file changes it.
std::multiset<std::string> contents(const Snapshot& s) {
  std::multiset<std::string> out;
  for (const auto& [k, v] : s) out.insert(v);
  return out;
}

// The old name or "stem (n)suffix" of it.
bool is_name_or_variant(const std::string& name, const std::string& old) {
  if (name == old) return true;
  const auto dot = old.rfind('.');
  // The same split as file_suffix: a full stop at the start or the end does not count, so ".env"
  // is all stem.
  const bool has_suffix = dot != std::string::npos && dot > 0 && dot + 1 < old.size();
  const std::string stem = has_suffix ? old.substr(0, dot) : old, suffix = has_suffix ? old.substr(dot) : "";
  if (!name.starts_with(stem + " (") || !name.ends_with(")" + suffix)) return false;
  // The 3 stands for the blank and the two brackets. For "x (12).pdf" from "x.pdf" the number
  // starts at 1 + 2 = 3 and has 10 - 1 - 3 - 4 = 2 characters, "12".
  const std::string n = name.substr(stem.size() + 2, name.size() - stem.size() - 3 - suffix.size());
  return !n.empty() && n.find_first_not_of("0123456789") == std::string::npos && n[0] != '0';
}

// One seed makes one story: a folder, a plan, some disturbance, a run and its undo. The choices
// are drawn from a single generator, so adding or moving a draw changes what existing seeds
// produce.
class Case {
 public:
  explicit Case(unsigned seed) : rng_(seed) { setenv("HOME", home_.path().c_str(), 1); }

  void run() {
    make_folder();
    std::vector<RenamePlanEntry> plan = make_plan();
    disturb(plan);

    // Taken after the disturbance, so what that step removed or added is not blamed on the run.
    const Snapshot s0 = snapshot(work_.path()), out0 = snapshot(outside_.path());
    RenameRun r = run_renames(select_pairs(plan), shell::APP_NAME, 1 + pick(8));
    // A failed ASSERT only leaves this method; the loop over the seeds has to ask for failures
    // itself.
    ASSERT_TRUE(r.started) << r.error_box.message;
    ASSERT_FALSE(r.final_log_error);
    const Snapshot s1 = snapshot(work_.path());
    EXPECT_EQ(snapshot(outside_.path()), out0) << "something outside the folder moved";
    EXPECT_EQ(contents(s1), contents(s0)) << "a file was lost or doubled";

    const auto log = nlohmann::json::parse(read_file(r.log_path));
    ASSERT_EQ(log.size(), r.log.size());
    std::set<std::string> moved;  // what the run moved, by content
    for (std::size_t i = 0; i < r.log.size(); ++i) {
      const auto& e = r.log[i];
      EXPECT_EQ(log[i].contains("error"), e.error.has_value());
      EXPECT_EQ(log[i]["old"], e.old_path);
      const std::string oldn = fs::path(e.old_path).filename().string();
      const std::string newn = fs::path(e.new_path).filename().string();
      if (e.error) {
        EXPECT_FALSE(e.error->empty());
        EXPECT_TRUE(e.error->starts_with("No se")) << *e.error;
        // The old file may have vanished before the run, so it is compared only if it was in the
        // first snapshot. If it was, a failed rename must have left it where it was.
        if (s0.count(oldn)) { EXPECT_EQ(s1.at(oldn), s0.at(oldn)) << "a failed rename moved " << oldn; }
      } else {
        // The run records resolved paths, while the temporary folder may be reached through a
        // link, hence canonical.
        EXPECT_EQ(fs::path(e.new_path).parent_path(), fs::canonical(work_.path()));
        ASSERT_TRUE(s0.count(oldn)) << oldn;
        ASSERT_TRUE(s1.count(newn)) << newn;
        EXPECT_EQ(s1.at(newn), s0.at(oldn)) << oldn << " -> " << newn;
        moved.insert(s0.at(oldn));
      }
    }

    UndoRun u = run_undo(r.log_path);
    ASSERT_TRUE(u.read_ok);
    // Undo works from the log on disk alone, and it must bring back as many files as the run
    // reported as renamed.
    EXPECT_EQ(u.reverted, r.ok);
    EXPECT_EQ(u.errors, 0);
    const Snapshot s2 = snapshot(work_.path());
    EXPECT_EQ(snapshot(outside_.path()), out0);
    EXPECT_EQ(contents(s2), contents(s0));
    std::map<std::string, std::string> where;  // content -> name after undo
    // Turning the map round works because each value contains an inode, so no two names in the
    // folder share one.
    for (const auto& [k, v] : s2) where[v] = k;
    for (const auto& [name, what] : s0) {
      // A renamed file may come back under a numbered variant when its old name is taken. A file
      // the run did not touch must have exactly its former name.
      if (moved.count(what))
        EXPECT_TRUE(is_name_or_variant(where[what], name)) << name << " came back as " << where[what];
      else
        EXPECT_EQ(where[what], name) << "undo moved " << name << ", which the run had not renamed";
    }
  }

 private:
  // An empty range gives 0 without drawing, which avoids a division by zero.
  std::size_t pick(std::size_t n) { return n == 0 ? 0 : rng_() % n; }
  bool chance(int percent) { return static_cast<int>(rng_() % 100) < percent; }
  // Numbered texts make each file's bytes unique, so a mix-up shows in the content too.
  std::string content() { return "contenido " + std::to_string(serial_++); }

  std::string random_stem() {
    // These are chosen to collide: names that differ in case only, the same accents in composed
    // and decomposed form, a name that already has a number, and one of 240 characters that leaves
    // little room for more.
    static const std::vector<std::string> stems{
        "Ana", "ana", "ANA", "Jos\u00e9", "Jose\u0301", "Beto", "x", "x (1)", "acta", "a.tar", "Informe final",
        "f\u00fcr", "fu\u0308r", std::string(240, 'n'), "Ñandú"};
    return stems[pick(stems.size())];
  }
  std::string random_suffix() {
    static const std::vector<std::string> suffixes{".pdf", ".pdf", ".PDF", ".png", "", ".gz"};
    return suffixes[pick(suffixes.size())];
  }
  std::string random_value() {
    static const std::vector<std::string> values{
        "Ana", "ana", "Jos\u00e9", "Jose\u0301", "Beto", "x", "x (1)", "", "  ", "Informe: 2024/03", "...",
        std::string("\0Ana", 4), "Ana\tP\u00e9rez", "a\x01" "b", std::string(300, 'l'), "Ñandú", "acta"};
    return values[pick(values.size())];
  }

  void make_folder() {
    for (int i = 0, n = 1 + static_cast<int>(pick(6)); i < n; ++i)
      write_file(outside_ / ("fuera" + std::to_string(i) + ".pdf"), content());
    fs::create_directory(outside_ / "carpeta");
    write_file(outside_ / "carpeta" / "m", content());
    for (int i = 0, n = 1 + static_cast<int>(pick(24)); i < n; ++i) {
      const std::string name = random_stem() + random_suffix();
      if (there(work_ / name)) continue;
      const int kind = static_cast<int>(pick(10));
      if (kind == 0 && !names_.empty()) {
        fs::create_symlink(work_ / names_[pick(names_.size())], work_ / name);  // inside
      } else if (kind == 1) {
        // The link goes to fuera0 or fuera1, but only one outside file is certain to exist. With a
        // single one, fuera1 is missing and the link is broken, so it is removed again below.
        fs::create_symlink(outside_ / ("fuera" + std::to_string(pick(2)) + ".pdf"), work_ / name);
        if (!fs::exists(work_ / name)) {  // broken: the dialog would not offer it
          fs::remove(work_ / name);
          continue;
        }
      } else {
        write_file(work_ / name, content());
      }
      names_.push_back(name);
    }
  }

  std::vector<RenamePlanEntry> make_plan() {
    std::vector<fs::path> picked;
    for (const auto& n : names_)
      if (chance(80)) picked.push_back(work_ / n);
    // The order shuffle produces is up to the standard library, so one seed can tell different
    // stories on different platforms.
    std::shuffle(picked.begin(), picked.end(), rng_);
    FileList files = preview_files(picked, work_.path(), std::nullopt);
    if (!files.ok) return {};
    if (chance(60)) {
      std::vector<std::string> values;
      // There are as many values as files, or up to two more. Files left without a name come from
      // the blank values.
      for (std::size_t i = 0, n = files.files.size() + pick(3); i < n; ++i)
        values.push_back(shell::trim(random_value()));
      return build_basic_plan(files.files, values, work_.path()).entries;
    }
    // A plan whose targets the folder no longer agrees with: swaps, cycles,
    // names taken, names too long.
    std::vector<RenamePlanEntry> plan;
    for (const auto& f : files.files) {
      fs::path target;
      // The first two cases aim at files already in the folder, including the file itself, which
      // is how swaps and cycles arise. The last has only four names, so targets often repeat.
      switch (pick(4)) {
        case 0: target = files.files[pick(files.files.size())]; break;
        case 1: target = work_ / names_[pick(names_.size())]; break;
        case 2: target = work_ / (_smart_sanitize_filename(random_value()) + random_suffix()); break;
        default: target = work_ / ("nuevo" + std::to_string(pick(4)) + ".pdf"); break;
      }
      if (chance(10)) plan.push_back({f, std::nullopt, "error"});
      else plan.push_back({f, target, "ready"});
    }
    return plan;
  }

  // Between the preview and the run: files go, files come, a folder is
  // swapped in for a picked file.
  static bool there(const fs::path& p) {
    // symlink_status does not follow links, so a broken link counts as present and its name as
    // taken.
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
  }

  void disturb(const std::vector<RenamePlanEntry>& plan) {
    for (const auto& e : plan) {
      if (chance(8)) fs::remove(e.old_path);
      // Reached with effect only when the picked file has gone, so the folder takes over its path
      // and the run meets a folder where the plan had a file.
      if (chance(4) && !there(e.old_path)) {
        fs::create_directory(e.old_path);
        write_file(e.old_path / "m", content());
      }
      // This puts a file on a planned target after the plan was made. Names of 250 bytes or more
      // are skipped, because common file systems refuse names above 255 and the write itself would
      // fail.
      if (e.new_path && chance(8) && !there(*e.new_path) &&
          e.new_path->filename().string().size() < 250)
        write_file(*e.new_path, content());
    }
  }

  std::mt19937 rng_;
  int serial_ = 0;
  TempDir home_, work_, outside_;
  std::vector<std::string> names_;
};

TEST(RenameProperty, PlanRunUndoKeepsEveryFileOnceAndMovesOnlyWhatWasRenamed) {
  int cases = 300;
  if (const char* env = std::getenv("VARLINDE_RENAME_CASES"); env && *env) cases = std::atoi(env);
  // The seed is shown with any failure, so the loop can be narrowed to that one.
  for (int seed = 1; seed <= cases; ++seed) {
    SCOPED_TRACE("semilla " + std::to_string(seed));
    Case(static_cast<unsigned>(seed)).run();
    if (HasFailure()) break;  // one seed's story is enough to read
  }
}

}  // namespace
