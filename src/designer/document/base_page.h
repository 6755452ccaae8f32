#pragma once
// The base page in two steps, so that an opening can check everything
// before it touches the open document.
#include <QByteArray>
#include <QPixmap>
#include <QString>
#include <optional>
#include <utility>

namespace designer {

class GeneradorWindow;

struct PaginaBase {
  QPixmap pixmap;
  double escala = 1;
  QByteArray bytes;  // the PDF the page was drawn from, as read
};

// Renders the PDF's first page; nothing of the window is touched.
std::pair<std::optional<PaginaBase>, QString> preparar_pagina_base(const QString& ruta);
// Places a prepared page as the window's base page from ruta (scene, paths,
// zoom 100).
void poner_pagina_base(GeneradorWindow& w, const PaginaBase& pagina, const QString& ruta);

}  // namespace designer
