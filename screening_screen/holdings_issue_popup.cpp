/*
 * Shows a window with the user's holdings and recent news for each. The constructor builds the
 * widgets and reads the holdings on the UI thread, then hands the rows to background work that
 * fetches the news. The finished entries come back to be laid out as one block per stock, with a
 * clickable title and news lines. The outcomes handled here, whether a list, an empty list or an
 * unreadable file, set the status line and end with the entries_shown signal.
 */
#include "screening_screen/holdings_issue_popup.h"

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QFontMetricsF>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cmath>
#include <exception>
#include <thread>
#include <utility>

#include "analysis_screen/stock_popup_window.h"
#include "holdings/stock_lists.h"
#include "platform/storage.h"
#include "ui_common/app_config.h"
#include "ui_common/ui_style.h"
#include "ui_common/ui_thread.h"

namespace app {
namespace {

QString q(const std::string& s) {
  return QString::fromStdString(s);
}

QString color_style(const char* color) {
  return QStringLiteral("color: %1;").arg(QString::fromLatin1(color));
}

// A label that runs an action when it is clicked (released inside it with the left button).
class ClickLabel : public QLabel {
 public:
  // An empty on_click makes a plain label: the cursor stays as it is and releases go on to QLabel.
  ClickLabel(const QString& text, QWidget* parent, std::function<void()> on_click)
      : QLabel(text, parent), on_click_(std::move(on_click)) {
    if (on_click_) setCursor(Qt::PointingHandCursor);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (on_click_ && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) {
      ui::run_guarded("issue link", on_click_);
      e->accept();
      return;
    }
    QLabel::mouseReleaseEvent(e);
  }

 private:
  std::function<void()> on_click_;
};

// A news line whose wrapped lines start under its headline, not under the arrow before it.
class NewsLine : public ClickLabel {
 public:
  using ClickLabel::ClickLabel;
  bool hasHeightForWidth() const override { return true; }
  // Measures with the same layout that paintEvent draws, so the two agree on where lines wrap. The
  // height is rounded up because a fraction cut off would clip the last line.
  int heightForWidth(int width) const override {
    lay_out(width);
    return static_cast<int>(std::ceil(doc_.size().height()));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    // Laid out again because heightForWidth may have left the shared document at another width.
    lay_out(width());
    QPainter painter(this);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette();
    // The document draws with the palette's Text colour, while a label's own colour sits under its
    // foreground role; copying it over lets the style sheet's colour show.
    context.palette.setColor(QPalette::Text, palette().color(foregroundRole()));
    doc_.documentLayout()->draw(&painter, context);
  }

 private:
  // Mutable because the const heightForWidth has to lay it out.
  mutable QTextDocument doc_;
  void lay_out(int width) const {
    const QString t = text();
    // The document is rebuilt only when the text or font has changed; a new width alone needs just
    // the setTextWidth below.
    if (doc_.toPlainText() != t || doc_.defaultFont() != font()) {
      doc_.setDocumentMargin(0);
      doc_.setDefaultFont(font());
      doc_.setPlainText(t);
      const qsizetype arrow = t.indexOf(QChar(0x21b3));  // "↳"
      // Two characters past the arrow's index take in the arrow and the space after it. In a line
      // starting with four spaces the arrow is at index 4, so the width of the first six
      // characters is measured. Text without an arrow gets no hang.
      const qreal hang = arrow < 0 ? 0 : QFontMetricsF(font()).horizontalAdvance(t.left(arrow + 2));
      QTextBlockFormat hanging;
      hanging.setLeftMargin(hang);
      // The negative indent cancels the margin on the first line only: with a hang of 30, that
      // line starts at 0 and the wrapped ones at 30.
      hanging.setTextIndent(-hang);
      QTextCursor all(&doc_);
      all.select(QTextCursor::Document);
      all.mergeBlockFormat(hanging);
    }
    doc_.setTextWidth(width);
  }
};

// Pixels one wheel notch moves the list.
constexpr int SCROLL_UNIT = 20;

}  // namespace

void WheelScrollArea::wheelEvent(QWheelEvent* event) {
  // One wheel notch is 120 units, and finer devices send less per event, so the rest is carried
  // over. Three events of 50 add up to 150, which gives one step and leaves 30. Division truncates
  // towards zero, so -150 likewise gives -1 and leaves -30.
  remainder_ += event->angleDelta().y();
  const int steps = remainder_ / 120;
  remainder_ -= steps * 120;
  // A notch towards the user (negative delta) scrolls down.
  if (steps != 0)
    verticalScrollBar()->setValue(verticalScrollBar()->value() - steps * verticalScrollBar()->singleStep());
  event->accept();
}

HoldingsIssuePopup::HoldingsIssuePopup(QWidget* parent) : QWidget(parent, Qt::Window) {
  // Closing the window destroys it, so code that may run later has to check that it still exists.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("보유종목 이슈"));
  resize(560, 760);
  setMinimumSize(480, 400);

  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(12, 12, 12, 12);
  v->setSpacing(8);
  status_label = new QLabel(this);
  status_label->setWordWrap(true);
  v->addWidget(status_label);
  _set_status(QStringLiteral("불러오는 중..."), ui::LOADING_COLOR);

  scroll = new WheelScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  scroll->verticalScrollBar()->setSingleStep(SCROLL_UNIT);
  blocks = new QWidget();
  blocks->setObjectName(QStringLiteral("issue_blocks"));
  blocks->setAttribute(Qt::WA_StyledBackground, true);
  // The selector by object name keeps this background from spreading to the labels inside.
  blocks->setStyleSheet(QStringLiteral("#issue_blocks { background: %1; }").arg(QString::fromLatin1(ui::BG)));
  blocks_layout_ = new QVBoxLayout(blocks);
  blocks_layout_->setContentsMargins(8, 8, 8, 8);
  blocks_layout_->setSpacing(0);
  // The stretch stays last and takes the spare height, which keeps a short list at the top.
  blocks_layout_->addStretch(1);
  scroll->setWidget(blocks);
  v->addWidget(scroll, 1);

  show();

  // The holdings file is read here, on the UI thread, where every list-file write happens: a
  // missing file is created by the read, which must not race a write of the holdings panel.
  std::vector<holdings::StockRow> rows;
  try {
    rows = holdings::_load_stock_csv(storage::holdings_path());
  } catch (const std::exception& e) {
    _show_read_error(e.what());
    return;
  }
  ui::run_async(
      this,
      [rows = std::move(rows)] {
        // This part works on its own copy of the rows and touches no widget; the results are
        // handed over whole, in the order of the holdings file.
        std::vector<Entry> found;
        found.reserve(rows.size());
        for (const auto& [code, name] : rows) {
          Entry e{code, name, {}};
          try {
            e.news = core::get_recent_news(core::StockCode(code), NEWS_PER_STOCK);
          } catch (const std::exception&) {
            e.news.clear();  // no news for this stock; the others go on
          }
          found.push_back(std::move(e));
        }
        return found;
      },
      [this](const std::vector<Entry>& found) { _show_entries(found); },
      [this](const std::string&) { _show_entries({}); });
}

void HoldingsIssuePopup::_set_status(const QString& text, const char* color) {
  status_label->setText(text);
  status_label->setStyleSheet(color_style(color));
}

void HoldingsIssuePopup::_show_read_error(const std::string& message) {
  _set_status(QStringLiteral("보유종목 파일을 읽지 못했습니다: %1").arg(q(message)), ui::DANGER);
  Q_EMIT entries_shown();
}

void HoldingsIssuePopup::_show_entries(const std::vector<Entry>& list) {
  // Stored before any block is built, so whoever receives entries_shown finds the list already in
  // place.
  entries = list;
  if (entries.empty()) {
    _set_status(QStringLiteral("보유종목이 없습니다 — 먼저 '보유종목' 목록에 종목을 등록해주세요."), ui::MUTED);
    Q_EMIT entries_shown();
    return;
  }
  _set_status(QStringLiteral("※ 종목명을 클릭하면 분석이, 뉴스 제목을 클릭하면 기사 원문이 열립니다."), ui::MUTED);

  int at = 0;  // blocks go before the closing stretch
  for (const Entry& e : entries) {
    auto* block = new QWidget(blocks);
    block->setObjectName(QStringLiteral("issue_block"));
    auto* bv = new QVBoxLayout(block);
    bv->setContentsMargins(0, 0, 0, 0);
    bv->setSpacing(2);

    QPointer<HoldingsIssuePopup> self(this);
    // Copied into the click action so that it does not depend on the entries list staying
    // unchanged.
    const std::string code = e.code, name = e.name;
    auto* title = new ClickLabel(QStringLiteral("%1(%2)").arg(q(e.name), q(e.code)), block, [self, code, name] {
      if (self) new StockPopupWindow(self, code, name);
    });
    title->setObjectName(QStringLiteral("issue_stock"));
    title->setFont(ui::ui_font(11, true));
    title->setStyleSheet(color_style(ui::ACCENT));
    bv->addWidget(title);

    auto muted_line = [block](const QString& text, std::function<void()> on_click) {
      auto* l = new NewsLine(text, block, std::move(on_click));
      l->setObjectName(QStringLiteral("issue_news"));
      l->setStyleSheet(color_style(ui::MUTED));
      l->setWordWrap(true);
      l->setFixedWidth(470);
      l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      // The scroll area sizes its content by minimum sizes, which know nothing of wrapping: a
      // wrapped line would be cut to one line's height.
      l->setMinimumHeight(l->heightForWidth(470));
      return l;
    };
    if (e.news.empty()) {
      // A stock without news, or whose fetch failed, still gets its block, with this unclickable
      // line.
      bv->addWidget(muted_line(QStringLiteral("    ↳ 최근 관련 뉴스를 찾지 못했습니다."), {}));
    }
    for (const core::NewsItem& n : e.news) {
      const QString text = n.datetime.empty() ? QStringLiteral("    ↳ %1").arg(q(n.title))
                                              : QStringLiteral("    ↳ [%1] %2").arg(q(n.datetime), q(n.title));
      std::function<void()> open;
      // Without an address the action stays empty, so the headline is shown but does not react to
      // clicks.
      if (!n.url.empty()) open = [url = q(n.url)] { QDesktopServices::openUrl(QUrl(url)); };
      QLabel* line = muted_line(text, std::move(open));
      line->setProperty("url", q(n.url));
      bv->addWidget(line);
    }
    bv->addSpacing(10);
    // The stretch starts at index 0; inserting at 0, 1, 2 and so on keeps the stocks in order and
    // pushes it down behind them.
    blocks_layout_->insertWidget(at++, block);
  }
  Q_EMIT entries_shown();
}

}  // namespace app
