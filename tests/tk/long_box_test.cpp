// The box for texts that grow with the data, on a small screen.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/support.h"
#include "tk/long_box.h"
#include "tk/prompts.h"
#include "tk/tk.h"

namespace {

// Each test shows a box from inside the event loop and examines it while the call that showed it
// is still running. show_and_measure queues a probe before calling show; the probe waits for the
// box, fills a Measured, then closes the box so that show can return. expect_fits then checks
// those numbers against the 1366x768 display that Screen starts.
struct Measured {
  bool shown = false;
  int x = 0, y = 0, w = 0, h = 0, ok_bottom = 0;
  bool ok_viewable = false, head_there = false, tail_viewable = false;
  std::string text;  // what the scrolled area holds
};

// Member order matters: the display must exist before the interpreter connects to it, and it is
// destroyed after it.
struct Screen {
  testsupport::Xvfb x{1366, 768};
  tk::Interp in{true};
  Screen() {
    tk::apply_yeti_theme(in);
    in.call({"wm", "geometry", ".", "600x400+0+0"});
    in.update();
  }
};

void expect_fits(const Measured& m) {
  // ASSERT only leaves this helper, so the caller's own checks still run.
  ASSERT_TRUE(m.shown);
  EXPECT_GE(m.x, 0);
  EXPECT_GE(m.y, 0);
  EXPECT_LE(m.x + m.w, 1366);
  EXPECT_LE(m.y + m.h, 768);
  EXPECT_TRUE(m.ok_viewable);
  EXPECT_LE(m.ok_bottom, m.y + m.h);
}

// Shows the box and, once it is up, measures it and closes it with `key`
// (its close button when key is empty).
Measured show_and_measure(tk::Interp& in, const std::function<void()>& show, const std::string& key) {
  Measured out;
  std::function<void(int)> look = [&](int tries) {
    const std::string box = tk::long_box_shown();
    if (box.empty() || in.call({"winfo", "viewable", box}) != "1") {
      // Retries every 50 ms, 100 times at most, so about 5 seconds; after that `shown` stays
      // false.
      if (tries > 0) in.after(50, [&look, tries] { look(tries - 1); });
      return;
    }
    auto n = [&](const char* what, const std::string& w) { return std::stoi(in.call({"winfo", what, w})); };
    const std::string ok = box + ".f.ok", tail = box + ".f.tail";
    out.shown = true;
    out.x = n("rootx", box), out.y = n("rooty", box), out.w = n("width", box), out.h = n("height", box);
    out.ok_viewable = in.call({"winfo", "viewable", ok}) == "1";
    out.ok_bottom = n("rooty", ok) + n("height", ok);
    out.head_there = in.call({"winfo", "exists", box + ".f.head"}) == "1";
    // Existence is asked first because `winfo viewable` raises a Tcl error for a window that does
    // not exist.
    out.tail_viewable = in.call({"winfo", "exists", tail}) == "1" && in.call({"winfo", "viewable", tail}) == "1";
    // `end-1c` leaves out the line break that a Tk text widget keeps after its content.
    out.text = in.call({box + ".f.area.t", "get", "1.0", "end-1c"});
    if (key.empty()) {
      in.call({"eval", in.call({"wm", "protocol", box, "WM_DELETE_WINDOW"})});
    } else {
      // Key events need the focus to arrive properly, so the button is given it first.
      in.call({"focus", "-force", ok});
      in.call({"event", "generate", ok, key});
    }
    // If the box ignored the key, this reports it and presses the button, so that show can return.
    // `box` is copied because this job outlives the probe's frame.
    in.after(10000, [&in, box] {
      if (in.call({"winfo", "exists", box}) == "1") {
        ADD_FAILURE() << "el cuadro no se cerró";
        in.call({box + ".f.ok", "invoke"});
      }
    });
  };
  // Must be queued before show, which runs the loop that fires it. The job refers to the local
  // `look`.
  in.after(100, [&look] { look(100); });
  show();
  EXPECT_EQ(tk::long_box_shown(), "");
  return out;
}

}  // namespace

TEST(LongBox, ManyLinesScrollBetweenTheFixedTextsAndEachWayClosesIt) {
  Screen s;
  std::string list;
  for (int i = 0; i < 500; ++i) list += "• Fila " + std::to_string(i + 2) + ": Correo mal escrito: " +
                                        std::string(120, 'a' + i % 26) + "@x\n";
  // Data that would run if it were ever pasted into a script.
  list += "[exit 3] $x {";
  for (const std::string key : {"<Return>", "<Escape>", ""}) {
    SCOPED_TRACE(key.empty() ? "cerrar ventana" : key);
    auto m = show_and_measure(s.in, [&] {
      tk::show_long_box(s.in, {"error", "No se puede iniciar el envío", "Primer párrafo.\n\n", list,
                               "\n\nPárrafo final que siempre se ve."});
    }, key);
    expect_fits(m);
    EXPECT_TRUE(m.head_there);
    EXPECT_TRUE(m.tail_viewable);
    // An exact match also shows that the script-like last line was kept as plain text.
    EXPECT_EQ(m.text, list);
  }
}

TEST(LongBox, FixedTextsTooLongForTheScreenScrollToo) {
  Screen s;
  const std::string head(6000, 'h');  // one unbroken word, as a long path is
  auto m = show_and_measure(s.in, [&] { tk::show_long_box(s.in, {"info", "Deshacer", head, "lista", "fin"}); },
                            "<Return>");
  expect_fits(m);
  EXPECT_FALSE(m.head_there);
  // The three texts share one area here, joined by blank lines.
  EXPECT_EQ(m.text, head + "\n\nlista\n\nfin");
}

TEST(LongBox, PlainBoxesOfTallTextsAreShownScrolled) {
  Screen s;
  auto prompts = tk::make_tk_prompts(s.in);
  std::string text = "No se pudo cargar el archivo Excel:\n";
  for (int i = 0; i < 60; ++i) text += "/carpeta/muy/larga/" + std::to_string(i) + "\n";
  auto m = show_and_measure(s.in, [&] { prompts->error("Error", text, "."); }, "<Return>");
  expect_fits(m);
  EXPECT_EQ(m.text, text.substr(0, text.size() - 1));  // the last line break is not shown
}
