#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>

#include "support/support.h"
#include "tk/prompts.h"
#include "tk/tk.h"

namespace {

// Values that would run code, substitute variables or break list structure if
// they were ever pasted into a script.
const std::vector<std::string> kHostile = {
    "[exit 3]", "$x", "{unbalanced", "}", "a\\b", "\"q\"", "📧 correo", "línea\nnueva", "", " lead", "x;y",
    std::string("nul\0byte", 8)};

TEST(TkLayer, ValuesRoundTripThroughCallsAndVariables) {
  tk::Interp in(false);
  in.call({"set", "x", "should-not-appear"});
  for (const auto& v : kHostile) {
    EXPECT_EQ(in.call({"set", "v", v}), v);
    in.set_var("w", v);
    EXPECT_EQ(in.get_var("w"), v);
    EXPECT_EQ(in.split_list(in.make_list({v, "otro"})), (tk::Args{v, "otro"}));
  }
}

TEST(TkLayer, EmojiAboveBmpRoundTripsAndCountsAsOneCharacter) {
  tk::Interp in(false);
  EXPECT_EQ(in.call({"string", "range", "a📧b", "0", "end"}), "a📧b");
  // Tcl 8.6 keeps it as a surrogate pair internally; what comes back out is standard UTF-8.
  EXPECT_EQ(in.call({"string", "index", "📧z", "end"}), "z");
}

TEST(TkLayer, CommandsGetTheirArguments) {
  tk::Interp in(false);
  tk::Args seen;
  std::string name = in.create_command([&](const tk::Args& a) {
    seen = a;
    return std::string("r:") + (a.empty() ? "" : a[0]);
  });
  EXPECT_EQ(in.call({name, "[exit]", "$x"}), "r:[exit]");
  EXPECT_EQ(seen, (tk::Args{"[exit]", "$x"}));
  in.delete_command(name);
  EXPECT_FALSE(in.try_call({name}));
}

// Installs scripted prompts for the test's life.
struct Boxes {
  std::shared_ptr<tk::ScriptedPrompts> sp = std::make_shared<tk::ScriptedPrompts>();
  Boxes() { tk::set_prompts(sp); }
  ~Boxes() { tk::set_prompts(nullptr); }
};

const std::string kGeneral = "No se pudo completar la operación por un error inesperado.";
const std::string kMemory = "No hay memoria suficiente para completar la operación.";

// Whatever a command throws, the user sees one Spanish box and never the
// exception's own text; the Tcl error carries the same sentence.
TEST(TkLayer, AnExceptionInACommandBecomesOneSpanishBox) {
  struct Case {
    const char* what;
    std::function<void()> raise;
    std::string box;
  } cases[] = {
      {"runtime_error", [] { throw std::runtime_error("vector::_M_range_check: __n (which is 3)"); }, kGeneral},
      {"bad_alloc", [] { throw std::bad_alloc(); }, kMemory},
      {"length_error", [] { std::string().reserve(std::string().max_size() + 1); }, kGeneral},
      {"Tcl failure", [] { tk::Interp::current()->call({"no_such_command"}); }, kGeneral},
      {"not an exception", [] { throw 42; }, kGeneral},
  };
  for (const auto& c : cases) {
    Boxes b;
    tk::Interp in(false);
    const std::string name = in.create_command(c.raise);
    try {
      in.call({name});
      ADD_FAILURE() << c.what << ": no error";
    } catch (const tk::TclError& e) {
      EXPECT_EQ(e.what(), c.box) << c.what;
      EXPECT_TRUE(e.shown) << c.what;
    }
    ASSERT_EQ(b.sp->shown.size(), 1u) << c.what;
    EXPECT_EQ(b.sp->shown[0].kind, "error");
    EXPECT_EQ(b.sp->shown[0].title, "Error");
    EXPECT_EQ(b.sp->shown[0].message, c.box) << c.what;
  }
}

// A failure that travels through several of our commands, or that reaches
// the event loop, is still shown once; a Tcl error of its own in a timer
// gets the general sentence, not Tcl's English message.
TEST(TkLayer, AFailureIsShownOnceWhereverItTravels) {
  Boxes b;
  tk::Interp in(false);
  const std::string inner = in.create_command([] { throw std::bad_alloc(); });
  const std::string outer = in.create_command([&] { in.call({inner}); });
  EXPECT_FALSE(in.try_call({outer}));
  ASSERT_EQ(b.sp->shown.size(), 1u);
  EXPECT_EQ(b.sp->shown[0].message, kMemory);

  bool done = false;
  in.after(1, [&] { in.call({outer}); });
  in.after(5, [] { throw std::runtime_error("stoi"); });
  in.call({"after", "10", "error {can't read \"x\": no such variable}"});
  in.after(40, [&] { done = true; });
  in.process_until([&] { return done; }, 5000);
  ASSERT_EQ(b.sp->shown.size(), 4u);
  EXPECT_EQ(b.sp->shown[1].message, kMemory);
  EXPECT_EQ(b.sp->shown[2].message, kGeneral);
  EXPECT_EQ(b.sp->shown[3].message, kGeneral);
}

// The real dialogs follow the interpreter alive now: a failure after the
// first interpreter has gone reaches the second one's dialogs, not freed ones.
TEST(TkLayer, RealPromptsFollowTheLiveInterpreter) {
  tk::set_prompts(nullptr);
  std::vector<std::unique_ptr<tk::Interp>> gone;
  for (int i = 0; i < 3; ++i) {
    auto in = std::make_unique<tk::Interp>(false);
    const std::string name = in->create_command([] { throw std::runtime_error("x"); });
    EXPECT_FALSE(in->try_call({name}));
    in.reset();  // freed, its address not reused by the next one
    gone.push_back(std::make_unique<tk::Interp>(false));
  }
  tk::set_prompts(nullptr);
}

TEST(TkLayer, AfterJobsRunOnceAndCanBeCancelled) {
  tk::Interp in(false);
  int a = 0, b = 0;
  in.after(5, [&] { ++a; });
  std::string id = in.after(5, [&] { ++b; });
  in.after_cancel(id);
  bool done = false;
  in.after(40, [&] { done = true; });
  in.process_until([&] { return done; }, 2000);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0);
  // The helper commands are gone once their jobs ran.
  EXPECT_EQ(in.call({"llength", in.call({"info", "commands", "::vafter*"})}), "0");
}

// A job that runs a nested event loop (a message box does) outlives the
// clean-up of its command, which falls due inside that loop.
TEST(TkLayer, AfterJobKeepsItsCallableWhileANestedLoopRuns) {
  tk::Interp in(false);
  static std::weak_ptr<int> watch;
  static bool alive_after_loop = false;
  auto token = std::make_shared<int>(7);
  watch = token;
  bool done = false;
  in.after(1, [&in, &done, token = std::move(token)] {
    in.process_until([] { return false; }, 40);
    alive_after_loop = !watch.expired() && *token == 7;
    done = true;
  });
  in.process_until([&] { return done; }, 2000);
  EXPECT_TRUE(done);
  EXPECT_TRUE(alive_after_loop);
  EXPECT_TRUE(watch.expired());  // released once the job has run
}

TEST(TkLayer, BootstyleNames) {
  EXPECT_EQ(tk::bootstyle("TButton", "success"), "success.TButton");
  EXPECT_EQ(tk::bootstyle("TButton", "danger-outline"), "danger.Outline.TButton");
  EXPECT_EQ(tk::bootstyle("TLabel", "inverse-info"), "inverse-info.TLabel");
  EXPECT_EQ(tk::bootstyle("Treeview", "info"), "info.Treeview");
  EXPECT_EQ(tk::bootstyle("TButton", ""), "TButton");
}

TEST(TkWidgets, HostileTextSurvivesAWidgetOptionAndRunsNothing) {
  testsupport::Xvfb x(640, 480);
  tk::Interp in;
  tk::apply_yeti_theme(in);
  EXPECT_EQ(in.call({"ttk::style", "theme", "use"}), "yeti");
  in.call({"set", "x", "VAR"});
  for (const auto& v : kHostile) {
    if (v.find('\0') != std::string::npos) continue;
    in.call({"ttk::label", ".l", "-text", v});
    EXPECT_EQ(in.cget(".l", "-text"), v);
    in.call({"destroy", ".l"});
  }
  EXPECT_EQ(in.get_var("x"), "VAR");
}

TEST(TkWidgets, FilePickerTextsAreSpanish) {
  testsupport::Xvfb x(640, 480);
  tk::Interp in;
  in.call({"auto_load", "::tk::dialog::file::"});
  // Looked up as Tk's own file picker looks them up, keys as it writes them.
  auto mc = [&](const tk::Args& words) {
    tk::Args w = {"mc"};
    w.insert(w.end(), words.begin(), words.end());
    return in.call({"namespace", "eval", "::tk::dialog::file", in.make_list(w)});
  };
  EXPECT_EQ(mc({"File \"%1$s\"  does not exist.", "/x/datos.xlsx"}), "El archivo \"/x/datos.xlsx\" no existe.");
  EXPECT_EQ(mc({"Show &Hidden Files and Directories"}), "Mostrar &archivos y carpetas ocultos");
  EXPECT_EQ(mc({"File &names:"}), "&Nombres de archivo:");
}

TEST(TkWidgets, PhotoFromRgbaKeepsPixels) {
  testsupport::Xvfb x(640, 480);
  tk::Interp in;
  std::vector<std::uint8_t> px = {255, 0, 0, 255, 0, 0, 255, 0};
  std::string img = in.create_photo(2, 1, px.data());
  EXPECT_EQ(in.call({img, "get", "0", "0"}), "255 0 0");
  EXPECT_EQ(in.call({img, "transparency", "get", "1", "0"}), "1");
  in.delete_image(img);
}

TEST(TkWidgets, ScriptedPromptsRecordAndAnswer) {
  auto sp = std::make_shared<tk::ScriptedPrompts>();
  sp->yes_no_answers = {true};
  sp->file_answers = {{"/a", "/b"}};
  tk::set_prompts(sp);
  EXPECT_TRUE(tk::prompts().yes_no("Confirmar", "¿Seguro?"));
  EXPECT_FALSE(tk::prompts().yes_no("Confirmar", "otra vez"));
  EXPECT_EQ(tk::prompts().open_files("t", {}), (std::vector<std::string>{"/a", "/b"}));
  tk::prompts().error("Error", "mal");
  ASSERT_NE(sp->last("error"), nullptr);
  EXPECT_EQ(sp->last("error")->message, "mal");
  EXPECT_EQ(sp->count("yes_no"), 2u);
  tk::set_prompts(nullptr);
}

}  // namespace
