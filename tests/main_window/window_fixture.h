#pragma once
// The main window on a private X server, with a private home folder and
// scripted prompts, as every window test of this folder needs it.
#include <memory>

#include "main_window/main_window.h"
#include "support/support.h"
#include "tk/prompts.h"
#include "tk/tk.h"

struct MainWindowFixture {
  testsupport::TempHome home;
  testsupport::Xvfb x;
  tk::Interp in;
  std::shared_ptr<tk::ScriptedPrompts> prompts = std::make_shared<tk::ScriptedPrompts>();
  std::unique_ptr<REZoreRavuzur> w;

  explicit MainWindowFixture(int width = 1920, int height = 1080) : x(width, height), in(true) {
    tk::apply_yeti_theme(in);
    tk::set_prompts(prompts);
    w = std::make_unique<REZoreRavuzur>(in);
  }
  ~MainWindowFixture() { tk::set_prompts(nullptr); }
  std::string chip() { return in.get_var(w->_status_var); }
};
