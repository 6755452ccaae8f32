// The progress ring at the foot of the sidebar, the MAIL heading animation
// and the mail side's reset.
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "main_window/progress_ring.h"
#include "mail/report_store.h"
#include "main_window/main_window.h"
#include "shell/image_pixels.h"
#include "shell/tr.h"

namespace mail {

// The ring as straight RGBA pixels, side x side.
std::vector<std::uint8_t> draw_ring_rgba(int size, double percent) {
  const int target = std::clamp(size, 96, 180);
  const int side = target * 4;
  const int thickness = std::max(10, (target >= 145 ? 18 : 15) * 4);
  const int margin = static_cast<int>(24 - (thickness - 40) / 2.0);
  QImage img(side, side, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  {
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    // The stroke lies inside the box: centre the pen half its width in.
    const double inset = margin + thickness / 2.0;
    QRectF box(inset, inset, side - 2 * inset, side - 2 * inset);
    QPen track(QColor("#c7d0d9"), thickness, Qt::SolidLine, Qt::FlatCap);
    p.setPen(track);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(box);
    const double angle = percent >= 100 ? 359.9 : std::trunc(percent / 100.0 * 360.0);
    if (angle > 0) {
      QPen arc(QColor("#00e676"), thickness, Qt::SolidLine, Qt::FlatCap);
      p.setPen(arc);
      // Qt counts counter-clockwise from 3 o'clock; the ring grows clockwise from 12.
      p.drawArc(box, 90 * 16, -static_cast<int>(std::lround(angle * 16)));
    }
  }
  return shell::rgba_pixels(img.scaled(target, target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

}  // namespace mail

std::string REZoreRavuzur::_draw_progress_image(double percent) {
  const int target = std::clamp(_progress_circle_size, 96, 180);
  auto px = mail::draw_ring_rgba(target, percent);
  return app.create_photo(target, target, px.data());
}

// Shows a new ring image and frees the one it replaces.
void REZoreRavuzur::_show_progress_image(double percent) {
  std::string img = _draw_progress_image(percent);
  app.call({mail_canvas, "itemconfigure", _progress_img_id, "-image", img});
  if (!_progress_img.empty()) app.delete_image(_progress_img);
  _progress_img = img;
}

void REZoreRavuzur::_mail_progress_set(double percent) {
  const int pct = static_cast<int>(std::clamp(percent, 0.0, 100.0));
  const int size = _progress_circle_size;
  try {
    _show_progress_image(pct);
    app.call({mail_canvas, "coords", mail_circle_text, std::to_string(size / 2.0), std::to_string(size * 0.46)});
    app.call({mail_canvas, "coords", mail_circle_sub, std::to_string(size / 2.0), std::to_string(size * 0.68)});
    app.call({mail_canvas, "itemconfigure", mail_circle_text, "-text", std::to_string(pct) + "%"});
  } catch (...) {
  }
  try {
    const size_t total = _mail_send_list.size();
    const long current = total == 0 ? 0 : static_cast<long>((pct / 100.0) * static_cast<double>(total));
    const std::string count = std::to_string(current) + "/" + std::to_string(total);
    const int max_width = std::max(55, static_cast<int>(size * 0.68));
    int fs = 11;
    while (fs > 4) {
      int w = std::stoi(app.call({"font", "measure", "{Segoe UI} " + std::to_string(fs), count}));
      if (w <= max_width) break;
      --fs;
    }
    app.call({mail_canvas, "itemconfigure", mail_circle_sub, "-text", "Enviando\n" + count, "-font",
              "{Segoe UI} " + std::to_string(fs), "-justify", "center"});
  } catch (...) {
  }
}

void REZoreRavuzur::_animate_mail_icon() {
  // One chain only: a run started before the last run's final tick would
  // otherwise leave two chains stepping the heading.
  if (!_mail_anim_job.empty()) {
    app.after_cancel(_mail_anim_job);
    _mail_anim_job.clear();
  }
  if (!_mail_animating) {
    app.try_call({participants_tree, "heading", "MAIL", "-text", "📧"});
    app.try_call({"update", "idletasks"});
    return;
  }
  try {
    app.call({participants_tree, "heading", "MAIL", "-text", _mail_frames.at(_mail_anim_index)});
    app.call({"update", "idletasks"});
    _mail_anim_index = (_mail_anim_index + 1) % static_cast<int>(_mail_frames.size());
  } catch (...) {
  }
  _mail_anim_job = app.after(350, [this] {
    _mail_anim_job.clear();
    _animate_mail_icon();
  });
}

void REZoreRavuzur::_bump_mail_run() {
  ++_mail_run_id;
  if (_mail_run_id > 1000000000) _mail_run_id = 1;
}

void REZoreRavuzur::_clear_mail_queue() {
  // Nothing waiting is shown any more, but a run left by a reset keeps its
  // report up to date.
  mail::MailQueueMessage m;
  while (_mail_q.try_get(m)) mail::apply_to_reset_run(_mail_reset_runs, m);
}

void REZoreRavuzur::_reset_mail_ui(bool invalidate_workers) {
  if (invalidate_workers) _bump_mail_run();
  _clear_mail_queue();
  _mail_sending = false;
  _mail_paused = false;
  _mail_animating = false;
  // The run being left keeps its cancel request for good: its worker stops
  // before its next recipient, and no later run can clear that request,
  // because the next run gets events of its own.
  _mail_events.cancel->set();
  _mail_events.pause->set();
  _mail_events = mail::MailRunEvents{};
  try {
    app.call({mail_canvas, "itemconfigure", mail_circle_text, "-text", "0%"});
    app.call({mail_canvas, "itemconfigure", mail_circle_sub, "-text", ""});
    _show_progress_image(0);
  } catch (...) {
  }
  _mail_report.clear();
  _mail_send_list.clear();
  app.try_call({btn_send, "configure", "-state", "normal"});
  try {
    app.call({btn_pause, "configure", "-state", "normal"});
    app.call({btn_cancel, "configure", "-state", "normal"});
    app.call({Reporte, "configure", "-state", "normal"});
  } catch (...) {
  }
  app.try_call({btn_pause, "configure", "-text", shell::tr("btn_pause")});
}
