#include "app/processhardening.h"

#include "buildconfig.h"

#include <cerrno>
#include <cstring>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace {

QString failure(const char* what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

QString hardenProcess()
{
    if constexpr (buildconfig::developerDumpable)
        return {};
    // The hard limit too, so that nothing later in the process raises it again.
    const rlimit noCore { 0, 0 };
    if (::setrlimit(RLIMIT_CORE, &noCore) != 0)
        return failure("Unable to switch core dumps off");
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        return failure("Unable to make the process undumpable");
    return {};
}
