// What every Tk window of the program gets on a Linux desktop, whatever LANG
// says: Spanish stock dialogs, the UI font's stand-in, the theme's frames and
// indicators, and the input that queued up while another loop had the thread.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>

#include "support/support.h"
#include "tk/prompts.h"
#include "tk/tk.h"
#include "tk/ui_font.h"

namespace {

struct Screen {
  testsupport::Xvfb x{1366, 768};
  tk::Interp in;
  Screen() : in((setenv("LANG", "C.UTF-8", 1), unsetenv("LC_ALL"), unsetenv("LC_MESSAGES"), true)) {
    tk::apply_yeti_theme(in);
  }
};

}  // namespace

TEST(TkDesktop, StockDialogsSpeakSpanishUnderAnEnglishLang) {
  Screen s;
  auto& in = s.in;
  std::string yes, no, msg_font, file_label, cancel;
  in.after(300, [&] {
    yes = in.call({".__tk__messagebox.yes", "cget", "-text"});
    no = in.call({".__tk__messagebox.no", "cget", "-text"});
    msg_font = in.call({".__tk__messagebox.msg", "cget", "-font"});
    in.call({".__tk__messagebox.no", "invoke"});
  });
  EXPECT_EQ(in.call({"tk_messageBox", "-type", "yesno", "-icon", "question", "-title", "Confirmar", "-message",
                     "¿Seguro?"}),
            "no");
  EXPECT_EQ(yes, "Sí");
  EXPECT_EQ(no, "No");
  EXPECT_EQ(msg_font, "TkDefaultFont");  // not the bold caption font

  in.after(500, [&] {
    file_label = in.call({".__tk_filedialog.contents.f2.lab", "cget", "-text"});
    cancel = in.call({".__tk_filedialog.contents.f2.cancel", "cget", "-text"});
    in.call({".__tk_filedialog.contents.f2.cancel", "invoke"});
  });
  EXPECT_EQ(in.call({"tk_getOpenFile", "-title", "Seleccionar"}), "");
  EXPECT_EQ(file_label, "Nombre de archivo:");
  EXPECT_EQ(cancel, "Cancelar");
}

TEST(TkDesktop, SegoeUiIsDrawnWithItsStandIn) {
  Screen s;
  EXPECT_EQ(tk::matched_font_family("Segoe UI"), tk::UI_FONT_SUBSTITUTE);
  EXPECT_EQ(s.in.call({"font", "actual", "{Segoe UI} 10 bold", "-family"}), tk::UI_FONT_SUBSTITUTE);
  // Other families are left alone.
  EXPECT_EQ(tk::matched_font_family("DejaVu Serif"), "DejaVu Serif");
}

TEST(TkDesktop, ThemeDrawsFrameLinesAndRoomyIndicators) {
  Screen s;
  auto& in = s.in;
  EXPECT_EQ(in.call({"ttk::style", "lookup", "TLabelframe", "-relief"}), "solid");
  EXPECT_EQ(in.call({"ttk::style", "lookup", "primary.TLabelframe", "-lightcolor"}), tk::Palette::primary);
  EXPECT_EQ(in.call({"ttk::style", "lookup", "primary.TRadiobutton", "-indicatorsize"}), "14");
  // The frame line is really drawn: a pixel of the border colour on the
  // frame's left edge, halfway down.
  in.call({"ttk::labelframe", ".lf", "-text", "Lectura de datos", "-padding", "12"});
  in.call({"ttk::label", ".lf.l", "-text", "contenido"});
  in.call({"pack", ".lf.l"});
  in.call({"place", ".lf", "-x", "20", "-y", "20", "-width", "300", "-height", "120"});
  in.call({"wm", "geometry", ".", "400x200+0+0"});
  in.update();
  in.call({"after", "200"});
  in.update();
  auto shot = testsupport::run({"import", "-window", "root", "-crop", "1x1+20+80", "txt:-"});
  EXPECT_NE(shot.out.find("#CCCCCC"), std::string::npos) << shot.out;
}

// Every outline button draws its border in its colour, as its solid twin
// does: the left edge, halfway down, holds the colour in both.
TEST(TkDesktop, OutlineButtonsDrawTheirBorderLikeTheirSolidTwins) {
  Screen s;
  auto& in = s.in;
  in.call({"wm", "geometry", ".", "700x400+0+0"});
  const char* names[] = {"primary", "secondary", "success", "info", "warning", "danger", "light", "dark"};
  int y = 10;
  for (const char* name : names) {
    for (const bool outline : {false, true}) {
      const std::string b = std::string(".b_") + name + (outline ? "_o" : "_s");
      in.call({"ttk::button", b, "-text", "Cerrar", "-style",
               tk::bootstyle("TButton", std::string(name) + (outline ? "-outline" : ""))});
      in.call({"place", b, "-x", outline ? "200" : "20", "-y", std::to_string(y), "-width", "150", "-height", "36"});
    }
    y += 46;
  }
  in.update();
  in.call({"after", "200"});
  in.update();
  auto pixel = [](int x, int y) {
    auto shot = testsupport::run(
        {"import", "-window", "root", "-crop", "1x1+" + std::to_string(x) + "+" + std::to_string(y), "-depth", "8", "txt:-"});
    const size_t hash = shot.out.rfind('#');
    return hash == std::string::npos ? shot.out : shot.out.substr(hash, 7);
  };
  y = 10;
  for (const char* name : names) {
    SCOPED_TRACE(name);
    std::string colour = tk::style_colour(name);
    for (auto& c : colour) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(pixel(20, y + 18), colour);
    EXPECT_EQ(pixel(200, y + 18), colour);
    y += 46;
  }
}

TEST(TkDesktop, InputQueuedWhileFrozenIsDroppedRedrawsAreNot) {
  Screen s;
  auto& in = s.in;
  int clicks = 0, keys = 0, exposes = 0;
  in.call({"wm", "geometry", ".", "300x200+0+0"});
  in.call({"ttk::button", ".b", "-text", "Gestor de archivos", "-command", in.create_command([&] { ++clicks; })});
  in.call({"pack", ".b", "-fill", "both", "-expand", "1"});
  in.bind(".", "<Key>", [&](const tk::Args&) { ++keys; return std::string(); });
  in.bind(".b", "<Expose>", [&](const tk::Args&) { ++exposes; return std::string(); }, {}, true);
  in.update();
  in.call({"after", "200"});
  in.update();
  in.call({"focus", "-force", ".b"});
  in.update();
  // The thread is busy elsewhere: a real click and a key press reach the
  // window through the X server, and its window is covered and uncovered.
  const int x = std::stoi(in.call({"winfo", "rootx", ".b"})) + 40, y = std::stoi(in.call({"winfo", "rooty", ".b"})) + 10;
  auto r = testsupport::run({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1", "key", "a"});
  ASSERT_EQ(r.status, 0) << r.err;
  exposes = 0;
  in.call({"toplevel", ".cover"});
  in.call({"wm", "geometry", ".cover", "300x200+0+0"});
  in.call({"update", "idletasks"});
  in.call({"destroy", ".cover"});
  in.call({"after", "300"});  // blocks without handling events, as the designer's loop does

  in.discard_input_events();
  EXPECT_GT(exposes, 0);
  in.process_until([] { return false; }, 300);
  EXPECT_EQ(clicks, 0);
  EXPECT_EQ(keys, 0);
  // Afterwards input works as before.
  r = testsupport::run({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(in.process_until([&] { return clicks == 1; }, 3000));
}

// The box names the control whose command failed, by its caption.
TEST(TkDesktop, AFailedCommandIsNamedByItsButton) {
  Screen s;
  auto& in = s.in;
  auto sp = std::make_shared<tk::ScriptedPrompts>();
  tk::set_prompts(sp);
  in.call({"ttk::frame", ".barra"});
  in.call({"ttk::button", ".barra.preview", "-text", " Vista previa ", "-command",
           in.create_command([] { throw std::bad_alloc(); })});
  in.call({"ttk::button", ".barra.undo", "-text", "Deshacer", "-command",
           in.create_command([] { throw std::out_of_range("map::at"); })});
  in.call({"pack", ".barra.preview", ".barra.undo"});
  in.call({"pack", ".barra"});
  EXPECT_FALSE(in.try_call({".barra.preview", "invoke"}));
  EXPECT_FALSE(in.try_call({".barra.undo", "invoke"}));
  tk::set_prompts(nullptr);
  ASSERT_EQ(sp->shown.size(), 2u);
  EXPECT_EQ(sp->shown[0].message, "No hay memoria suficiente para completar la operación «Vista previa».");
  EXPECT_EQ(sp->shown[1].message, "No se pudo completar la operación «Deshacer» por un error inesperado.");
}
