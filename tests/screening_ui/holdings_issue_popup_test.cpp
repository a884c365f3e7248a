// The holdings issue window: one block per holding in file order with up to three headlines, the
// no-news line, items without a date or an address, the stock window and the browser on a click,
// the wheel, and an empty holdings file.
#include "screening_screen/holdings_issue_popup.h"

#include <QDesktopServices>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QUrl>
#include <QWheelEvent>
#include <QtTest>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "analysis_screen/stock_popup_window.h"
#include "tests/app_ui/ui_test_support.h"
#include "tests/holdings_ui/fixtures.h"
#include "tests/support/loopback_server.h"
#include "ui_common/app_config.h"

using app::HoldingsIssuePopup;

namespace {

// The window's blocks, each as the texts of its lines.
std::vector<QStringList> block_lines(HoldingsIssuePopup* w) {
  std::vector<QStringList> out;
  // Only direct children named issue_block count as blocks, so a widget nested deeper is never
  // taken for one. The tests index the result by the holding's place in the file.
  for (QWidget* b : w->blocks->findChildren<QWidget*>(QStringLiteral("issue_block"), Qt::FindDirectChildrenOnly)) {
    QStringList lines;
    for (QLabel* l : b->findChildren<QLabel*>()) lines << l->text();
    out.push_back(lines);
  }
  return out;
}

// Matches the whole text, indent and date included, and returns the first hit or null. Callers
// verify the pointer before they click on it.
QLabel* line_with(HoldingsIssuePopup* w, const QString& text) {
  for (QLabel* l : w->blocks->findChildren<QLabel*>())
    if (l->text() == text) return l;
  return nullptr;
}

// The spy is attached after the constructor has returned, so entries_shown has to come later,
// through the event loop that qWaitFor runs. On a timeout the result is null and the window stays
// with its parent, which destroys it.
HoldingsIssuePopup* open_loaded(QWidget* parent) {
  auto* w = new HoldingsIssuePopup(parent);
  QSignalSpy shown(w, &HoldingsIssuePopup::entries_shown);
  if (!QTest::qWaitFor([&] { return shown.count() == 1; }, 30000)) return nullptr;
  return w;
}

void wheel(QWidget* target, int delta) {
  const QPointF at(target->width() / 2.0, target->height() / 2.0);
  // The empty QPoint is the pixel delta, so only the angle delta says how far to scroll. Qt counts
  // 120 units to a notch, negative when the wheel turns towards the user.
  QWheelEvent ev(at, target->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                 Qt::NoScrollPhase, false);
  // sendEvent returns after the event has been handled, so the scroll bar's new value can be read
  // straight after wheel().
  QApplication::sendEvent(target, &ev);
}

}  // namespace

// Records the addresses handed to the browser.
class BrowserRecorder : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public Q_SLOTS:
  // Called by its name through the meta-object, as registered in initTestCase(), so it has to
  // remain a slot named open that takes one QUrl.
  void open(const QUrl& url) { opened << url; }
};

class HoldingsIssuePopupTest : public QObject {
  Q_OBJECT

  BrowserRecorder browser_;

 private Q_SLOTS:
  void initTestCase() {
    holdtest::market();
    // From here on QDesktopServices hands http addresses to browser_ and starts no real browser.
    // The registration is process-wide, so cleanupTestCase() takes it back while browser_ still
    // exists.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser_, "open");
  }
  void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("http")); }
  // Runs after each test, a failed one included. Two tests point naver_mobile at a server of their
  // own that ends with the test, so the address has to be put back for the next one.
  void cleanup() { sources::set("naver_mobile", holdtest::market().url("naver_mobile")); }

  // 5 holdings, news for 3 of them; one held without a name.
  void fiveHoldingsNewsForThree() {
    holdtest::Env env;
    // The codes are deliberately out of numeric order here, so a window that sorted its blocks
    // would fail the comparison of titles. The third row has no name and must show as "(035420)".
    holdings::_write_stock_csv(storage::holdings_path(), {{"005930", "삼성전자"},
                                                          {"000001", "뉴스없는종목"},
                                                          {"035420", ""},
                                                          {"000002", "또없는종목"},
                                                          {"000660", "SK하이닉스"}});
    // A failing check returns before the delete at the end of the test; the parent then destroys
    // the window. Deleting the window first removes it from the parent, so it is not destroyed
    // twice.
    QWidget parent;
    HoldingsIssuePopup* w = open_loaded(&parent);
    QVERIFY(w);
    QCOMPARE(w->windowTitle(), QStringLiteral("보유종목 이슈"));
    QCOMPARE(w->size(), QSize(560, 760));
    QCOMPARE(w->minimumSize(), QSize(480, 400));
    QCOMPARE(w->status_label->text(),
             QStringLiteral("※ 종목명을 클릭하면 분석이, 뉴스 제목을 클릭하면 기사 원문이 열립니다."));

    const auto blocks = block_lines(w);
    QCOMPARE(blocks.size(), size_t(5));
    const QStringList titles{"삼성전자(005930)", "뉴스없는종목(000001)", "(035420)", "또없는종목(000002)",
                             "SK하이닉스(000660)"};
    const QString none = QStringLiteral("    ↳ 최근 관련 뉴스를 찾지 못했습니다.");
    for (size_t i = 0; i < 5; ++i) QCOMPARE(blocks[i].front(), titles[static_cast<int>(i)]);
    // Comparing the whole list shows that a holding without news has exactly two lines, its title
    // and the no-news line.
    QCOMPARE(blocks[1], (QStringList{titles[1], none}));
    QCOMPARE(blocks[3], (QStringList{titles[3], none}));
    for (size_t i : {0u, 2u, 4u}) {
      // One title line plus NEWS_PER_STOCK headlines, which is why the pattern check below starts
      // at index 1.
      QCOMPARE(blocks[i].size(), 1 + app::NEWS_PER_STOCK);
      for (int k = 1; k < blocks[i].size(); ++k)
        QVERIFY2(QRegularExpression(QStringLiteral("^    ↳ \\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d\\] .+$"))
                     .match(blocks[i][k])
                     .hasMatch(),
                 qPrintable(blocks[i][k]));
    }
    // Every line gets the height its wrapped text needs (no line is cut off).
    QVERIFY(QTest::qWaitForWindowExposed(w));
    // The height a wrapped label needs depends on its final width, so this runs only after the
    // window has been exposed and laid out.
    for (QLabel* l : w->blocks->findChildren<QLabel*>(QStringLiteral("issue_news")))
      QVERIFY2(
          l->height() >= l->heightForWidth(l->width()),
          qPrintable(QStringLiteral("%1: %2 < %3").arg(l->text()).arg(l->height()).arg(l->heightForWidth(l->width()))));

    // The entries' news as the source gives it, newest first.
    const auto news = core::get_recent_news(core::StockCode("005930"), app::NEWS_PER_STOCK);
    QCOMPARE(blocks[0][1], QStringLiteral("    ↳ [%1] %2")
                               .arg(QString::fromStdString(news[0].datetime), QString::fromStdString(news[0].title)));

    // A name opens the stock window as a child of this window.
    QLabel* name = line_with(w, QStringLiteral("(035420)"));
    QVERIFY(name);
    QCOMPARE(name->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(name, Qt::LeftButton);
    // The search starts at the popup, so it finds the stock window only if that was created below
    // the popup in the object tree.
    auto* stock = w->findChild<app::StockPopupWindow*>();
    QVERIFY(stock);
    QCOMPARE(stock->windowTitle(), QStringLiteral("(035420) 분석"));
    stock->close();

    // A headline with an address opens it in the browser.
    QLabel* headline = line_with(w, blocks[0][1]);
    QVERIFY(headline);
    QCOMPARE(headline->cursor().shape(), Qt::PointingHandCursor);
    // browser_ is shared by all tests of the class, so addresses from earlier clicks are dropped
    // first. The comparison after the click then demands exactly one opened address.
    browser_.opened.clear();
    QTest::mouseClick(headline, Qt::LeftButton);
    QCOMPARE(browser_.opened, (QList<QUrl>{QUrl(QString::fromStdString(news[0].url))}));
    delete w;
  }

  // A headline that wraps keeps its indent: its second line starts under the headline's text.
  void wrappedHeadlinesKeepTheirIndent() {
    holdtest::Env env;
    testsupport::LoopbackServer naver;
    naver.server().Get("/api/news/stock/005930", [](const httplib::Request&, httplib::Response& res) {
      const std::string title =
          "삼성전자 반도체 부문 실적 개선 기대감에 외국인 순매수 이어져 주가 연일 강세 이어가며 시장 관심 집중";
      const nlohmann::json body = nlohmann::json::array(
          {{{"total", 1}, {"items", {{{"title", title}, {"datetime", "202607170930"}}}}}});
      res.set_content(body.dump(), "application/json");
    });
    naver.start();
    // The address has to be replaced before open_loaded() creates the window, or the headlines
    // would be requested from the usual source.
    sources::set("naver_mobile", naver.base());
    holdings::_write_stock_csv(storage::holdings_path(), {{"005930", "삼성전자"}});
    QWidget parent;
    HoldingsIssuePopup* w = open_loaded(&parent);
    QVERIFY(w);
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QLabel* line = w->blocks->findChild<QLabel*>(QStringLiteral("issue_news"));
    QVERIFY(line);
    const QFontMetrics fm(line->font());
    const int spacing = fm.lineSpacing();
    QVERIFY2(line->height() >= 2 * spacing, qPrintable(QString::number(line->height())));  // it wraps
    // Width of everything before the headline's own text: four spaces, the arrow and one space.
    // The arrow is at index 4, so left(4 + 2) takes these six characters.
    const int hang = fm.horizontalAdvance(line->text().left(line->text().indexOf(QChar(0x21b3)) + 2));
    const QImage image = line->grab().toImage();
    const qreal dpr = image.devicePixelRatio();
    // Finds the leftmost dark pixel between two heights. The image is in device pixels and the
    // font metrics are in logical ones, so rows are multiplied by the ratio and the result is
    // divided by it: at ratio 2, column 120 comes back as 60. A blank strip yields the full image
    // width.
    auto first_ink = [&](int top, int bottom) {
      int first = image.width();
      for (int y = int(top * dpr); y < int(bottom * dpr) && y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
          if (qGray(image.pixel(x, y)) < 200) first = std::min(first, x);
      return first / dpr;
    };
    QVERIFY(first_ink(0, spacing) < hang);  // the first line starts at the arrow's indent
    const qreal second = first_ink(spacing, 2 * spacing);
    // Two pixels of slack are allowed to the left of the measured indent. The upper bound rejects
    // a blank strip, which would otherwise pass as very well indented.
    QVERIFY2(second >= hang - 2 && second < line->width(), qPrintable(QStringLiteral("%1 < %2").arg(second).arg(hang)));
    delete w;
  }

  // The first item has an address and no date, the second a date and no address. The twelve digits
  // 202607170930 must appear as [2026-07-17 09:30], while the dateless item shows no brackets at
  // all.
  void itemsWithoutDateOrAddress() {
    holdtest::Env env;
    testsupport::LoopbackServer naver;
    naver.server().Get("/api/news/stock/005930", [](const httplib::Request&, httplib::Response& res) {
      const nlohmann::json body =
          nlohmann::json::array({{{"total", 2},
                                  {"items",
                                   {{{"title", "날짜 없는 기사"}, {"mobileNewsUrl", "http://127.0.0.1:9/article"}},
                                    {{"title", "주소 없는 기사"}, {"datetime", "202607170930"}}}}}});
      res.set_content(body.dump(), "application/json");
    });
    naver.start();
    sources::set("naver_mobile", naver.base());
    holdings::_write_stock_csv(storage::holdings_path(), {{"005930", "삼성전자"}});
    QWidget parent;
    HoldingsIssuePopup* w = open_loaded(&parent);
    QVERIFY(w);
    QCOMPARE(block_lines(w).front(),
             (QStringList{"삼성전자(005930)", "    ↳ 날짜 없는 기사", "    ↳ [2026-07-17 09:30] 주소 없는 기사"}));
    browser_.opened.clear();
    QLabel* dateless = line_with(w, QStringLiteral("    ↳ 날짜 없는 기사"));
    QLabel* addressless = line_with(w, QStringLiteral("    ↳ [2026-07-17 09:30] 주소 없는 기사"));
    QVERIFY(dateless && addressless);
    QVERIFY(addressless->cursor().shape() != Qt::PointingHandCursor);
    // The item without an address is clicked first, while the list is still empty, so whatever
    // appears in it can only come from this click.
    QTest::mouseClick(addressless, Qt::LeftButton);
    QVERIFY(browser_.opened.isEmpty());
    QTest::mouseClick(dateless, Qt::LeftButton);
    QCOMPARE(browser_.opened, (QList<QUrl>{QUrl(QStringLiteral("http://127.0.0.1:9/article"))}));
    QVERIFY(dateless->maximumWidth() <= 470 && dateless->wordWrap());
    delete w;
  }

  // No holdings file is written here. The window still has to emit entries_shown, otherwise
  // open_loaded() would return null.
  void noHoldings() {
    holdtest::Env env;
    QWidget parent;
    HoldingsIssuePopup* w = open_loaded(&parent);
    QVERIFY(w);
    QCOMPARE(w->status_label->text(),
             QStringLiteral("보유종목이 없습니다 — 먼저 '보유종목' 목록에 종목을 등록해주세요."));
    QVERIFY(w->status_label->styleSheet().contains(QString::fromLatin1(ui::MUTED)));
    QVERIFY(block_lines(w).empty());
    QCOMPARE(holdtest::file_text(storage::holdings_path()), holdtest::LIST_HEADER);  // read, so created
    delete w;
  }

  void theWheelMovesOneUnitPerNotch() {
    holdtest::Env env;
    std::vector<holdings::StockRow> many;
    for (const char* code : {"005930", "000660", "373220", "207940", "005380", "000270", "005490", "035420", "035720",
                             "051910", "006400", "068270"})
      many.emplace_back(code, code);
    holdings::_write_stock_csv(storage::holdings_path(), many);
    QWidget parent;
    HoldingsIssuePopup* w = open_loaded(&parent);
    QVERIFY(w);
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QScrollBar* bar = w->scroll->verticalScrollBar();
    // The range has to exceed three steps, or the later positions would be cut off at the maximum.
    // It is polled because the layout may settle after the window is exposed.
    QTRY_VERIFY(bar->maximum() > 3 * bar->singleStep());
    QCOMPARE(bar->value(), 0);
    wheel(w->scroll->viewport(), -120);  // towards the user: down one unit
    QCOMPARE(bar->value(), bar->singleStep());
    wheel(w->scroll->viewport(), -240);  // two notches at once
    // Counted in single steps, the bar goes from 0 to 1, then by two notches to 3, and the last
    // turn away from the user brings it back to 2.
    QCOMPARE(bar->value(), 3 * bar->singleStep());
    wheel(w->scroll->viewport(), 120);
    QCOMPARE(bar->value(), 2 * bar->singleStep());
    delete w;
  }
};

// The moc include that follows has to stay below the classes: it holds the meta-object code for
// the Q_OBJECT classes of this .cpp and needs their definitions.
RAON_UI_TEST(HoldingsIssuePopupTest);
#include "holdings_issue_popup_test.moc"
