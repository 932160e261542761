// A small Windows program the Wine tests run beside Tarnwick, standing in for
// what another program or the user does on Windows:
//   wineprobe trust-root FILE.pem   adds the certificate to the current user's
//                                   Root store (as the certificate import does)
//   wineprobe restore TITLE         finds the window whose class name is TITLE
//                                   and posts it the restore request (0x1400);
//                                   exit code 2 when there is no such window
//   wineprobe foreground            prints the foreground window's title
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
    std::fprintf(stderr, "usage: wineprobe trust-root FILE.pem | restore TITLE | foreground\n");
    return 1;
}
