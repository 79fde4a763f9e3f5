// A hid.dll that anyone could leave beside Torvanel.exe: it only says that
// it was loaded. The executable must never load it (its load configuration
// names the system directory as the only place for its DLLs).
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    static const char text[] = "a hid.dll planted beside the exe was loaded\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, sizeof text - 1, &written,
              nullptr);
  }
  return TRUE;
}
