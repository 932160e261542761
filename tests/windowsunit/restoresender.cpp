// Asks a running copy to come to the front, as another program would:
//   restoresender TITLE
// Finds the window whose class name is TITLE and sends it the private
// message 0x1400. Exit code 0 when the window was found, 2 when not.

#include <windows.h>

#include <shellapi.h>

int main()
{
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (!argv || argc != 2)
        return 1;
    const HWND window = ::FindWindowW(argv[1], nullptr);
    ::LocalFree(argv);
    if (!window)
        return 2;
    ::SendMessageW(window, 0x1400, 0, 0);
    return 0;
}
