// Failures in people's words: the technical parts leave the message and wait in the details.
#include "ui_common/error_box.h"

#include <QtTest>

#include "tests/app_ui/ui_test_support.h"

class ErrorBoxTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test runs this slot first, then calls the test of the same name once per row.
  void the_reason_loses_address_status_and_library_text_data() {
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("reason");
    QTest::newRow("status and address")
        << "서버 오류 (HTTP 503): http://127.0.0.1:8080/api/stocks/industry?page=1&pageSize=100" << "서버 오류";
    QTest::newRow("library text") << "zip 파일이 아니거나 손상되었습니다. (Not a zip archive)"
                                  << "zip 파일이 아니거나 손상되었습니다.";
    // Only the address goes here: a bracket holding any non-ASCII letter is kept whole.
    QTest::newRow("korean brackets stay") << "시간 초과 (20초 동안 응답 없음): https://h/x"
                                          << "시간 초과 (20초 동안 응답 없음)";
    // Takes two passes: " (111)" goes first, leaving "(refused)", which the second pass can then
    // match.
    QTest::newRow("nested") << "연결 실패 (refused (111))" << "연결 실패";
    QTest::newRow("plain") << "백업 파일이 너무 큽니다" << "백업 파일이 너무 큽니다";
    // Nothing is left, and on an empty reason the three-argument show_failure falls back to a
    // general sentence.
    QTest::newRow("only technical") << "(HTTP 500)" << "";
  }
  void the_reason_loses_address_status_and_library_text() {
    QFETCH(QString, error);
    QFETCH(QString, reason);
    QCOMPARE(ui::plain_reason(error.toStdString()), reason);
  }

  void the_box_keeps_the_detail_behind_its_button() {
    // Must exist before show_failure is called, since that blocks in exec() until the box is
    // closed.
    uitest::DialogAnswerer dialogs;
    const std::string raw = "서버 오류 (HTTP 503): http://127.0.0.1:1/api/stocks/industry?page=1";
    ui::show_failure(nullptr, QStringLiteral("조회 실패"),
                     QStringLiteral("업종 정보를 가져오지 못했습니다. 잠시 후 다시 시도해 주세요."), raw);
    QCOMPARE(dialogs.seen.size(), size_t(1));
    QCOMPARE(dialogs.seen[0].icon, QMessageBox::Critical);
    // The message is passed ready-made, so this checks that the raw text is not mixed into it.
    QVERIFY(!dialogs.seen[0].text.contains(QStringLiteral("http")) && !dialogs.seen[0].text.contains("503"));
    QCOMPARE(dialogs.seen[0].detail, QString::fromStdString(raw));
  }
};

RAON_UI_TEST(ErrorBoxTest);

#include "error_box_test.moc"
