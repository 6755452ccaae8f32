#pragma once
// The thin Tcl/Tk layer. Plain C++ only: tcl.h and tk.h stay inside src/tk/*.cpp
// because Xlib's macros break Qt headers.
//
// Every call is one Tcl command whose words are separate Tcl objects, so data
// (file names, cell values, user text) can never run as Tcl code.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tk {

using Args = std::vector<std::string>;

struct TclError : std::runtime_error {
  using std::runtime_error::runtime_error;
  // The failure was already told to the user (an exception that reached a
  // command of ours, shown in a box); whoever meets it again stays quiet.
  bool shown = false;
};

class Interp {
 public:
  // with_tk false gives a bare Tcl interpreter (no display needed).
  explicit Interp(bool with_tk = true);
  ~Interp();
  Interp(const Interp&) = delete;
  Interp& operator=(const Interp&) = delete;

  // The interpreter most recently created and still alive.
  static Interp* current();

  // Evaluates one command made of the given words; returns its result.
  // Throws TclError with Tcl's message on failure.
  std::string call(const Args& words);
  // Same, but a failure gives nullopt instead of an exception.
  std::optional<std::string> try_call(const Args& words) noexcept;

  // Registers a C++ callable as a Tcl command with a fresh unique name and
  // returns that name. The callable gets the command's arguments (without
  // the name) and its return text becomes the Tcl result. An exception that
  // leaves it is shown to the user at once in a Spanish error box ("No hay
  // memoria suficiente..." for memory, else a sentence naming the control
  // whose command it is), never with the exception's own text, and becomes
  // a Tcl error with that sentence that nobody shows again.
  using Command = std::function<std::string(const Args&)>;
  std::string create_command(Command fn, const std::string& prefix = "vcmd");
  // A command whose arguments are ignored.
  std::string create_command(std::function<void()> fn, const std::string& prefix = "vcmd");
  void delete_command(const std::string& name);

  // `after` jobs. The id can be passed to after_cancel; a job runs once.
  std::string after(int ms, std::function<void()> fn);
  std::string after_idle(std::function<void()> fn);
  void after_cancel(const std::string& id);

  // Global variables.
  void set_var(const std::string& name, const std::string& value);
  std::string get_var(const std::string& name);
  // A fresh variable name, initialised to `value`.
  std::string new_var(const std::string& value = "", const std::string& prefix = "vvar");

  // Tcl lists.
  Args split_list(const std::string& list);
  std::string make_list(const Args& items);

  // Photo images from straight (not premultiplied) RGBA, 4 bytes a pixel,
  // rows top to bottom. Returns the image name.
  std::string create_photo(int width, int height, const std::uint8_t* rgba);
  void put_photo(const std::string& image, int width, int height, const std::uint8_t* rgba);
  void delete_image(const std::string& image) noexcept;

  // Runs the event loop until the root window "." is destroyed.
  void mainloop();
  // Processes pending events (all, or only idle tasks), without blocking.
  void update();
  void update_idletasks();
  // Handles the window events that reached this interpreter's windows while
  // it was not listening (another toolkit's loop ran on this thread): expose,
  // configure and the like are processed, pointer and key events and the
  // window manager's close requests are dropped, so nothing the user did on
  // the frozen windows happens afterwards. Timers and idle jobs are left for
  // the event loop.
  void discard_input_events();
  // Processes events until `done` returns true or `timeout_ms` passes.
  bool process_until(const std::function<bool()>& done, int timeout_ms);

  bool has_tk() const { return with_tk_; }
  bool widget_exists(const std::string& path);

  // Convenience wrappers over call().
  std::string cget(const std::string& widget, const std::string& option);
  void configure(const std::string& widget, const Args& option_values);
  // Binds `fn` to an event sequence; `fields` are %-substitutions passed to
  // fn as its arguments (for example {"%D"} or {"%W", "%x", "%y"}).
  void bind(const std::string& tag, const std::string& sequence, Command fn,
            const Args& fields = {}, bool add = false);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  bool with_tk_;
};

// Widget path names: a child of `parent` named with a running number.
std::string child_path(const std::string& parent, const std::string& hint = "w");

// ttk style name of a "bootstyle" on a widget class, for example
// bootstyle("TButton", "success-outline") == "success.Outline.TButton" and
// bootstyle("TLabel", "inverse-danger") == "inverse-danger.TLabel".
std::string bootstyle(const std::string& widget_class, const std::string& style);

// Creates and selects the theme "yeti" (parent "clam") with the colour styles.
void apply_yeti_theme(Interp& interp);

struct Palette {
  static constexpr const char* primary = "#008cba";
  static constexpr const char* secondary = "#707070";
  static constexpr const char* success = "#43ac6a";
  static constexpr const char* info = "#5bc0de";
  static constexpr const char* warning = "#e99002";
  static constexpr const char* danger = "#f04124";
  static constexpr const char* light = "#eeeeee";
  static constexpr const char* dark = "#222222";
  static constexpr const char* bg = "#ffffff";
  static constexpr const char* fg = "#222222";
  static constexpr const char* selectbg = "#707070";
  static constexpr const char* selectfg = "#ffffff";
  static constexpr const char* border = "#cccccc";
  static constexpr const char* inputfg = "#222222";
  static constexpr const char* inputbg = "#ffffff";
  static constexpr const char* active = "#e5e5e5";
};
// Colour of a named style ("primary", ...); the primary colour when unknown.
std::string style_colour(const std::string& name);

// Screen size of the display the root window is on.
struct ScreenSize {
  int width = 0;
  int height = 0;
};
ScreenSize screen_size(Interp& interp, const std::string& window = ".");

}  // namespace tk
