#include "service/answertext.h"

#include <QStringDecoder>

namespace {

// Whether the locale's encoding is UTF-8. Qt names it only "Locale", so the
// encoding is recognised by what it makes of a UTF-8 sequence.
bool localeIsUtf8()
{
    static const bool utf8 = [] {
        QStringDecoder decoder(QStringDecoder::System, QStringDecoder::Flag::Stateless);
        const QString probe = decoder.decode(QByteArrayView("\xc3\xa9\xe2\x82\xac"));
        return probe == QStringView(u"\u00e9\u20ac");
    }();
    return utf8;
}

} // namespace

QString answerText(const QByteArray& body)
{
    // The locale's encoding, as the program has always decoded its answers.
    // The decoder is told to keep a byte-order mark, so that exactly one,
    // and only a leading one under UTF-8, is skipped, by the line below.
    QStringDecoder decoder(
        QStringDecoder::System, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QByteArrayView bytes(body);
    if (localeIsUtf8() && bytes.startsWith("\xEF\xBB\xBF"))
        bytes = bytes.sliced(3);
    const QString text = decoder.decode(bytes);

    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text.at(first).unicode() <= u' ')
        ++first;
    while (last > first && text.at(last - 1).unicode() <= u' ')
        --last;
    return text.sliced(first, last - first);
}

QString currentIpText(const QString& answer)
{
    return QStringLiteral("Current IP: ") + answer;
}
