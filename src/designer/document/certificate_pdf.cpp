#include "designer/document/certificate_pdf.h"

#include <sys/stat.h>

#include <QBuffer>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include "platform/files.h"

namespace designer {

namespace {

using Reloj = std::chrono::steady_clock;

// Hides selection marks and the caret while the page is drawn; the selection
// and focus come back as they were, without selection signals.
class SinMarcas {
 public:
  explicit SinMarcas(QGraphicsScene& s) : scene_(s), seleccion_(s.selectedItems()), foco_(s.focusItem()) {
    bloqueado_ = scene_.blockSignals(true);
    for (QGraphicsItem* it : seleccion_) it->setSelected(false);
    if (foco_) scene_.setFocusItem(nullptr);
  }
  ~SinMarcas() {
    for (QGraphicsItem* it : seleccion_) it->setSelected(true);
    if (foco_) scene_.setFocusItem(foco_);
    scene_.blockSignals(bloqueado_);
  }

 private:
  QGraphicsScene& scene_;
  QList<QGraphicsItem*> seleccion_;
  QGraphicsItem* foco_;
  bool bloqueado_ = false;
};

bool solo_lectura(const std::string& ruta) {
  struct stat st{};
  if (::stat(ruta.c_str(), &st) != 0) return false;
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

QString escribir_certificado(QGraphicsScene& scene, const QRectF& pagina, const QString& ruta,
                             TiemposCertificado* tiempos) {
  const std::string destino = ruta.toStdString();
  if (solo_lectura(destino)) return "El archivo \"" + ruta + "\" es de solo lectura y no se reemplazó.";
  auto t0 = Reloj::now();
  // Drawn into memory and written by the file layer, which checks every
  // write, the sync and the rename: Qt's PDF writer does not report a
  // failed write of its own file.
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  bool ok = false;
  std::chrono::nanoseconds render{0};
  {
    QPdfWriter writer(&buffer);
    writer.setResolution(300);
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setPageSize(QPageSize(pagina.size(), QPageSize::Point));
    QPainter painter;
    if (!painter.begin(&writer)) return "No se pudo crear el archivo \"" + ruta + "\".";
    {
      auto r0 = Reloj::now();
      SinMarcas sin_marcas(scene);
      scene.render(&painter, QRectF(0, 0, writer.width(), writer.height()), pagina);
      render = Reloj::now() - r0;
    }
    ok = painter.end();
  }
  const QByteArray& bytes = buffer.data();
  if (!ok || bytes.isEmpty() || !bytes.trimmed().endsWith("%%EOF"))
    return "No se pudo escribir el archivo \"" + ruta + "\": el PDF quedó incompleto.";
  const std::string err =
      platform::write_file_atomically(destino, std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
  if (tiempos) {
    tiempos->render += render;
    tiempos->escritura += (Reloj::now() - t0) - render;
  }
  if (!err.empty()) return QString::fromStdString(err);
  return {};
}

}  // namespace designer
