#include "service/answertext.h"

#include <QStringDecoder>

QString answerText(const QByteArray& body)
{
    // The locale's encoding, as the program has always decoded its answers.
    QStringDecoder decoder(QStringDecoder::System, QStringDecoder::Flag::Stateless);
    const bool utf8 = decoder.name() == QLatin1String("UTF-8");
    QByteArrayView bytes(body);
    if (utf8 && bytes.startsWith("\xEF\xBB\xBF"))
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
