#pragma once
// The certificate designer's main window. It holds the designer's whole state
// as plain fields; the canvas objects and the view read a fixed part of it
// through CanvasHost and never write it. Its operations are defined in the
// window folder (frame, ribbons, view switches) and in the document folder
// (base page and document commands).
#include <QByteArray>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QLabel>
#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QRect>
#include <QSlider>
#include <QStackedWidget>
#include <QTabWidget>
#include <QToolButton>
#include <QUndoStack>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "designer/canvas/canvas_host.h"
#include "designer/canvas/view_zoom.h"
#include "designer/document/merge_types.h"

class QComboBox;
class QFont;
class QGraphicsTextItem;
class QVariant;
class QFontComboBox;
class QMenu;
class QPushButton;
class QFrame;
class QHBoxLayout;
class QLineEdit;
class QProgressBar;

namespace designer {

// Bytes the document holds of a file it loaded, with the path they belong to.
struct BytesCargados {
  QString ruta;
  QByteArray datos;
};

class GeneradorWindow : public QMainWindow, public CanvasHost {
  Q_OBJECT

 public:
  GeneradorWindow();
  ~GeneradorWindow() override;

  // Document, workbook and generation state.
  bool pdf_cargado = false;
  std::optional<QString> ruta_proyecto;
  std::optional<QString> ruta_pdf_base;
  std::optional<QString> ruta_excel;
  // The base PDF's and the workbook's bytes, read once when loaded (or taken
  // from the opened project): a save embeds them while the paths are still
  // the ones they came from, whatever became of the files since.
  std::optional<BytesCargados> bytes_pdf_base, bytes_excel;
  LibroDatos hojas_excel;
  std::optional<QString> hoja_excel_actual;
  CodigosHojas ids_hojas;
  // The active sheet's lists (the sheet entry's own, or lists of their own
  // when no sheet is active): columnas_excel() and datos_excel() name them.
  std::shared_ptr<HojaDatos> hoja_activa = std::make_shared<HojaDatos>();
  std::vector<Valor>& columnas_excel() { return hoja_activa->columnas; }
  std::vector<FilaDatos>& datos_excel() { return hoja_activa->datos; }
  const std::vector<Valor>& columnas_excel() const { return hoja_activa->columnas; }
  const std::vector<FilaDatos>& datos_excel() const { return hoja_activa->datos; }
  bool visualizando_datos = false;
  int fila_actual = 0;
  bool cuadricula_visible = false;
  bool reglas_visibles = false;
  bool ajustar_a_cuadricula = false;
  bool generacion_pausada = false;
  bool generacion_cancelada = false;
  QStringList hojas_generadas_reporte;
  QUndoStack* undo_stack = nullptr;  // child of the window

  // The base page, while one is in the scene (the scene owns it).
  QGraphicsPixmapItem* pixmap_item = nullptr;

  // Widgets (children of the window).
  QWidget* top_bar = nullptr;
  QLabel* label_proyecto = nullptr;
  QTabWidget* tabs = nullptr;
  QStackedWidget* ribbon_stack = nullptr;
  QMap<QObject*, std::pair<QString, QString>> ribbon_tooltips;
  QGraphicsScene* scene = nullptr;
  QSlider* slider_zoom = nullptr;
  GraphicsViewZoom* view = nullptr;
  QWidget* status_bar = nullptr;
  QLabel* label_zoom = nullptr;
  QLabel* btn_autoajustar = nullptr;
  QStackedWidget* area_central = nullptr;
  QWidget* pagina_archivo = nullptr;
  QWidget* pagina_herramientas = nullptr;
  // "Vista" group of the "Herramientas" ribbon.
  QToolButton* btn_mostrar_cuadricula = nullptr;
  QToolButton* btn_mostrar_reglas = nullptr;
  QToolButton* btn_ajustar_cuadricula = nullptr;
  // The floating image panel, once the window has one.
  QPointer<QWidget> menu_imagen;
  // "Transferencia de datos" and "Progreso" groups (built by the ribbon).
  QToolButton* btn_cargar_excel = nullptr;
  QToolButton* btn_combinar_campos = nullptr;
  QToolButton* btn_generar_certificados = nullptr;
  QToolButton* btn_reporte = nullptr;
  QToolButton* btn_fila_anterior = nullptr;
  QToolButton* btn_fila_siguiente = nullptr;
  QComboBox* combo_hojas_excel = nullptr;
  QLineEdit* input_fila = nullptr;
  QProgressBar* progress_generacion = nullptr;
  QLabel* label_estado_generacion = nullptr;
  QToolButton* btn_pausar = nullptr;
  QToolButton* btn_detener = nullptr;
  QToolButton* btn_visualizar = nullptr;
  // "Portapapeles", "Insertar", "Fuente", "Párrafo" and the lock of "Vista".
  QToolButton* btn_pegar_formato = nullptr;
  QToolButton* btn_pegar_combinar = nullptr;
  QToolButton* btn_conservar_texto = nullptr;
  QToolButton* btn_insertar_cuadro = nullptr;
  QToolButton* btn_insertar_formas = nullptr;
  QToolButton* btn_insertar_imagen = nullptr;
  QToolButton* btn_insertar_id = nullptr;
  QToolButton* btn_insertar_qr = nullptr;
  QToolButton* btn_color_borde = nullptr;
  QToolButton* btn_color_relleno = nullptr;
  QFontComboBox* combo_fuente = nullptr;
  QComboBox* combo_size = nullptr;
  QToolButton* btn_negrita = nullptr;
  QToolButton* btn_cursiva = nullptr;
  QToolButton* btn_subrayado = nullptr;
  QToolButton* btn_color_fuente = nullptr;
  QToolButton* btn_aa = nullptr;
  QToolButton* btn_align_left = nullptr;
  QToolButton* btn_align_center = nullptr;
  QToolButton* btn_align_right = nullptr;
  QToolButton* btn_align_justify = nullptr;
  QToolButton* btn_vinetas = nullptr;
  QToolButton* btn_numeracion = nullptr;
  QToolButton* btn_interlineado = nullptr;
  QToolButton* btn_bloquear_objetos = nullptr;
  // The floating text-box panel, on the view's viewport.
  QFrame* menu_texto = nullptr;
  QPushButton* btn_estilo_original = nullptr;
  QPushButton* btn_estilo_transparente = nullptr;
  QPushButton* btn_estilo_borde = nullptr;
  QPushButton* btn_estilo_fondo = nullptr;
  std::vector<std::pair<QString, QPushButton*>> _botones_estilo_texto;
  // Key of the shape placed at the next press on the canvas; none: no shape pending.
  std::optional<QString> shape_insert_mode;

  // Insert tools.
  void accion_cuadro_texto();
  void accion_formas();
  void activar_modo_insertar(const QString& clave);
  void accion_imagen();
  void accion_id_certificado();
  void accion_codigo_qr();

  // Object commands.
  QGraphicsItem* obtener_shape_seleccionado() const;
  void cambiar_color_borde();
  void cambiar_color_relleno();
  void actualizar_botones_color();
  void actualizar_botones_color_legacy();
  void toggle_bloquear_objetos();
  void delete_selected_object();
  void duplicar_objeto();

  // Floating text-box panel.
  void crear_menu_flotante_texto();
  void aplicar_estilo_texto_seleccionado(const QString& estilo);
  void actualizar_menu_flotante_texto();

  // Floating image panel (menu_imagen).
  QPushButton* btn_imagen_original = nullptr;
  QPushButton* btn_imagen_transparente = nullptr;
  std::vector<std::pair<QString, QPushButton*>> _botones_estilo_imagen;
  QLabel* lbl_color_imagen = nullptr;
  QPushButton* btn_color_imagen = nullptr;
  QLabel* lbl_intensidad_imagen = nullptr;
  QSlider* slider_intensidad_imagen = nullptr;
  QLabel* lbl_saturacion_imagen = nullptr;
  QSlider* slider_saturacion_imagen = nullptr;
  QPushButton* btn_reset_imagen = nullptr;
  void crear_menu_flotante_imagen();
  void actualizar_menu_flotante_imagen();
  void aplicar_estilo_imagen_seleccionada(const QString& estilo);
  void elegir_color_imagen();
  void cambiar_intensidad_imagen(int valor);
  void cambiar_saturacion_imagen(int valor);
  void aplicar_ajustes_imagen_desde_controles();
  void restablecer_ajustes_imagen();

  // Character formatting and case change (every selected text box).
  QGraphicsTextItem* obtener_text_item() const;
  void cambiar_fuente(const QFont& fuente);
  void cambiar_tamano_fuente(const QString& tamano);
  void toggle_negrita();
  void toggle_cursiva();
  void toggle_subrayado();
  void cambiar_color_texto();
  void menu_transformar_texto();
  void transformar_texto(const QString& modo);
  void seleccionar_todos_textos();

  // Paragraph formatting, lists and pastes (the first selected text box).
  void set_align(Qt::Alignment alineacion);
  void menu_interlineado();
  void set_interlineado(double factor);
  void menu_vinetas();
  // A QTextListFormat::Style, or "none" / "check".
  void aplicar_vineta(const QVariant& estilo);
  void menu_numeracion();
  void aplicar_numeracion(const QVariant& estilo);
  void conservar_solo_texto();
  void pegar_mantener_formato();
  void pegar_combinar_formato();
  // Global point the ribbon tooltip of `control` hangs from: 120 px left of
  // its centre, 20 px above the ribbon's bottom edge.
  QPoint _punto_tooltip(const QWidget* control) const;

  // Frame.
  void init_ui();
  void _adaptar_gestor_a_pantalla();
  void cambiar_ribbon(int index);
  void actualizar_zoom(int valor);
  void autoajustar_zoom();
  void toggle_cuadricula();
  void toggle_reglas();
  void toggle_ajustar_cuadricula();
  void mostrar_mensaje_inicio();

  // Ribbon builders.
  QToolButton* crear_boton_ribbon(const QString& icono, int size = 25);
  QFrame* crear_linea_ribbon();
  std::tuple<QWidget*, QHBoxLayout*, QHBoxLayout*> crear_grupo_ribbon(const QString& nombre);
  void registrar_tooltip(QWidget* boton, const QString& titulo, const QString& descripcion);
  QWidget* crear_ribbon_archivo();
  QWidget* crear_ribbon_herramientas();
  void crear_acciones();
  // Narrows the gaps between the ribbon groups when the screen is too narrow
  // for them (the controls keep their sizes).
  void _ajustar_ribbon_a_ancho(int ancho_disponible);

  // Base page and document lifecycle.
  void cargar_pdf_base();
  // (true, "") once the page is placed; (false, reason) leaves everything as it was.
  std::pair<bool, QString> cargar_pdf_base_directo(const QString& ruta);
  void nuevo_proyecto();
  void cerrar_proyecto();
  // Temporary copies of embedded files made for the open document (in the
  // private temporary folder); each goes once the document stops using it.
  std::vector<QString> copias_temporales;
  // Removes `anterior` when it is one of those copies and not `nueva`.
  void _soltar_copia(const std::optional<QString>& anterior, const QString& nueva = QString());
  void _soltar_copias();

  // Merge workbook, sheets and rows.
  void cargar_excel();
  void cambiar_hoja_excel(const QString& nombre_hoja);
  void ir_fila_anterior();
  void ir_fila_siguiente();
  void ir_a_fila_manual();
  // Makes the named sheet's lists the active ones (none: empty lists).
  void _activar_hoja(const std::optional<QString>& nombre);

  // Merge fields, row preview and certificate identifiers.
  void combinar_campos();
  void toggle_visualizacion();
  void actualizar_visualizacion();
  QString generar_id_certificado(int fila = 0, const std::optional<QString>& hoja = std::nullopt) const;

  // Batch certificate generation.
  void generar_certificados_pdf();
  void pausar_generacion();
  void detener_generacion();
  bool generacion_en_curso = false;
  bool cerrar_al_terminar_generacion = false;

  // Project file: saving and opening.
  void guardar_proyecto();
  void guardar_como();
  // (true, "") once the file is in place; (false, why) leaves the old file.
  std::pair<bool, QString> _guardar_json(const QString& ruta);
  // antes_de_avisar runs before any message of the opening is shown.
  void abrir_proyecto(const QString& ruta = QString(), const std::function<void()>& antes_de_avisar = {});

  // Statistics report.
  void generar_reporte_estadistico();

  // CanvasHost.
  std::optional<QRectF> page_rect() const override;
  bool snap_to_grid() const override { return ajustar_a_cuadricula; }
  bool grid_visible() const override { return cuadricula_visible; }
  bool rulers_visible() const override { return reglas_visibles; }
  QUndoStack* undo_history() const override { return undo_stack; }
  bool preview_on() const override { return visualizando_datos; }
  const std::vector<Valor>* preview_columns() const override { return &hoja_activa->columnas; }
  const std::vector<FilaDatos>* preview_rows() const override { return &hoja_activa->datos; }
  int preview_row() const override { return fila_actual; }

  // Empties the scene. The undo history goes with it: its commands refer to
  // the objects being destroyed.
  void _vaciar_escena();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void _estilo_boton_vista(QToolButton* b, bool on);
};

// Restored geometry for a screen's available area (before maximising).
QRect _geometria_gestor(const QRect& disponible);
// Bars are compact on screens whose available height is at most 800 pixels.
bool _pantalla_compacta(int alto_disponible);

}  // namespace designer
