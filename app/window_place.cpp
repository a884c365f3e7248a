/*
 * Keeps the window's place as a small JSON object and turns it into a rectangle that fits the
 * present screens. When the file gives no usable place, main_window_place centres the wanted size
 * instead. The rectangles exclude the frame, so room for it is taken off a screen's free area
 * before fitting.
 */
#include "app/window_place.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

#include "platform/atomic_file.h"
#include "platform/storage.h"

namespace app {

namespace {

// Room the window manager's frame takes around the inside: the title bar above, thin borders.
constexpr int kFrameSide = 8, kFrameTop = 32, kFrameBottom = 8;

QRect inside_of(const QRect& free) {
  return free.adjusted(kFrameSide, kFrameTop, -kFrameSide, -kFrameBottom);
}

}  // namespace

std::filesystem::path window_place_path() {
  return storage::stock_shared_dir() / "창위치.json";
}

std::optional<WindowPlace> read_window_place(const std::filesystem::path& file) {
  const auto bytes = atomic_file::read(file);
  if (!bytes) return std::nullopt;
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(*bytes));
  if (!doc.isObject()) return std::nullopt;
  const QJsonObject o = doc.object();
  // A missing key also fails isDouble(); without this check toInt() would quietly read it as 0.
  for (const char* key : {"x", "y", "width", "height"})
    if (!o.value(QLatin1String(key)).isDouble()) return std::nullopt;
  WindowPlace p;
  p.geometry = QRect(o.value(QLatin1String("x")).toInt(), o.value(QLatin1String("y")).toInt(),
                     o.value(QLatin1String("width")).toInt(), o.value(QLatin1String("height")).toInt());
  p.maximized = o.value(QLatin1String("maximized")).toBool(false);
  // toInt() gives 0 for a number that is not whole, so a width of 800.5 is also refused here.
  if (p.geometry.width() < 100 || p.geometry.height() < 100) return std::nullopt;
  return p;
}

void write_window_place(const std::filesystem::path& file, const WindowPlace& place) {
  QJsonObject o;
  o.insert(QLatin1String("x"), place.geometry.x());
  o.insert(QLatin1String("y"), place.geometry.y());
  o.insert(QLatin1String("width"), place.geometry.width());
  o.insert(QLatin1String("height"), place.geometry.height());
  o.insert(QLatin1String("maximized"), place.maximized);
  std::filesystem::create_directories(file.parent_path());
  atomic_file::write(file, QJsonDocument(o).toJson(QJsonDocument::Indented).toStdString());
}

QRect main_window_place(const std::optional<WindowPlace>& saved, QSize wanted, const QList<QRect>& screens) {
  if (screens.isEmpty()) return QRect(QPoint(0, 0), wanted);
  if (saved) {
    // The title bar is what the user drags: the middle of its strip must be on a screen.
    const QRect& g = saved->geometry;
    // The point lies 16 pixels above the inside: with a top of 100 it is tested at y = 84.
    const QPoint title(g.center().x(), g.top() - kFrameTop / 2);
    for (const QRect& free : screens)
      if (free.contains(title)) {
        const QRect room = inside_of(free);
        QRect r(g.topLeft(), g.size().boundedTo(room.size()));
        // Shrunk or not, it stays inside the screen it was on.
        r.moveLeft(std::clamp(r.left(), room.left(), room.right() - r.width() + 1));
        r.moveTop(std::clamp(r.top(), room.top(), room.bottom() - r.height() + 1));
        return r;
      }
  }
  const QRect room = inside_of(screens.front());
  QRect r(QPoint(0, 0), wanted.boundedTo(room.size()));
  r.moveCenter(room.center());
  return r;
}

}  // namespace app
