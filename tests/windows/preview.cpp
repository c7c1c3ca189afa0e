// preview.cpp - stands in for the screen saver's preview in the tests of the Windows build: a
// window of its own, 400 x 300 pixels, titled "quelt preview", in which it starts the program
// it is given with /p and the window's handle, as the system's dialog does. On standard output
// it says the handle; then, as the program's window (its child, of class "quelt") is shown,
// "child W x H"; then it makes itself 300 x 300 and says the child's size again once it
// follows ("child 300 x 300"), or "no child" after 20 s. When a line comes on standard input
// it destroys its window and waits up to 20 s for the program to end: its exit status then,
// else 124 (it is ended).
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>

static HWND w;

static DWORD WINAPI waitline(void *) {
  char line[16];
  fgets(line, sizeof line, stdin);
  PostMessageW(w, WM_CLOSE, 0, 0);
  return 0;
}

// Messages handled until done() holds or the time is up; whether it held.
template <class F>
static bool until(F done, DWORD ms) {
  DWORD t0 = GetTickCount();
  MSG m;
  for (;;) {
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    if (done()) return true;
    if (GetTickCount() - t0 > ms) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
}

// The program's window in ours: shown, of the size wanted (0: any), and said.
static bool child(DWORD pid, int width, int height) {
  HWND c = nullptr;
  RECT r{};
  DWORD owner = 0;
  bool found = until(
      [&] {
        c = FindWindowExW(w, nullptr, L"quelt", nullptr);
        return c && IsWindowVisible(c) && GetWindowThreadProcessId(c, &owner) && owner == pid && GetClientRect(c, &r) &&
               (!width || (r.right == width && r.bottom == height));
      },
      20000);
  if (found) printf("child %ld x %ld\n", r.right, r.bottom);
  else printf("no child\n");
  fflush(stdout);
  return found;
}

int main(int argc, char **argv) {
  if (argc != 2) return fputs("usage: preview PROGRAM\n", stderr), 2;
  _setmode(1, _O_BINARY);  // lines end as on Linux
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hbrBackground = HBRUSH(GetStockObject(GRAY_BRUSH));
  wc.lpszClassName = L"preview";
  RegisterClassW(&wc);
  w = CreateWindowExW(0, L"preview", L"quelt preview", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, 100, 100, 400, 300,
                      nullptr, nullptr, wc.hInstance, nullptr);
  if (!w) return fputs("preview: no window\n", stderr), 2;
  std::string cmd = std::string("\"") + argv[1] + "\" /p " + std::to_string(uintptr_t(w));
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
    return fprintf(stderr, "preview: cannot start %s\n", argv[1]), 2;
  printf("%llu\n", (unsigned long long)uintptr_t(w));
  fflush(stdout);
  if (child(pi.dwProcessId, 0, 0)) {
    SetWindowPos(w, nullptr, 0, 0, 300, 300, SWP_NOMOVE | SWP_NOZORDER);
    child(pi.dwProcessId, 300, 300);
  }
  CloseHandle(CreateThread(nullptr, 0, waitline, nullptr, 0, nullptr));
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    if (m.message == WM_CLOSE && m.hwnd == w) break;
    DispatchMessageW(&m);
  }
  DestroyWindow(w);  // the program's window, a child of ours, goes with it
  DWORD status = 124;
  if (until([&] { return WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0; }, 20000))
    GetExitCodeProcess(pi.hProcess, &status);
  else TerminateProcess(pi.hProcess, 124);
  return int(status);
}
