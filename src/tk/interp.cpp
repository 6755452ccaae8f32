/*
 * Wraps a Tcl interpreter, with or without Tk, so that the program can run Tk commands from C++
 * and have Tcl call C++ functions back. Strings cross the border as UTF-8 through to_obj and
 * from_obj; Interp::call turns a Tcl error into a TclError, and command_proc turns a C++ exception
 * back into a Tcl error. An error already shown to the user carries a special error code, which
 * survives nested calls in both directions and keeps a second box from appearing. Timers, bindings
 * and widget commands rest on create_command, and their callbacks run while one of the event loops
 * here is turning.
 */
#include <tcl.h>
#include <tk.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <map>
#include <thread>
#include <utility>

#include "tk/prompts.h"
#include "tk/tk.h"
#include "tk/ui_font.h"

namespace tk {

namespace {

// The interpreter constructed last; its destructor clears this, and an earlier one is not put
// back.
Interp* g_current = nullptr;

Tcl_Encoding utf8_encoding() {
  // Fetched once and kept for the life of the process, so it is not released.
  static Tcl_Encoding enc = Tcl_GetEncoding(nullptr, "utf-8");
  return enc;
}

// Standard UTF-8 -> Tcl's internal form (characters above U+FFFF become
// surrogate pairs in Tcl 8.6).
Tcl_Obj* to_obj(const std::string& s) {
  // The new object has a reference count of zero: the caller must take a reference or hand it to a
  // Tcl function that does.
  Tcl_DString ds;
  Tcl_ExternalToUtfDString(utf8_encoding(), s.data(), static_cast<int>(s.size()), &ds);
  Tcl_Obj* o = Tcl_NewStringObj(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
  Tcl_DStringFree(&ds);
  return o;
}

// Takes no reference and copies the bytes, so the string outlives the object.
std::string from_obj(Tcl_Obj* o) {
  int len = 0;
  const char* p = Tcl_GetStringFromObj(o, &len);
  Tcl_DString ds;
  Tcl_UtfToExternalDString(utf8_encoding(), p, len, &ds);
  std::string s(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
  Tcl_DStringFree(&ds);
  return s;
}

struct CommandData {
  // Shared so that a command deleted while it runs (an `after` job whose
  // clean-up fires inside a nested event loop, a widget destroyed by its own
  // button) keeps its callable alive until it returns.
  std::shared_ptr<Interp::Command> fn;
};

// The error code of a failure already shown to the user.
constexpr const char* kShownCode = "VARLINDE_SHOWN";

// Runs a command without throwing and reports success through ok. The returned object belongs to
// the interpreter and holds only until the next evaluation, so callers read it first.
Tcl_Obj* eval_quiet(Tcl_Interp* ip, std::initializer_list<std::string> words, bool& ok) {
  std::vector<Tcl_Obj*> objs;
  for (const auto& w : words) {
    objs.push_back(to_obj(w));
    Tcl_IncrRefCount(objs.back());
  }
  ok = Tcl_EvalObjv(ip, static_cast<int>(objs.size()), objs.data(), TCL_EVAL_GLOBAL) == TCL_OK;
  for (auto* o : objs) Tcl_DecrRefCount(o);
  return Tcl_GetObjResult(ip);
}

// Names are created as "::vbind3", but a caller or widget may give them without the leading "::";
// both forms must compare equal.
std::string bare_name(std::string s) {
  while (s.rfind("::", 0) == 0) s.erase(0, 2);
  return s;
}

// The text of the control (button, check button...) whose -command is the
// command `name`; "" when no control holds it (a binding, a timer job).
std::string control_text(Tcl_Interp* ip, const std::string& name) {
  const std::string want = bare_name(name);
  bool ok = false;
  std::vector<std::string> pending{"."};
  // Without Tk, or once the main window is gone, there is no widget to search.
  Tcl_Obj* r = eval_quiet(ip, {"winfo", "exists", "."}, ok);
  if (!ok || from_obj(r) != "1") return {};
  // Walks the widget tree depth first with pending as the stack; the count limits the walk to
  // 100000 widgets.
  for (size_t seen = 0; !pending.empty() && seen < 100000; ++seen) {
    const std::string w = pending.back();
    pending.pop_back();
    // Many widgets have no -command option; their error just means that this one does not match.
    r = eval_quiet(ip, {w, "cget", "-command"}, ok);
    if (ok && bare_name(from_obj(r)) == want) {
      r = eval_quiet(ip, {w, "cget", "-text"}, ok);
      if (!ok) return {};
      const std::string text = from_obj(r);
      size_t a = 0, b = text.size();
      while (a < b && static_cast<unsigned char>(text[a]) <= ' ') ++a;
      while (b > a && static_cast<unsigned char>(text[b - 1]) <= ' ') --b;
      return a < b ? text.substr(a, b - a) : std::string();
    }
    r = eval_quiet(ip, {"winfo", "children", w}, ok);
    if (!ok) continue;
    int n = 0;
    Tcl_Obj** items = nullptr;
    if (Tcl_ListObjGetElements(nullptr, r, &n, &items) != TCL_OK) continue;
    // Pushed in reverse, so that the first child is popped first. r is still valid here because
    // nothing was evaluated since it was returned.
    for (int i = n - 1; i >= 0; --i) pending.push_back(from_obj(items[i]));
  }
  return {};
}

// Marks the interpreter's error as shown, with `text` as its message.
int fail_shown(Tcl_Interp* ip, const std::string& text) {
  Tcl_SetObjResult(ip, to_obj(text));
  Tcl_SetErrorCode(ip, kShownCode, nullptr);
  return TCL_ERROR;
}

// An exception left one of our commands: the user is told in Spanish, once.
int report_failure(Tcl_Interp* ip, const std::string& command, bool memory) {
  try {
    const std::string op = control_text(ip, command);
    std::string text = memory ? "No hay memoria suficiente para completar la operación"
                              : "No se pudo completar la operación";
    if (!op.empty()) text += " «" + op + "»";
    text += memory ? "." : " por un error inesperado.";
    try {
      prompts().error("Error", text);
    } catch (...) {
      // no box can be shown (no interpreter for dialogs): the error still goes on
    }
    // Set last, because the widget search and the box may run Tcl commands that overwrite the
    // interpreter's result.
    return fail_shown(ip, text);
  } catch (...) {
    // Reached when building the text itself failed; TCL_STATIC makes Tcl use the literal in place,
    // so the message needs no new copy.
    Tcl_SetResult(ip, const_cast<char*>("No hay memoria suficiente para completar la operación."), TCL_STATIC);
    Tcl_SetErrorCode(ip, kShownCode, nullptr);
    return TCL_ERROR;
  }
}

// Tcl's C code calls this, and a C++ exception must not unwind through it, so every path ends in a
// Tcl return code.
int command_proc(ClientData cd, Tcl_Interp* ip, int objc, Tcl_Obj* const objv[]) {
  auto* data = static_cast<CommandData*>(cd);
  try {
    Args args;
    args.reserve(objc > 0 ? objc - 1 : 0);
    // objv[0] is the command's own name; the callable sees just the arguments after it.
    for (int i = 1; i < objc; ++i) args.push_back(from_obj(objv[i]));
    // The callable may delete its own command, and data with it; after this copy data is not used
    // again.
    std::shared_ptr<Interp::Command> fn = data->fn;
    std::string r = (*fn)(args);
    Tcl_SetObjResult(ip, to_obj(r));
    return TCL_OK;
  } catch (const TclError& e) {
    // A failure inside a nested call was already shown, so its text is passed on without another
    // box.
    if (e.shown) return fail_shown(ip, e.what());
    return report_failure(ip, objc > 0 ? from_obj(objv[0]) : "", false);
  } catch (const std::bad_alloc&) {
    return report_failure(ip, objc > 0 ? from_obj(objv[0]) : "", true);
  } catch (...) {
    return report_failure(ip, objc > 0 ? from_obj(objv[0]) : "", false);
  }
}

// Errors that reach the event loop: ours were shown already; one of Tcl's
// own (a script of Tk's library) gets the general sentence instead of Tk's
// dialog with the English message.
int background_error(ClientData, Tcl_Interp* ip, int objc, Tcl_Obj* const objv[]) {
  bool shown = false;
  // Tcl passes the message in objv[1] and the dictionary of return options in objv[2]; the shown
  // mark is the first element of its -errorcode entry.
  if (objc >= 3) {
    Tcl_Obj* key = Tcl_NewStringObj("-errorcode", -1);
    Tcl_IncrRefCount(key);
    Tcl_Obj* code = nullptr;
    if (Tcl_DictObjGet(nullptr, objv[2], key, &code) == TCL_OK && code) {
      Tcl_Obj* first = nullptr;
      shown = Tcl_ListObjIndex(nullptr, code, 0, &first) == TCL_OK && first &&
              std::strcmp(Tcl_GetString(first), kShownCode) == 0;
    }
    Tcl_DecrRefCount(key);
  }
  if (!shown) {
    try {
      prompts().error("Error", "No se pudo completar la operación por un error inesperado.");
    } catch (...) {
    }
  }
  // The error counts as handled: the result is emptied, so no message is left behind for later
  // code.
  Tcl_ResetResult(ip);
  return TCL_OK;
}

// Tcl calls this when the command is deleted, renamed to the empty string or lost with its
// interpreter. It drops one share of the callable; a running call holds another.
void command_delete(ClientData cd) { delete static_cast<CommandData*>(cd); }

}  // namespace

struct Interp::Impl {
  Tcl_Interp* ip = nullptr;
  unsigned long counter = 0;
  std::map<std::string, std::string> after_commands;  // after id -> command name

  // Commands and variables share one counter, so names do not repeat within an interpreter,
  // whatever the prefix: "::vbind1", then "::vafter2".
  std::string unique(const std::string& prefix) { return "::" + prefix + std::to_string(++counter); }
};

Interp::Interp(bool with_tk) : impl_(std::make_unique<Impl>()), with_tk_(with_tk) {
  // Tcl wants Tcl_FindExecutable called before the first interpreter is created; once per process
  // is enough.
  static bool found = false;
  if (!found) {
    Tcl_FindExecutable(nullptr);
    found = true;
  }
  // Before Tk opens its first font.
  if (with_tk) map_ui_font();
  impl_->ip = Tcl_CreateInterp();
  if (Tcl_Init(impl_->ip) != TCL_OK) {
    // The message lives in the interpreter, so it is copied before the interpreter is deleted. The
    // deletion is done by hand because a constructor that throws gets no destructor call.
    std::string msg = Tcl_GetStringResult(impl_->ip);
    Tcl_DeleteInterp(impl_->ip);
    throw TclError("Tcl no pudo iniciarse: " + msg);
  }
  if (with_tk && Tk_Init(impl_->ip) != TCL_OK) {
    std::string msg = Tcl_GetStringResult(impl_->ip);
    Tcl_DeleteInterp(impl_->ip);
    throw TclError("Tk no pudo iniciarse: " + msg);
  }
  Tcl_CreateObjCommand(impl_->ip, "::varlinde_background_error", background_error, nullptr, nullptr);
  // Sends errors from timers, bindings and other event callbacks to background_error.
  try_call({"interp", "bgerror", "", "::varlinde_background_error"});
  // Tk's own dialogs (message boxes, file pickers) speak Spanish whatever
  // the environment's language is.
  if (with_tk) {
    try_call({"::msgcat::mclocale", "es"});
    // The file picker asks for these under keys that Tk's Spanish table
    // lacks (one with two blanks before "does"), so they came out English.
    for (const auto& [key, text] : std::initializer_list<std::pair<const char*, const char*>>{
             {"File \"%1$s\"  does not exist.", "El archivo \"%1$s\" no existe."},
             {"Show &Hidden Files and Directories", "Mostrar &archivos y carpetas ocultos"},
             {"Show &Hidden Directories", "Mostrar &carpetas ocultas"}})
      try_call({"namespace", "eval", "::tk", make_list({"::msgcat::mcset", "es", key, text})});
  }
  // Set at the end, so current() does not return an interpreter whose start-up failed.
  g_current = this;
}

Interp::~Interp() {
  if (g_current == this) g_current = nullptr;
  // The windows go first, while the interpreter and the commands that their destroy bindings may
  // call still exist.
  if (with_tk_) try_call({"destroy", "."});
  Tcl_DeleteInterp(impl_->ip);
}

Interp* Interp::current() { return g_current; }

// Each word reaches Tcl as one finished argument, with no parsing: blanks, "$" or "[" in a file
// name need no quoting. Throws TclError, with Tcl's message, on any result other than TCL_OK.
std::string Interp::call(const Args& words) {
  std::vector<Tcl_Obj*> objs;
  objs.reserve(words.size());
  for (const auto& w : words) {
    Tcl_Obj* o = to_obj(w);
    // Tcl_EvalObjv needs the caller to hold a reference to each word while the command runs.
    Tcl_IncrRefCount(o);
    objs.push_back(o);
  }
  int rc = Tcl_EvalObjv(impl_->ip, static_cast<int>(objs.size()), objs.data(), TCL_EVAL_GLOBAL);
  for (auto* o : objs) Tcl_DecrRefCount(o);
  std::string result = from_obj(Tcl_GetObjResult(impl_->ip));
  if (rc != TCL_OK) {
    TclError e(result);
    // The options of the failed evaluation carry its error code; a first element equal to
    // kShownCode sets shown, which command_proc reads if the exception reaches it.
    Tcl_Obj* options = Tcl_GetReturnOptions(impl_->ip, rc);
    Tcl_IncrRefCount(options);
    Tcl_Obj* key = Tcl_NewStringObj("-errorcode", -1);
    Tcl_IncrRefCount(key);
    Tcl_Obj* code = nullptr;
    Tcl_Obj* first = nullptr;
    if (Tcl_DictObjGet(nullptr, options, key, &code) == TCL_OK && code &&
        Tcl_ListObjIndex(nullptr, code, 0, &first) == TCL_OK && first)
      e.shown = std::strcmp(Tcl_GetString(first), kShownCode) == 0;
    Tcl_DecrRefCount(key);
    Tcl_DecrRefCount(options);
    throw e;
  }
  return result;
}

// nullopt means failure; a command that succeeds without a result gives an empty string instead.
std::optional<std::string> Interp::try_call(const Args& words) noexcept {
  try {
    return call(words);
  } catch (...) {
    return std::nullopt;
  }
}

// The command lives until it is deleted or renamed away, or the interpreter ends. Whoever creates
// one for a short-lived purpose has to remove it, as after does.
std::string Interp::create_command(Command fn, const std::string& prefix) {
  std::string name = impl_->unique(prefix);
  Tcl_CreateObjCommand(impl_->ip, name.c_str(), command_proc, new CommandData{std::make_shared<Command>(std::move(fn))},
                       command_delete);
  return name;
}

// Adapts a function without arguments: whatever Tcl passes is ignored and the command's result is
// empty.
std::string Interp::create_command(std::function<void()> fn, const std::string& prefix) {
  return create_command(
      [fn = std::move(fn)](const Args&) {
        fn();
        return std::string();
      },
      prefix);
}

void Interp::delete_command(const std::string& name) { Tcl_DeleteCommand(impl_->ip, name.c_str()); }

std::string Interp::after(int ms, std::function<void()> fn) {
  // The job's id is known only once Tcl has scheduled it, after the callable was built, so both
  // share this string, filled in below. The job cannot run earlier, since scheduling does not
  // enter the event loop.
  auto holder = std::make_shared<std::string>();
  std::string name = create_command(
      [this, fn = std::move(fn), holder](const Args&) {
        impl_->after_commands.erase(*holder);
        fn();
        return std::string();
      },
      "vafter");
  // A negative delay counts as 0, which still waits for the event loop.
  std::string id = call({"after", std::to_string(ms < 0 ? 0 : ms), name});
  *holder = id;
  impl_->after_commands[id] = name;
  // A second job at the same time removes the command once the first has run
  // (or was cancelled); the command cannot delete itself while it runs.
  call({"after", std::to_string(ms < 0 ? 0 : ms), make_list({"rename", name, ""})});
  return id;
}

std::string Interp::after_idle(std::function<void()> fn) {
  std::string name = create_command(std::move(fn), "vidle");
  std::string id = call({"after", "idle", name});
  // Idle jobs run in the order queued, so this rename, which deletes the command, comes after the
  // job itself.
  call({"after", "idle", make_list({"rename", name, ""})});
  impl_->after_commands[id] = name;
  return id;
}

// An id that is unknown or has already run is ignored.
void Interp::after_cancel(const std::string& id) {
  try_call({"after", "cancel", id});
  auto it = impl_->after_commands.find(id);
  if (it != impl_->after_commands.end()) {
    // The pending "rename" job still runs and removes the command.
    impl_->after_commands.erase(it);
  }
}

void Interp::set_var(const std::string& name, const std::string& value) {
  Tcl_Obj* n = to_obj(name);
  Tcl_IncrRefCount(n);
  // Tcl takes over the new value object, so it needs no release here. TCL_LEAVE_ERR_MSG leaves the
  // reason in the interpreter for the exception below.
  Tcl_Obj* r = Tcl_ObjSetVar2(impl_->ip, n, nullptr, to_obj(value), TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
  Tcl_DecrRefCount(n);
  if (!r) throw TclError(Tcl_GetStringResult(impl_->ip));
}

// A variable that does not exist reads as "", the same as an empty one.
std::string Interp::get_var(const std::string& name) {
  Tcl_Obj* n = to_obj(name);
  Tcl_IncrRefCount(n);
  Tcl_Obj* r = Tcl_ObjGetVar2(impl_->ip, n, nullptr, TCL_GLOBAL_ONLY);
  Tcl_DecrRefCount(n);
  return r ? from_obj(r) : std::string();
}

std::string Interp::new_var(const std::string& value, const std::string& prefix) {
  std::string name = impl_->unique(prefix);
  set_var(name, value);
  return name;
}

// Undoes Tcl's list quoting: "a {b c}" gives "a" and "b c". Text that is not a valid list, such as
// one with an open brace, throws.
Args Interp::split_list(const std::string& list) {
  Tcl_Obj* o = to_obj(list);
  Tcl_IncrRefCount(o);
  int n = 0;
  Tcl_Obj** items = nullptr;
  Args out;
  if (Tcl_ListObjGetElements(impl_->ip, o, &n, &items) == TCL_OK) {
    for (int i = 0; i < n; ++i) out.push_back(from_obj(items[i]));
  } else {
    // The reference is dropped before the throw; the message is kept separately, in the
    // interpreter's result.
    Tcl_DecrRefCount(o);
    throw TclError(Tcl_GetStringResult(impl_->ip));
  }
  Tcl_DecrRefCount(o);
  return out;
}

// Quotes each item as Tcl needs, so the result can also serve as a script of one command:
// "rename", "::vafter2" and "" give "rename ::vafter2 {}".
std::string Interp::make_list(const Args& items) {
  Tcl_Obj* l = Tcl_NewListObj(0, nullptr);
  Tcl_IncrRefCount(l);
  for (const auto& s : items) Tcl_ListObjAppendElement(nullptr, l, to_obj(s));
  std::string out = from_obj(l);
  Tcl_DecrRefCount(l);
  return out;
}

std::string Interp::create_photo(int width, int height, const std::uint8_t* rgba) {
  // Tk chooses the image's name; the image stays until delete_image is called with it.
  std::string name = call({"image", "create", "photo", "-width", std::to_string(width), "-height",
                           std::to_string(height)});
  put_photo(name, width, height, rgba);
  return name;
}

// rgba must hold width * height * 4 bytes, in rows without padding. Tk copies the pixels, so the
// caller may free the buffer afterwards.
void Interp::put_photo(const std::string& image, int width, int height, const std::uint8_t* rgba) {
  Tk_PhotoHandle h = Tk_FindPhoto(impl_->ip, image.c_str());
  if (!h) throw TclError("imagen desconocida: " + image);
  Tk_PhotoImageBlock block;
  block.pixelPtr = const_cast<unsigned char*>(rgba);
  block.width = width;
  block.height = height;
  // Bytes from one row to the next: 40 for a width of 10. The offsets below place red, green, blue
  // and alpha within each pixel.
  block.pitch = width * 4;
  block.pixelSize = 4;
  block.offset[0] = 0;
  block.offset[1] = 1;
  block.offset[2] = 2;
  block.offset[3] = 3;
  if (Tk_PhotoPutBlock(impl_->ip, h, &block, 0, 0, width, height, TK_PHOTO_COMPOSITE_SET) != TCL_OK)
    throw TclError(Tcl_GetStringResult(impl_->ip));
}

void Interp::delete_image(const std::string& image) noexcept { try_call({"image", "delete", image}); }

// Blocks for one event at a time and returns when the last main window has been destroyed.
void Interp::mainloop() {
  while (Tk_GetNumMainWindows() > 0) Tcl_DoOneEvent(0);
}

// Handles whatever is ready, timers and idle work included, and returns when nothing is left.
// Callbacks run inside this call, so the caller's state may have changed when it returns.
void Interp::update() {
  while (Tcl_DoOneEvent(TCL_DONT_WAIT)) {
  }
}

void Interp::update_idletasks() { call({"update", "idletasks"}); }

// done is tested before the clock, so a condition that already holds gives true without handling
// an event. The time limit is checked between events; one slow callback can overrun it.
bool Interp::process_until(const std::function<bool()>& done, int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // The short sleep keeps the wait from using a whole processor core while no event is ready.
    if (!Tcl_DoOneEvent(TCL_DONT_WAIT)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A failed query, as in an interpreter without Tk, counts as "does not exist".
bool Interp::widget_exists(const std::string& path) {
  auto r = try_call({"winfo", "exists", path});
  return r && *r == "1";
}

std::string Interp::cget(const std::string& widget, const std::string& option) {
  return call({widget, "cget", option});
}

// option_values alternates names and values, such as "-text", "Hola".
void Interp::configure(const std::string& widget, const Args& option_values) {
  Args words{widget, "configure"};
  words.insert(words.end(), option_values.begin(), option_values.end());
  call(words);
}

// With the fields "%x" and "%y" the script is "::vbind7 %x %y", and the callable gets the two
// coordinates as its arguments. add prefixes "+", which makes Tk append to the binding; without it
// the new script replaces the old one.
void Interp::bind(const std::string& tag, const std::string& sequence, Command fn, const Args& fields, bool add) {
  std::string name = create_command(std::move(fn), "vbind");
  // The script holds only our own command name and Tk's %-fields, which Tk
  // substitutes as properly quoted list elements.
  std::string script = (add ? "+" : "") + name;
  for (const auto& f : fields) script += " " + f;
  call({"bind", tag, sequence, script});
}

// Dropping the input that queued up for Tk's windows while another event
// loop ran on this thread.
namespace {

struct Atoms {
  Atom protocols, delete_window;
};

// Drops keys, buttons and pointer movement, and also a click on the window's close button, which
// arrives as a WM_DELETE_WINDOW message. Other events, such as exposures and size changes, go
// through so that the window still redraws.
Tk_RestrictAction keep_only_window_events(ClientData data, XEvent* ev) {
  const auto* atoms = static_cast<const Atoms*>(data);
  switch (ev->type) {
    case KeyPress:
    case KeyRelease:
    case ButtonPress:
    case ButtonRelease:
    case MotionNotify:
      return TK_DISCARD_EVENT;
    case ClientMessage:
      if (ev->xclient.message_type == atoms->protocols &&
          static_cast<Atom>(ev->xclient.data.l[0]) == atoms->delete_window)
        return TK_DISCARD_EVENT;
      return TK_PROCESS_EVENT;
    default:
      return TK_PROCESS_EVENT;
  }
}

}  // namespace

void Interp::discard_input_events() {
  if (!with_tk_) return;
  Tcl_Interp* ip = impl_->ip;
  Tk_Window main = Tk_MainWindow(ip);
  // The main window may already have been destroyed; then there is nothing to drain.
  if (!main) return;
  Display* display = Tk_Display(main);
  // Everything the server holds for us is read before the filter goes up.
  XSync(display, False);
  Atoms atoms{Tk_InternAtom(main, "WM_PROTOCOLS"), Tk_InternAtom(main, "WM_DELETE_WINDOW")};
  ClientData previous_arg = nullptr;
  Tk_RestrictProc* previous = Tk_RestrictEvents(keep_only_window_events, &atoms, &previous_arg);
  // Takes window events alone; timers and idle jobs stay queued for the normal loop.
  while (Tcl_DoOneEvent(TCL_WINDOW_EVENTS | TCL_DONT_WAIT)) {
  }
  // The earlier filter must come back before returning: ours would go on swallowing input, and it
  // points at the local atoms.
  Tk_RestrictEvents(previous, previous_arg, &previous_arg);
}

// The counter is shared by the whole process, so siblings with the same hint still differ: "."
// with "btn" gives ".btn1", then ".f" with "btn" gives ".f.btn2".
std::string child_path(const std::string& parent, const std::string& hint) {
  static unsigned long n = 0;
  std::string base = parent == "." ? "" : parent;
  return base + "." + hint + std::to_string(++n);
}

// Builds a ttk style name. For TButton, "danger" gives "danger.TButton", while "danger-outline"
// and "outline-danger" both give "danger.Outline.TButton".
std::string bootstyle(const std::string& widget_class, const std::string& style) {
  if (style.empty()) return widget_class;
  std::string s = style;
  const std::string outline = "-outline";
  // The size must be larger, not equal, so that a bare "-outline" is not cut down to an empty
  // colour name.
  if (s.size() > outline.size() && s.compare(s.size() - outline.size(), outline.size(), outline) == 0)
    return s.substr(0, s.size() - outline.size()) + ".Outline." + widget_class;
  if (s.rfind("outline-", 0) == 0) return s.substr(8) + ".Outline." + widget_class;
  return s + "." + widget_class;
}

// Throws when the window does not exist or the answer is not a number; is_compact_screen and the
// fitting functions catch that.
ScreenSize screen_size(Interp& interp, const std::string& window) {
  ScreenSize s;
  s.width = std::stoi(interp.call({"winfo", "screenwidth", window}));
  s.height = std::stoi(interp.call({"winfo", "screenheight", window}));
  return s;
}

}  // namespace tk
