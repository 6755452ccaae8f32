#pragma once
// The loading splash of the stand-alone start: product name, a turning glyph
// and the name of the project file being opened.
#include <QLabel>
#include <QTimer>
#include <QWidget>

namespace designer {

class ZRSplashCarga : public QWidget {
  Q_OBJECT

 public:
  ZRSplashCarga();

  void mostrar_archivo(const QString& ruta);
  void _animar();
  // Stops the spinner, closes the splash and schedules its deletion.
  void cerrar();

  QLabel* indicador = nullptr;
  QLabel* nombre = nullptr;
  QTimer* _timer = nullptr;
  int _angulo = 0;
};

}  // namespace designer
