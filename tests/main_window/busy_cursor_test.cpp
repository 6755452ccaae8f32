// Long blocking commands of the main window and its mail dialog: the window
// is repainted before the wait and shows the busy cursor while it lasts.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "mail/smtp_dialog.h"
#include "main_window/window_fixture.h"

namespace fs = std::filesystem;

namespace {

// Runs the event loop until the window is drawn and nothing is pending.
void settle(tk::Interp& in) {
  for (int i = 0; i < 20; ++i) {
    in.update();
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

std::string crop(const fs::path& shot, const std::string& geometry, const fs::path& out) {
  auto r = testsupport::run({"convert", shot.string(), "-crop", geometry, "+repage", out.string()});
  return r.err;
}

}  // namespace

TEST(BusyCursor, ContentPreviewRepaintsTheWindowAndShowsTheBusyCursorWhileItReads) {
  MainWindowFixture f(1366, 768);
  auto& in = f.in;
  auto& w = *f.w;
  testsupport::TempDir docs, bin, shots;

  // A legacy Word file is read by a helper program; this one takes a
  // screenshot while the window waits for it, then gives the text.
  const fs::path during = shots / "durante.png";
  testsupport::write_file(bin / "antiword", "#!/bin/sh\nimport -window root '" + during.string() +
                                                "'\necho 'Informe de Ana Pérez'\n");
  ::chmod((bin / "antiword").c_str(), 0755);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  setenv("PATH", (bin.path().string() + ":" + old_path).c_str(), 1);
  testsupport::write_file(docs / "informe.doc", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "resto");
  const fs::path book = f.home.path() / "p.xlsx";
  auto py = testsupport::python(
      "import sys, openpyxl\n"
      "wb = openpyxl.Workbook(); ws = wb.active\n"
      "ws.append(['NOMBRE', 'CORREO']); ws.append(['Ana Pérez', 'ana@example.com'])\n"
      "wb.save(sys.argv[1])\n",
      {book.string()});
  ASSERT_EQ(py.status, 0) << py.err;
  w.folder = docs.path();
  w.excel = book;
  w.selected_smart_files = {docs / "informe.doc"};
  w._renaming_mode = "smart";
  in.set_var(w.smart_column_var, "NOMBRE");

  in.call({"wm", "geometry", ".", "1200x700+0+0"});
  settle(in);
  const fs::path before = shots / "antes.png";
  testsupport::run({"import", "-window", "root", before.string()});

  // A dialog over the sidebar closes right before the preview starts, as the
  // rename options do: without a redraw its patch would stay.
  in.call({"toplevel", ".tapa", "-background", "#ffffff"});
  in.call({"wm", "geometry", ".tapa", "420x360+10+140"});
  settle(in);
  in.call({"destroy", ".tapa"});

  // The first idle round inside the preview sees the busy state. (A job
  // that queued itself again would keep "update idletasks" going forever.)
  bool seen_busy = false;
  std::string cursor;
  in.after_idle([&] {
    seen_busy = in.call({"tk", "busy", "status", "."}) == "1";
    if (seen_busy) cursor = in.call({"tk", "busy", "cget", ".", "-cursor"});
  });
  std::string busy_at_summary;
  f.prompts->on_prompt = [&](const tk::ScriptedPrompts::Shown&) {
    busy_at_summary = in.call({"tk", "busy", "status", "."});
  };
  w.preview();
  setenv("PATH", old_path.c_str(), 1);

  ASSERT_EQ(f.prompts->count("error"), 0u) << f.prompts->last("error")->message;
  ASSERT_EQ(w.preview_rows.size(), 1u);
  EXPECT_EQ(w.preview_rows[0].state, "ready");  // the helper did run inside the preview
  EXPECT_TRUE(seen_busy);
  EXPECT_EQ(cursor, "watch");
  EXPECT_EQ(busy_at_summary, "0");  // released before the summary box

  // While the file was read, the place of the closed dialog showed the
  // window again, as it was before the dialog opened.
  ASSERT_TRUE(fs::exists(during));
  const std::string region = "400x340+20+150";
  ASSERT_EQ(crop(before, region, shots / "a.png"), "");
  ASSERT_EQ(crop(during, region, shots / "b.png"), "");
  auto cmp = testsupport::run({"compare", "-metric", "AE", (shots / "a.png").string(), (shots / "b.png").string(),
                               (shots / "diff.png").string()});
  EXPECT_EQ(cmp.err, "0") << "píxeles distintos; ver " << testsupport::artifacts_dir() / "busy_durante.png";
  fs::copy_file(during, testsupport::artifacts_dir() / "busy_durante.png", fs::copy_options::overwrite_existing);
}

TEST(BusyCursor, ConnectionTestShowsItOnTheMailDialogUntilTheAnswer) {
  MainWindowFixture f(1366, 768);
  auto& in = f.in;
  // A loopback port with nothing listening: the test fails at once.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len), 0);
  ::close(s);

  mail::SMTPDialog d(in, ".", [] { return std::string("es"); }, "Varlinde");
  in.set_var(d.v_host, "127.0.0.1");
  in.set_var(d.v_port, std::to_string(ntohs(a.sin_port)));
  in.set_var(d.v_tls, "0");
  settle(in);
  std::string busy_while, busy_at_answer;
  in.after_idle([&] { busy_while = in.call({"tk", "busy", "status", d.top}); });
  f.prompts->on_prompt = [&](const tk::ScriptedPrompts::Shown&) {
    busy_at_answer = in.call({"tk", "busy", "status", d.top});
  };
  d.test_smtp_connection();
  ASSERT_NE(f.prompts->last("error"), nullptr);
  const std::string& answer = f.prompts->last("error")->message;
  EXPECT_TRUE(answer.starts_with("No se pudo conectar.")) << answer;
  EXPECT_EQ(busy_while, "1");
  EXPECT_EQ(busy_at_answer, "0");
}
