/*
 * Provides the dialogs behind the Prompts interface in two forms: one that drives Tk through an
 * Interp, and one that records each request and answers from queues. Callers reach the current one
 * through prompts(), which makes the Tk form on demand and remakes it when the current interpreter
 * changes, unless set_prompts installed another. In the Tk form, messages estimated too tall for
 * the stock box go to show_long_box, with the stock box as the fallback. Dialogs block until
 * answered, and a cancelled one comes back as an empty value, false or nullopt.
 */
#include "tk/prompts.h"

#include "tk/long_box.h"
#include "tk/tk.h"

namespace tk {

namespace {

// Shared by all callers; prompts() fills it when empty.
std::shared_ptr<Prompts> g_prompts;
Interp* g_auto_for = nullptr;  // the interpreter g_prompts was made for, when made here

// Optional settings such as the parent or start directory are passed to Tk only when not empty. A
// stock dialog whose Tcl call fails is reported like a cancelled one, because try_call's missing
// result becomes an empty value.
class TkPrompts : public Prompts {
 public:
  explicit TkPrompts(Interp& in) : in_(in) {}

  // The stock box opens only if as_long_box returns false, which means the text is short or the
  // long box could not be shown. warning and error work the same way.
  void info(const std::string& t, const std::string& m, const std::string& parent) override {
    if (!as_long_box("info", t, m, parent)) box("info", "ok", t, m, parent);
  }
  void warning(const std::string& t, const std::string& m, const std::string& parent) override {
    if (!as_long_box("warning", t, m, parent)) box("warning", "ok", t, m, parent);
  }
  void error(const std::string& t, const std::string& m, const std::string& parent) override {
    if (!as_long_box("error", t, m, parent)) box("error", "ok", t, m, parent);
  }
  // Long questions stay in the stock box, as the long box has only an OK button. A failed call
  // gives "", which counts as no.
  bool yes_no(const std::string& t, const std::string& m, const std::string& parent) override {
    return box("question", "yesno", t, m, parent) == "yes";
  }
  void long_box(const std::string& kind, const std::string& t, const std::string& head, const std::string& list,
                const std::string& tail, const std::string& parent) override {
    try {
      show_long_box(in_, {kind, t, head, list, tail}, parent);
    } catch (const std::exception&) {
      // The base version joins the texts and calls info, warning or error on this object, so a
      // tall text tries the long box once more before the stock one.
      Prompts::long_box(kind, t, head, list, tail, parent);  // the plain box rather than none
    }
  }
  std::vector<std::string> open_files(const std::string& t, const std::vector<FileType>& types,
                                      const std::string& dir, const std::string& parent) override {
    // With -multiple Tk returns a Tcl list, which has to be split even for one file; cancelling
    // gives an empty list.
    Args w{"tk_getOpenFile", "-multiple", "1", "-title", t};
    add_common(w, types, dir, parent);
    auto r = in_.try_call(w);
    if (!r) return {};
    return in_.split_list(*r);
  }
  std::string open_file(const std::string& t, const std::vector<FileType>& types, const std::string& dir,
                        const std::string& parent) override {
    Args w{"tk_getOpenFile", "-title", t};
    add_common(w, types, dir, parent);
    // Without -multiple the result is a plain path, so it is not split: a path with spaces would
    // fall apart.
    return in_.try_call(w).value_or("");
  }
  std::string save_file(const std::string& t, const std::vector<FileType>& types, const std::string& initialfile,
                        const std::string& defaultext, const std::string& parent) override {
    Args w{"tk_getSaveFile", "-title", t};
    if (!initialfile.empty()) w.insert(w.end(), {"-initialfile", initialfile});
    if (!defaultext.empty()) w.insert(w.end(), {"-defaultextension", defaultext});
    // The empty directory makes add_common leave out -initialdir.
    add_common(w, types, "", parent);
    return in_.try_call(w).value_or("");
  }
  std::string directory(const std::string& t, const std::string& dir, const std::string& parent) override {
    Args w{"tk_chooseDirectory", "-title", t, "-mustexist", "1"};
    if (!dir.empty()) w.insert(w.end(), {"-initialdir", dir});
    if (!parent.empty()) w.insert(w.end(), {"-parent", parent});
    return in_.try_call(w).value_or("");
  }
  std::optional<std::string> ask_string(const std::string& t, const std::string& prompt, const std::string& initial,
                                        bool hidden, const std::string& parent) override;

 private:
  // The stock box wraps its text at about 40 characters and never scrolls:
  // a text that would make it taller than a small screen is shown scrolled.
  bool as_long_box(const char* kind, const std::string& t, const std::string& m, const std::string& parent) {
    std::size_t lines = 0, run = 0;
    // Runs one step past the end so that the last line, which has no break after it, is counted
    // too. The size test comes first, so m[i] is not compared there.
    for (std::size_t i = 0; i <= m.size(); ++i) {
      if (i == m.size() || m[i] == '\n') {
        // An estimate of wrapped lines: 85 characters give 1 + 85 / 40 = 3, and an empty line
        // gives 1. Exactly 40 give 2, so it errs towards the scrolled box.
        lines += 1 + run / 40;
        run = 0;
      } else if ((static_cast<unsigned char>(m[i]) & 0xC0) != 0x80) {
        // Counts characters, not bytes, by skipping UTF-8 continuation bytes.
        ++run;
      }
    }
    // 24 estimated lines still go to the stock box; 25 are scrolled.
    if (lines <= 24) return false;
    try {
      show_long_box(in_, {kind, t, "", m, ""}, parent);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }
  // Returns the name of the button pressed, such as "ok" or "yes", or "" if the call failed.
  std::string box(const char* icon, const char* type, const std::string& t, const std::string& m,
                  const std::string& parent) {
    Args w{"tk_messageBox", "-icon", icon, "-type", type, "-title", t, "-message", m};
    if (!parent.empty()) w.insert(w.end(), {"-parent", parent});
    return in_.try_call(w).value_or("");
  }
  void add_common(Args& w, const std::vector<FileType>& types, const std::string& dir, const std::string& parent) {
    if (!types.empty()) {
      Args list;
      // Tk wants a list of {label patterns} pairs. Building each level with make_list keeps a
      // label with spaces as one element, and several patterns together as one inner list.
      for (const auto& ft : types) list.push_back(in_.make_list({ft.label, in_.make_list(ft.patterns)}));
      w.insert(w.end(), {"-filetypes", in_.make_list(list)});
    }
    if (!dir.empty()) w.insert(w.end(), {"-initialdir", dir});
    if (!parent.empty()) w.insert(w.end(), {"-parent", parent});
  }
  // Held by reference, so the interpreter must outlive any call made through this object;
  // prompts() replaces an automatically made one when the current interpreter differs.
  Interp& in_;
};

// A small modal dialog with one entry, "Aceptar" and "Cancelar".
std::optional<std::string> TkPrompts::ask_string(const std::string& t, const std::string& prompt,
                                                 const std::string& initial, bool hidden,
                                                 const std::string& parent) {
  std::string top = child_path(parent.empty() ? "." : parent, "ask");
  in_.call({"toplevel", top});
  in_.call({"wm", "title", top, t});
  in_.call({"wm", "resizable", top, "0", "0"});
  if (!parent.empty()) in_.try_call({"wm", "transient", top, parent});
  // The entry is tied to this Tcl variable, so the typed text can be read without asking the
  // widget.
  std::string var = in_.new_var(initial);
  std::string frame = top + ".f";
  in_.call({"ttk::frame", frame, "-padding", "14"});
  in_.call({"pack", frame, "-fill", "both", "-expand", "1"});
  in_.call({"ttk::label", frame + ".l", "-text", prompt, "-wraplength", "360"});
  in_.call({"grid", frame + ".l", "-row", "0", "-column", "0", "-columnspan", "2", "-sticky", "w"});
  Args entry{"ttk::entry", frame + ".e", "-textvariable", var, "-width", "40"};
  // Shows an asterisk for each typed character; the variable still holds the real text.
  if (hidden) entry.insert(entry.end(), {"-show", "*"});
  in_.call(entry);
  in_.call({"grid", frame + ".e", "-row", "1", "-column", "0", "-columnspan", "2", "-sticky", "ew", "-pady", "8"});
  // Starts as nullopt and is filled by OK alone. Cancel, Escape and the close button therefore
  // give nullopt, while OK on an empty entry gives an empty string. The command shares ownership
  // of it.
  auto result = std::make_shared<std::optional<std::string>>();
  std::string ok = in_.create_command([this, var, top, result] {
    *result = in_.get_var(var);
    in_.try_call({"destroy", top});
  });
  std::string cancel = in_.create_command([this, top] { in_.try_call({"destroy", top}); });
  in_.call({"ttk::button", frame + ".ok", "-text", "Aceptar", "-command", ok});
  in_.call({"ttk::button", frame + ".cancel", "-text", "Cancelar", "-style", "secondary.TButton", "-command", cancel});
  in_.call({"grid", frame + ".ok", "-row", "2", "-column", "0", "-sticky", "e", "-padx", "4"});
  in_.call({"grid", frame + ".cancel", "-row", "2", "-column", "1", "-sticky", "w", "-padx", "4"});
  in_.call({"bind", top, "<Return>", ok});
  in_.call({"bind", top, "<Escape>", cancel});
  // Sends the window's close button through the same command as Cancel.
  in_.call({"wm", "protocol", top, "WM_DELETE_WINDOW", cancel});
  in_.try_call({"focus", frame + ".e"});
  in_.try_call({"grab", "set", top});
  // Processes events until the window is gone; without it the function would return before the
  // user could answer.
  in_.try_call({"tkwait", "window", top});
  // The buttons and bindings name these commands, so they are removed after the window.
  in_.delete_command(ok);
  in_.delete_command(cancel);
  return *result;
}

}  // namespace

// The three parts are joined with nothing between them, so callers must put the line breaks in the
// texts themselves; show_long_box trims those at the ends of each part. An unknown kind is shown
// as info. A class that does not override this, such as ScriptedPrompts, sees one ordinary message
// holding the whole text.
void Prompts::long_box(const std::string& kind, const std::string& title, const std::string& head,
                       const std::string& list, const std::string& tail, const std::string& parent) {
  const std::string text = head + list + tail;
  if (kind == "error")
    error(title, text, parent);
  else if (kind == "warning")
    warning(title, text, parent);
  else
    info(title, text, parent);
}

Prompts& prompts() {
  // The Tk dialogs made here belong to the interpreter alive now; one made
  // for an interpreter that has gone is made again.
  if (!g_prompts || (g_auto_for && g_auto_for != Interp::current())) {
    Interp* in = Interp::current();
    if (!in) {
      // Drops the dialogs of the old interpreter before throwing, so a later call starts from
      // nothing.
      g_prompts.reset();
      g_auto_for = nullptr;
      throw TclError("sin intérprete para los diálogos");
    }
    g_prompts = make_tk_prompts(*in);
    g_auto_for = in;
  }
  // The reference holds until the prompts are replaced, so callers should ask again rather than
  // keep it across a change.
  return *g_prompts;
}

// Passing null removes the current prompts, and the next prompts() call makes the Tk ones.
// Clearing g_auto_for marks p as installed, so a change of interpreter does not replace it.
void set_prompts(std::shared_ptr<Prompts> p) {
  g_prompts = std::move(p);
  g_auto_for = nullptr;
}

std::shared_ptr<Prompts> make_tk_prompts(Interp& interp) { return std::make_shared<TkPrompts>(interp); }

// The answering methods call this before looking at their queues, so on_prompt can still add the
// answer to the prompt it is told about.
void ScriptedPrompts::record(const std::string& kind, const std::string& t, const std::string& m) {
  shown.push_back({kind, t, m});
  if (on_prompt) on_prompt(shown.back());
}

// One queue serves the file and directory dialogs, so answers must be queued in the order the
// dialogs will open. Each call uses up one entry; an empty queue acts as a cancelled dialog.
std::vector<std::string> ScriptedPrompts::next_files() {
  if (file_answers.empty()) return {};
  auto v = file_answers.front();
  file_answers.pop_front();
  return v;
}

void ScriptedPrompts::info(const std::string& t, const std::string& m, const std::string&) { record("info", t, m); }
void ScriptedPrompts::warning(const std::string& t, const std::string& m, const std::string&) {
  record("warning", t, m);
}
void ScriptedPrompts::error(const std::string& t, const std::string& m, const std::string&) { record("error", t, m); }

// An empty queue answers no, so a test must queue true to let a confirmed action go ahead.
bool ScriptedPrompts::yes_no(const std::string& t, const std::string& m, const std::string&) {
  record("yes_no", t, m);
  if (yes_no_answers.empty()) return false;
  bool a = yes_no_answers.front();
  yes_no_answers.pop_front();
  return a;
}

std::vector<std::string> ScriptedPrompts::open_files(const std::string& t, const std::vector<FileType>&,
                                                     const std::string&, const std::string&) {
  record("open_files", t, "");
  return next_files();
}

std::string ScriptedPrompts::open_file(const std::string& t, const std::vector<FileType>&, const std::string&,
                                       const std::string&) {
  record("open_file", t, "");
  auto v = next_files();
  // Uses up the whole entry but returns its first path: {"a.xlsx", "b.xlsx"} gives "a.xlsx" and
  // the second is dropped. An empty entry means cancelled.
  return v.empty() ? "" : v.front();
}

std::string ScriptedPrompts::save_file(const std::string& t, const std::vector<FileType>&,
                                       const std::string& initialfile, const std::string&, const std::string&) {
  // The proposed name is recorded as the message so a test can check it; it is not used as the
  // answer.
  record("save_file", t, initialfile);
  auto v = next_files();
  return v.empty() ? "" : v.front();
}

std::string ScriptedPrompts::directory(const std::string& t, const std::string&, const std::string&) {
  record("directory", t, "");
  auto v = next_files();
  return v.empty() ? "" : v.front();
}

// A queued nullopt plays a cancel at a chosen point, just as an empty queue does. The initial text
// is ignored, so it does not come back as a default answer.
std::optional<std::string> ScriptedPrompts::ask_string(const std::string& t, const std::string& p,
                                                       const std::string&, bool, const std::string&) {
  record("ask_string", t, p);
  if (string_answers.empty()) return std::nullopt;
  auto a = string_answers.front();
  string_answers.pop_front();
  return a;
}

// Searches from the newest entry back. The pointer refers into shown, so it must not be used after
// another prompt is recorded, as the vector may have moved.
const ScriptedPrompts::Shown* ScriptedPrompts::last(const std::string& kind) const {
  for (auto it = shown.rbegin(); it != shown.rend(); ++it)
    if (it->kind == kind) return &*it;
  return nullptr;
}

size_t ScriptedPrompts::count(const std::string& kind) const {
  size_t n = 0;
  // Each comparison adds 0 or 1.
  for (const auto& s : shown) n += s.kind == kind;
  return n;
}

}  // namespace tk
