// SPDX-License-Identifier: GPL-3.0-or-later
#include "Charset.h"
#include "DateTimeFormat.h"

#include <QLocale>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Friday 18 July 2003, 09:05:07.250.
const QDateTime kMoment(QDate(2003, 7, 18), QTime(9, 5, 7, 250));

} // namespace

// Pins FormatDateTime, FormatReceived and ParseTimeLineValue to exact strings and moments.
// Formatting works on one fixed moment, and the age of a message is judged against a day passed
// in, not against the clock. The default locale is the one thing the tests share and change.
class TestDateTimeFormat : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs init before each test function and each data row, so the Russian locale set in
    // russianDayNameInWindows1251 cannot reach the rows that expect Fri or July.
    void init() { QLocale::setDefault(QLocale::c()); }

    void format_data()
    {
        QTest::addColumn<QByteArray>("pattern");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("default list pattern") << "dd.mm.yyyy hh:mm"_ba
                                              << "18.07.2003 09:05"_ba;
        QTest::newRow("today pattern") << "hh:mm:ss"_ba
                                       << "09:05:07"_ba;
        QTest::newRow("week pattern") << "ddd, hh:mm"_ba
                                      << "Fri, 09:05"_ba;
        QTest::newRow("time line pattern")
            << QByteArray(kTimeLinePattern) << "18.07.2003 09:05:07"_ba;
        QTest::newRow("single letters") << "d.m.yy h:n:s"_ba
                                        << "18.7.03 9:5:7"_ba;
        // Quoted text does not end the hour: mm behind it is still the minutes 05 and not the
        // month 07.
        QTest::newRow("minutes after hour through quotes") << "hh'h'mm"_ba
                                                           << "09h05"_ba;
        QTest::newRow("month before hour") << "mm hh mm"_ba
                                           << "07 09 05"_ba;
        // The hour counts for one mm only. The first gives the minutes 05, the second is the month
        // 07 again.
        QTest::newRow("month after minutes") << "hh mm mm"_ba
                                             << "09 05 07"_ba;
        // Unlike quoted text, a bare letter without a meaning of its own is copied and ends the
        // hour, so m gives the month 7.
        QTest::newRow("other letter ends the hour") << "h x m"_ba
                                                    << "9 x 7"_ba;
        QTest::newRow("quoted letters copied") << "'dd' dd"_ba
                                               << "dd 18"_ba;
        QTest::newRow("double quotes") << "\"hh\" hh"_ba
                                       << "hh 09"_ba;
        QTest::newRow("unterminated quote") << "ss 'ab"_ba
                                            << "07 ab"_ba;
        QTest::newRow("upper-case letters") << "DD.MM.YYYY HH:NN"_ba
                                            << "18.07.2003 09:05"_ba;
        QTest::newRow("long day name") << "dddd"_ba
                                       << "Friday"_ba;
        QTest::newRow("month names") << "mmm mmmm"_ba
                                     << "Jul July"_ba;
        QTest::newRow("milliseconds") << "zzz z"_ba
                                      << "250 250"_ba;
        QTest::newRow("no letters") << "-- / --"_ba
                                    << "-- / --"_ba;
        QTest::newRow("empty") << ""_ba
                               << ""_ba;
    }
    void format()
    {
        QFETCH(QByteArray, pattern);
        QFETCH(QByteArray, expected);
        QCOMPARE(FormatDateTime(pattern, kMoment), expected);
    }

    void russianDayNameInWindows1251()
    {
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        const QByteArray name = FormatDateTime("ddd", kMoment);
        QVERIFY(!name.isEmpty());
        QVERIFY(!name.contains('?'));
        // dayName counts from Monday as 1, so 5 is the Friday of the fixed moment.
        QCOMPARE(Charset::fromWin1251(name),
                 QLocale(QLocale::Russian).dayName(5, QLocale::ShortFormat));
    }

    void received_data()
    {
        QTest::addColumn<QDateTime>("t");
        QTest::addColumn<bool>("useToday");
        QTest::addColumn<bool>("useWeek");
        QTest::addColumn<QByteArray>("expected");
        const QTime time(9, 5, 7);
        // Counts from the same day that received() passes as today, so day(-3) is Tuesday 15 July.
        auto day = [&](int d) { return QDateTime(QDate(2003, 7, 18).addDays(d), time); };
        QTest::newRow("today") << day(0) << true << true << "09:05:07"_ba;
        QTest::newRow("three days ago") << day(-3) << true << true << "Tue, 09:05"_ba;
        // Six days back is the last day shown by its weekday. One day more would be a Friday
        // again, the same name as today, and gets the full date.
        QTest::newRow("six days ago") << day(-6) << true << true << "Sat, 09:05"_ba;
        QTest::newRow("seven days ago") << day(-7) << true << true << "11.07.2003 09:05"_ba;
        QTest::newRow("last month") << day(-30) << true << true << "18.06.2003 09:05"_ba;
        QTest::newRow("tomorrow") << day(1) << true << true << "19.07.2003 09:05"_ba;
        QTest::newRow("today without today pattern")
            << day(0) << false << true << "18.07.2003 09:05"_ba;
        QTest::newRow("yesterday without week pattern")
            << day(-1) << true << false << "17.07.2003 09:05"_ba;
        QTest::newRow("none") << QDateTime() << true << true << ""_ba;
    }
    void received()
    {
        QFETCH(QDateTime, t);
        QFETCH(bool, useToday);
        QFETCH(bool, useWeek);
        QFETCH(QByteArray, expected);
        // Only the two switches are set. The patterns stay at the defaults of ReceivedFormats, and
        // the expected strings rest on those.
        ReceivedFormats formats;
        formats.useDateFormatToday = useToday;
        formats.useDateFormatWeek = useWeek;
        QCOMPARE(FormatReceived(t, formats, QDate(2003, 7, 18)), expected);
    }

    // An invalid QDateTime as the expected value means that the text must be refused; two invalid
    // ones compare equal.
    void parse_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QDateTime>("expected");
        const QDateTime moment(QDate(2003, 7, 18), QTime(9, 5, 7));
        QTest::newRow("as written") << "18.07.2003 09:05:07"_ba << moment;
        QTest::newRow("blanks around") << " \t18.07.2003 09:05:07 \r\n"_ba << moment;
        QTest::newRow("no leading zeros") << "18.7.2003 9:5:7"_ba << moment;
        // Blanks may stand before a number but not before a separator, as the row "blank before
        // dot" shows.
        QTest::newRow("blanks before numbers") << "18. 7. 2003   9: 5: 7"_ba << moment;
        QTest::newRow("trailing text ignored") << "18.07.2003 09:05:07 MSK"_ba << moment;
        QTest::newRow("tab between date and time") << "18.07.2003\t09:05:07"_ba << moment;
        QTest::newRow("five numbers") << "18.07.2003 09:05"_ba << QDateTime();
        QTest::newRow("wrong separator") << "18/07/2003 09:05:07"_ba << QDateTime();
        QTest::newRow("blank before dot") << "18 .07.2003 09:05:07"_ba << QDateTime();
        QTest::newRow("no date") << "31.02.2003 10:00:00"_ba << QDateTime();
        QTest::newRow("hour 24") << "18.07.2003 24:00:00"_ba << QDateTime();
        QTest::newRow("second 60") << "18.07.2003 23:59:60"_ba << QDateTime();
        QTest::newRow("negative day") << "-1.07.2003 00:00:00"_ba << QDateTime();
        QTest::newRow("year zero") << "1.1.0 00:00:00"_ba << QDateTime();
        // Twenty nines do not fit into 64 bits. The number must be refused and not wrap round to
        // some valid day.
        QTest::newRow("huge number") << "99999999999999999999.07.2003 00:00:00"_ba << QDateTime();
        QTest::newRow("empty") << ""_ba << QDateTime();
        QTest::newRow("sign only") << "+.07.2003 00:00:00"_ba << QDateTime();
    }
    void parse()
    {
        QFETCH(QByteArray, value);
        QFETCH(QDateTime, expected);
        QCOMPARE(ParseTimeLineValue(value), expected);
    }

    void timeLineRoundTrip()
    {
        // The moment has whole seconds, because the time line pattern writes no milliseconds and
        // the way back could not restore them.
        const QDateTime t(QDate(1999, 12, 31), QTime(23, 59, 58));
        QCOMPARE(ParseTimeLineValue(FormatDateTime(kTimeLinePattern, t)), t);
    }
};

QTEST_GUILESS_MAIN(TestDateTimeFormat)
#include "tst_datetimeformat.moc"
