/*
 * Returns the text unchanged unless the notification server parses bodies as markup; then it
 * escapes "&", "<" and ">" one character at a time.
 */
#include "common/notificationtext.h"

QString notificationBody(const QString& text, bool serverReadsMarkup)
{
    if (!serverReadsMarkup)
        return text;
    QString body;
    body.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'&')
            body += QStringLiteral("&amp;");
        else if (c == u'<')
            body += QStringLiteral("&lt;");
        else if (c == u'>')
            body += QStringLiteral("&gt;");
        else
            body += c;
    }
    return body;
}
