#include "designer/window/dialogs.h"

#include <QAction>
#include <QColorDialog>
#include <QFileDialog>
#include <QMenu>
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
  QColor color(const QColor& initial) override { return QColorDialog::getColor(initial); }
  QColor color(QWidget* p, const QColor& initial, const QString& t) override {
    return QColorDialog::getColor(initial, p, t);
  }
  QAction* menu(QMenu& m, const QPoint& at) override { return m.exec(at); }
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

QColor ScriptedDialogs::color(const QColor&) {
  record("color", "", "");
  return next_color();
}

QColor ScriptedDialogs::color(QWidget*, const QColor& initial, const QString& title) {
  record("color", title, initial.name());
  return next_color();
}

QColor ScriptedDialogs::next_color() {
  if (color_answers.empty()) return QColor();
  QColor c = color_answers.front();
  color_answers.pop_front();
  return c;
}

QAction* ScriptedDialogs::menu(QMenu& m, const QPoint&) {
  QStringList entries;
  for (QAction* a : m.actions())
    if (!a->isSeparator()) entries << a->text();
  menus_shown.push_back(entries);
  record("menu", "", entries.join("|"));
  if (menu_answers.empty()) return nullptr;
  const QString want = menu_answers.front();
  menu_answers.pop_front();
  for (QAction* a : m.actions())
    if (!a->isSeparator() && a->text() == want) {
      a->trigger();  // as a real choice does
      return a;
    }
  return nullptr;
}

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
