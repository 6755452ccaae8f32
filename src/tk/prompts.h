#pragma once
// Every modal prompt of the main window goes through this seam: the real one
// calls Tk's dialogs, tests install a scripted one.
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tk {

class Interp;

struct FileType {
  std::string label;
  std::vector<std::string> patterns;  // "*.xlsx"; "*" for every file
};

class Prompts {
 public:
  virtual ~Prompts() = default;
  virtual void info(const std::string& title, const std::string& message, const std::string& parent = "") = 0;
  virtual void warning(const std::string& title, const std::string& message, const std::string& parent = "") = 0;
  virtual void error(const std::string& title, const std::string& message, const std::string& parent = "") = 0;
  virtual bool yes_no(const std::string& title, const std::string& message, const std::string& parent = "") = 0;
  // A box whose middle part grows with the data (lists of names or
  // problems); kind is "info", "warning" or "error". The real one keeps it
  // within the screen: the fixed texts and "OK" always visible, the list in a
  // scrolled read-only area. By default the plain box of the whole text.
  virtual void long_box(const std::string& kind, const std::string& title, const std::string& head,
                        const std::string& list, const std::string& tail, const std::string& parent = "");
  // Empty result: cancelled.
  virtual std::vector<std::string> open_files(const std::string& title, const std::vector<FileType>& types,
                                              const std::string& initialdir = "", const std::string& parent = "") = 0;
  virtual std::string open_file(const std::string& title, const std::vector<FileType>& types,
                                const std::string& initialdir = "", const std::string& parent = "") = 0;
  virtual std::string save_file(const std::string& title, const std::vector<FileType>& types,
                                const std::string& initialfile = "", const std::string& defaultext = "",
                                const std::string& parent = "") = 0;
  virtual std::string directory(const std::string& title, const std::string& initialdir = "",
                                const std::string& parent = "") = 0;
  // nullopt: cancelled.
  virtual std::optional<std::string> ask_string(const std::string& title, const std::string& prompt,
                                                const std::string& initial = "", bool hidden = false,
                                                const std::string& parent = "") = 0;
};

// The prompts in force; the real Tk ones unless a test installed others.
Prompts& prompts();
void set_prompts(std::shared_ptr<Prompts> p);
std::shared_ptr<Prompts> make_tk_prompts(Interp& interp);

// Answers from queues and records every prompt shown.
class ScriptedPrompts : public Prompts {
 public:
  struct Shown {
    std::string kind;  // "info", "warning", "error", "yes_no", "open_files", "open_file", "save_file", "directory", "ask_string"
    std::string title;
    std::string message;  // a save dialog's proposed file name
  };
  std::vector<Shown> shown;
  std::deque<bool> yes_no_answers;                   // default false
  std::deque<std::vector<std::string>> file_answers;  // open_files/open_file/save_file/directory; default none
  std::deque<std::optional<std::string>> string_answers;
  // Called after a prompt is recorded, before it answers (lets a test act "while the box is open").
  std::function<void(const Shown&)> on_prompt;

  void info(const std::string& t, const std::string& m, const std::string& = "") override;
  void warning(const std::string& t, const std::string& m, const std::string& = "") override;
  void error(const std::string& t, const std::string& m, const std::string& = "") override;
  bool yes_no(const std::string& t, const std::string& m, const std::string& = "") override;
  std::vector<std::string> open_files(const std::string& t, const std::vector<FileType>&, const std::string& = "",
                                      const std::string& = "") override;
  std::string open_file(const std::string& t, const std::vector<FileType>&, const std::string& = "",
                        const std::string& = "") override;
  std::string save_file(const std::string& t, const std::vector<FileType>&, const std::string& = "",
                        const std::string& = "", const std::string& = "") override;
  std::string directory(const std::string& t, const std::string& = "", const std::string& = "") override;
  std::optional<std::string> ask_string(const std::string& t, const std::string& p, const std::string& = "",
                                        bool = false, const std::string& = "") override;

  // The last prompt of a kind, or nullptr.
  const Shown* last(const std::string& kind) const;
  size_t count(const std::string& kind) const;

 private:
  void record(const std::string& kind, const std::string& t, const std::string& m);
  std::vector<std::string> next_files();
};

}  // namespace tk
