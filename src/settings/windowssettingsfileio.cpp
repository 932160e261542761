// The settings file on Windows. A save writes the new text to a file of its
// own in the same folder and then puts it in place of the old one with
// ReplaceFileW, which keeps the replaced file's permissions and attributes,
// or, for a new file, moves it there with MoveFileExW.

#include "settings/settingsfileio.h"

#include "common/tarnwickerror.h"
#include "common/windowserror.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <limits>
#include <memory>
#include <string>

#include <windows.h>

#include <sddl.h>

namespace {

std::wstring nativePath(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

struct HandleCloser
{
    void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

Handle fileHandle(HANDLE handle)
{
    return Handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

struct LocalFreer
{
    void operator()(void* memory) const { ::LocalFree(memory); }
};

// A security descriptor that gives the user who runs the program, and the
// system, full access to a new file and nobody else any: the file holds the
// protected keys and names the services the user has. Protected, so that the
// folder's own permissions are not inherited. Empty when it cannot be made:
// the file then gets the folder's permissions, as any file the user saves.
std::unique_ptr<void, LocalFreer> ownerOnlyDescriptor()
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return nullptr;
    const Handle tokenHandle(token);
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::unique_ptr<char[]> user(new char[size]);
    if (size == 0 || !::GetTokenInformation(token, TokenUser, user.get(), size, &size))
        return nullptr;
    wchar_t* sid = nullptr;
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid, &sid))
        return nullptr;
    const std::unique_ptr<void, LocalFreer> sidText(sid);
    const std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(sid) + L")(A;;FA;;;SY)";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
            sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return nullptr;
    return std::unique_ptr<void, LocalFreer>(descriptor);
}

bool writeAll(HANDLE file, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        DWORD written = 0;
        const DWORD chunk = DWORD(std::min<qsizetype>(left, 1 << 30));
        if (!::WriteFile(file, data, chunk, &written, nullptr))
            return false;
        data += written;
        left -= written;
    }
    return true;
}

} // namespace

namespace settingsfileio {

// A file that is there but cannot be read throws, as on every platform. Other
// programs may read, write and replace the file while it is read: the read
// takes what is there at once and lets go again.
std::optional<QByteArray> readFile(const QString& path, const QString& shownPath)
{
    const std::wstring name = nativePath(path);
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return std::nullopt;
        throw TarnwickError::unableToRead(shownPath, windowsErrorText(error));
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        throw TarnwickError::notRegularFile(shownPath);
    const Handle file = fileHandle(::CreateFileW(name.c_str(), GENERIC_READ,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        throw TarnwickError::unableToRead(shownPath, windowsErrorText(::GetLastError()));
    // A device or a pipe under a file's name is not read.
    if (::GetFileType(file.get()) != FILE_TYPE_DISK)
        throw TarnwickError::notRegularFile(shownPath);
    LARGE_INTEGER size {};
    if (!::GetFileSizeEx(file.get(), &size))
        throw TarnwickError::unableToRead(shownPath, windowsErrorText(::GetLastError()));
    if (size.QuadPart > std::numeric_limits<int>::max())
        throw TarnwickError::unableToRead(shownPath, QStringLiteral("the file is too large"));
    QByteArray bytes;
    bytes.resize(qsizetype(size.QuadPart));
    qsizetype done = 0;
    while (done < bytes.size()) {
        DWORD read = 0;
        if (!::ReadFile(file.get(), bytes.data() + done, DWORD(bytes.size() - done), &read, nullptr))
            throw TarnwickError::unableToRead(shownPath, windowsErrorText(::GetLastError()));
        if (read == 0)
            break;
        done += read;
    }
    bytes.truncate(done);
    return bytes;
}

bool replaceFile(const QString& target, const QString& tempPath, const QByteArray& bytes)
{
    const std::wstring targetName = nativePath(target);
    const std::wstring tempName = nativePath(tempPath);
    const DWORD attributes = ::GetFileAttributesW(targetName.c_str());
    const bool existed = attributes != INVALID_FILE_ATTRIBUTES;
    // A file that cannot be replaced now stays as it is, before anything is
    // written: a read-only one, or one that another program holds open
    // without letting others change it. ReplaceFileW would refuse it as
    // well, but only after the temporary file was written.
    if (existed && (attributes & FILE_ATTRIBUTE_READONLY))
        return false;
    if (existed
        && !fileHandle(::CreateFileW(targetName.c_str(), GENERIC_WRITE | DELETE,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
            nullptr)))
        return false;

    const std::unique_ptr<void, LocalFreer> descriptor = existed ? nullptr : ownerOnlyDescriptor();
    SECURITY_ATTRIBUTES security { sizeof(SECURITY_ATTRIBUTES), descriptor.get(), FALSE };
    bool ok = false;
    {
        const Handle temp = fileHandle(::CreateFileW(tempName.c_str(), GENERIC_WRITE, 0,
            descriptor ? &security : nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!temp)
            return false;
        ok = writeAll(temp.get(), bytes) && ::FlushFileBuffers(temp.get());
    }
    if (ok && existed) {
        // The replaced file's permissions, owner and attributes carry over to
        // the new one.
        ok = ::ReplaceFileW(
            targetName.c_str(), tempName.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
    } else if (ok) {
        ok = ::MoveFileExW(tempName.c_str(), targetName.c_str(), MOVEFILE_WRITE_THROUGH);
    }
    if (!ok)
        ::DeleteFileW(tempName.c_str());
    return ok;
}

// Every file of the folder that the user may delete is the user's here: the
// folder is the program's own, beside the executable.
void removeOwnFiles(const QString& folderPath, const std::function<bool(const QString& name)>& isLeftover)
{
    QDir folder(folderPath);
    folder.setFilter(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString& name : folder.entryList()) {
        if (!isLeftover(name))
            continue;
        const std::wstring path = nativePath(folder.filePath(name));
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES
            || (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
            continue;
        ::DeleteFileW(path.c_str());
    }
}

} // namespace settingsfileio
