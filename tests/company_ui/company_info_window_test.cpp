// The company information window: its judges at their edges, the number helpers, the order in
// which the description is chosen, and the window built from a finished analysis (header, boxes,
// the one-year line's colour, the price table with and without flow, news, links and the wheel).
#include "company_screen/company_info_window.h"

#include <qcustomplot.h>

#include <QDesktopServices>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QtTest>
#include <memory>

#include "company/company_data.h"
#include "engine/verdict.h"
#include "platform/sources.h"
#include "platform/storage.h"
#include "tests/app_ui/ui_test_support.h"
#include "ui_common/app_config.h"

using app::Judgement;

namespace {

// Closes rising by `step` a day over `n` weekdays from 2025-01-01.
core::PriceTable bars(size_t n, double first, double step) {
  // Open equals close, and high and low lie 1% either side, so expected figures can be worked out
  // by hand. For bars(300, 100, 0.5) the last close is 100 + 0.5 * 299 = 249.50 and the last
  // volume is 1000 + 299 = 1,299.
  core::PriceTable t;
  core::Date d = core::make_date(2025, 1, 1);
  for (size_t i = 0; i < n; ++i, d += std::chrono::days(1)) {
    const double c = first + step * static_cast<double>(i);
    t.push_back(d, c, c * 1.01, c * 0.99, c, 1000 + static_cast<double>(i));
  }
  return t;
}

// PER 20.01, PBR 0.99 and yield 3.01 lie just past the edges of the judges, so the window shows a
// definite judgement for each. The industry is left unset and the second news item has no address,
// to cover both gaps.
std::shared_ptr<analysis::AnalysisResult> us_result() {
  auto r = std::make_shared<analysis::AnalysisResult>();
  r->code = core::StockCode("AAPL");
  r->daily = bars(300, 100, 0.5);
  r->date = core::iso_date(r->daily.dates.back());
  core::Fundamentals f;
  f.PER = "20.01배";
  f.PER값 = 20.01;
  f.PBR = "0.99배";
  f.PBR값 = 0.99;
  f.배당수익률 = "3.01%";
  f.배당수익률값 = 3.01;
  f.시가총액 = "$3.52T";
  f.EPS = "$6.08";
  f.섹터 = "Technology";
  f.태그라인 = "아이폰을 만드는 회사";
  // Two parts joined by " / ". The window is expected to show the first one alone as the note on
  // the PER.
  f.PER비교 = "PER 40.1배(연간 기준) / 애널리스트 평균 투자의견 3.42";
  f.메타 = {{"국가", "United States"}, {"임직원수", "164,000명"}, {"웹사이트", "https://www.apple.com"}};
  r->fundamentals = f;
  r->news = {{"애플, 새 제품 공개", "https://news.example.test/a", "샘플뉴스", "2026-12-18 09:30"},
             {"주소 없는 기사", "", "", ""}};
  return r;
}

QStringList label_texts(const QWidget& w) {
  QStringList out;
  for (auto* l : w.findChildren<QLabel*>()) out << l->text();
  return out;
}

// Finds labels by their object name. Without a match the list is empty, which the tests use to
// show that a label was not created.
QStringList texts_named(const QWidget& w, const char* name) {
  QStringList out;
  for (auto* l : w.findChildren<QLabel*>(QString::fromLatin1(name))) out << l->text();
  return out;
}

// The value shown beside a price-table label, or "" when the row is absent.
QString stat_row(const QWidget& w, const QString& label) {
  for (auto* box : w.findChildren<QGroupBox*>()) {
    // Compares the start of the title, so text after it does not matter.
    if (!box->title().startsWith(QStringLiteral("시세현황"))) continue;
    auto* grid = static_cast<QGridLayout*>(box->layout());
    for (int r = 0; r < grid->rowCount(); ++r) {
      // itemAtPosition gives null for an empty cell, and the cast gives null for a widget that is
      // not a label. Such rows are passed over instead of being read.
      auto* l = grid->itemAtPosition(r, 0) ? qobject_cast<QLabel*>(grid->itemAtPosition(r, 0)->widget()) : nullptr;
      auto* v = grid->itemAtPosition(r, 1) ? qobject_cast<QLabel*>(grid->itemAtPosition(r, 1)->widget()) : nullptr;
      if (l && v && l->text() == label) return v->text();
    }
  }
  return {};
}

// Takes the place of the browser. QDesktopServices calls the slot by its name, so the class needs
// Q_OBJECT and the slot must keep the name given to setUrlHandler.
class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public Q_SLOTS:
  void open(const QUrl& url) { opened << url; }
};

}  // namespace

class CompanyInfoWindowTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void judges_at_their_edges() {
    using J = std::optional<Judgement>;
    struct Case {
      std::optional<double> v;
      J per, pbr;
      Judgement div;
    };
    const J none;
    // One value is put through three scales. PER: zero or less is a loss, below 10 low, up to and
    // including 20 fair, then high. PBR: below 1 is under asset value, 1 to 3 fair, then high.
    // Yield: none or zero means no dividend, below 1 low, 1 to 3 ordinary, then high. Without a
    // value, PER and PBR give no judgement, while the yield still says there is no dividend.
    const Case cases[] = {
        {std::nullopt, none, none, {"배당 없음", ui::MUTED}},
        {0.0,
         Judgement{"적자 상태(PER 무의미)", ui::MUTED},
         Judgement{"자산가치 이하", ui::ACCENT},
         {"배당 없음", ui::MUTED}},
        {-3.5,
         Judgement{"적자 상태(PER 무의미)", ui::MUTED},
         Judgement{"자산가치 이하", ui::ACCENT},
         {"낮은 편", ui::MUTED}},
        {0.5, Judgement{"저평가권", ui::ACCENT}, Judgement{"자산가치 이하", ui::ACCENT}, {"낮은 편", ui::MUTED}},
        {0.99, Judgement{"저평가권", ui::ACCENT}, Judgement{"자산가치 이하", ui::ACCENT}, {"낮은 편", ui::MUTED}},
        {1.0, Judgement{"저평가권", ui::ACCENT}, Judgement{"적정 수준", ui::HOLD_COLOR}, {"보통", ui::HOLD_COLOR}},
        {3.0, Judgement{"저평가권", ui::ACCENT}, Judgement{"적정 수준", ui::HOLD_COLOR}, {"보통", ui::HOLD_COLOR}},
        {3.01, Judgement{"저평가권", ui::ACCENT}, Judgement{"고평가권", ui::DANGER}, {"높은 편", ui::ACCENT}},
        {9.99, Judgement{"저평가권", ui::ACCENT}, Judgement{"고평가권", ui::DANGER}, {"높은 편", ui::ACCENT}},
        {10.0, Judgement{"적정 수준", ui::HOLD_COLOR}, Judgement{"고평가권", ui::DANGER}, {"높은 편", ui::ACCENT}},
        {20.0, Judgement{"적정 수준", ui::HOLD_COLOR}, Judgement{"고평가권", ui::DANGER}, {"높은 편", ui::ACCENT}},
        {20.01, Judgement{"고평가권", ui::DANGER}, Judgement{"고평가권", ui::DANGER}, {"높은 편", ui::ACCENT}},
        {1234.5, Judgement{"고평가권", ui::DANGER}, Judgement{"고평가권", ui::DANGER}, {"높은 편", ui::ACCENT}},
    };
    for (const auto& c : cases) {
      // Names the input in the failure message, since the cases share the same three checks.
      const QByteArray at = c.v ? QByteArray::number(*c.v) : QByteArray("none");
      QVERIFY2(app::_judge_per(c.v) == c.per, at.constData());
      QVERIFY2(app::_judge_pbr(c.v) == c.pbr, at.constData());
      QVERIFY2(app::_judge_div(c.v) == c.div, at.constData());
    }
  }

  void number_helpers() {
    QCOMPARE(app::fmt_pct(std::nullopt), std::string("-"));
    QCOMPARE(app::fmt_pct(0.0), std::string("+0.00%"));
    // Negative zero must not print as "-0.00%".
    QCOMPARE(app::fmt_pct(-0.0), std::string("+0.00%"));
    QCOMPARE(app::fmt_pct(12.345), std::string("+12.35%"));
    QCOMPARE(app::fmt_pct(-1.5), std::string("-1.50%"));
    QCOMPARE(app::fmt_p(core::StockCode("005930"), 71500.0), std::string("71,500원"));
    QCOMPARE(app::fmt_p(core::StockCode("AAPL"), 1234.5), std::string("$1,234.50"));
    QCOMPARE(app::fmt_p(core::StockCode("AAPL"), std::nullopt), std::string("-"));
    // 532,100,000,000 / 1e8 = 5,321억. The larger amount on the next line switches to 조 with one
    // decimal.
    QCOMPARE(app::fmt_amount(core::StockCode("005930"), 532'100'000'000.0), std::string("5,321억원"));
    QCOMPARE(app::fmt_amount(core::StockCode("005930"), 1.2e12), std::string("1.2조원"));
    QCOMPARE(app::fmt_amount(core::StockCode("AAPL"), 2.5e9), std::string("$2.50B"));
    QCOMPARE(app::fmt_amount(core::StockCode("AAPL"), std::nullopt), std::string("-"));
  }

  void description_in_its_order() {
    testsupport::TempDir base;
    // The file begins with a UTF-8 byte order mark, which must not become part of the first
    // column's name. The rows cover a complete entry, one without a field and one without a
    // reason.
    testsupport::write_file(base / "회사분석.csv",
                            "\xEF\xBB\xBF종목코드,종목명,세부분야,핵심이유\n"
                            "111111,가나,2차전지 소재,양극재 점유율 1위\n"
                            "222222,다라,,설비 독점\n"
                            "333333,마바,바이오,\n");
    storage::set_base_dir_for_tests(base.path());
    // Cached contents from an earlier base directory would otherwise answer in place of this file.
    core::detail::clear_company_caches();
    struct Case {
      const char* code;
      bool tagline;
      const char* live;
      const char* expected;
    };
    // The order is tagline, then the file's entry, then the live overview, then the fixed
    // sentence. A row without a reason is passed over (333333), but one without a field is used
    // and keeps its empty brackets (222222). An empty live text counts as none.
    const Case cases[] = {
        {"111111", true, "라이브 개요", "태그라인"},
        {"111111", false, "라이브 개요", "[2차전지 소재] 양극재 점유율 1위"},
        {"222222", false, nullptr, "[] 설비 독점"},
        {"333333", false, "라이브 개요", "라이브 개요"},
        {"444444", false, "라이브 개요", "라이브 개요"},
        {"444444", false, nullptr, "개요 정보를 찾지 못했습니다."},
        {"444444", false, "", "개요 정보를 찾지 못했습니다."},
        // Overseas: only the tagline counts.
        {"ZZZZ", false, "라이브 개요", "개요 정보를 찾지 못했습니다."},
        {"ZZZZ", true, nullptr, "태그라인"},
    };
    for (const auto& c : cases) {
      analysis::AnalysisResult r;
      r.code = core::StockCode(c.code);
      if (c.tagline) {
        r.fundamentals = core::Fundamentals{};
        r.fundamentals->태그라인 = "태그라인";
      }
      // A null pointer leaves the live overview unset, while "" sets it to an empty string. Both
      // must lead to the fixed sentence.
      if (c.live) r.kr_overview_live = std::string(c.live);
      QCOMPARE(app::company_description(r), std::string(c.expected));
    }
    // Puts the base directory back and empties the caches again, so later tests do not see this
    // file's companies.
    storage::set_base_dir_for_tests({});
    core::detail::clear_company_caches();
  }

  void window_of_a_us_stock() {
    QWidget owner;
    auto r = us_result();
    const core::InfoMap stats = core::get_price_stats(r->daily);
    // The guarded pointer becomes null when the window is destroyed, which is how the end of this
    // test sees that closing also deletes it.
    QPointer<app::CompanyInfoWindow> w = new app::CompanyInfoWindow(&owner, r, "Apple Inc.", stats, nullptr);
    QVERIFY(w->isVisible() && w->isWindow());
    QCOMPARE(w->parentWidget(), &owner);
    QCOMPARE(w->windowTitle(), QStringLiteral("기업정보 - Apple Inc.(AAPL)"));
    QCOMPARE(w->size(), QSize(660, 820));
    QCOMPARE(w->minimumSize(), QSize(560, 500));
    QCOMPARE(w->palette().color(QPalette::Window), QColor(QString::fromLatin1(ui::BG)));

    const QStringList labels = label_texts(*w);
    QVERIFY(labels.contains(QStringLiteral("Apple Inc. (AAPL)")));
    QVERIFY(labels.contains(QStringLiteral("인베스트닷컴에서 보기 ↗")));
    // A sector without an industry.
    QVERIFY(labels.contains(QStringLiteral("해외  ·  Technology / -")));
    QCOMPARE(texts_named(*w, "value"), (QStringList{"20.01배", "0.99배", "3.01%", "$3.52T"}));
    // Three judgements against four values: the market value has none.
    QCOMPARE(texts_named(*w, "judgement"), (QStringList{"고평가권", "자산가치 이하", "높은 편"}));

    // Rising year: the line in DANGER, filled down to the year's lowest close.
    QCOMPARE(w->line_color(), QString::fromLatin1(ui::DANGER));
    QCustomPlot* plot = w->price_plot();
    QVERIFY(plot);
    QCOMPARE(plot->height(), 180);
    QCPGraph* line = plot->graph(1);
    // The 300 closes are cut to the last 252, so the first one shown has index 48 and the value
    // 100 + 0.5 * 48 = 124.
    QCOMPARE(line->data()->size(), 252);
    QCOMPARE(line->data()->begin()->value, r->daily.Close[300 - 252]);
    QCOMPARE(line->channelFillGraph(), plot->graph(0));
    // Graph 0 is the lower edge of the fill. In a rising year the lowest close shown is the first
    // one.
    QCOMPARE(plot->graph(0)->data()->begin()->value, r->daily.Close[300 - 252]);
    QCOMPARE(line->pen().widthF(), 1.3);
    // The tolerance allows for a colour's limited alpha steps: an 8-bit alpha of 20 is 0.0784,
    // which is 0.0016 away from 0.08.
    QVERIFY(qAbs(line->brush().color().alphaF() - 0.08) < 0.002);
    QCOMPARE(line->brush().color().rgb(), QColor(QString::fromLatin1(ui::DANGER)).rgb());
    QCOMPARE(plot->xAxis->tickLabelRotation(), -20.0);
    // Price ticks carry thousands separators, and cents only where they have them.
    const QStringList ticks = plot->yAxis->tickVectorLabels().toList();
    // The loop below would pass without checking anything if there were no ticks.
    QVERIFY(!ticks.isEmpty());
    for (const QString& t : ticks)
      QVERIFY2(QRegularExpression(QStringLiteral("^-?\\d{1,3}(,\\d{3})*(\\.\\d\\d)?$")).match(t).hasMatch(), qPrintable(t));

    // The last two closes are 249.00 and 249.50, and 0.50 / 249.00 = 0.20%.
    QCOMPARE(stat_row(*w, QStringLiteral("종가/전일대비/등락률")), QStringLiteral("$249.50 / $0.50 / +0.20%"));
    QCOMPARE(stat_row(*w, QStringLiteral("거래량")), QStringLiteral("1,299"));
    QCOMPARE(stat_row(*w, QStringLiteral("시가총액")), QStringLiteral("$3.52T"));
    QCOMPARE(stat_row(*w, QStringLiteral("EPS")), QStringLiteral("$6.08"));
    // An empty answer means the row was left out. Without a share count or a flow table these
    // three rows must not appear, not even with "-".
    QCOMPARE(stat_row(*w, QStringLiteral("발행주식수")), QString());
    QCOMPARE(stat_row(*w, QStringLiteral("외국인 지분율")), QString());
    QCOMPARE(stat_row(*w, QStringLiteral("외국인 보유주식수")), QString());
    QCOMPARE(texts_named(*w, "per_note"), QStringList{QStringLiteral("※ PER 40.1배(연간 기준)")});
    QCOMPARE(texts_named(*w, "description"), QStringList{QStringLiteral("아이폰을 만드는 회사")});
    // The web site is missing from this joined line because it gets a label of its own, which can
    // be clicked.
    QVERIFY(labels.contains(QStringLiteral("국가 United States · 임직원수 164,000명")));
    QVERIFY(labels.contains(QStringLiteral("https://www.apple.com")));
    QCOMPARE(texts_named(*w, "news_title"), (QStringList{"애플, 새 제품 공개", "주소 없는 기사"}));
    QVERIFY(labels.contains(QStringLiteral("샘플뉴스  ·  2026-12-18 09:30")));

    // Links open in the browser: the search page with the name, a news article, the web site.
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
    for (auto* l : w->findChildren<QLabel*>()) {
      // Three labels are clicked and two addresses are expected: the news item without an address
      // must not open anything.
      if (l->text() == QStringLiteral("인베스트닷컴에서 보기 ↗") || l->text() == QStringLiteral("애플, 새 제품 공개") ||
          l->text() == QStringLiteral("주소 없는 기사"))
        QTest::mouseClick(l, Qt::LeftButton);
    }
    // Done before the recorder goes out of scope, since Qt would otherwise keep calling an object
    // that no longer exists.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QCOMPARE(recorder.opened.size(), 2);
    // Compares the fully encoded form, where the space in the name has to appear as %20.
    QCOMPARE(recorder.opened[0].toString(QUrl::FullyEncoded),
             QString::fromStdString(sources::base("investing")) + QStringLiteral("/search/?q=Apple%20Inc."));
    QCOMPARE(recorder.opened[1], QUrl(QStringLiteral("https://news.example.test/a")));

    w->close();
    // The deletion may come with a later pass of the event loop, so this waits for it instead of
    // checking at once.
    QTRY_VERIFY(w.isNull());
  }

  void window_of_a_korean_stock_with_flow_and_no_figures() {
    auto r = std::make_shared<analysis::AnalysisResult>();
    r->code = core::StockCode("444444");
    // The closes fall from 200 to 200 - 99 = 101. The day before closed at 102, so the change is
    // -1 / 102 = -0.98%.
    r->daily = bars(100, 200, -1);  // a falling year
    r->date = core::iso_date(r->daily.dates.back());
    core::InvestorFlowTable flow;
    // Two rows with different holdings show that the table takes the latest one: 12.345 becomes
    // 12.35%, and the share count is the second row's.
    flow.push_back(r->daily.dates[98], 1, 2, 1'000'000, 12.3);
    flow.push_back(r->daily.dates[99], 1, 2, 1'234'567, 12.345);
    flow.derive();
    auto flow_ptr = std::make_shared<const core::InvestorFlowTable>(flow);
    QWidget owner;
    auto* w = new app::CompanyInfoWindow(&owner, r, "", core::get_price_stats(r->daily), flow_ptr);
    // The code stands in for a missing name.
    QCOMPARE(w->windowTitle(), QStringLiteral("기업정보 - 444444(444444)"));
    QCOMPARE(w->line_color(), QStringLiteral("#2f6fc0"));
    // There are fewer closes than the 252 of a full year, so the line holds the whole history.
    QCOMPARE(w->price_plot()->graph(1)->data()->size(), 100);
    w->price_plot()->yAxis->setRange(60000, 80000);  // won at a large company's scale
    // The tick labels are made during a replot, so the new range shows up in them only after this
    // call.
    w->price_plot()->replot();
    QVERIFY2(w->price_plot()->yAxis->tickVectorLabels().contains(QStringLiteral("70,000")),
             qPrintable(w->price_plot()->yAxis->tickVectorLabels().toList().join(' ')));
    const QStringList labels = label_texts(*w);
    QVERIFY(labels.contains(QStringLiteral("국내(KRX)")));
    QCOMPARE(texts_named(*w, "value"), (QStringList{"-", "-", "-", "-"}));
    // A missing PER or PBR leaves an empty judgement label in place, while a missing yield reads
    // as no dividend.
    QCOMPARE(texts_named(*w, "judgement"), (QStringList{"", "", "배당 없음"}));
    QCOMPARE(stat_row(*w, QStringLiteral("종가/전일대비/등락률")), QStringLiteral("101원 / -1원 / -0.98%"));
    QCOMPARE(stat_row(*w, QStringLiteral("외국인 지분율")), QStringLiteral("12.35%"));
    QCOMPARE(stat_row(*w, QStringLiteral("외국인 보유주식수")), QStringLiteral("1,234,567주"));
    QCOMPARE(stat_row(*w, QStringLiteral("시가총액")), QStringLiteral("-"));
    QVERIFY(texts_named(*w, "per_note").isEmpty());
    QVERIFY(labels.contains(QStringLiteral("뉴스를 가져오지 못했습니다.")));
    QVERIFY(labels.contains(QStringLiteral("개요 정보를 찾지 못했습니다.")));
    delete w;
  }

  void wheel_scrolls_one_line_per_step() {
    QWidget owner;
    auto r = us_result();
    // The extra news makes the content taller than the window, which the scroll bar needs to have
    // a range at all.
    for (int i = 0; i < 40; ++i) r->news.push_back({"기사 " + std::to_string(i), "", "출처", ""});
    auto* w = new app::CompanyInfoWindow(&owner, r, "Apple Inc.", core::get_price_stats(r->daily), nullptr);
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QScrollBar* bar = w->scroll_area()->verticalScrollBar();
    // The range is known once the layout has run, so the test waits for it.
    QTRY_VERIFY(bar->maximum() > 0);
    // Starts five steps down, which leaves room to scroll up as well as down.
    bar->setValue(bar->singleStep() * 5);
    const int start = bar->value();
    // Builds a wheel event at the middle of the target and sends it directly. One notch is a delta
    // of 120, and a negative delta scrolls down.
    auto wheel = [&](QWidget* target, int delta) {
      const QPointF pos(target->width() / 2.0, target->height() / 2.0);
      QWheelEvent e(pos, target->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
      QApplication::sendEvent(target, &e);
    };
    wheel(w->scroll_area()->viewport(), -120);
    QCOMPARE(bar->value(), start + bar->singleStep());
    wheel(w->scroll_area()->viewport(), 240);
    // Two notches up from one step below the start: +1 - 2 = -1.
    QCOMPARE(bar->value(), start - bar->singleStep());
    // Over the chart too.
    wheel(w->price_plot(), -120);
    // The chart would normally take the wheel for itself. Here it has to pass it on, which moves
    // the page one step down and back to the start.
    QCOMPARE(bar->value(), start);
    delete w;
  }
};

// The classes above use Q_OBJECT inside a .cpp file, so the moc include below has to stay and has
// to follow them.
RAON_UI_TEST(CompanyInfoWindowTest);

#include "company_info_window_test.moc"
