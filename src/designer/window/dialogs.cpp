/*
 * Puts Qt's message boxes, file dialogs, colour picker and popup menus behind the Dialogs
 * interface, and gives the file dialogs Spanish texts, sizes and dates. Callers go through
 * dialogs(), which reads one shared slot and fills it with a QtDialogs when it is empty;
 * set_dialogs() replaces what the slot holds. ScriptedDialogs opens no window: it records a
 * request first and then takes the reply from the front of a queue, an exhausted queue counting as
 * a cancel. usar_espanol_en_qt sets the default locale that the file model reads later, so it has
 * to run before a file dialog is shown.
 */
#include "designer/window/dialogs.h"

#include <QAction>
#include <QColorDialog>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLibraryInfo>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QTranslator>

namespace designer {

namespace {

// The few texts of Qt's file dialogs that Debian's Spanish catalogue lacks.
class TextosQueFaltan : public QTranslator {
 public:
  using QTranslator::QTranslator;
  // No catalogue is loaded into this object, so the base class would call it empty, and Qt
  // announces a language change only for a translator that is not.
  bool isEmpty() const override { return false; }
  // A null string sends Qt on to the translator installed before this one; an empty but non-null
  // string would be taken as the translation.
  QString translate(const char* contexto, const char* texto, const char*, int) const override {
    if (qstrcmp(contexto, "QAbstractFileIconProvider") != 0) return {};
    if (qstrcmp(texto, "Folder") == 0) return QStringLiteral("Carpeta");
    if (qstrcmp(texto, "Drive") == 0) return QStringLiteral("Unidad");
    if (qstrcmp(texto, "Unknown") == 0) return QStringLiteral("Desconocido");
    return {};
  }
};

// Sizes and dates of the file dialogs in the designer's Spanish, not in the
// system's locale, which Qt's file model uses (a C or English system shows
// "KiB" and "Dec").
class ModeloArchivosEspanol : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;
  QVariant data(const QModelIndex& index, int role) const override {
    auto* fs = qobject_cast<QFileSystemModel*>(sourceModel());
    if (fs && role == Qt::DisplayRole && (index.column() == 1 || index.column() == 3)) {
      // The file model understands only its own indexes, so the proxy's index is mapped back
      // first.
      const QModelIndex origen = mapToSource(index);
      // Takes the application's default locale, which is Spanish only once usar_espanol_en_qt has
      // run.
      const QLocale es;
      if (index.column() == 3) return es.toString(fs->lastModified(origen), QLocale::ShortFormat);
      if (fs->isDir(origen)) return QString();
      // Traditional format divides by 1024 but writes the short units: 1536 bytes shows as 1,50
      // kB.
      return es.formattedDataSize(fs->size(origen), 2, QLocale::DataSizeTraditionalFormat);
    }
    return QIdentityProxyModel::data(index, role);
  }
};

QString pedir_archivo(QWidget* p, const QString& t, const QString& dir, const QString& filter,
                      QFileDialog::AcceptMode modo, QFileDialog::FileMode que) {
  QFileDialog d(p, t, dir, filter);
  d.setAcceptMode(modo);
  d.setFileMode(que);
  if (que == QFileDialog::Directory) d.setOption(QFileDialog::ShowDirsOnly);
  // The dialog is the model's parent, so the model goes when the dialog leaves scope.
  d.setProxyModel(nuevo_modelo_archivos(&d));
  if (d.exec() != QDialog::Accepted) return {};
  // value(0) gives an empty string for an empty list, where indexing would fail.
  return d.selectedFiles().value(0);
}

class QtDialogs : public Dialogs {
 public:
  void information(QWidget* p, const QString& t, const QString& m) override { QMessageBox::information(p, t, m); }
  void warning(QWidget* p, const QString& t, const QString& m) override { QMessageBox::warning(p, t, m); }
  void critical(QWidget* p, const QString& t, const QString& m) override { QMessageBox::critical(p, t, m); }
  QString open_file(QWidget* p, const QString& t, const QString& dir, const QString& filter) override {
    return pedir_archivo(p, t, dir, filter, QFileDialog::AcceptOpen, QFileDialog::ExistingFile);
  }
  // AnyFile accepts a name that does not exist yet, which ExistingFile would refuse.
  QString save_file(QWidget* p, const QString& t, const QString& dir, const QString& filter) override {
    return pedir_archivo(p, t, dir, filter, QFileDialog::AcceptSave, QFileDialog::AnyFile);
  }
  QString existing_directory(QWidget* p, const QString& t, const QString& dir) override {
    return pedir_archivo(p, t, dir, QString(), QFileDialog::AcceptOpen, QFileDialog::Directory);
  }
  QColor color(const QColor& initial) override { return QColorDialog::getColor(initial); }
  QColor color(QWidget* p, const QColor& initial, const QString& t) override {
    return QColorDialog::getColor(initial, p, t);
  }
  // exec triggers the chosen action itself, so its slots have run by the time it is returned.
  QAction* menu(QMenu& m, const QPoint& at) override { return m.exec(at); }
};

// Built at first use, so it does not depend on the order of static initialisation; the reference
// lets callers both read and replace the pointer.
std::shared_ptr<Dialogs>& installed() {
  static std::shared_ptr<Dialogs> d;
  return d;
}

}  // namespace

QAbstractProxyModel* nuevo_modelo_archivos(QObject* parent) { return new ModeloArchivosEspanol(parent); }

void usar_espanol_en_qt(QCoreApplication& app) {
  QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain));
  // Belongs to app even when loading fails; it is then simply not installed, and the small
  // translator below still is.
  auto* qt_es = new QTranslator(&app);
  if (qt_es->load("qtbase_es", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) app.installTranslator(qt_es);
  // Installed last, so asked first; it answers only for what it holds.
  app.installTranslator(new TextosQueFaltan(&app));
}

Dialogs& dialogs() {
  auto& d = installed();
  if (!d) d = std::make_shared<QtDialogs>();
  return *d;
}

// The old implementation is destroyed here if the slot was its last owner, so a reference obtained
// from dialogs() must not be kept across this call.
void set_dialogs(std::shared_ptr<Dialogs> d) { installed() = std::move(d); }

QColor ScriptedDialogs::color(const QColor&) {
  record("color", "", "");
  return next_color();
}

QColor ScriptedDialogs::color(QWidget*, const QColor& initial, const QString& title) {
  record("color", title, initial.name());
  return next_color();
}

// An invalid colour placed in the queue cancels one dialog and leaves the later answers for the
// next ones.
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
  // The entry list is stored before this call, so an on_dialog callback can already read it in
  // menus_shown.
  record("menu", "", entries.join("|"));
  if (menu_answers.empty()) return nullptr;
  const QString want = menu_answers.front();
  // The answer is used up even when no entry matches. The comparison is exact, so a mnemonic "&"
  // in an entry's text must be in the answer too.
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
  // The answer queues are read after this returns, so the callback can still add the reply. Its
  // argument points into shown and stays valid only until another dialog is recorded.
  if (on_dialog) on_dialog(shown.back());
}

// The three file dialogs share one queue: answers must be queued in the order the dialogs appear,
// whatever their kind.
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

// Searches from the newest record back. The pointer refers into shown, so recording another dialog
// may invalidate it.
const ScriptedDialogs::Shown* ScriptedDialogs::last(const QString& kind) const {
  for (auto it = shown.rbegin(); it != shown.rend(); ++it)
    if (it->kind == kind) return &*it;
  return nullptr;
}

}  // namespace designer
