/*
 * Writes a capture time in a long and a short form, both from the parts DecodeDateTime yields. The
 * long one takes names and time separator from the locale and fills a catalogue sentence; the
 * short one has a fixed layout whatever the locale.
 */
#include "orgwindow/capturetext.h"

#include "uicommon/texts.h"

#include <string>

namespace lumbrel {

namespace {
// The character that follows the hours in the locale's short time format.
QChar TimeSeparator(const QLocale& locale) {
    const QString format = locale.timeFormat(QLocale::ShortFormat);
    bool inHours = false;
    for (const QChar c : format) {
        if (c == QLatin1Char('h') || c == QLatin1Char('H')) {
            inHours = true;
        } else if (inHours) {
            // "HH:mm" gives ':' and "H.mm" gives '.'. A letter or space after the hours, as in "h
            // AP", is no usable separator, so ':' stands in.
            return c.isLetter() || c.isSpace() ? QLatin1Char(':') : c;
        }
    }
    // Reached when the format has no hours or ends with them.
    return QLatin1Char(':');
}

QString TwoDigits(int n) {
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}
} // namespace

QLocale CaptureLocale() {
    const QLocale system = QLocale::system();
    return system.language() == QLocale::C ? QLocale(QLocale::Spanish, QLocale::Spain) : system;
}

// The weekday shift takes Sunday from 1 to (1 + 5) % 7 + 1 = 7 and Monday from 2 to 1.
QString FormatCaptureTime(TDateTime capture, const QLocale& locale) {
    TDateParts date;
    TTimeParts time;
    DecodeDateTime(capture, date, time);
    // Sunday is 1 here and 7 in QLocale.
    const int weekday = (DayOfWeek(capture) + 5) % 7 + 1;
    const QChar sep = TimeSeparator(locale);
    const QString clock =
        TwoDigits(time.hour) + sep + TwoDigits(time.minute) + sep + TwoDigits(time.second);
    return QText(TText::WindowCaptureTime,
                 {locale.standaloneDayName(weekday, QLocale::LongFormat).toStdString(),
                  std::to_string(date.day),
                  locale.standaloneMonthName(date.month, QLocale::LongFormat).toStdString(),
                  QStringLiteral("%1").arg(date.year, 4, 10, QLatin1Char('0')).toStdString(),
                  clock.toStdString()});
}

// Padding keeps the width constant: day 3 is "03" and year 987 is "0987".
QString FormatShortCaptureTime(TDateTime capture) {
    TDateParts date;
    TTimeParts time;
    DecodeDateTime(capture, date, time);
    return TwoDigits(date.day) + QLatin1Char('/') + TwoDigits(date.month) + QLatin1Char('/') +
           QStringLiteral("%1").arg(date.year, 4, 10, QLatin1Char('0')) + QLatin1Char(' ') +
           TwoDigits(time.hour) + QLatin1Char(':') + TwoDigits(time.minute) + QLatin1Char(':') +
           TwoDigits(time.second);
}

} // namespace lumbrel
