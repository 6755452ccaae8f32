#pragma once
// The mail settings dialog on a private X server with scripted prompts, for
// the tests that drive its buttons.
#include <memory>
#include <string>

#include "mail/smtp_dialog.h"
#include "shell/settings.h"
#include "support/support.h"
#include "tk/prompts.h"
#include "tk/tk.h"

namespace mailtest {

struct DialogOnScreen {
  testsupport::TempHome home;
  testsupport::Xvfb x;
  tk::Interp in;
  std::shared_ptr<tk::ScriptedPrompts> prompts = std::make_shared<tk::ScriptedPrompts>();
  std::unique_ptr<mail::SMTPDialog> d;

  explicit DialogOnScreen(int w = 1366, int h = 768) : x(w, h), in(true) {
    tk::apply_yeti_theme(in);
    tk::set_prompts(prompts);
    d = std::make_unique<mail::SMTPDialog>(in, ".", [] { return std::string("es"); }, "Varlinde");
    in.update();
  }
  ~DialogOnScreen() {
    d.reset();
    tk::set_prompts(nullptr);
  }
  void set(const std::string& var, const std::string& value) { in.set_var(var, value); }
  void set_body(const std::string& text) {
    in.call({d->body_text, "delete", "1.0", "end"});
    in.call({d->body_text, "insert", "1.0", text});
  }
  void press(const std::string& button) { in.call({button, "invoke"}); }
  // The one prompt shown since the last call, as "kind|title|message".
  std::string shown() {
    std::string out;
    for (const auto& p : prompts->shown) out += (out.empty() ? "" : "\n---\n") + p.kind + "|" + p.title + "|" + p.message;
    prompts->shown.clear();
    return out;
  }
};

}  // namespace mailtest
