#pragma once
// Undo of the newest rename run: every file the run renamed goes back to its
// old name (or a free numbered variant of it), newest rename first. Pairs
// the log still marks as not renamed (a run killed or stopped before its log
// caught up) are decided from the disk; where the disk cannot tell, nothing
// moves and the box names the file.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "renamer/rename_plan.h"
#include "renamer/rename_run.h"
#include "shell/text.h"

namespace renamer {

// Which log undo uses: last_log_file while a file exists there, else the
// newest log of the rename-log folder.
struct UndoLogChoice {
  bool found = false;
  fs::path log;
  // When not found: the error box and the status to show.
  Box box;
  std::optional<StatusUpdate> status;
};
UndoLogChoice choose_undo_log(const std::optional<fs::path>& last_log_file,
                              const std::string& app_name = shell::APP_NAME);

// Yes/no box before undoing with that log.
Box undo_confirmation(const fs::path& log);

struct UndoRun {
  bool read_ok = false;  // false: the log could not be read, no file moved
  int reverted = 0, errors = 0;
  // Files of the run that are not under their old names after undo, newest
  // rename first: left under the new name (moving them could be wrong or
  // failed), or gone. Entries that name no paths are only counted.
  std::vector<ListedFile> left;
  // Files that went back under a numbered variant of their old name, as
  // (old name, name they came back as).
  std::vector<std::pair<fs::path, fs::path>> came_back_as;
  Box box;              // the result, or the read failure
  StatusUpdate status;  // status_undo_line, or danger/err_title
};
UndoRun run_undo(const fs::path& log);

}  // namespace renamer
