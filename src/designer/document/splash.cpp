/*
 * Builds a frameless window once, in the constructor, and keeps pointers to the glyph and file
 * name labels so that later calls only change their text. A timer owned by the window advances the
 * glyph every 90 ms, which needs a running event loop. Closing ends in deferred deletion, so the
 * object must be created with new and its pointer dropped after cerrar().
 */
#include "designer/document/splash.h"

#include <QFileInfo>
#include <QFrame>
#include <QVBoxLayout>

namespace designer {

namespace {
const QString kGlifos[] = {QStringLiteral("◐"), QStringLiteral("◓"), QStringLiteral("◑"), QStringLiteral("◒")};
}

ZRSplashCarga::ZRSplashCarga() {
  _angulo = 0;
  setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  // Lets the area outside the frame's rounded corners show what lies behind the window.
  setAttribute(Qt::WA_TranslucentBackground, true);
  setFixedSize(360, 210);

  auto* frame = new QFrame(this);
  frame->setGeometry(0, 0, 360, 210);
  frame->setStyleSheet(
      "QFrame { background-color: #0B1B2B; border-radius: 16px; }"
      "QLabel { color: white; background: transparent; }");
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(25, 20, 25, 20);
  layout->setSpacing(6);

  auto etiqueta = [&](const QString& texto, const char* estilo) {
    auto* l = new QLabel(texto, frame);
    l->setAlignment(Qt::AlignCenter);
    l->setStyleSheet(estilo);
    layout->addWidget(l);
    return l;
  };
  etiqueta("Varlinde", "font-size: 27px; font-weight: 700; color: #08B9E8;");
  indicador = etiqueta(kGlifos[0], "font-size: 42px; font-weight: 400; color: #08B9E8;");
  etiqueta("Cargando archivo...", "font-size: 14px; font-weight: 600; color: #FFFFFF;");
  nombre = etiqueta("", "font-size: 11px; color: #B8C7D9;");
  nombre->setWordWrap(true);

  _timer = new QTimer(this);
  connect(_timer, &QTimer::timeout, this, [this] { _animar(); });
  _timer->start(90);
}

void ZRSplashCarga::mostrar_archivo(const QString& ruta) { nombre->setText(QFileInfo(ruta).fileName()); }

void ZRSplashCarga::_animar() {
  // Counts 0 to 3 pick the four glyphs and 4 wraps to the first; the first tick repeats the glyph
  // set at construction.
  indicador->setText(kGlifos[_angulo % 4]);
  ++_angulo;
}

void ZRSplashCarga::cerrar() {
  if (_timer) _timer->stop();
  close();
  deleteLater();
}

}  // namespace designer
