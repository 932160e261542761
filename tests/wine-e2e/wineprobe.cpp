// A small Windows program the Wine tests run beside Tarnwick, standing in for
// what another program or the user does on Windows:
//   wineprobe trust-root FILE.pem   adds the certificate to the current user's
//                                   Root store (as the certificate import does)
//   wineprobe restore TITLE         finds the window whose class name is TITLE
//                                   and posts it the restore request (0x1400);
//                                   exit code 2 when there is no such window
//   wineprobe foreground            prints the foreground window's title
//   wineprobe squat-pipe NAME FILE  makes the named pipe \\.\pipe\NAME first, as
//                                   any program may, makes FILE once it has,
//                                   and appends to FILE whatever its callers
//                                   send, until it is ended
// Exit code 0 on success, 1 on a wrong command line, 3 on a failed call.
#include <windows.h>

#include <wincrypt.h>

#include <cstdio>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr UINT restoreRequestMessage = 0x1400;

int trustRoot(const wchar_t* path)
{
    std::ifstream file(path, std::ios::binary);
    const std::string pem((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    DWORD size = 0;
    if (pem.empty()
        || !CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
        return 3;
    std::vector<BYTE> der(size);
    if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr))
        return 3;
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (!store)
        return 3;
    const BOOL added = CertAddEncodedCertificateToStore(
        store, X509_ASN_ENCODING, der.data(), size, CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    CertCloseStore(store, 0);
    return added ? 0 : 3;
}

int restore(const wchar_t* title)
{
    HWND window = FindWindowW(title, nullptr);
    if (!window)
        return 2;
    // A program that asks another to come forward lets it take the foreground.
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    AllowSetForegroundWindow(process);
    return PostMessageW(window, restoreRequestMessage, 0, 0) ? 0 : 3;
}

int foreground()
{
    wchar_t title[512] = L"";
    if (HWND window = GetForegroundWindow())
        GetWindowTextW(window, title, 512);
    std::printf("%ls\n", title);
    return 0;
}

int squatPipe(const wchar_t* name, const wchar_t* file)
{
    const std::wstring path = std::wstring(L"\\\\.\\pipe\\") + name;
    HANDLE pipe = CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
        PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE)
        return 3;
    std::ofstream received(file, std::ios::binary);
    received.flush();
    for (;;) {
        if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED)
            return 3;
        char buffer[4096];
        DWORD read = 0;
        while (ReadFile(pipe, buffer, sizeof buffer, &read, nullptr) && read > 0) {
            received.write(buffer, read);
            received.flush();
        }
        DisconnectNamedPipe(pipe);
    }
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    const std::wstring command = argc >= 2 ? argv[1] : L"";
    if (command == L"trust-root" && argc == 3)
        return trustRoot(argv[2]);
    if (command == L"restore" && argc == 3)
        return restore(argv[2]);
    if (command == L"foreground" && argc == 2)
        return foreground();
    if (command == L"squat-pipe" && argc == 4)
        return squatPipe(argv[2], argv[3]);
    std::fprintf(
        stderr, "usage: wineprobe trust-root FILE.pem | restore TITLE | foreground | squat-pipe NAME FILE\n");
    return 1;
}
