#include "designer/window/dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace designer {

namespace {

class QtDialogs : public Dialogs {
 public:
  void information(QWidget* p, const QString& t, const QString& m) override { QMessageBox::information(p, t, m); }
  void warning(QWidget* p, const QString& t, const QString& m) override { QMessageBox::warning(p, t, m); }
  void critical(QWidget* p, const QString& t, const QString& m) override { QMessageBox::critical(p, t, m); }
  QString open_file(QWidget* p, const QString& t, const QString& dir, const QString& filter) override {
    return QFileDialog::getOpenFileName(p, t, dir, filter);
  }
  QString save_file(QWidget* p, const QString& t, const QString& dir, const QString& filter) override {
    return QFileDialog::getSaveFileName(p, t, dir, filter);
  }
  QString existing_directory(QWidget* p, const QString& t, const QString& dir) override {
    return QFileDialog::getExistingDirectory(p, t, dir);
  }
};

std::shared_ptr<Dialogs>& installed() {
  static std::shared_ptr<Dialogs> d;
  return d;
}

}  // namespace

Dialogs& dialogs() {
  auto& d = installed();
  if (!d) d = std::make_shared<QtDialogs>();
  return *d;
}

void set_dialogs(std::shared_ptr<Dialogs> d) { installed() = std::move(d); }

void ScriptedDialogs::record(const QString& kind, const QString& title, const QString& text) {
  shown.push_back({kind, title, text});
  if (on_dialog) on_dialog(shown.back());
}

QString ScriptedDialogs::next_file() {
  if (file_answers.empty()) return {};
  QString a = file_answers.front();
  file_answers.pop_front();
  return a;
}

void ScriptedDialogs::information(QWidget*, const QString& t, const QString& m) { record("information", t, m); }
void ScriptedDialogs::warning(QWidget*, const QString& t, const QString& m) { record("warning", t, m); }
void ScriptedDialogs::critical(QWidget*, const QString& t, const QString& m) { record("critical", t, m); }

QString ScriptedDialogs::open_file(QWidget*, const QString& t, const QString&, const QString& filter) {
  record("open_file", t, filter);
  return next_file();
}

QString ScriptedDialogs::save_file(QWidget*, const QString& t, const QString&, const QString& filter) {
  record("save_file", t, filter);
  return next_file();
}

QString ScriptedDialogs::existing_directory(QWidget*, const QString& t, const QString&) {
  record("existing_directory", t, {});
  return next_file();
}

size_t ScriptedDialogs::count(const QString& kind) const {
  size_t n = 0;
  for (const auto& s : shown) n += s.kind == kind;
  return n;
}

const ScriptedDialogs::Shown* ScriptedDialogs::last(const QString& kind) const {
  for (auto it = shown.rbegin(); it != shown.rend(); ++it)
    if (it->kind == kind) return &*it;
  return nullptr;
}

}  // namespace designer
