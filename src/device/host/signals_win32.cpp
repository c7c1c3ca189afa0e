// signals_win32.cpp - what ends a run on Windows as a signal does on Linux: Ctrl-C, Ctrl-Break
// and the console closed (a console control handler, on a thread of its own), the recording
// finished first and the display given back, and the process ended as the system ends one
// stopped by Ctrl-C.
#include <windows.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "run.h"

volatile sig_atomic_t pending;    // a signal that ends the run, waiting to be acted on
volatile sig_atomic_t finishing;  // the recording is being finished: signals wait for it

// The console's events, as the signals they stand for and what a stopped run says of them.
static const struct {
  DWORD event;
  int sig;
  const char *what;
} events[] = {
    {CTRL_C_EVENT, SIGINT, "Ctrl-C"},
    {CTRL_BREAK_EVENT, SIGBREAK, "Ctrl-Break"},
    {CTRL_CLOSE_EVENT, SIGTERM, "the console was closed"},
    {CTRL_LOGOFF_EVENT, SIGTERM, "the user logged off"},
    {CTRL_SHUTDOWN_EVENT, SIGTERM, "the system is shutting down"},
};
static const char *said;  // what the event that is pending stands for

static char leftline[1024];       // what a second event says when it does not wait for the finish
static volatile LONG givingback;  // the run is ending: the host is being given back
static volatile LONG endsig;      // the signal the run ends as meanwhile

// The status of a console program that Ctrl-C or a closed console has ended (STATUS_CONTROL_C_EXIT).
void endnowas(int) {
  TerminateProcess(GetCurrentProcess(), 0xC000013A);
  ExitProcess(0xC000013A);
}

void hostcallended() {}

// A display that does not take its giving back is not waited for: two seconds on, the run
// ends at once.
static DWORD WINAPI watchdog(void *) {
  Sleep(2000);
  endnowas(int(endsig));
  return 0;
}

void beginending(int sig) {
  endsig = sig;
  if (InterlockedExchange(&givingback, 1)) return;
  HANDLE t = CreateThread(nullptr, 0, watchdog, nullptr, 0, nullptr);
  if (t) CloseHandle(t);
}

// On the handler's thread: as the POSIX signal handler does, except that an event that waits
// for the main thread keeps this thread until the process ends (Windows ends a process whose
// handler returns from a closed console; Ctrl-C it leaves alone).
static BOOL WINAPI onevent(DWORD event) {
  int sig = SIGTERM;
  const char *what = "stopped";
  for (auto &e : events)
    if (e.event == event) sig = e.sig, what = e.what;
  if (givingback) endnowas(int(endsig));
  if (finishing || run.recording) {
    if (!pending) {
      said = what;
      pending = sig;
      if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
      Sleep(INFINITE);
    }
    if (!finishing) return TRUE;
    beginending(sig);
    givebackinsignal();
    fputs(leftline, stderr);
    fflush(stderr);
    endnowas(sig);
  }
  beginending(sig);
  givebackinsignal();
  endnowas(sig);
  return TRUE;
}

void actonsignal() {
  int sig = pending;
  pending = 0;
  devstop(sig, said ? said : "stopped");
}

void guardhost() {}  // a call into the display is not left: the watchdog ends a run stuck there

void devhangup(const char *what) { endbysignal(SIGTERM, what); }

void ignorefilelimit() {}  // no such signal: a write that fails says why

void keeppipes(bool) {}  // nor one for a pipe whose reader has gone: the write fails

void sayifstopped(const std::string &left) {
  snprintf(leftline, sizeof leftline, "\nquelt: stopped before the recording was finished; %s\n", left.c_str());
}

void watchsignals() { SetConsoleCtrlHandler(onevent, TRUE); }
