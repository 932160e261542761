#pragma once

#include <QString>

// The body of a desktop notification that shows text exactly as given. A
// server that announces "body-markup" reads the body as markup, so there
// "&", "<" and ">" are escaped and an answer of the service cannot add links,
// images or formatting; elsewhere the body is the text itself.
QString notificationBody(const QString& text, bool serverReadsMarkup);
