#pragma once

#include <QString>

// The system's own words for a Windows error code (GetLastError, an
// HRESULT), on one line without the final period.
QString windowsErrorText(unsigned long error);
