#pragma once
// Every message box and file dialog of the designer goes through this seam:
// the real one shows Qt's dialogs, tests install a scripted one.
#include <QColor>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class QAbstractProxyModel;
class QAction;
class QCoreApplication;
class QObject;
class QMenu;
class QPoint;
class QWidget;

namespace designer {

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual void critical(QWidget* parent, const QString& title, const QString& text) = 0;
  // Empty result: cancelled.
  virtual QString open_file(QWidget* parent, const QString& title, const QString& dir, const QString& filter) = 0;
  virtual QString save_file(QWidget* parent, const QString& title, const QString& dir, const QString& filter) = 0;
  virtual QString existing_directory(QWidget* parent, const QString& title, const QString& dir) = 0;
  // Qt's colour dialog from `initial`; an invalid colour: cancelled.
  virtual QColor color(const QColor& initial) = 0;
  // The same with a parent window and a title, without alpha.
  virtual QColor color(QWidget* parent, const QColor& initial, const QString& title) {
    (void)parent, (void)title;
    return color(initial);
  }
  // Runs the menu at a global position; the chosen entry, or none when closed.
  virtual QAction* menu(QMenu& menu, const QPoint& at) = 0;
};

// Qt in Spanish whatever the system's locale: the default locale, Qt's
// Spanish catalogue and the few texts it lacks (owned by app).
void usar_espanol_en_qt(QCoreApplication& app);
// The model the file dialogs show their folders through: sizes and dates in
// Spanish.
QAbstractProxyModel* nuevo_modelo_archivos(QObject* parent);

// The dialogs in force; Qt's own unless a test installed others.
Dialogs& dialogs();
void set_dialogs(std::shared_ptr<Dialogs> d);  // nullptr restores Qt's

// Answers from a queue and records every dialog shown.
class ScriptedDialogs : public Dialogs {
 public:
  struct Shown {
    QString kind;  // "information", "warning", "critical", "open_file", "save_file", "existing_directory", "color", "menu"
    QString title;
    QString text;  // message, or the filter of a file dialog
  };
  std::vector<Shown> shown;
  std::deque<QString> file_answers;  // for the three file dialogs; none left: cancelled
  // Called after a dialog is recorded, before it answers.
  std::function<void(const Shown&)> on_dialog;

  void information(QWidget*, const QString& title, const QString& text) override;
  void warning(QWidget*, const QString& title, const QString& text) override;
  void critical(QWidget*, const QString& title, const QString& text) override;
  QString open_file(QWidget*, const QString& title, const QString& dir, const QString& filter) override;
  QString save_file(QWidget*, const QString& title, const QString& dir, const QString& filter) override;
  QString existing_directory(QWidget*, const QString& title, const QString& dir) override;
  // Answers in order; none left: cancelled (colour) or closed (menu). A menu
  // answer is the text of the entry to choose; the entries shown are recorded.
  std::deque<QColor> color_answers;
  std::deque<QString> menu_answers;
  std::vector<QStringList> menus_shown;
  QColor color(const QColor& initial) override;
  // Recorded with its title and the initial colour's #rrggbb name as text.
  QColor color(QWidget* parent, const QColor& initial, const QString& title) override;
  QAction* menu(QMenu& menu, const QPoint& at) override;

  size_t count(const QString& kind) const;
  const Shown* last(const QString& kind) const;

 private:
  void record(const QString& kind, const QString& title, const QString& text);
  QString next_file();
  QColor next_color();
};

}  // namespace designer
